// The encoder options dialog on a temporary Option.ini: what it selects on opening, what OK
// stores, and that Cancel, Esc and a refused entry leave the file as it was.

#include "DialogFixture.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "platform/IniFile.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace {

// OK shows this notice after a successful save, and several tests compare the notice with it.
const QString RestartText = QStringLiteral("请重新启动程序,以启用设置的参数！");

class OptionDialog : public DialogFixture {
protected:
    // Each call makes a new form. A form shows the settings as they stand when it is made, which
    // is why tests call useIni or Option->Load first.
    void open() {
        m_form = std::make_unique<TOptionForm>();
        m_form->show();
    }

    QComboBox* combo(const char* name) const {
        auto* box = m_form->findChild<QComboBox*>(QString::fromLatin1(name));
        EXPECT_NE(box, nullptr) << name;
        return box;
    }
    QLineEdit* authCode() const { return m_form->findChild<QLineEdit*>("edtAuthCode"); }

    std::string stored(const char* key) const {
        // The "<missing>" default lets a test tell an absent key from one that is stored empty.
        return IniFile(iniPath()).readString("DoorlockOption", key, "<missing>");
    }

    // Puts every control on a value other than the stored one.
    void changeEverything() {
        // Each value differs from every value these tests store, such as COM2, P3版 and 7.
        combo("PortNameCmb")->setCurrentText("USB");
        combo("cbbVerIDName")->setCurrentText("P9版");
        // The card type box is editable, so its text is set directly and need not be an item.
        combo("cbbCardTypeName")->setEditText("EM卡");
        authCode()->setText("4321");
    }

    std::unique_ptr<TOptionForm> m_form;
};

TEST_F(OptionDialog, hasTheCaptionFrameControlsAndTabOrderOfItsForm) {
    open();
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("QJ_R7门锁接口配置"));
    EXPECT_EQ(m_form->size(), QSize(300, 235));
    EXPECT_EQ(m_form->minimumSize(), m_form->maximumSize());
    EXPECT_FALSE(m_form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(m_form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(m_form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(m_form->font().pointSize(), 8);

    const struct {
        const char* name;
        QRect geometry;
        const char* text;
    } controls[] = {
        {"Label3", {56, 27, 48, 13}, "端    口："},
        {"Label2", {31, 64, 72, 13}, "版本号类型："},
        {"lblCardTypeName", {43, 104, 60, 13}, "卡片类型："},
        {"lblAuthCode", {44, 144, 60, 13}, "酒店标识："},
        {"PortNameCmb", {124, 23, 129, 21}, nullptr},
        {"OKBtn", {64, 184, 73, 23}, "确定"},
        {"CancelBtn", {168, 184, 73, 23}, "取消"},
        {"cbbVerIDName", {124, 55, 129, 21}, nullptr},
        {"cbbCardTypeName", {124, 101, 129, 21}, nullptr},
        {"edtAuthCode", {124, 141, 129, 21}, nullptr},
    };
    // Only label and button texts are compared here. Combo and edit contents come from the file
    // and are tested separately.
    for (const auto& c : controls) {
        auto* widget = m_form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.name;
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.name;
        }
    }

    const auto items = [this](const char* name) {
        QStringList texts;
        for (int i = 0; i < combo(name)->count(); ++i) {
            texts << combo(name)->itemText(i);
        }
        return texts;
    };
    EXPECT_EQ(items("PortNameCmb"),
              QStringList({"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(items("cbbVerIDName"), QStringList({"P3版", "PA版", "P9版"}));
    EXPECT_EQ(items("cbbCardTypeName"), QStringList({"57卡", "EM卡"}));
    EXPECT_FALSE(combo("PortNameCmb")->isEditable());
    EXPECT_FALSE(combo("cbbVerIDName")->isEditable());
    EXPECT_TRUE(combo("cbbCardTypeName")->isEditable());
    // OK is the default button, so Enter in a field presses it, which the typed card-type test
    // relies on.
    EXPECT_TRUE(m_form->findChild<QPushButton*>("OKBtn")->isDefault());

    // Six steps after the first widget give 7 names ending back at PortNameCmb, one cycle over six
    // controls.
    EXPECT_EQ(tabWalk(m_form.get(), "PortNameCmb", 6),
              QStringList({"PortNameCmb", "OKBtn", "CancelBtn", "cbbVerIDName", "cbbCardTypeName",
                           "edtAuthCode", "PortNameCmb"}));
}

TEST_F(OptionDialog, opensWithTheDefaultsOnAFileWithoutEncoderOptions) {
    // The file has no DoorlockOption section, so every key falls back to its default, and the
    // identifier shows 0.
    useIni("[SysOption]\r\nDoorlockPortNo=9000\r\n");
    open();
    EXPECT_EQ(combo("PortNameCmb")->currentText(), "COM1");
    EXPECT_EQ(combo("cbbVerIDName")->currentText(), "P3版");
    EXPECT_EQ(combo("cbbCardTypeName")->currentText(), "57卡");
    EXPECT_EQ(authCode()->text(), "0");
}

TEST_F(OptionDialog, okStoresTheListsSpellingTellsToRestartAndReopensTheSame) {
    // The names are stored in lower case to show that lookup ignores case.
    useIni("[DoorlockOption]\r\nPortName=com3\r\nVerIDName=pa版\r\nAuthCode=12\r\n"
           "CardTypeName=em卡\r\n");
    open();
    // Letter case is ignored when the stored names are looked up in the lists.
    EXPECT_EQ(combo("PortNameCmb")->currentText(), "COM3");
    EXPECT_EQ(combo("cbbVerIDName")->currentText(), "PA版");
    EXPECT_EQ(combo("cbbCardTypeName")->currentText(), "EM卡");
    EXPECT_EQ(authCode()->text(), "12");

    // Exactly one box, the restart notice, is shown, and the form closes after it.
    const auto boxes = click(m_form.get(), "OKBtn");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].text, RestartText);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(m_form->isVisible());

    // OK writes the list's own spelling, in upper case, not the lower case it read.
    EXPECT_EQ(stored("PortName"), "COM3");
    EXPECT_EQ(stored("VerIDName"), "PA版");
    EXPECT_EQ(stored("AuthCode"), "12");
    EXPECT_EQ(stored("CardTypeName"), "EM卡");

    // A restart reads the file again and shows the same four values.
    Option->Load();
    open();
    EXPECT_EQ(combo("PortNameCmb")->currentText(), "COM3");
    EXPECT_EQ(combo("cbbVerIDName")->currentText(), "PA版");
    EXPECT_EQ(combo("cbbCardTypeName")->currentText(), "EM卡");
    EXPECT_EQ(authCode()->text(), "12");
}

TEST_F(OptionDialog, unknownStoredNamesOpenEmptyAndOkStoresThemEmpty) {
    // None of these names is in its list, so the combos select nothing and sit at index -1.
    useIni("[DoorlockOption]\r\nPortName=COM9\r\nVerIDName=P5版\r\nCardTypeName=IC卡\r\n");
    open();
    EXPECT_EQ(combo("PortNameCmb")->currentIndex(), -1);
    EXPECT_EQ(combo("cbbVerIDName")->currentIndex(), -1);
    EXPECT_EQ(combo("cbbVerIDName")->currentText(), "");
    EXPECT_EQ(combo("cbbCardTypeName")->currentText(), "");

    // OK writes each empty selection as an empty string and updates Option to match.
    ASSERT_EQ(click(m_form.get(), "OKBtn").size(), 1u);
    EXPECT_EQ(stored("PortName"), "");
    EXPECT_EQ(stored("VerIDName"), "");
    EXPECT_EQ(stored("CardTypeName"), "");
    EXPECT_EQ(Option->VerIDName(), "");
}

TEST_F(OptionDialog, aTypedCardTypeIsStoredAsTypedAndTheListStaysFixed) {
    open();
    QComboBox* cardType = combo("cbbCardTypeName");
    // The box is cleared first, so it holds only the newly typed name.
    cardType->lineEdit()->clear();
    QTest::keyClicks(cardType->lineEdit(), QStringLiteral("IC"));
    // QTest types ASCII only; the Chinese character goes in as an input method would put it.
    cardType->lineEdit()->insert(QStringLiteral("卡"));
    // Enter in the box is OK, the default button; it must not add the name to the list.
    {
        MessageBoxRecorder recorder;
        // Enter in the edit reaches the default OK button, so the recorder captures the restart
        // notice.
        QTest::keyClick(cardType->lineEdit(), Qt::Key_Return);
        const auto boxes = recorder.take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, RestartText);
    }
    // Two items remain: the typed name is stored but not inserted into the list.
    EXPECT_EQ(cardType->count(), 2);
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(stored("CardTypeName"), "IC卡");
    EXPECT_EQ(Option->CardTypeName(), "IC卡");
}

TEST_F(OptionDialog, cancelAndEscChangeNeitherOptionNorTheFile) {
    // The file holds a hand-written comment line, so the byte comparison catches any rewrite, not
    // only changed values.
    const std::string ini = "; hand-written\r\n[DoorlockOption]\r\nPortName=COM2\r\n"
                            "VerIDName=PA版\r\nAuthCode=7\r\nCardTypeName=57卡\r\n";
    for (const bool useEsc : {false, true}) {
        SCOPED_TRACE(useEsc ? "Esc" : "Cancel");
        // Each pass writes the file again and reloads Option, so both passes start from the same
        // state.
        useIni(ini);
        const std::string before = readFile(iniPath());
        open();
        changeEverything();
        if (useEsc) {
            // Esc rejects a QDialog the same way Cancel does.
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
        } else {
            EXPECT_TRUE(click(m_form.get(), "CancelBtn").empty());
        }
        EXPECT_FALSE(m_form->isVisible());
        EXPECT_EQ(m_form->result(), QDialog::Rejected);
        EXPECT_EQ(Option->PortName(), "COM2");
        EXPECT_EQ(Option->VerIDName(), "PA版");
        EXPECT_EQ(Option->AuthCode(), 7);
        EXPECT_EQ(Option->CardTypeName(), "57卡");
        EXPECT_EQ(readFile(iniPath()), before);
    }
}

TEST_F(OptionDialog, aBadHotelIdentifierSavesNothingButTheListsTakeEffect) {
    // Refused entries are empty text, letters, digits followed by a letter, and one past each end
    // of the 32-bit range: 2147483647 + 1 and -2147483648 - 1.
    for (const char* typed : {"", "abc", "12x", "2147483648", "-2147483649"}) {
        SCOPED_TRACE(typed);
        useIni("[DoorlockOption]\r\nPortName=COM2\r\nVerIDName=P3版\r\nAuthCode=7\r\n");
        const std::string before = readFile(iniPath());
        open();
        changeEverything();
        authCode()->setText(QString::fromUtf8(typed));

        const auto boxes = click(m_form.get(), "OKBtn");
        ASSERT_EQ(boxes.size(), 1u);
        expectErrorBox(boxes[0], QStringLiteral("'%1' is not a valid integer value").arg(typed));
        EXPECT_FALSE(m_form->isVisible());
        // The file stays unchanged byte for byte.
        EXPECT_EQ(readFile(iniPath()), before);
        // Option already holds the three list values from changeEverything, while AuthCode keeps
        // the stored 7.
        EXPECT_EQ(Option->PortName(), "USB");
        EXPECT_EQ(Option->VerIDName(), "P9版");
        EXPECT_EQ(Option->CardTypeName(), "EM卡");
        EXPECT_EQ(Option->AuthCode(), 7);
    }
}

TEST_F(OptionDialog, theWholeRangeOfHotelIdentifiersIsStored) {
    // Both ends of the 32-bit range and zero are accepted and written exactly as typed.
    for (const char* typed : {"-2147483648", "2147483647", "0"}) {
        SCOPED_TRACE(typed);
        open();
        authCode()->setText(QString::fromUtf8(typed));
        ASSERT_EQ(click(m_form.get(), "OKBtn").size(), 1u);
        EXPECT_EQ(stored("AuthCode"), typed);
    }
}

TEST_F(OptionDialog, aRefusedSaveShowsTheFilesErrorAndNoRestartNotice) {
    // A folder where the file should be: no user, root included, can write it.
    std::filesystem::create_directory(iniPath());
    open();
    changeEverything();
    const auto boxes = click(m_form.get(), "OKBtn");
    ASSERT_EQ(boxes.size(), 1u);
    // The error text names the path that could not be written.
    expectErrorBox(boxes[0], QString::fromStdString("Unable to write to " + iniPath()));
    EXPECT_FALSE(m_form->isVisible());
    // Option keeps what was entered, 4321 included, even though the file was not written.
    EXPECT_EQ(Option->PortName(), "USB");
    EXPECT_EQ(Option->AuthCode(), 4321);
}

TEST_F(OptionDialog, theDriverOpensItAndUsesTheNewSettingsAtTheNextCardOperation) {
    // The handler makes Doorlock->ShowOption run the form's modal Execute.
    SetShowOptionHandler([] { TOptionForm::Execute(); });
    {
        // The recorder closes any modal window that is not a message box, naming its class.
        MessageBoxRecorder recorder;
        Doorlock->ShowOption();
        const auto shown = recorder.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QStringLiteral("TOptionForm"));
        EXPECT_EQ(shown[0].title, QStringLiteral("QJ_R7门锁接口配置"));
    }
    // The handler is cleared again, so later calls to ShowOption do not open the form.
    SetShowOptionHandler(nullptr);

    open();
    combo("cbbVerIDName")->setCurrentText("P9版");
    combo("cbbCardTypeName")->setEditText("EM卡");
    authCode()->setText("77");
    ASSERT_EQ(click(m_form.get(), "OKBtn").size(), 1u);

    // The saved options reach the driver without a reload. The first call of the next read carries
    // 77, the identifier typed above, as its second argument.
    ASSERT_TRUE(Doorlock->OpenPort());
    const size_t mark = journal().size();
    int64_t cardNo = 0;
    Doorlock->ReadCard(cardNo);
    const auto calls = journalSince(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "QJSDK_SetLockVer(2,77,1) = 0");
}

} // namespace
