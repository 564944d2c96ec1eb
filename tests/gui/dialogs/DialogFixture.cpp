/*
 * Binds each test to its own temporary folder. SetUp copies the delivered Client.mdb there, points
 * the encoder simulator at the folder through ENCODER_SIM_DIR, and creates and loads the settings
 * objects, the record manager and the driver, which the process-wide Option, SysOption and
 * Doorlock pointers then reach. TearDown closes the port, clears those pointers and unsets the
 * variable. Between the two, tests drive the dialogs with click and tabWalk and read the results
 * back through journal, journalSince and rows. main selects the offscreen Qt platform unless one
 * is already set, so the tests run without a display.
 */
#include "DialogFixture.h"

#include "DoorlockRecordManagerUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SysOptionUnit.h"
#include "platform/Gbk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <sqlite3.h>

#include <cstdlib>

// main sets this as the application name, and expectErrorBox compares each error box's title with
// it.
const QString AppTitle = QStringLiteral("QJR7Doorlock");

void DialogFixture::SetUp() {
    // The library keeps its state and journal here instead of beside the test program.
    setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
    // The code under test writes only to this copy, so the delivered file stays as it was. The
    // ASSERT stops the test before any settings are loaded if the source could not be read.
    writeFile(m_folder.file("Client.mdb"), readFile(DOORLOCK_PROGRAM_FOLDER "Client.mdb"));
    ASSERT_FALSE(readFile(m_folder.file("Client.mdb")).empty());

    m_option = std::make_unique<TOption>(iniPath());
    m_sysOption = std::make_unique<TSysOption>(iniPath());
    // The fixture owns these objects and the globals only point at them, which is why TearDown
    // clears the pointers while the owners still exist.
    Option = m_option.get();
    SysOption = m_sysOption.get();
    Option->Load();
    SysOption->Load();
    OpenDoorlockRecordManager(m_folder.path());
    m_driver = std::make_unique<TQJR7Doorlock>();
    Doorlock = m_driver.get();
}

void DialogFixture::TearDown() {
    // Which port is open belongs to the process: the next test starts with it closed.
    m_driver->ClosePort();
    // The global is cleared before the driver is destroyed, so it never points at a freed object.
    Doorlock = nullptr;
    m_driver.reset();
    CloseDoorlockRecordManager();
    Option = nullptr;
    SysOption = nullptr;
    // The variable is removed so that nothing after this test writes into a folder that is about
    // to be deleted.
    unsetenv("ENCODER_SIM_DIR");
}

void DialogFixture::useIni(const std::string& text) {
    // Both objects are reloaded at once, so a form opened after useIni shows the new file and not
    // the values from SetUp.
    writeFile(iniPath(), utf8ToGbk(text));
    Option->Load();
    SysOption->Load();
}

std::vector<std::string> DialogFixture::journal() const {
    return readLines(m_folder.file("EncoderSim.log"));
}

std::vector<std::string> DialogFixture::journalSince(size_t mark) const {
    auto lines = journal();
    // A mark past the end is clamped to the line count. For example, mark 10 on a 7-line journal
    // gives an empty vector, not an iterator past the end.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end()};
}

std::vector<std::vector<std::string>> DialogFixture::rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> result;
    sqlite3* db = nullptr;
    const std::string path = m_folder.file("Client.mdb");
    // The database is opened read-only, so a query cannot change what the test checks. SQLite may
    // hand back a handle even when the open fails, which is why this path closes it too.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return result;
    }
    sqlite3_stmt* statement = nullptr;
    // A query that does not compile records a failure and yields no rows. Finalizing a null
    // statement afterwards does nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                // sqlite3_column_text gives null for an SQL NULL, and that is stored as "".
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            result.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

std::vector<MessageBoxRecorder::Box> DialogFixture::click(QWidget* form, const char* name) {
    auto* button = form->findChild<QAbstractButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    if (button == nullptr) {
        return {};
    }
    // The recorder exists before the click, so every box shown while the click is handled is
    // captured.
    MessageBoxRecorder recorder;
    QTest::mouseClick(button, Qt::LeftButton);
    return recorder.take();
}

QStringList DialogFixture::tabWalk(QDialog* form, const char* first, int steps) {
    form->show();
    QApplication::setActiveWindow(form);
    auto* start = form->findChild<QWidget*>(QString::fromLatin1(first));
    EXPECT_NE(start, nullptr) << first;
    QStringList visited;
    if (start == nullptr) {
        return visited;
    }
    // The tab focus reason makes the first widget receive focus the way a Tab press would give it.
    start->setFocus(Qt::TabFocusReason);
    // The name recorded is that of the widget that actually has focus, which may not be the
    // requested one.
    visited << QApplication::focusWidget()->objectName();
    for (int i = 0; i < steps; ++i) {
        // Each Tab goes to whichever widget holds focus at that moment, so the list ends up with
        // steps + 1 names.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    return visited;
}

void expectErrorBox(const MessageBoxRecorder::Box& box, const QString& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, AppTitle);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

int main(int argc, char* argv[]) {
    // A platform already named in the environment is kept. Otherwise offscreen is used, so no
    // display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
