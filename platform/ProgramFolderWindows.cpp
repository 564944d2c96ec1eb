#include "platform/ProgramFolder.h"

#include "platform/WideText.h"

#include <windows.h>

std::string programFolder() {
    // The folder is fixed for the life of the process; work it out once. Separators are "/",
    // which every Windows file function takes, so that paths are built the same way everywhere.
    static const std::string folder = [] {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return std::string("./");
            }
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        std::string text = narrow(path);
        for (char& c : text) {
            if (c == '\\') {
                c = '/';
            }
        }
        return text.substr(0, text.rfind('/') + 1);
    }();
    return folder;
}
