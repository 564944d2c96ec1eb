#pragma once
// Thread-safety: any thread.

#include <cstdint>
#include <optional>
#include <string>

// What tells one version of a file from another without reading it: the file's identity on its
// volume, its length and its last write and change times. A file written anew and renamed over
// the name has another identity; a file written in place has other times or another length.
// Looking at a stamp costs far less than opening the file, under Wine above all.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t id = 0;
    std::int64_t size = 0;
    std::int64_t written = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file at `path`, or nothing when there is none or it cannot be looked at.
    static std::optional<FileStamp> of(const std::string& path);
};
