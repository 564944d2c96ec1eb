#pragma once
// Thread-safety: current() from any number of connection threads at once.

#include "AccountStore.h"
#include "platform/FileStamp.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Accounts.ini as the server uses it while it runs: read again whenever the file has changed
// (another file, size or modification time), so that `doorlock-settings token add` or `user
// remove` takes effect at once, without a restart. A file that cannot be read or holds a line
// the store did not write is logged once and refuses every credential until it is mended; the
// listener serves on.
class AccountFile {
public:
    explicit AccountFile(std::string fileName);

    // The accounts as the file holds them now; null while the file is in disorder. A missing file
    // holds no account.
    std::shared_ptr<const AccountStore> current();

private:
    // Nothing while there is no file.
    using Stamp = std::optional<FileStamp>;
    Stamp stamp() const;

    const std::string m_fileName;
    std::mutex m_mutex;
    bool m_read = false;
    Stamp m_stamp;
    std::shared_ptr<const AccountStore> m_store;
};
