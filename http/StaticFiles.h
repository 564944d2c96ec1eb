#pragma once
// Thread-safety: get from any number of connection threads at once (one lock around the store
// of prepared files).

#include "HttpMessage.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The console's files, served from one folder (the program folder's www/): "/" is index.html,
// the type follows the file's extension, and no path leads out of the folder.
//
// Each file is read, tagged and gzip-compressed once, the first time it is asked for, and kept
// in memory until it changes on disk (its time or size): a desk's browser revalidates every file
// at each visit and is answered 304 while its copy is current.
class StaticFiles {
public:
    // `folder` ends with its separator.
    explicit StaticFiles(std::string folder);

    // The answer to a GET or HEAD of `request.path` (as sent, percent-encoded): 200 with the file
    // (gzip-compressed when Accept-Encoding allows it and it is smaller so), 304 when
    // If-None-Match names the file as it is, 404 for a file that is not there or of a type not
    // served, 400 for a path that no file can have (a NUL, a backslash, a broken percent escape).
    HttpResponse get(const HttpRequest& request) const;

private:
    struct Prepared {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        std::string body;
        std::string gzipped; // empty when compression would not make it smaller
        std::string etag;    // of the body as it is; the gzipped body's ends in "-gz"
    };

    std::shared_ptr<const Prepared> prepared(const std::filesystem::path& file,
                                             bool compressible) const;

    std::string m_folder;
    mutable std::mutex m_mutex;
    mutable std::map<std::filesystem::path, std::shared_ptr<const Prepared>> m_prepared;
};
