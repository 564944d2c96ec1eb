#pragma once
// Thread-safety: get from any number of connection threads at once (it only reads files).

#include "HttpMessage.h"

#include <string>

// The console's files, served from one folder (the program folder's www/): "/" is index.html,
// the type follows the file's extension, and no path leads out of the folder.
class StaticFiles {
public:
    // `folder` ends with its separator.
    explicit StaticFiles(std::string folder);

    // The answer to a GET of `path` (as sent, percent-encoded): 200 with the file, 404 for a file
    // that is not there or of a type not served, 400 for a path that no file can have (a NUL, a
    // backslash, a broken percent escape).
    HttpResponse get(const std::string& path) const;

private:
    std::string m_folder;
};
