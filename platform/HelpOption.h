#pragma once
// Thread-safety: the main thread, before anything else runs.

#include <cstring>

// Whether the program was asked for its usage: "--help" or "-h" among its arguments (before a
// "--"). Checked before anything is opened, so that asking never starts a server or a window.
inline bool helpAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}
