// Checks of the state rewrite on Windows (rewriteLockedFile), run by Wine from the Debian tests:
// each failed check is printed, and the exit code is the number of failures. Argument: a folder
// of its own to write in.

#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/WideText.h"

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Sets the file's last write time `ahead` (in 100 ns) of the one it has, as a clock that has not
// moved on since the file's last write leaves it (or one set back since).
void moveWriteTimeAhead(const std::string& path, LONGLONG ahead) {
    const HANDLE file =
        ::CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILE_BASIC_INFO times{};
    ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    times.LastWriteTime.QuadPart += ahead;
    times.CreationTime.QuadPart = times.LastAccessTime.QuadPart = times.ChangeTime.QuadPart = 0;
    times.FileAttributes = 0;
    check(::SetFileInformationByHandle(file, FileBasicInfo, &times, sizeof times) != 0,
          "the test sets the write time");
    ::CloseHandle(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: rewrite-checks FOLDER\n");
        return 100;
    }
    const std::string folder = std::string(argv[1]) + "\\";
    std::optional<FileStamp> written;

    // A missing file is made; a shorter content leaves exactly its bytes, no padding.
    const std::string state = folder + "EncoderSim.ini";
    check(rewriteLockedFile(state, "[Encoder]\nCard=guest\nLockID=0A1B2C\n", written),
          "a missing file is written");
    check(written && written == FileStamp::of(state), "the stamp given is the name's");
    check(rewriteLockedFile(state, "[Encoder]\nCard=none\n", written), "a shorter content");
    check(readWholeFile(state) == std::string("[Encoder]\nCard=none\n"),
          "the file holds the shorter content alone");
    check(written && written == FileStamp::of(state), "the stamp after a shorter content");

    // The same length again while the clock stands still (the write time already ahead of it):
    // the stamp still differs from the one before, or a reader would keep its old state.
    moveWriteTimeAhead(state, 10'000'000LL * 3600);
    const std::optional<FileStamp> before = FileStamp::of(state);
    check(rewriteLockedFile(state, "[Encoder]\nCard=gone\n", written), "the same length");
    check(before && written && written != before && written->written > before->written,
          "the write time moves on past the one before");
    check(written == FileStamp::of(state), "the stamp after the same length");
    check(readWholeFile(state) == std::string("[Encoder]\nCard=gone\n"), "the same length's bytes");

    // A read-only file is left as it is.
    const std::string readOnly = folder + "ReadOnly.ini";
    check(rewriteLockedFile(readOnly, "[Encoder]\nCard=blank\n", written), "a second file");
    ::SetFileAttributesW(widen(readOnly).c_str(), FILE_ATTRIBUTE_READONLY);
    check(!rewriteLockedFile(readOnly, "[Encoder]\nCard=guest\n", written) && !written,
          "a read-only file is refused");
    check(readWholeFile(readOnly) == std::string("[Encoder]\nCard=blank\n"),
          "a read-only file keeps its content");
    ::SetFileAttributesW(widen(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
    return failures;
}
