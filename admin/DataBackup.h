#pragma once
// Thread-safety: the main thread of doorlock-settings (one backup or restore at a time).

#include <stdexcept>
#include <string>
#include <vector>

// A backup or restore that did not happen; the message names the file and the reason. Nothing of
// the data folder has changed when it is thrown.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The copy of a data folder's files that matter: the record database and the key journal (SQLite
// files in WAL mode, copied through SQLite's online backup so that a running server's commits
// never tear the copy), the settings and the accounts. A backup folder holds those present and
// a manifest that names each file with its size, or "absent".
class DataBackup {
public:
    // `folder`: the data folder, with its trailing separator.
    explicit DataBackup(std::string folder);

    // The files a backup holds, in the order they are restored.
    static const std::vector<std::string>& Files();
    // The manifest's name inside a backup folder.
    static const char* const Manifest;

    // Writes a backup into `target`, which must not exist yet or be an empty folder. It is made
    // in a folder of its own beside `target` and renamed to `target` once every file is whole
    // and on the disk, so that a backup cut short never looks like a whole one. Works beside a
    // running server. Throws BackupError.
    void Backup(const std::string& target) const;

    // Puts the files of the backup in `source` back, refused while a program has a file of the
    // data folder open (the service above all). Every file is checked and copied beside its
    // place first; then the current files are moved into a folder "before-restore-TIME" in the
    // data folder and the copies renamed into place. Returns that folder's name. Throws
    // BackupError.
    std::string Restore(const std::string& source) const;

    // The programs that have a file of the data folder open, as "NAME (pid N)"; a program of ours
    // that this user may not look into counts too. Empty when none.
    std::vector<std::string> Users() const;

private:
    std::string m_folder;
};
