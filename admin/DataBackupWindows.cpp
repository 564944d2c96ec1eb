// doorlock-settings backup and restore for Windows: not there yet (they copy the databases
// through the file functions of Debian). Refused with what to do instead, never half done.

#include "DataBackup.h"

namespace {

[[noreturn]] void refuse() {
    throw BackupError("backup and restore are not available in the programs for Windows yet: stop "
                      "the service (net stop QJR7Doorlock) and copy the data folder's Client.mdb, "
                      "KeyJournal.db, Option.ini and Accounts.ini");
}

} // namespace

const char* const DataBackup::Manifest = "doorlock-backup.txt";

DataBackup::DataBackup(std::string folder) : m_folder(std::move(folder)) {}

const std::vector<std::string>& DataBackup::Files() {
    static const std::vector<std::string> files = {"Client.mdb", "KeyJournal.db", "Option.ini",
                                                   "Accounts.ini"};
    return files;
}

void DataBackup::Backup(const std::string&) const {
    refuse();
}

std::string DataBackup::Restore(const std::string&) const {
    refuse();
}

std::vector<std::string> DataBackup::Users() const {
    refuse();
}
