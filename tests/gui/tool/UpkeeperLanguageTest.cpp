// Upkeeper in its two languages, chosen by the same "[SysOption] Language" key of the Option.ini
// beside it as the server's: Qt's Chinese standard buttons without icons, or every window and box
// in English.

#include "BaseItemsOptionUnit.h"
#include "DesktopButtonIcons.h"
#include "MessageBoxRecorder.h"
#include "MessageMDBUnit.h"
#include "SetBaseItemsUnit.h"
#include "TempFolder.h"
#include "UpkeeperUnit.h"
#include "WindowTexts.h"
#include "gui/InterfaceLanguage.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each case writes its own Option.ini, or none, into a fresh folder, reads the setting back and
// checks isEnglish. Section and key match in any case, spaces around the value are dropped and
// "EN" counts like "en". A value of en_US, fr or empty, or Language placed under another section,
// all stay Chinese.
TEST(InterfaceLanguageSetting, isReadFromTheSysOptionSectionAndOnlyEnMeansEnglish) {
    struct Case {
        const char* ini;
        bool english;
    };
    const Case cases[] = {
        {nullptr, false}, // no Option.ini at all
        {"[SysOption]\r\nDoorlockPortNo=8886\r\n", false},
        {"[SysOption]\r\nLanguage=zh_CN\r\n", false},
        {"[SysOption]\r\nLanguage=en\r\n", true},
        {"[sysoption]\r\nlanguage = EN \r\n", true},
        {"[SysOption]\r\nLanguage=en_US\r\n", false},
        {"[SysOption]\r\nLanguage=fr\r\n", false},
        {"[SysOption]\r\nLanguage=\r\n", false},
        {"[DoorlockOption]\r\nLanguage=en\r\n", false},
    };
    for (const Case& c : cases) {
        // Names the failing case by its ini text, or "(no file)" for the null case, since the loop
        // would otherwise not show which case failed.
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        // A new folder for every case, so the null case really has no Option.ini and no case can
        // see a file left by another.
        TempFolder folder;
        if (c.ini) {
            writeFile(folder.file("Option.ini"), c.ini);
        }
        const std::string setting = InterfaceLanguage::readSetting(folder.file("Option.ini"));
        EXPECT_EQ(InterfaceLanguage::isEnglish(setting), c.english) << setting;
    }
    // A missing file reads as "zh_CN", which is why the no-file case above is not English.
    EXPECT_EQ(InterfaceLanguage::readSetting("/nonexistent/Option.ini"), "zh_CN");
}

// The settings dialog that settingsBoxes opens reads the process-wide BaseItemsOption, so each
// test makes it over the Option.ini in its own folder and drops it in TearDown.
class UpkeeperLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        BaseItemsOption = std::make_unique<TBaseItemsOption>(m_folder.file("Option.ini"));
        BaseItemsOption->Load();
    }
    void TearDown() override { BaseItemsOption.reset(); }

    // The settings dialog's OK with a number it refuses, then with good ones: the error box and
    // the restart notice.
    static std::vector<MessageBoxRecorder::Box> settingsBoxes() {
        TBaseItemsFrm dialog;
        dialog.show();
        auto* minutes = dialog.findChild<QLineEdit*>(QStringLiteral("edtDelayMinutes"));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
        MessageBoxRecorder recorder;
        // "x" fails the integer conversion and leaves the dialog open, so the second click with 5
        // reaches the save and its restart notice; callers expect exactly these two boxes.
        minutes->setText(QStringLiteral("x"));
        QTest::mouseClick(ok, Qt::LeftButton);
        minutes->setText(QStringLiteral("5"));
        QTest::mouseClick(ok, Qt::LeftButton);
        return recorder.take();
    }

    // Overwrites Option.ini with the given text and returns the setting read from it, so only the
    // text of the latest call counts.
    std::string language(const std::string& ini) {
        writeFile(m_folder.file("Option.ini"), ini);
        return InterfaceLanguage::readSetting(m_folder.file("Option.ini"));
    }

    TempFolder m_folder;
};

TEST_F(UpkeeperLanguage, boxesHaveQtsChineseStandardButtonsWithoutIcons) {
    DesktopButtonIcons::install();
    // This text has no SysOption section, so the setting falls back to Chinese. The conversion
    // error stays in English, but the button reads 确定 and has no icon.
    const InterfaceLanguage chinese(language("[DoorlockOption]\r\nDelayMinutes=0\r\n"),
                                    QStringLiteral("Upkeeper"));
    const auto boxes = settingsBoxes();
    // ASSERT rather than EXPECT, because the indexing below needs both boxes.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("'x' is not a valid integer value"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("提示"));
    for (const auto& box : boxes) {
        EXPECT_EQ(box.buttonTexts, QStringList{QStringLiteral("确定")});
        EXPECT_FALSE(box.buttonIcons);
    }
}

TEST_F(UpkeeperLanguage, everyWindowAndBoxIsEnglishWithLanguageEn) {
    const InterfaceLanguage english(language("[SysOption]\r\nLanguage=en\r\n"),
                                    QStringLiteral("Upkeeper"));
    // Stops here if the file did not switch to English, since every check below would then fail
    // for that one reason.
    ASSERT_TRUE(english.english());
    TToolFrm tool;
    EXPECT_EQ(tool.findChild<QAction*>(QStringLiteral("mniSetBaseItems"))->text(), "Settings");
    EXPECT_EQ(tool.findChild<QAction*>(QStringLiteral("mniMDBClear"))->text(), "Database");
    TBaseItemsFrm settings;
    TMDBClearFrm clearing;
    for (const QWidget* window :
         std::initializer_list<const QWidget*>{&tool, &settings, &clearing}) {
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_EQ(chineseTexts(window), QStringList());
        // Joining the list into one string makes a failure print every clipped text at once.
        EXPECT_EQ(clippedTexts(window).join(QLatin1Char('\n')).toStdString(), "");
    }

    const auto boxes = settingsBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("Notice"));
    EXPECT_EQ(boxes[1].text,
              QStringLiteral("Restart the program for the new settings to take effect."));
    EXPECT_EQ(boxes[1].buttonTexts, QStringList{QStringLiteral("OK")});
}

} // namespace
