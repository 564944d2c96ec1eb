#pragma once
// Thread-safety: the test's main (GUI) thread only.

#include "MessageBoxRecorder.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

// The title of the application's standard error box in these tests.
extern const QString AppTitle;

// A temporary program folder holding Option.ini, a copy of the delivered Client.mdb and the
// simulated encoder's state and journal, with the process-wide Option, SysOption, Doorlock and
// DoorlockRecordManager bound to it for the length of one test.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string iniPath() const { return m_folder.file("Option.ini"); }
    // Writes Option.ini (UTF-8 given, GBK stored) and loads both settings objects from it.
    void useIni(const std::string& text);

    // The encoder journal, one call per line, and the lines after a mark.
    std::vector<std::string> journal() const;
    std::vector<std::string> journalSince(size_t mark) const;

    // Rows of a query on Client.mdb, every column as text ("" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;

    // Clicks a button by object name and gives every message box it showed.
    static std::vector<MessageBoxRecorder::Box> click(QWidget* form, const char* name);

    // The object names that the focus visits when Tab is pressed from the first one.
    static QStringList tabWalk(QDialog* form, const char* first, int steps);

    TempFolder m_folder;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TQJR7Doorlock> m_driver;
};

// Checks a box of the application's standard error box.
void expectErrorBox(const MessageBoxRecorder::Box& box, const QString& text);
