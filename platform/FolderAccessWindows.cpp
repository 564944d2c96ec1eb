#include "platform/FolderAccess.h"

#include "platform/WideText.h"

#include <cstdlib>
#include <windows.h>

std::string folderWriteProblem(const std::string& folder) {
    // A file that vanishes on close proves that files can be made there, whatever the
    // folder's attributes and access lists say.
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\') {
        base += '/';
    }
    const std::string probe =
        base + "~doorlock-probe-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const HANDLE file =
        ::CreateFileW(widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return {};
    }
    return "the folder '" + folder + "' cannot be written (" + systemMessage(::GetLastError()) +
           ")";
}

void setProcessEnvironment(const char* name, const std::string& value) {
    // The C runtime's copy, which getenv reads; the simulated encoder library reads it there.
    ::_putenv_s(name, value.c_str());
}

const char* folderSeparators() {
    return "/\\";
}
