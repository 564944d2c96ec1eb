#include "platform/EncoderLibraryNote.h"

#include <windows.h>

std::string simulatedEncoderNote() {
    // Asked of the QJLOCKSDK_R7.dll this process loaded, not linked: the maker's library has no
    // such function.
    const HMODULE library = ::GetModuleHandleW(L"QJLOCKSDK_R7.dll");
    if (library == nullptr) {
        return {};
    }
    using Note = const char*(__stdcall*)();
    const FARPROC symbol = ::GetProcAddress(library, "DoorlockSimulatedEncoder");
    if (symbol == nullptr) {
        return {};
    }
    const char* note = reinterpret_cast<Note>(reinterpret_cast<void*>(symbol))();
    return note != nullptr ? std::string(note) : std::string("a simulated encoder");
}
