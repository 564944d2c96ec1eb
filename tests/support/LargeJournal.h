#pragma once
// Thread-safety: any thread, on a file that no journal writes meanwhile.

#include <cstdint>
#include <string>

// A large hotel's key journal made quickly: the entries already in `file` (written through the
// server's own path) are copied inside the file until it holds `recent` entries, each copy a
// little older than the last, then `old` more copies are added whose moments lie before
// `oldBeforeUtcMs`. Throws std::runtime_error when SQLite fails.
void growJournal(const std::string& file, int64_t recent, int64_t old, int64_t oldBeforeUtcMs);
