#pragma once
// Thread-safety: one controlling thread.

#include <initializer_list>
#include <string>

// The server's files a bench needs in a program folder of its own.
constexpr std::initializer_list<const char*> ServerProgramFiles = {
    "QJR7Doorlock", "libQJLOCKSDK_R7.so", "encoder-sim", "Client.mdb"};

// Copies `files` from the folder `from` into the folder `to` (both with their trailing
// separator); false, with the file and the reason on standard error, when one cannot be copied.
bool copyProgramFiles(const std::string& from, const std::string& to,
                      std::initializer_list<const char*> files = ServerProgramFiles);
