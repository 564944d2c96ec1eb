#pragma once
// Thread-safety: any thread.

#include <string>

// Makes a new, empty file that only its owner may read and write (mode 0600), owned, where this
// process may give it away, by the owner and group of the folder it is in: a file of secrets that
// an administrator (root) makes in a service's data folder stays readable by the service's user
// and by no one else. False when the file exists already or cannot be made.
bool createPrivateFile(const std::string& path);
