// The administrator password dialogs over a real Option.ini in a temporary program folder.

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "ModalScript.h"
#include "ServerGuiFixture.h"
#include "ServerProcess.h"
#include "platform/IniFile.h"
#include "platform/PasswordHash.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using PasswordDialogs = ServerGuiFixture;

// Every box these tests expect is titled with this caption, except the refused-save box, which
// uses the application name.
const QString Notice = QStringLiteral("提示");

// Reads the Password key straight from the file. The "<absent>" fallback keeps a read that finds
// nothing from matching an expected empty value.
std::string storedPassword(const std::string& iniFile) {
    return IniFile(iniFile).readString("SysOption", "Password", "<absent>");
}

// Runs the check dialog with one typed password: true when it let the operator in. A refused
// password is answered by its box and the dialog is then cancelled.
bool tryPassword(const QString& typed, std::vector<ModalScript::Box>* boxes = nullptr) {
    // Three steps in the order the dialogs come up. First it types the password and presses btnOK.
    // If the password is refused, answerBox takes the error box, and reject then cancels the check
    // dialog when it comes back on top. On acceptance the dialog closes and the last two steps are
    // never used.
    ModalScript script;
    script.fill({{"edtPswd", typed}}).answerBox().reject();
    // Returns only after the modal dialog has closed; the script's timer answers it from inside
    // its loop.
    const bool accepted = CheckPassword(nullptr);
    if (boxes) {
        *boxes = script.boxes();
    }
    // The boxes are copied before the script is destroyed, so the caller sees nothing on
    // acceptance and exactly the one refusal box otherwise.
    return accepted;
}

// For both dialogs, checks that the size equals its minimum and maximum (the dialog cannot be
// resized) and that the square picture has the given side. It also checks that btnOK is the
// default button, the tab order, and that every line edit echoes '*'.
TEST_F(PasswordDialogs, lookAsTheOperatorKnowsThem) {
    struct Case {
        QDialog* dialog;
        QString caption;
        QSize size;
        int picture;
        std::vector<const char*> tabOrder;
    };
    TCheckPasswordForm check(nullptr);
    TChangePasswordForm change(nullptr);
    const Case cases[] = {
        {&check,
         QStringLiteral("请输入管理员密码"),
         QSize(306, 140),
         32,
         {"edtPswd", "btnOK", "btnCancel"}},
        {&change,
         QStringLiteral("更改管理员密码"),
         QSize(346, 163),
         48,
         {"edtPswd", "edtConfirmPswd", "btnOK", "btnCancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        EXPECT_EQ(c.dialog->windowTitle(), c.caption);
        EXPECT_EQ(c.dialog->size(), c.size);
        EXPECT_EQ(c.dialog->minimumSize(), c.size);
        EXPECT_EQ(c.dialog->maximumSize(), c.size);
        const auto* image = c.dialog->findChild<QLabel*>(QStringLiteral("Image1"));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixmap().size(), QSize(c.picture, c.picture));
        EXPECT_TRUE(c.dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->isDefault());

        // Walks the focus chain from the first named widget and skips NoFocus widgets such as
        // labels. In the check dialog, the widget after edtPswd must be btnOK, then btnCancel.
        QWidget* previous = c.dialog->findChild<QWidget*>(QString::fromLatin1(c.tabOrder[0]));
        for (size_t i = 1; i < c.tabOrder.size(); ++i) {
            QWidget* next = previous->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus) {
                next = next->nextInFocusChain();
            }
            EXPECT_EQ(next->objectName(), QString::fromLatin1(c.tabOrder[i]));
            previous = next;
        }
        for (QLineEdit* edit : c.dialog->findChildren<QLineEdit*>()) {
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            EXPECT_EQ(
                edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                '*');
        }
    }
}

// The cases show that the typed text is trimmed at both ends while letter case is kept. "
// mirtex\t" passes with no file, but "MIRTEX" fails. With an empty stored password, "   " passes
// because it trims to empty.
TEST_F(PasswordDialogs, theCheckMatchesTheTrimmedPasswordWithItsCase) {
    struct Case {
        const char* iniText; // nullptr: no Option.ini
        const char* typed;
        bool accepted;
    };
    // An Option.ini whose stored password is the hash of "k3y Pass", so trimming and case also
    // apply against a hashed value.
    const std::string hashed = "[SysOption]\r\nPassword=" + hashPassword("k3y Pass") + "\r\n";
    const Case cases[] = {
        {nullptr, "mirtex", true},
        {nullptr, "  mirtex\t", true},
        {nullptr, "MIRTEX", false},
        {nullptr, "", false},
        {"[SysOption]\r\nPassword=Secret1\r\n", "Secret1", true},
        {"[SysOption]\r\nPassword=Secret1\r\n", "secret1", false},
        {"[SysOption]\r\nPassword=Secret1\r\n", "mirtex", false},
        {hashed.c_str(), " k3y Pass ", true},
        {hashed.c_str(), "k3y pass", false},
        {"[SysOption]\r\nPassword=\r\n", "   ", true},
        {"[SysOption]\r\nPassword=\r\n", "mirtex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.iniText ? c.iniText : "no file") + " / '" + c.typed + "'");
        // Each case starts from its own file, or none, and loadSettings reads it afresh; otherwise
        // the previous case's settings would carry over.
        std::filesystem::remove(m_folder.file("Option.ini"));
        if (c.iniText) {
            writeFile(m_folder.file("Option.ini"), c.iniText);
        }
        loadSettings();
        std::vector<ModalScript::Box> boxes;
        EXPECT_EQ(tryPassword(QString::fromUtf8(c.typed), &boxes), c.accepted);
        // An accepted password shows no box. A refused one shows exactly one critical box.
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, Notice);
            EXPECT_EQ(boxes[0].text, QStringLiteral("密码错误 ！"));
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        }
    }
    // Checking never writes the file.
    EXPECT_EQ(storedPassword(m_folder.file("Option.ini")), "");
}

TEST_F(PasswordDialogs, differentEntriesAreRefusedAndNothingIsStored) {
    // The entries differ once by a single character and once only by case; both count as
    // different.
    const std::pair<const char*, const char*> cases[] = {{"abc", "abd"}, {"abc", "ABC"}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(std::string(first) + " / " + second);
        QString keptFirst, keptSecond;
        ModalScript script;
        // The third step runs only if the dialog comes back on top after the mismatch box. So
        // finished() being true shows that the dialog stayed open.
        script.fill({{"edtPswd", first}, {"edtConfirmPswd", second}})
            .answerBox()
            .then([&](QDialog* dialog) {
                // The fields are read before the reject, to show that both entries are kept as
                // typed after the mismatch.
                keptFirst = dialog->findChild<QLineEdit*>(QStringLiteral("edtPswd"))->text();
                keptSecond =
                    dialog->findChild<QLineEdit*>(QStringLiteral("edtConfirmPswd"))->text();
                dialog->reject();
            });
        ChangePassword(nullptr);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].title, Notice);
        EXPECT_EQ(script.boxes()[0].text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
        EXPECT_EQ(script.boxes()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(script.finished()); // the dialog stayed open for the next turn
        EXPECT_EQ(keptFirst, QString::fromUtf8(first));
        EXPECT_EQ(keptSecond, QString::fromUtf8(second));
        // With no Option.ini, the in-memory password stays "mirtex" and no file is created.
        EXPECT_EQ(SysOption->Password, "mirtex");
        EXPECT_FALSE(fileExists(m_folder.file("Option.ini")));
    }
}

TEST_F(PasswordDialogs, aChangedPasswordIsStoredHashedAndOpensAfterARestart) {
    struct Case {
        const char* typedTwice;
        const char* opens;
    };
    // "  n3w-Pass " is stored trimmed. An empty password typed twice is then opened by "  ", since
    // that trims to empty.
    const Case cases[] = {{"  n3w-Pass ", "n3w-Pass"}, {"", "  "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.typedTwice + "'");
        std::filesystem::remove(m_folder.file("Option.ini"));
        loadSettings();
        {
            ModalScript script;
            // Only two steps: after the success box the dialog closes by itself, and an empty
            // rejected() confirms that no dialog was left over.
            script.fill({{"edtPswd", c.typedTwice}, {"edtConfirmPswd", c.typedTwice}}).answerBox();
            ChangePassword(nullptr);
            EXPECT_TRUE(script.rejected().empty()); // closed by itself after the message
            ASSERT_EQ(script.boxes().size(), 1u);
            EXPECT_EQ(script.boxes()[0].title, Notice);
            EXPECT_EQ(script.boxes()[0].text, QStringLiteral("管理员密码更改成功！"));
            EXPECT_EQ(script.boxes()[0].icon, QMessageBox::Information);
        }

        // The file holds a hash, not the typed text.
        const std::string stored = storedPassword(m_folder.file("Option.ini"));
        EXPECT_TRUE(isHashedPassword(stored)) << stored;

        loadSettings(); // a restart reads the file afresh
        EXPECT_TRUE(tryPassword(QString::fromUtf8(c.opens)));
        EXPECT_FALSE(tryPassword(QStringLiteral("mirtex")));
    }
    EXPECT_EQ(readFile(m_folder.file("Option.ini")).find("n3w-Pass"), std::string::npos);
}

// A directory at the file's path makes the save fail. The box is then titled with the application
// name and names the path. The dialog stays open, so the third step rejects it, and rejected()
// records its class.
TEST_F(PasswordDialogs, aRefusedSaveIsShownAndTheDialogStaysOpen) {
    // A folder in place of the file: no process can write it, whoever runs the test.
    std::filesystem::create_directory(m_folder.file("Option.ini"));
    loadSettings();
    ModalScript script;
    script.fill({{"edtPswd", "n3w"}, {"edtConfirmPswd", "n3w"}}).answerBox().reject();
    ChangePassword(nullptr);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].title, QApplication::applicationName());
    EXPECT_EQ(script.boxes()[0].text,
              QString::fromStdString("Unable to write to " + m_folder.file("Option.ini")));
    EXPECT_EQ(script.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script.rejected(), std::vector<QString>{QStringLiteral("TChangePasswordForm")});
    // In force for the rest of the run all the same.
    EXPECT_TRUE(matchPassword("n3w", SysOption->Password));
}

} // namespace

// Runs the settings tool with the password on standard input, with spaces around it. After
// reloading, the trimmed text opens the check dialog and "mirtex" no longer does.
TEST_F(PasswordDialogs, aPasswordSetByTheSettingsToolOpensTheCheckDialog) {
    // The service's way: doorlock-settings on the data folder, then the server starts.
    const auto result =
        runProgramWithInput(DOORLOCK_SETTINGS_PROGRAM, {"--folder", m_folder.path(), "password"},
                            std::string(" Front-Desk 7 \n"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    loadSettings();
    EXPECT_FALSE(tryPassword(QStringLiteral("mirtex")));
    EXPECT_TRUE(tryPassword(QStringLiteral("Front-Desk 7")));
}
