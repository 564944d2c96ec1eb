/*
 * Copies the data folder's known files into a new backup folder and puts them back again. Backup
 * builds a temporary ".partial-XXXXXX" folder beside the target and renames it into place only
 * after every file and a manifest of sizes have been flushed. SQLite databases are copied through
 * the online backup API and quick-checked, while other files are copied whole. Restore checks the
 * manifest and refuses while any process keeps a file of the folder open. It then stages verified
 * copies beside the current files, moves those aside into a "before-restore-" folder and renames
 * the copies in. Both hold the folder's FolderLock, and helper objects remove partial results when
 * an exception leaves them.
 */
#include "DataBackup.h"

#include "platform/FolderLock.h"
#include "platform/FileSystem.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Written in the manifest for a file that did not exist at backup time; readManifest maps it to
// -1.
const char* const Absent = "absent";
// How long a copy waits for the server's commits to let it read, in all.
constexpr auto BusyLimit = std::chrono::seconds(30);

// Chooses between the SQLite backup path and a plain copy. Of Files(), "Client.mdb" and
// "KeyJournal.db" match.
bool isDatabase(const std::string& name) {
    return name.ends_with(".mdb") || name.ends_with(".db");
}

// "a/b//" becomes "a/b", while a lone "/" is kept.
std::string withoutSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat counts a dangling symbolic link as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a file or a folder (the folder: so that a rename in it survives a power cut).
void syncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The message is built before close, so errno still comes from the open or fsync that
        // failed.
        const std::string message = systemError("Cannot write " + path);
        if (fd >= 0) {
            ::close(fd);
        }
        throw BackupError(message);
    }
    ::close(fd);
}

// Everything that changes when a file is written.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Stamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// A file that cannot be stat'ed yields a default stamp of size 0, which is why Restore also tests
// existence.
Stamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Only '%', '?' and '#' carry meaning in a SQLite file URI, so only they are escaped; "a?b.db"
// becomes "a%3Fb.db". The buffer of 4 holds three characters and the NUL.
std::string uriPath(const std::string& path) {
    std::string result;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

class Connection {
public:
    Connection(const std::string& uri, int flags) {
        // SQLITE_OPEN_URI makes SQLite parse the "file:" strings as URIs. A failed open can still
        // allocate a handle, so it is closed before throwing; closing a null handle does nothing.
        if (sqlite3_open_v2(uri.c_str(), &m_db, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw BackupError(message);
        }
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return m_db; }

    // "ok" when SQLite finds the file sound.
    std::string quickCheck() const {
        sqlite3_stmt* statement = nullptr;
        std::string result = "cannot be checked";
        // Only the first row is read, which is "ok" or the first problem found. A failed prepare
        // or step reports SQLite's error message instead.
        if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        } else {
            result = sqlite3_errmsg(m_db);
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* m_db = nullptr;
};

// One database into `target` through SQLite's online backup: a read transaction of its own, so
// that the copy is the database as of one commit while the server goes on writing.
void copyDatabase(const std::string& source, const std::string& target) {
    // One copy per pass. A pass is repeated only when a file read as immutable changed meanwhile,
    // up to 11 passes in all.
    for (int attempt = 0;; ++attempt) {
        // A server that has the file open keeps its -wal beside it; the copy then reads through
        // it as any reader does. Without one the file holds everything and is read as immutable,
        // so that no -wal or -shm file of this user is left beside the service's; a write that
        // meanwhile changes the file is seen by its stamp, and the copy made again.
        const bool serverOpen = exists(source + "-wal");
        // Taken before the connections open and compared once they have closed.
        const Stamp before = stampOf(source);
        {
            const Connection from("file:" + uriPath(source) +
                                      (serverOpen ? "?mode=ro" : "?mode=ro&immutable=1"),
                                  SQLITE_OPEN_READONLY);
            const Connection to("file:" + uriPath(target),
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
            if (backup == nullptr) {
                throw BackupError(source + ": " + sqlite3_errmsg(to.get()));
            }
            const auto deadline = std::chrono::steady_clock::now() + BusyLimit;
            int rc = SQLITE_OK;
            do {
                // -1 copies every page in one step. BUSY or LOCKED waits 20 ms and tries again
                // until the deadline; after that the busy code ends the loop and is reported.
                rc = sqlite3_backup_step(backup, -1);
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) &&
                    std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    rc = SQLITE_OK;
                }
            } while (rc == SQLITE_OK);
            // Releases the source's read transaction before rc is judged, so no lock outlives a
            // failure.
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE) {
                throw BackupError(source + ": " + sqlite3_errstr(rc));
            }
            // Run while the target connection is still open, before the block closes both
            // connections.
            const std::string check = to.quickCheck();
            if (check != "ok") {
                throw BackupError(source + ": the copy is not sound (" + check + ")");
            }
        }
        // A read through the server's -wal sees one commit, so it needs no second look. An
        // immutable read counts only if the stamp is unchanged and no -wal appeared, since either
        // one means the server touched the file meanwhile.
        if (serverOpen || (stampOf(source) == before && !exists(source + "-wal"))) {
            break;
        }
        if (attempt == 10) {
            throw BackupError(source + " changes all the time; no copy could be made");
        }
        // The failed copy is removed so that the next pass writes a fresh file.
        std::filesystem::remove(target);
    }
    // The copy's own -wal and -shm, if SQLite left any, belong to no backup.
    std::filesystem::remove(target + "-wal");
    std::filesystem::remove(target + "-shm");
}

// A new file with its whole content, flushed before it counts.
void writeNewFile(const std::string& target, const std::string& content, mode_t mode) {
    // O_EXCL refuses a file that already exists instead of overwriting it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw BackupError(systemError("Cannot write " + target));
    }
    const bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    const std::string message = systemError("Cannot write " + target);
    // A write, flush or close that fails removes the file, so no partial copy stays under the
    // name.
    if (::close(fd) != 0 || !ok) {
        ::unlink(target.c_str());
        throw BackupError(message);
    }
}

void copyFile(const std::string& source, const std::string& target, mode_t mode) {
    const std::optional<std::string> content = readWholeFile(source);
    if (!content) {
        throw BackupError(systemError("Cannot read " + source));
    }
    writeNewFile(target, *content, mode);
}

mode_t modeOf(const std::string& path, mode_t otherwise) {
    struct stat st {};
    // Keeps only the permission bits; if stat fails, the given default is used.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : otherwise;
}

std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// A made folder removed again with what this run put into it, unless kept.
class MadeFolder {
public:
    explicit MadeFolder(std::string path) : m_path(std::move(path)) {}
    ~MadeFolder() {
        if (!m_kept) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

// name -> size in bytes, or -1 for absent.
std::map<std::string, long long> readManifest(const std::string& source) {
    std::ifstream in(source + "/" + DataBackup::Manifest);
    if (!in) {
        throw BackupError(source + " holds no backup (no " + DataBackup::Manifest + " in it)");
    }
    std::map<std::string, long long> files;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string name, size;
        fields >> name >> size;
        bool known = false;
        for (const std::string& file : DataBackup::Files()) {
            known = known || file == name;
        }
        if (!known || size.empty()) {
            throw BackupError(source + "/" + DataBackup::Manifest + ": unknown line '" + line +
                              "'");
        }
        files[name] = size == Absent ? -1 : std::stoll(size);
    }
    for (const std::string& file : DataBackup::Files()) {
        if (files.count(file) == 0) {
            throw BackupError(source + "/" + DataBackup::Manifest + " does not name " + file +
                              ": the backup is not whole");
        }
    }
    return files;
}

} // namespace

const char* const DataBackup::Manifest = "doorlock-backup.txt";

DataBackup::DataBackup(std::string folder) : m_folder(std::move(folder)) {}

const std::vector<std::string>& DataBackup::Files() {
    // Backup and Restore both walk this list in this order.
    static const std::vector<std::string> files = {"Client.mdb", "KeyJournal.db", "Option.ini",
                                                   "Accounts.ini"};
    return files;
}

void DataBackup::Backup(const std::string& targetGiven) const {
    // Made absolute so that the temporary folder sits beside it and the final rename stays within
    // one parent. For example, "backups/today/" becomes "<cwd>/backups/today", worked in
    // "<cwd>/backups/today.partial-…".
    const std::string target = std::filesystem::absolute(withoutSeparator(targetGiven)).string();
    std::error_code error;
    if (exists(target) && (!std::filesystem::is_directory(target, error) ||
                           !std::filesystem::is_empty(target, error))) {
        throw BackupError(target + " exists and is not an empty folder: name a new one");
    }
    std::string work = target + ".partial-XXXXXX";
    // mkdtemp rewrites the X's in place, so work then holds the real name of the new folder.
    if (::mkdtemp(work.data()) == nullptr) {
        throw BackupError(systemError("Cannot make a folder beside " + target));
    }
    MadeFolder made(work);
    // The accounts' writers hold the folder's lock: the copy sees one whole change or none.
    const FolderLock lock(m_folder);

    std::string manifest = "# doorlock-settings backup of " + m_folder + " at " +
                           localTime("%Y-%m-%dT%H:%M:%S%z") + "\n";
    for (const std::string& name : Files()) {
        // The name is appended directly, so m_folder must end with '/'.
        const std::string source = m_folder + name;
        const std::string copy = work + "/" + name;
        if (!exists(source)) {
            manifest += name + " " + Absent + "\n";
            continue;
        }
        if (isDatabase(name)) {
            copyDatabase(source, copy);
            ::chmod(copy.c_str(), modeOf(source, 0600));
            syncPath(copy);
        } else {
            copyFile(source, copy, modeOf(source, 0600));
        }
        // The size is taken from the copy, which is what Restore later compares against.
        manifest += name + " " + std::to_string(stampOf(copy).size) + "\n";
    }
    // Written after all the copies, so a backup holding a manifest also holds every file it names.
    writeNewFile(work + "/" + Manifest, manifest, 0644);
    syncPath(work);
    // Over an empty folder the rename replaces it; a folder made meanwhile in its place is kept.
    if (::rename(work.c_str(), target.c_str()) != 0) {
        throw BackupError(systemError("Cannot rename " + work + " to " + target));
    }
    made.keep();
    // The parent folder is flushed so that the rename survives a power cut.
    syncPath(std::filesystem::path(target).parent_path().string());
}

// Walks /proc/<pid>/fd for every process but this one. A process counts once any of its open files
// lies directly in the data folder.
std::vector<std::string> DataBackup::Users() const {
    const std::string folder = withoutSeparator(m_folder);
    std::vector<std::string> users;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Skips /proc entries that are not process numbers, and skips this process.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        std::string name;
        std::getline(std::ifstream(process.path() / "comm"), name);
        const std::string who = name + " (pid " + pid + ")";
        std::error_code denied;
        std::filesystem::directory_iterator fds(process.path() / "fd", denied);
        if (denied) {
            // Our programs keep their files open; one this user may not look into may be
            // using the folder.
            const bool ours = name == "QJR7Doorlock" || name == "Upkeeper" ||
                              name == "QJR7_CN_Demo" || name == "doorlock-journal";
            // Only the four named programs are reported when their descriptors cannot be read. A
            // "no such file" error means the process has ended, so it is not counted.
            if (ours && denied != std::errc::no_such_file_or_directory) {
                users.push_back(who + ", which this user may not look into");
            }
            continue;
        }
        // A process that ends meanwhile ends its list too.
        for (auto fd = fds; !denied && fd != std::filesystem::directory_iterator();
             fd.increment(denied)) {
            std::error_code unreadable;
            const std::filesystem::path file =
                std::filesystem::read_symlink(fd->path(), unreadable);
            // Compared with the folder without its trailing '/', as parent_path gives it. Files in
            // subfolders, such as a before-restore folder, do not count.
            if (!unreadable && file.parent_path() == folder) {
                users.push_back(who);
                break;
            }
        }
    }
    return users;
}

std::string DataBackup::Restore(const std::string& sourceGiven) const {
    const std::string source = withoutSeparator(sourceGiven);
    // The manifest is read before the lock is taken, so an unusable backup is refused without
    // touching the data folder.
    const std::map<std::string, long long> files = readManifest(source);
    const FolderLock lock(m_folder);
    if (const std::vector<std::string> users = Users(); !users.empty()) {
        std::string list;
        for (const std::string& user : users) {
            list += (list.empty() ? "" : ", ") + user;
        }
        throw BackupError("the data folder " + m_folder + " is in use by " + list +
                          ": stop the service first (systemctl stop kelvovantix-doorlock)");
    }

    // Every file checked and copied beside its place before anything of the folder changes.
    struct stat folderInfo {};
    ::stat(m_folder.c_str(), &folderInfo);
    // The pid makes the staging names distinct, for example "Option.ini-restore1234".
    const std::string staged = "-restore" + std::to_string(::getpid());
    std::vector<std::string> copies;
    // Unlinks every staged copy if anything throws before done is set.
    struct Cleanup {
        std::vector<std::string>& paths;
        bool done = false;
        ~Cleanup() {
            if (!done) {
                for (const std::string& path : paths) {
                    ::unlink(path.c_str());
                }
            }
        }
    } cleanup{copies};
    // The map yields names in sorted order, not in the order of Files(). Absent files have nothing
    // to stage.
    for (const auto& [name, size] : files) {
        if (size < 0) {
            continue;
        }
        const std::string from = source + "/" + name;
        // A missing file reports size 0 through stampOf, so a manifest size of 0 still needs the
        // existence test.
        if (stampOf(from).size != size || !exists(from)) {
            throw BackupError(from + " is not the size the backup names (" + std::to_string(size) +
                              " bytes): the backup is not whole");
        }
        if (isDatabase(name)) {
            // Read as immutable, because no server writes in the backup folder.
            const Connection check("file:" + uriPath(from) + "?mode=ro&immutable=1",
                                   SQLITE_OPEN_READONLY);
            if (const std::string result = check.quickCheck(); result != "ok") {
                throw BackupError(from + " is not sound (" + result + ")");
            }
        }
        const std::string copy = m_folder + name + staged;
        copies.push_back(copy);
        copyFile(from, copy, modeOf(from, 0600));
        // The service's files stay the service's when root restores them.
        if (::geteuid() == 0) {
            // The result is ignored; a copy that cannot be handed over keeps root as its owner.
            [[maybe_unused]] const int owned =
                ::chown(copy.c_str(), folderInfo.st_uid, folderInfo.st_gid);
        }
    }

    // The current files, with a database's -wal and -shm (which belong to it alone), move aside.
    const std::string asideName = "before-restore-" + localTime("%Y%m%d-%H%M%S");
    const std::string aside = m_folder + asideName;
    if (::mkdir(aside.c_str(), 0700) != 0) {
        throw BackupError(systemError("Cannot make " + aside));
    }
    std::vector<std::pair<std::string, std::string>> moved; // from, to
    // When a rename fails, every rename made so far is undone in reverse order and the aside
    // folder, then empty again, is removed. The staged copies are then unlinked by cleanup as the
    // exception leaves.
    const auto move = [&](const std::string& from, const std::string& to) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const std::string message = systemError("Cannot rename " + from + " to " + to);
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                ::rename(it->second.c_str(), it->first.c_str());
            }
            ::rmdir(aside.c_str());
            throw BackupError(message);
        }
        moved.emplace_back(from, to);
    };
    for (const std::string& name : Files()) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::string current = m_folder + name + suffix;
            // An empty suffix (first byte 0) is the file itself. The -wal, -shm and -journal
            // companions are moved only for databases.
            if ((suffix[0] == 0 || isDatabase(name)) && exists(current)) {
                move(current, aside + "/" + name + suffix);
            }
        }
    }
    // A file the backup names as absent has its current one moved aside and none put back, so the
    // folder ends without it.
    for (const auto& [name, size] : files) {
        if (size >= 0) {
            move(m_folder + name + staged, m_folder + name);
        }
    }
    // Set only after every staged copy has been renamed into place.
    cleanup.done = true;
    // The folder is flushed so that all the renames survive a power cut.
    syncPath(m_folder);
    return asideName;
}
