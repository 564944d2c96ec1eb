// Upkeeper's windows driven through their real buttons, on a real Option.ini and a copy of the
// delivered Client.mdb in a temporary program folder. Message boxes are answered and recorded.

#include "BaseItemsOptionUnit.h"
#include "MessageBoxRecorder.h"
#include "MessageMDBUnit.h"
#include "SetBaseItemsUnit.h"
#include "TempFolder.h"
#include "UpkeeperUnit.h"

#include "platform/IniFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Title of the error and cleared boxes; main also sets it as the application name.
const QString AppTitle = QStringLiteral("Upkeeper");
const QString RestartText = QStringLiteral("请重新启动程序,以启用设置的参数！");
const QString ClearedText = QStringLiteral("Client.mdb数据清空");
// The four DoorlockOption keys that the settings dialog writes; withoutToolKeys drops lines that
// start with them.
const std::vector<std::string> ToolKeys = {"DelayMinutes", "DelayMinutes2", "UseNativeDoorlockDb",
                                           "SaveDoorlockRecord"};

// A file as hotels have it: CRLF line ends, comments, odd spacing, a GBK value (57卡) and a
// section after the one the tool writes to, but none of the tool's four keys.
const std::string ForeignOptionIni = "; written by hand\r\n"
                                     "[SysOption]\r\n"
                                     "Password = secret \r\n"
                                     "DoorlockPortNo=8886\r\n"
                                     "\r\n"
                                     "[DoorlockOption]\r\n"
                                     "PortName=COM3\r\n"
                                     "CardTypeName=57\xBF\xA8\r\n"
                                     "  ; keep me\r\n"
                                     "\r\n"
                                     "[Other]\r\n"
                                     "Key=Value\r\n";

// The file without the lines of the tool's four keys: what a save must leave as it was.
std::string withoutToolKeys(const std::string& text) {
    // Splits on '\n' and keeps each line's end, CR included. A line is dropped only when it starts
    // with one of the keys followed directly by '='. For example "DelayMinutes=5\r\n" goes, while
    // "  DelayMinutes = 5" stays.
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // With no final '\n', the last line runs to the end of the text and is still kept.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        bool isToolKey = false;
        for (const std::string& key : ToolKeys) {
            // rfind with position 0 only looks for a match that starts at the first character, so
            // it works as a prefix test.
            isToolKey = isToolKey || line.rfind(key + "=", 0) == 0;
        }
        if (!isToolKey) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

std::string readKey(const std::string& file, const std::string& key) {
    // "<missing>" marks an absent key, so an absent key can't pass for any value the dialog
    // writes.
    return IniFile(file).readString("DoorlockOption", key, "<missing>");
}

// Runs SQL on a database file directly, apart from the code under test.
void runSql(const std::string& file, const std::string& sql) {
    // A failing ASSERT here returns only from this void helper, not from the calling test. The
    // error text is copied before sqlite3_free, and the handle is closed before the final check.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

int countRows(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    // Returns -1 when the file can't be opened read-only or the count fails. A missing table
    // therefore shows as -1, not 0. The handle is closed even on a failed open, because SQLite may
    // still have allocated one.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// The empty Client.mdb that the build delivers in the program folder.
void copyDeliveredDatabase(const std::string& target) {
    // The build-defined folder is joined directly to the file name, with no separator added.
    const std::string source = std::string(DOORLOCK_PROGRAM_FOLDER) + "Client.mdb";
    ASSERT_TRUE(fileExists(source)) << source;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    // The -wal file is copied too when present, because in write-ahead mode committed rows may
    // still be there rather than in the main file.
    if (fileExists(source + "-wal")) {
        std::filesystem::copy_file(source + "-wal", target + "-wal",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// A temporary program folder with the process-wide objects made over it as at start-up.
class ToolFolder : public ::testing::Test {
protected:
    // Drops the process-wide MessageMDB and BaseItemsOption, so the next test doesn't start with
    // objects made over this test's folder.
    void TearDown() override {
        MessageMDB.reset();
        BaseItemsOption.reset();
    }

    std::string optionIni() const { return m_folder.file("Option.ini"); }
    std::string clientMdb() const { return m_folder.file("Client.mdb"); }

    // Replaces BaseItemsOption with one read from the folder's Option.ini, as start-up does. Tests
    // call it after writing the file, because the dialog shows what was loaded, not the file.
    void loadSettings() {
        BaseItemsOption = std::make_unique<TBaseItemsOption>(optionIni());
        BaseItemsOption->Load();
    }

    TempFolder m_folder;
};

class UpkeeperSettings : public ToolFolder {
protected:
    // Returned as unique_ptr, so isVisible and result can still be checked after OK or Cancel
    // closes it.
    std::unique_ptr<TBaseItemsFrm> openDialog() {
        auto dialog = std::make_unique<TBaseItemsFrm>();
        dialog->show();
        return dialog;
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
    // void. A missing box is reported and null is returned.
    static QLineEdit* box(const QWidget* dialog, const char* name) {
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }

    static QStringList shown(const QWidget* dialog) {
        return {box(dialog, "edtDelayMinutes")->text(), box(dialog, "edtDelayMinutes2")->text(),
                box(dialog, "edtUseNativeDoorlockDb")->text(),
                box(dialog, "edtSaveDoorlockRecord")->text()};
    }

    // Fills the boxes in field order, one per text given. A two-text list changes only the delays
    // and leaves the switches as loaded.
    static void type(const QWidget* dialog, const QStringList& texts) {
        const char* names[] = {"edtDelayMinutes", "edtDelayMinutes2", "edtUseNativeDoorlockDb",
                               "edtSaveDoorlockRecord"};
        for (qsizetype i = 0; i < texts.size(); ++i) {
            box(dialog, names[i])->setText(texts[i]);
        }
    }

    static void click(const QWidget* dialog, const char* name) {
        auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A good save shows exactly one information box titled 提示 with OK alone. take() empties the
    // recorder, so each check sees only new boxes.
    void expectRestartMessageOnly() {
        const auto boxes = m_recorder.take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("提示"));
        EXPECT_EQ(boxes[0].text, RestartText);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    }

    // Errors carry the application title instead of 提示, and a critical icon; their buttons are not
    // checked.
    void expectErrorOnly(const QString& text) {
        const auto boxes = m_recorder.take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, AppTitle);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    }

    MessageBoxRecorder m_recorder;
};

// With no file, and with a file lacking the four keys, the dialog shows 0, 0, 1, 0 and OK writes
// them. A foreign file must keep every other line; with no file, the saved file holds only the
// [DoorlockOption] header besides the keys.
TEST_F(UpkeeperSettings, fileWithoutTheKeysShowsAndSavesTheDefaults) {
    struct Case {
        const char* name;
        bool fileExists;
    };
    for (const Case& c : {Case{"no Option.ini", false}, Case{"other keys only", true}}) {
        SCOPED_TRACE(c.name);
        // remove does nothing when the file is absent, and leaves the first case without
        // Option.ini.
        std::filesystem::remove(optionIni());
        if (c.fileExists) {
            writeFile(optionIni(), ForeignOptionIni);
        }
        loadSettings();

        auto dialog = openDialog();
        EXPECT_EQ(shown(dialog.get()), (QStringList{"0", "0", "1", "0"}));
        click(dialog.get(), "btnOK");

        expectRestartMessageOnly();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes"), "0");
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes2"), "0");
        EXPECT_EQ(readKey(optionIni(), "UseNativeDoorlockDb"), "1");
        EXPECT_EQ(readKey(optionIni(), "SaveDoorlockRecord"), "0");
        const std::string saved = readFile(optionIni());
        if (c.fileExists) {
            // Every other line, byte for byte, GBK and CRLF included.
            EXPECT_EQ(withoutToolKeys(saved), ForeignOptionIni);
        } else {
            EXPECT_EQ(QString::fromStdString(withoutToolKeys(saved)).trimmed(),
                      QStringLiteral("[DoorlockOption]"));
        }
    }
}

TEST_F(UpkeeperSettings, loadTakesTheFileValuesByTheProfileRules) {
    // Expecting 30, 0, 0, 1 shows that a lower-case section and key match, spaces around '=' are
    // allowed, 0x1E is read as 30, abc as 0, and 2 for a switch as on.
    writeFile(optionIni(), "[doorlockoption]\ndelayminutes = 0x1E\nDelayMinutes2=abc\n"
                           "UseNativeDoorlockDb=0\nSaveDoorlockRecord=2\n");
    loadSettings();
    auto dialog = openDialog();
    EXPECT_EQ(shown(dialog.get()), (QStringList{"30", "0", "0", "1"}));
}

TEST_F(UpkeeperSettings, numbersAreStoredAsTypedAndShownAgainFromMemory) {
    struct Case {
        QString delay;
        QString delay2;
        int32_t stored;
        int32_t stored2;
    };
    // The lowest int is written as -2147483647 - 1, because the literal 2147483648 doesn't fit an
    // int and -2147483648 would get a wider type.
    const Case cases[] = {
        {"30", "120", 30, 120},
        {"-5", "-5", -5, -5},
        {"2147483647", "-2147483648", 2147483647, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay.toStdString());
        writeFile(optionIni(), ForeignOptionIni);
        loadSettings();

        auto dialog = openDialog();
        type(dialog.get(), {c.delay, c.delay2});
        click(dialog.get(), "btnOK");

        expectRestartMessageOnly();
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes"), std::to_string(c.stored));
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes2"), std::to_string(c.stored2));
        EXPECT_EQ(BaseItemsOption->DelayMinutes, c.stored);
        EXPECT_EQ(BaseItemsOption->DelayMinutes2, c.stored2);

        // The file is not read again during the run: the dialog shows what is in memory.
        writeFile(optionIni(), "[DoorlockOption]\nDelayMinutes=99\nDelayMinutes2=99\n");
        auto again = openDialog();
        EXPECT_EQ(shown(again.get()),
                  (QStringList{QString::number(c.stored), QString::number(c.stored2), "1", "0"}));
    }
}

TEST_F(UpkeeperSettings, switchChangesOnlyForExactlyOneOrZero) {
    struct Case {
        bool before;
        QString typed;
        bool after;
    };
    // Only exactly "1" or "0" changes a switch. "yes", "1 ", " 0", "", "2" and "00" keep the
    // loaded value; for example "00" over 1 stays 1.
    const Case cases[] = {
        {true, "0", false}, {false, "1", true}, {true, "yes", true}, {false, "1 ", false},
        {true, " 0", true}, {true, "", true},   {false, "2", false}, {true, "00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.typed.toStdString() + "' over " + (c.before ? "1" : "0"));
        const std::string before = c.before ? "1" : "0";
        writeFile(optionIni(), "[DoorlockOption]\nUseNativeDoorlockDb=" + before +
                                   "\nSaveDoorlockRecord=" + before + "\n");
        loadSettings();

        auto dialog = openDialog();
        // Both switches get the same typed text, so each case checks the two together.
        type(dialog.get(), {"15", "25", c.typed, c.typed});
        click(dialog.get(), "btnOK");

        // A switch that keeps its value is still written, and so is everything else.
        expectRestartMessageOnly();
        const std::string after = c.after ? "1" : "0";
        EXPECT_EQ(readKey(optionIni(), "UseNativeDoorlockDb"), after);
        EXPECT_EQ(readKey(optionIni(), "SaveDoorlockRecord"), after);
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes"), "15");
        EXPECT_EQ(readKey(optionIni(), "DelayMinutes2"), "25");
        EXPECT_EQ(BaseItemsOption->UseNativeDoorlockDb, c.after);
        EXPECT_EQ(BaseItemsOption->SaveDoorlockRecord, c.after);
    }
}

TEST_F(UpkeeperSettings, badNumberShowsTheConversionErrorAndSavesNothing) {
    struct Case {
        QString delay;
        QString delay2;
        QString bad;
        int32_t delayInMemory; // the first number stays taken when only the second is bad
    };
    // When only DelayMinutes2 is bad, 45 is already taken into memory before the second conversion
    // fails, while the file stays untouched. "2147483648", one past the int range, fails like
    // text.
    const Case cases[] = {
        {"abc", "120", "abc", 5}, {"45", "abc", "abc", 45},
        {"", "120", "", 5},       {"2147483648", "120", "2147483648", 5},
        {"1.5", "120", "1.5", 5},
    };
    // CRLF line ends let the byte-for-byte compare show that a refused OK writes nothing at all.
    const std::string original = "[DoorlockOption]\r\nDelayMinutes=5\r\nDelayMinutes2=6\r\n"
                                 "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay.toStdString() + " / " + c.delay2.toStdString());
        writeFile(optionIni(), original);
        loadSettings();

        auto dialog = openDialog();
        type(dialog.get(), {c.delay, c.delay2, "0", "0"});
        click(dialog.get(), "btnOK");

        expectErrorOnly(QStringLiteral("'%1' is not a valid integer value").arg(c.bad));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(readFile(optionIni()), original);
        EXPECT_EQ(BaseItemsOption->DelayMinutes, c.delayInMemory);
        EXPECT_EQ(BaseItemsOption->DelayMinutes2, 6);
        EXPECT_TRUE(BaseItemsOption->UseNativeDoorlockDb);
        EXPECT_TRUE(BaseItemsOption->SaveDoorlockRecord);

        // Reopening shows memory, for example 45 in the second case although the file still holds
        // 5.
        auto again = openDialog();
        EXPECT_EQ(shown(again.get()),
                  (QStringList{QString::number(c.delayInMemory), "6", "1", "1"}));
    }
}

TEST_F(UpkeeperSettings, cancelChangesNothingInFileOrMemory) {
    // DelayMinutes2 and UseNativeDoorlockDb are absent, so memory holds their defaults of 0 and 1,
    // which Cancel must keep.
    const std::string original = "[DoorlockOption]\r\nPortName=COM3\r\nDelayMinutes=7\r\n"
                                 "SaveDoorlockRecord=1\r\n[Other]\r\nKey=Value\r\n";
    writeFile(optionIni(), original);
    loadSettings();

    auto dialog = openDialog();
    type(dialog.get(), {"30", "120", "0", "0"});
    click(dialog.get(), "btnCancel");

    EXPECT_TRUE(m_recorder.take().empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(readFile(optionIni()), original);
    EXPECT_EQ(BaseItemsOption->DelayMinutes, 7);
    EXPECT_EQ(BaseItemsOption->DelayMinutes2, 0);
    EXPECT_TRUE(BaseItemsOption->UseNativeDoorlockDb);
    EXPECT_TRUE(BaseItemsOption->SaveDoorlockRecord);
    auto again = openDialog();
    EXPECT_EQ(shown(again.get()), (QStringList{"7", "0", "1", "1"}));
}

TEST_F(UpkeeperSettings, refusedWriteNamesTheFileAndKeepsTheDialogOpen) {
    writeFile(optionIni(), ForeignOptionIni);
    // Read-only mode makes the save's write fail. The error must name the full path, and the file
    // must stay byte for byte as it was.
    ASSERT_EQ(chmod(optionIni().c_str(), 0444), 0);
    loadSettings();

    auto dialog = openDialog();
    type(dialog.get(), {"30", "120", "1", "1"});
    click(dialog.get(), "btnOK");

    expectErrorOnly(QString::fromStdString("Unable to write to " + optionIni()));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(readFile(optionIni()), ForeignOptionIni);
    chmod(optionIni().c_str(), 0644);
}

class UpkeeperClearing : public ToolFolder {
protected:
    // Every test starts from a fresh copy with two T_Room rows and one T_IssueCardRecord row, so
    // clearing can be seen to empty one table and spare the other.
    void SetUp() override { prepareDatabase(); }

    // The delivered database with two rooms and one issue record.
    void prepareDatabase() {
        copyDeliveredDatabase(clientMdb());
        // T_Room gets values without column names, so this expects exactly two columns: room
        // number, then time.
        runSql(clientMdb(), "INSERT INTO T_Room VALUES ('000101', '2024-05-02 08:30:00.000'),"
                            " ('000102', '2024-05-02 09:00:00.000');"
                            "INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo, CardType,"
                            " IsCopy, GuestName) VALUES ('R1', '123', '000101', 1, 0, 'Guest');");
    }

    static QCheckBox* tick(const QWidget* dialog) {
        return dialog->findChild<QCheckBox*>(QStringLiteral("chkClearMDB"));
    }

    static void clickOK(const QWidget* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
    }

    void expectClearedMessageOnly() {
        const auto boxes = m_recorder.take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, AppTitle);
        EXPECT_EQ(boxes[0].text, ClearedText);
        EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    }

    MessageBoxRecorder m_recorder;
};

TEST_F(UpkeeperClearing, emptiesOnlyTheRoomTableAndOnlyWhenTicked) {
    // Opening a good database shows no box.
    CreateMessageMDB(m_folder.path());
    ASSERT_TRUE(m_recorder.take().empty());

    TMDBClearFrm dialog;
    dialog.show();
    ASSERT_NE(tick(&dialog), nullptr);
    EXPECT_FALSE(tick(&dialog)->isChecked());

    // Unticked, OK shows no box and both rooms stay.
    clickOK(&dialog);
    EXPECT_TRUE(m_recorder.take().empty());
    EXPECT_EQ(countRows(clientMdb(), "T_Room"), 2);

    tick(&dialog)->setChecked(true);
    clickOK(&dialog);
    expectClearedMessageOnly();
    EXPECT_EQ(countRows(clientMdb(), "T_Room"), 0);
    EXPECT_EQ(countRows(clientMdb(), "T_IssueCardRecord"), 1);
    // After clearing, the dialog stays open and the tick stays set.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(tick(&dialog)->isChecked());

    // An empty table clears again with the same message.
    clickOK(&dialog);
    expectClearedMessageOnly();
    EXPECT_EQ(countRows(clientMdb(), "T_Room"), 0);

    // A new dialog starts unticked, so the tick is not carried between dialogs.
    TMDBClearFrm reopened;
    EXPECT_FALSE(tick(&reopened)->isChecked());
}

TEST_F(UpkeeperClearing, failureShowsTheDatabaseMessageAndNoSuccess) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& file);
        bool failsAtStart;
        const char* messagePart;
    };
    // A missing file is already reported when CreateMessageMDB opens it; the other two faults
    // appear only at the clearing. In every case the clearing shows one box with no icon that
    // names the cause, matched in any case, so "readonly" is found whatever its capitals.
    const Case cases[] = {
        {"missing file", [](const std::string& file) { std::filesystem::remove(file); }, true,
         "Client.mdb"},
        {"no T_Room table", [](const std::string& file) { runSql(file, "DROP TABLE T_Room"); },
         false, "T_Room"},
        {"read-only file", [](const std::string& file) { chmod(file.c_str(), 0444); }, false,
         "readonly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, because the previous case removed, altered or locked the file.
        prepareDatabase();
        c.spoil(clientMdb());

        CreateMessageMDB(m_folder.path());
        auto boxes = m_recorder.take();
        if (c.failsAtStart) {
            // Reported, and the tool runs on.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(boxes[0].text.contains(QLatin1String(c.messagePart)))
                << boxes[0].text.toStdString();
        } else {
            EXPECT_TRUE(boxes.empty());
        }

        TMDBClearFrm dialog;
        dialog.show();
        tick(&dialog)->setChecked(true);
        clickOK(&dialog);
        boxes = m_recorder.take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_NE(boxes[0].text, ClearedText);
        EXPECT_TRUE(boxes[0].text.contains(QLatin1String(c.messagePart), Qt::CaseInsensitive))
            << boxes[0].text.toStdString();
        EXPECT_TRUE(dialog.isVisible());

        // Drops the database object and restores the mode, so the next case's copy can overwrite
        // the file.
        MessageMDB.reset();
        chmod(clientMdb().c_str(), 0644);
    }
}

TEST_F(UpkeeperClearing, databaseThatAppearsLaterIsOpenedByTheClearing) {
    // With Client.mdb away at start-up, one error box appears. Once the file returns, the clearing
    // still succeeds, so it opens the database again.
    const std::string delivered = m_folder.file("Client.mdb.delivered");
    std::filesystem::rename(clientMdb(), delivered);
    CreateMessageMDB(m_folder.path());
    ASSERT_EQ(m_recorder.take().size(), 1u);

    std::filesystem::rename(delivered, clientMdb());
    TMDBClearFrm dialog;
    dialog.show();
    tick(&dialog)->setChecked(true);
    clickOK(&dialog);
    expectClearedMessageOnly();
    EXPECT_EQ(countRows(clientMdb(), "T_Room"), 0);
}

// The main window with its menu; the dialogs it opens are modal, so they are looked at from
// inside their own loop and closed from there.
class UpkeeperWindow : public ToolFolder {
protected:
    // Builds the process-wide objects as start-up does: the database copy, the settings, then
    // MessageMDB.
    void SetUp() override {
        copyDeliveredDatabase(clientMdb());
        loadSettings();
        CreateMessageMDB(m_folder.path());
    }

    // Triggers the menu item and hands the modal dialog it opens to a check, then closes it.
    void openFromMenu(TToolFrm& form, const char* item,
                      const std::function<void(QDialog*)>& check) {
        auto* action = form.findChild<QAction*>(QString::fromLatin1(item));
        ASSERT_NE(action, nullptr) << item;
        QDialog* seen = nullptr;
        // trigger runs the modal dialog's own loop and returns only when the dialog closes. The
        // check is therefore queued on a zero timer that fires inside that loop, and reject() ends
        // it. If no modal widget is active, seen stays null and the check after trigger fails.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (seen != nullptr) {
                check(seen);
                seen->reject();
            }
        });
        action->trigger();
        ASSERT_NE(seen, nullptr) << item << " opened no modal dialog";
        // No QDialog child may remain once trigger returns, so the menu code must have freed the
        // dialog.
        EXPECT_TRUE(form.findChildren<QDialog*>().isEmpty()) << "the dialog was not freed";
    }

    // Walks nextInFocusChain once round the ring, back to first, and keeps the names of widgets
    // that accept Tab focus; labels drop out.
    static QStringList tabOrder(QWidget* first) {
        QStringList order;
        QWidget* widget = first;
        do {
            if (widget->focusPolicy() & Qt::TabFocus) {
                order << widget->objectName();
            }
            widget = widget->nextInFocusChain();
        } while (widget != first);
        return order;
    }
};

// Checks the main window's title, size and menu texts, then each dialog's class, title, size and
// texts, and the Tab order of the settings dialog.
TEST_F(UpkeeperWindow, menuOpensEachDialogModallyAndFreesIt) {
    TToolFrm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ToolFrm"));
    EXPECT_EQ(form.size(), QSize(423, 249));
    ASSERT_NE(form.findChild<QMenuBar*>(QStringLiteral("mmtool")), nullptr);
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("mniSetBaseItems"))->text(),
              QStringLiteral("设置"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("mniMDBClear"))->text(),
              QStringLiteral("数据库"));

    openFromMenu(form, "mniSetBaseItems", [](QDialog* dialog) {
        EXPECT_NE(qobject_cast<TBaseItemsFrm*>(dialog), nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("基本设置"));
        EXPECT_EQ(dialog->size(), QSize(455, 283));
        EXPECT_EQ(tabOrder(dialog->findChild<QWidget*>(QStringLiteral("edtDelayMinutes"))),
                  (QStringList{"edtDelayMinutes", "edtDelayMinutes2", "edtUseNativeDoorlockDb",
                               "edtSaveDoorlockRecord", "btnOK", "btnCancel"}));
        QStringList texts;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
        }
        for (const char* text :
             {"门卡起始时间的提前量:", "门卡结束时间的延迟量:", "启用本地数据库记录上一次发卡时间:",
              "启用本地数据库记录发卡记录:"}) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
        }
        // Both switch rows carry the same hint label, so it must appear exactly twice.
        EXPECT_EQ(texts.count(QStringLiteral("1启用，0不启用")), 2);
    });
    openFromMenu(form, "mniMDBClear", [](QDialog* dialog) {
        EXPECT_NE(qobject_cast<TMDBClearFrm*>(dialog), nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("数据库清空"));
        EXPECT_EQ(dialog->size(), QSize(292, 213));
        const auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("chkClearMDB"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("清空Client数据库"));
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->text(),
                  QStringLiteral("确认"));
        // The clearing dialog has OK as its only push button, with no Cancel.
        EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    // The offscreen platform lets the tests run without a display, unless the environment already
    // chooses a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication must exist before any widget is made, so it comes before gtest runs the tests.
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
