#pragma once
// Thread-safety: any thread.

#include "platform/FileStamp.h"

#include <optional>
#include <string>
#include <string_view>

// Writes every byte to an open descriptor, going on after partial writes and interruptions;
// false when the system refuses (disk full, I/O error). One call per record keeps a record whole
// on a file opened for appending.
bool writeAll(int fd, std::string_view content);

// A file whose write permission is off for everyone counts as read-only, as a file with the
// read-only attribute does on Windows: it is refused even to an administrator (root).
bool isReadOnlyFile(const std::string& path);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces a file's content so that a crash leaves either the old or the new content, never a
// mix: a temporary file beside it, flushed to the disk when `durable` (so that a power cut keeps
// it too), then renamed over it (keeping the old file's
// permissions and, where this process may, its owner and group). Where no temporary file can be
// made beside it, the file is rewritten in place. False when the file cannot be written (read-only
// file, folder or disk refusing).
bool writeWholeFile(const std::string& path, std::string_view content, bool durable = true);

// Replaces the content of a small file whose writers all hold one lock around each rewrite and
// whose readers take it line by line, skipping empty lines (a simulated encoder's state): not
// flushed to the disk, and cheaper than writeWholeFile where a rename costs (Windows, Wine above
// all). A killed process leaves the old content or the new one, never a mix. On Linux a
// temporary file is renamed over it; on Windows it is rewritten in place, perhaps leaving empty
// lines after the new content when killed, and its write time always moves on, so that its stamp
// differs from every stamp taken before. `written` receives the new file's stamp where the system
// gives it from the file still open (Windows), or nothing: then only a look at the name tells it,
// and another process may have changed the file by then. False when the file cannot be written
// (read-only file, folder or disk refusing).
bool rewriteLockedFile(const std::string& path, std::string_view content,
                       std::optional<FileStamp>& written);
