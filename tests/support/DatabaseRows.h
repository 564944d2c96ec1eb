#pragma once
// Thread-safety: any thread (each call opens the file afresh).

#include <string>
#include <vector>

// The rows of one query on an SQLite file (Client.mdb), opened read-only; every column as text,
// "NULL" for none. Throws std::runtime_error when the file or the query fails.
std::vector<std::vector<std::string>> databaseRows(const std::string& path, const std::string& sql);
