#pragma once
// Thread-safety: main (GUI) thread only; the tool has no other thread.

#include "platform/Database.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TMDBClearFrm;
}

// Empties the room table of Client.mdb, so that the server forgets every stored last check-in
// time. The card-issue records stay.
class TMessageMDB {
public:
    TMessageMDB();
    TMessageMDB(const TMessageMDB&) = delete;
    TMessageMDB& operator=(const TMessageMDB&) = delete;

    Database Connection;
    Database::Query Query;
    std::string FileName;

    // True when the delete ran. On failure the database's message is shown in a plain box and
    // false is returned. A connection that is not open (the file could not be opened at start)
    // is opened first.
    bool ClearMDB();
};

// The process-wide clearing object, created at start-up and freed at exit.
extern std::unique_ptr<TMessageMDB> MessageMDB;

// Start-up: creates MessageMDB over folder + "Client.mdb" and opens its connection. A file that
// cannot be opened is reported in an error box with the database's message and the tool runs
// on: the settings dialog does not need the file, and a later clearing tries to open it again
// and reports its own failure.
void CreateMessageMDB(const std::string& folder);

// The clearing dialog: a check box as the only confirmation, and OK.
class TMDBClearFrm : public QDialog {
    Q_OBJECT

public:
    explicit TMDBClearFrm(QWidget* parent = nullptr);
    ~TMDBClearFrm() override;

    TMDBClearFrm(const TMDBClearFrm&) = delete;
    TMDBClearFrm& operator=(const TMDBClearFrm&) = delete;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TMDBClearFrm> ui;
};
