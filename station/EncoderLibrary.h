#pragma once
// Thread-safety: Load on the main thread before any card call and before other threads start;
// the library's seven functions (declared in QJLOCKSDK_R7Dll.h) from any thread afterwards.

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

// The encoder maker's QJLOCKSDK_R7.dll, loaded at run time from the station's own folder and
// nowhere else, so that no other folder on the DLL search path can plant a library. The driver
// calls the seven functions by their usual names; this unit provides them and passes each call
// on to the loaded library.
class EncoderLibrary {
public:
    // Loads the DLL by its full path and looks up the seven functions, each by the first of its
    // names (NamesOf) that the DLL exports. Throws EncoderLibraryError.
    static void Load(const std::string& path);

    // The names one function is looked up by, in order: the plain name and, in the 32-bit build,
    // the decorated standard-call names ("_QJSDK_OpenPort@4", "QJSDK_OpenPort@4").
    static std::vector<std::string> NamesOf(const std::string& function);
    // The seven functions' plain names.
    static const std::vector<std::string>& Functions();

    // What the library says of itself when it is our simulation, whose cards open no door;
    // empty for the maker's library. Valid after Load.
    static std::string SimulationNote();
};
