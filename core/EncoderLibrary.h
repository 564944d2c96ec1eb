#pragma once
// Thread-safety: Load on the main thread before any card call and before other threads start;
// the library's seven functions (declared in QJLOCKSDK_R7Dll.h) from any thread afterwards.
// Windows only: on Debian the library is linked at load time.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Why the maker's library cannot be used: `file` is the DLL's path, `function` the function
// that it lacks (empty when the DLL itself did not load), `reason` the system's words.
class EncoderLibraryError : public std::runtime_error {
public:
    EncoderLibraryError(std::string file, std::string function, std::string reason);
    const std::string file;
    const std::string function;
    const std::string reason;
};

// The encoder maker's QJLOCKSDK_R7.dll, loaded at run time from the program's own folder and
// nowhere else, so that no other folder on the DLL search path can plant a library. The driver
// calls the seven functions by their usual names; this unit provides them and passes each call
// on to the loaded library.
class EncoderLibrary {
public:
    // Loads the DLL by its full path and looks up the seven functions, each by the first of its
    // names (NamesOf) that the DLL exports. Throws EncoderLibraryError.
    static void Load(const std::string& path);

    // Loads QJLOCKSDK_R7.dll from the program's own folder. A DLL that is missing, does not load
    // or lacks a function is logged ("发卡器动态库无法加载：…", "发卡器动态库缺少函数：…") and
    // passed to `tell`, and false returned: the program cannot drive an encoder without it.
    static bool LoadBesideProgram(const std::function<void(const std::string&)>& tell);

    // The names one function is looked up by, in order: the plain name and, in the 32-bit build,
    // the decorated standard-call names ("_QJSDK_OpenPort@4", "QJSDK_OpenPort@4").
    static std::vector<std::string> NamesOf(const std::string& function);
    // The seven functions' plain names.
    static const std::vector<std::string>& Functions();

    // What the library says of itself when it is our simulation, whose cards open no door;
    // empty for the maker's library. Valid after Load.
    static std::string SimulationNote();
};
