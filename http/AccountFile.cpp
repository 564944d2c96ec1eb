#include "AccountFile.h"

#include "LogFileUnit.h"

AccountFile::AccountFile(std::string fileName) : m_fileName(std::move(fileName)) {}

AccountFile::Stamp AccountFile::stamp() const {
    return FileStamp::of(m_fileName);
}

std::shared_ptr<const AccountStore> AccountFile::current() {
    // One stat per credential checked: cheap beside the hash that checks it.
    const Stamp now = stamp();
    std::lock_guard lock(m_mutex);
    if (m_read && now == m_stamp) {
        return m_store;
    }
    m_read = true;
    m_stamp = now;
    try {
        m_store = std::make_shared<const AccountStore>(m_fileName);
    } catch (const std::exception& error) {
        m_store.reset();
        // Once per change of the file: the message names the file and the line, never a secret.
        WriteLog(std::string("账户文件有误，所有登录和令牌均被拒绝：") + error.what());
    }
    return m_store;
}
