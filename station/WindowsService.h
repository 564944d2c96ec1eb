#pragma once
// Thread-safety: Install, Uninstall and Dispatch on the main thread; the service manager calls
// back on threads of its own, which the unit keeps apart with an event.

#include <string>

// The station as a Windows service that starts with Windows: registered with the service
// manager under the name DoorlockStation, running "doorlock-station.exe service [--folder DIR]".
class WindowsService {
public:
    static constexpr const wchar_t* Name = L"DoorlockStation";

    // Registers the service (automatic start, restarted after a failure) for `folder` (empty: the
    // program folder). Returns the process's exit code; what happened goes to the console.
    static int Install(const std::string& folder);
    // Stops the service when it runs and removes it.
    static int Uninstall();
    // Serves the service manager until it stops the service. Returns the exit code.
    static int Dispatch();
};
