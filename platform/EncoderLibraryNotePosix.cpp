#include "platform/EncoderLibraryNote.h"

#include <dlfcn.h>

std::string simulatedEncoderNote() {
    // Looked up among the libraries the program was linked with, not linked itself: the maker's
    // library has no such function.
    using Note = const char* (*)();
    void* symbol = ::dlsym(RTLD_DEFAULT, "DoorlockSimulatedEncoder");
    if (symbol == nullptr) {
        return {};
    }
    const char* note = reinterpret_cast<Note>(symbol)();
    return note != nullptr ? std::string(note) : std::string("a simulated encoder");
}
