#pragma once
// Thread-safety: any number of connection threads at once (one lock around the file).

#include "HttpMessage.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct sqlite3;

// The answers of card issues that carried an Idempotency-Key, so that a PMS that timed out and
// sends the same request again gets the first answer again instead of a second card. Kept in
// IdempotencyKeys.db beside the key journal (owner read-write, group read), each answer on disk
// before it goes out, so that a restart forgets none; a key is kept 24 hours.
class IdempotencyStore {
public:
    static constexpr int64_t KeepMs = 24 * 3600 * 1000;

    // The store beside a journal's file, opened at its first use and kept for the process.
    // Throws std::runtime_error when the file cannot be opened.
    static IdempotencyStore& Beside(const std::string& journalFile);

    explicit IdempotencyStore(std::string fileName);
    ~IdempotencyStore();
    IdempotencyStore(const IdempotencyStore&) = delete;
    IdempotencyStore& operator=(const IdempotencyStore&) = delete;

    enum class Claim {
        Fresh,    // the key is new (or expired): the caller runs the request, then Finish or Forget
        Replay,   // the first answer, in `answer`
        Mismatch, // the key was used for another request
        Running,  // the first request with the key is still being handled
        Failed,   // the file could not be read or written
    };

    // Takes the key of `scope` (who asks) for a request of `fingerprint`, or says why not.
    Claim Begin(const std::string& scope, const std::string& key, const std::string& fingerprint,
                HttpResponse& answer);
    // Keeps the answer of a request begun as Fresh; false when it could not be written.
    bool Finish(const std::string& scope, const std::string& key, const HttpResponse& answer);
    // Lets the key go again: nothing was done that a retry could repeat.
    void Forget(const std::string& scope, const std::string& key);

    // The moment now as UTC milliseconds; a test moves it.
    std::function<int64_t()> Clock;

private:
    bool exec(const char* sql);

    std::string m_fileName;
    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    int64_t m_lastExpiry = 0;
};
