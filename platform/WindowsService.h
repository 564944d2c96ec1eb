#pragma once
// Thread-safety: Install, Uninstall and Dispatch on the main thread; the service manager calls
// back on threads of its own, which the unit keeps apart with an event. Windows only.

#include <functional>
#include <string>

// A program of ours as a Windows service that starts with Windows: registered with the service
// manager under `name`, running "PROGRAM.exe service [--folder DIR]", restarted after a failure.
class WindowsService {
public:
    struct Identity {
        const wchar_t* name;        // the service's name (net start NAME)
        const wchar_t* displayName; // what the services list shows
        const wchar_t* description;
        const char* program; // the program's name in its messages
    };
    // What the service does: `start` returns 0 once it serves (otherwise its exit code, the
    // reason logged), `stop` ends it the normal way. Both run on the service's own thread.
    struct Work {
        std::function<int()> start;
        std::function<void()> stop;
    };

    // Registers the service (automatic start, restarted after a failure) for `folder` (empty: the
    // program folder). Returns the process's exit code; what happened goes to the console.
    static int Install(const Identity& identity, const std::string& folder);
    // Stops the service when it runs and removes it.
    static int Uninstall(const Identity& identity);
    // Serves the service manager until it stops the service. Returns the exit code.
    static int Dispatch(const Identity& identity, Work work);
};
