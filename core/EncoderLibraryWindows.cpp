/*
 * Loads the encoder DLL at run time and exports the driver's seven QJSDK_ functions as forwarders
 * to the addresses it found. Load looks up each function under the names from NamesOf (the plain
 * name, then the decorated names in a 32-bit build) and fills a local Loaded. Only when all seven
 * are found does it copy that into the file-wide library; otherwise it frees the module and
 * rethrows. LoadBesideProgram wraps Load for the program's folder and logs and reports any
 * failure. The forwarders call through library without checks, so a successful Load must come
 * before any card call.
 */
#include "EncoderLibrary.h"

#include "LogFileUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "platform/ProgramFolder.h"
#include "platform/WideText.h"

#include <array>
#include <windows.h>

namespace {

using GetReaderPortFn = int32_t(QJSDK_STDCALL*)(int32_t*, int32_t*);
using OpenPortFn = int32_t(QJSDK_STDCALL*)(int32_t);
using ClosePortFn = int32_t(QJSDK_STDCALL*)();
using SetLockVerFn = int32_t(QJSDK_STDCALL*)(int32_t, int32_t, int32_t);
using WriteGuestCardFn = int32_t(QJSDK_STDCALL*)(const char*, const char*, int32_t, int32_t,
                                                 int32_t, char*, int32_t);
using ReadGuestCardFn = int32_t(QJSDK_STDCALL*)(char*, char*, int32_t*, int32_t*, int32_t*, char*,
                                                int32_t);
using ClearGuestCardFn = int32_t(QJSDK_STDCALL*)(int32_t);
using SimulationFn = const char*(QJSDK_STDCALL*)();

// The seven functions by each name a DLL may export them under: the plain name, and the
// standard-call names of a 32-bit DLL, which carry the bytes of the arguments ("Name@8") and, from
// most compilers, a leading underscore.
struct FunctionName {
    const char* name;
    const char* decorated;
    const char* decoratedWithoutUnderscore;
};
// Load picks each pointer type by row index, so the row order must match the Fn types used there.
// The suffix counts the argument bytes at 4 each in 32-bit code: two pointers give @8, and seven
// arguments give @28.
constexpr std::array<FunctionName, 7> Table{{
    {"QJSDK_GetReaderPort", "_QJSDK_GetReaderPort@8", "QJSDK_GetReaderPort@8"},
    {"QJSDK_OpenPort", "_QJSDK_OpenPort@4", "QJSDK_OpenPort@4"},
    {"QJSDK_ClosePort", "_QJSDK_ClosePort@0", "QJSDK_ClosePort@0"},
    {"QJSDK_SetLockVer", "_QJSDK_SetLockVer@12", "QJSDK_SetLockVer@12"},
    {"QJSDK_WriteGuestCard", "_QJSDK_WriteGuestCard@28", "QJSDK_WriteGuestCard@28"},
    {"QJSDK_ReadGuestCard", "_QJSDK_ReadGuestCard@28", "QJSDK_ReadGuestCard@28"},
    {"QJSDK_ClearGuestCard", "_QJSDK_ClearGuestCard@4", "QJSDK_ClearGuestCard@4"},
}};

// Set once by Load, before any card call.
struct Loaded {
    // After a successful Load the module is never freed.
    HMODULE module = nullptr;
    GetReaderPortFn getReaderPort = nullptr;
    OpenPortFn openPort = nullptr;
    ClosePortFn closePort = nullptr;
    SetLockVerFn setLockVer = nullptr;
    WriteGuestCardFn writeGuestCard = nullptr;
    ReadGuestCardFn readGuestCard = nullptr;
    ClearGuestCardFn clearGuestCard = nullptr;
    // Optional: stays null when the DLL lacks the simulation export.
    SimulationFn simulation = nullptr;
};
// Written only by Load, and read by every forwarder below.
Loaded library;

// The first name that resolves wins. When none does, the error carries the function's name, which
// LoadBesideProgram logs as a missing function.
FARPROC lookUp(HMODULE module, const std::string& path, const std::string& function) {
    for (const std::string& name : EncoderLibrary::NamesOf(function)) {
        if (const FARPROC address = ::GetProcAddress(module, name.c_str())) {
            return address;
        }
    }
    throw EncoderLibraryError(path, function, "the library does not export it");
}

template <typename Fn> Fn as(FARPROC address) {
    // The system hands every export back as one pointer type; the caller knows its signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

} // namespace

// An empty function means the DLL did not load, and the message then carries the reason. Otherwise
// the message names the missing function, and the reason stays available only in its field.
EncoderLibraryError::EncoderLibraryError(std::string file_, std::string function_,
                                         std::string reason_)
    : std::runtime_error(function_.empty()
                             ? "cannot load the encoder library " + file_ + ": " + reason_
                             : "the encoder library " + file_ + " has no function " + function_),
      file(std::move(file_)), function(std::move(function_)), reason(std::move(reason_)) {}

const std::vector<std::string>& EncoderLibrary::Functions() {
    // Built once, on the first call, from Table in its row order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const FunctionName& entry : Table) {
            all.emplace_back(entry.name);
        }
        return all;
    }();
    return names;
}

std::vector<std::string> EncoderLibrary::NamesOf(const std::string& function) {
    // The plain name is tried first, so a DLL exporting both forms is bound by the plain one. A
    // name that is not in Table yields only itself.
    std::vector<std::string> names{function};
    // Only a 32-bit DLL decorates: on x86-64 there is one calling convention and no decoration.
    if constexpr (sizeof(void*) == 4) {
        // In 32-bit, for example, "QJSDK_OpenPort" gives "QJSDK_OpenPort", "_QJSDK_OpenPort@4" and
        // "QJSDK_OpenPort@4".
        for (const FunctionName& entry : Table) {
            if (function == entry.name) {
                names.emplace_back(entry.decorated);
                names.emplace_back(entry.decoratedWithoutUnderscore);
            }
        }
    }
    return names;
}

void EncoderLibrary::Load(const std::string& path) {
    // The wide form lets a path with non-ASCII characters reach the W API intact.
    const std::wstring wide = widen(path);
    // The full path, and the library's own dependencies from its folder and the system's only.
    HMODULE module = ::LoadLibraryExW(
        wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without those search flags: the full path alone still names the file.
        module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) {
        // The error is captured first because the attribute query that follows can overwrite the
        // last error. A path with no file behind it gets a plain message in place of the system's
        // text.
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        throw EncoderLibraryError(path, "",
                                  attributes == INVALID_FILE_ATTRIBUTES ? "the file is not there"
                                                                        : systemMessage(error));
    }
    // Any lookup failure frees the module and rethrows, so library is never left half filled.
    try {
        Loaded loaded;
        loaded.module = module;
        loaded.getReaderPort = as<GetReaderPortFn>(lookUp(module, path, Table[0].name));
        loaded.openPort = as<OpenPortFn>(lookUp(module, path, Table[1].name));
        loaded.closePort = as<ClosePortFn>(lookUp(module, path, Table[2].name));
        loaded.setLockVer = as<SetLockVerFn>(lookUp(module, path, Table[3].name));
        loaded.writeGuestCard = as<WriteGuestCardFn>(lookUp(module, path, Table[4].name));
        loaded.readGuestCard = as<ReadGuestCardFn>(lookUp(module, path, Table[5].name));
        loaded.clearGuestCard = as<ClearGuestCardFn>(lookUp(module, path, Table[6].name));
        // Looked up directly rather than through lookUp, because its absence is allowed and leaves
        // the pointer null.
        loaded.simulation = as<SimulationFn>(::GetProcAddress(module, "DoorlockSimulatedEncoder"));
        // Reached only when all seven functions were found.
        library = loaded;
    } catch (...) {
        ::FreeLibrary(module);
        throw;
    }
}

bool EncoderLibrary::LoadBesideProgram(const std::function<void(const std::string&)>& tell) {
    // The maker's library beside the program, never one found elsewhere.
    const std::string library = programFolder() + "QJLOCKSDK_R7.dll";
    try {
        Load(library);
        return true;
    } catch (const EncoderLibraryError& error) {
        // The log text depends on whether the DLL did not load or lacks a function. Tell receives
        // the exception's English message.
        WriteLog(error.function.empty()
                     ? "发卡器动态库无法加载：" + error.file + "（" + error.reason + "）"
                     : "发卡器动态库缺少函数：" + error.function + "（" + error.file + "）");
        tell(error.what());
        return false;
    }
}

std::string EncoderLibrary::SimulationNote() {
    // Null for a DLL without the simulation export, and also before Load.
    if (library.simulation == nullptr) {
        return {};
    }
    const char* note = library.simulation();
    // A null from the export still marks a simulation and gets a generic note.
    return note != nullptr ? std::string(note) : std::string("a simulated encoder");
}

// The driver's calls, passed on to the loaded library. Load has succeeded before the driver runs:
// a program exits when it fails.
extern "C" {

// Each forwarder passes its arguments and result through unchanged.
int32_t QJSDK_STDCALL QJSDK_GetReaderPort(int32_t* ComPort, int32_t* Reserved) {
    return library.getReaderPort(ComPort, Reserved);
}

int32_t QJSDK_STDCALL QJSDK_OpenPort(int32_t ComPort) {
    return library.openPort(ComPort);
}

int32_t QJSDK_STDCALL QJSDK_ClosePort() {
    return library.closePort();
}

int32_t QJSDK_STDCALL QJSDK_SetLockVer(int32_t VerID, int32_t HotelID, int32_t CardType) {
    return library.setLockVer(VerID, HotelID, CardType);
}

// Seven 4-byte arguments in 32-bit code, which is the 28 in this function's decorated name.
int32_t QJSDK_STDCALL QJSDK_WriteGuestCard(const char* LockID, const char* StartDate,
                                           int32_t TimeUnit, int32_t TimeLength, int32_t StopFlag,
                                           char* CardNo, int32_t Flag) {
    return library.writeGuestCard(LockID, StartDate, TimeUnit, TimeLength, StopFlag, CardNo, Flag);
}

int32_t QJSDK_STDCALL QJSDK_ReadGuestCard(char* LockID, char* StartDate, int32_t* TimeUnit,
                                          int32_t* TimeLength, int32_t* StopFlag, char* CardNo,
                                          int32_t Flag) {
    return library.readGuestCard(LockID, StartDate, TimeUnit, TimeLength, StopFlag, CardNo, Flag);
}

int32_t QJSDK_STDCALL QJSDK_ClearGuestCard(int32_t Flag) {
    return library.clearGuestCard(Flag);
}

} // extern "C"
