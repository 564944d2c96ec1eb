// The demo in its two languages: Qt's Chinese standard buttons without icons on its boxes, or
// the window and its boxes in English.

#include "DesktopButtonIcons.h"
#include "MessageBoxRecorder.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "WindowTexts.h"
#include "gui/InterfaceLanguage.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Program name handed to InterfaceLanguage in both tests, alongside the language code.
const QString Program = QStringLiteral("QJR7_CN_Demo");

class DemoLanguage : public ::testing::Test {
protected:
    // Each test gets its own temporary encoder folder, so port and card state from one test never
    // reaches the next; TearDown clears the variable again.
    void SetUp() override { setenv("ENCODER_SIM_DIR", m_sim.path().c_str(), 1); }
    void TearDown() override { unsetenv("ENCODER_SIM_DIR"); }

    // Opens the port, reads the blank card on the pad, then closes the port.
    static std::vector<MessageBoxRecorder::Box> boxesOfOneRound(const TForm1& form) {
        // Created before the clicks and drained after them, so the returned boxes are exactly
        // those raised by these three presses, in order.
        MessageBoxRecorder recorder;
        // Order matters: Button1 opens the port before Button4 reads, and Button2 closes it last,
        // giving the three boxes checked as indexes 0, 1 and 2.
        for (const char* name : {"Button1", "Button4", "Button2"}) {
            QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)),
                              Qt::LeftButton);
        }
        return recorder.take();
    }

    TempFolder m_sim;
};

TEST_F(DemoLanguage, boxesHaveQtsChineseStandardButtonsWithoutIcons) {
    DesktopButtonIcons::install();
    // The language object is built before the form and outlives it, so the whole form comes up in
    // that language.
    const InterfaceLanguage chinese("zh_CN", Program);
    TForm1 form;
    form.show();
    const auto boxes = boxesOfOneRound(form);
    // ASSERT rather than EXPECT, because the indexing below would run past the end with fewer than
    // three boxes.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("端口打开成功！"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("这张卡是新的用户卡"));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.buttonTexts, QStringList{QStringLiteral("确定")});
        EXPECT_FALSE(box.buttonIcons);
    }
}

TEST_F(DemoLanguage, theWindowAndItsBoxesAreEnglishWithLanguageEn) {
    const InterfaceLanguage english("en", Program);
    TForm1 form;
    form.show();
    // An English window must show no Chinese text and no clipped text; joining the clipped texts
    // makes a failure print every one of them.
    EXPECT_EQ(chineseTexts(&form), QStringList());
    EXPECT_EQ(clippedTexts(&form).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("Button6"))->text(), "Exit");

    const auto boxes = boxesOfOneRound(form);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Port opened."));
    EXPECT_EQ(boxes[1].text, QStringLiteral("This is a new blank card"));
    EXPECT_EQ(boxes[2].text, QStringLiteral("Port closed."));
    for (const auto& box : boxes) {
        EXPECT_EQ(box.buttonTexts, QStringList{QStringLiteral("OK")});
    }
}

} // namespace
