#pragma once
// Thread-safety: any thread (reads the settings' file name, fixed at start-up).

#include <string>

// Where the console's routes find the files of the data folder (Accounts.ini, Client.mdb, the
// daily logs): the folder of the Option.ini the server loaded, which is the data folder, so that
// a test's server in a folder of its own never touches the program folder's files.
class DataFiles {
public:
    // With its trailing separator.
    static std::string Folder();
};
