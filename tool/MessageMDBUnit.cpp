#include "MessageMDBUnit.h"

#include "gui/FitTexts.h"
#include "ui_MessageMDBUnit.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

// The connection text as the server hands it to the database layer; the blank after the path
// belongs to it.
std::string connectionText(const std::string& fileName) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + fileName +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// A plain box: the application's title, no icon.
void showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

} // namespace

std::unique_ptr<TMessageMDB> MessageMDB;

TMessageMDB::TMessageMDB() : Query(Connection) {}

bool TMessageMDB::ClearMDB() {
    try {
        Query.close();
        Query.setSql("DELETE FROM T_Room");
        Query.execSql();
        return true;
    } catch (const std::exception& error) {
        showMessage(QString::fromStdString(error.what()));
        return false;
    }
}

void CreateMessageMDB(const std::string& folder) {
    MessageMDB = std::make_unique<TMessageMDB>();
    MessageMDB->FileName = folder + "Client.mdb";
    MessageMDB->Connection.setConnectionString(connectionText(MessageMDB->FileName));
    try {
        MessageMDB->Connection.open();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                              QString::fromStdString(error.what()));
    }
}

TMDBClearFrm::TMDBClearFrm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TMDBClearFrm>()) {
    ui->setupUi(this);
    connect(ui->btnOK, &QPushButton::clicked, this, &TMDBClearFrm::btnOKClick);
    fitEnglishTexts(*this);
}

TMDBClearFrm::~TMDBClearFrm() = default;

void TMDBClearFrm::btnOKClick() {
    // The tick is the only confirmation; it stays set, so each further OK clears again.
    if (!ui->chkClearMDB->isChecked()) {
        return;
    }
    if (MessageMDB->ClearMDB()) {
        showMessage(tr("Client.mdb数据清空"));
    }
}
