/*
 * Runs one program as a Windows service and registers or removes it with the service manager.
 * Install builds the command line from the program's own path and sets automatic start with a
 * restart after a failure. Uninstall asks a running service to stop, waits for it, then deletes
 * it. Dispatch stores the identity and work in the file's shared state, creates the stop event and
 * hands the thread to the dispatcher, which calls serviceMain. serviceMain runs start, reports
 * running and blocks on the event until the control handler sets it on stop or shutdown; every
 * status goes through report, and the last reported exit code decides what Dispatch returns.
 */
#include "platform/WindowsService.h"

#include "platform/WideText.h"

#include <cstdio>
#include <windows.h>

namespace {

// One service per process: the service manager's callbacks reach it here.
WindowsService::Identity current{};
// Set by Dispatch before the dispatcher starts; serviceMain receives no context of its own, so it
// finds the work here.
WindowsService::Work work;
// Null until serviceMain registers the handler; every report is sent to this handle.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Kept between reports, so the fields report leaves alone stay set, and Dispatch reads the
// service-specific exit code after the dispatcher returns.
SERVICE_STATUS status{};
// Manual-reset event made by Dispatch; the control handler sets it, serviceMain waits on it.
HANDLE stopRequested = nullptr;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
    // Rises with each pending report and is 0 for running and stopped, so the manager sees
    // progress: the start-pending report carries 1 and a later stop-pending report carries 2.
    static DWORD checkPoint = 1;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A program that cannot start tells the service manager through its own code; the reason is
    // in the day's log.
    status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = waitHint;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
    ::SetServiceStatus(statusHandle, &status);
}

// Called on the manager's thread; it only reports and signals, so it returns quickly.
DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        // The stop itself runs on the service's thread, in the normal order.
        report(SERVICE_STOP_PENDING, NO_ERROR, 10000);
        ::SetEvent(stopRequested);
        return NO_ERROR;
    }
    // Interrogate needs no action, since the manager already holds the last reported status.
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    // Must happen before any report; if it fails no status can be sent, so serviceMain just
    // returns.
    statusHandle = ::RegisterServiceCtrlHandlerExW(current.name, &control, nullptr);
    if (statusHandle == nullptr) {
        return;
    }
    report(SERVICE_START_PENDING, NO_ERROR, 10000);
    // Runs on the service's thread while the manager sees start pending with a 10 s hint.
    const int code = work.start();
    if (code != 0) {
        // A nonzero code such as 3 becomes the service-specific exit code, and Dispatch then
        // returns 1.
        report(SERVICE_STOPPED, static_cast<DWORD>(code));
        return;
    }
    report(SERVICE_RUNNING);
    ::WaitForSingleObject(stopRequested, INFINITE);
    // Reached only after the handler has set the event and already reported stop pending.
    work.stop();
    report(SERVICE_STOPPED);
}

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

std::wstring ownPath() {
    // GetModuleFileNameW fills the whole buffer and returns its size when the path is cut off, so
    // the loop doubles the buffer (260, 520, ...) until the length is smaller than the size.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Reads GetLastError first, so callers use it before any other system call that could change the
// error.
int fail(const WindowsService::Identity& identity, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", identity.program, what.c_str(),
                 systemMessage(::GetLastError()).c_str());
    return 1;
}

// The service manager, or a message and nullptr.
SC_HANDLE openManager(const WindowsService::Identity& identity, DWORD access) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, access);
    if (manager == nullptr) {
        fail(identity, "cannot reach the service manager (run this as an administrator)");
    }
    return manager;
}

} // namespace

int WindowsService::Install(const Identity& identity, const std::string& folder) {
    SC_HANDLE manager = openManager(identity, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        return 1;
    }
    const std::string name = narrow(identity.name);
    // Both paths are quoted so that spaces survive, giving "...\prog.exe" service --folder "...".
    std::wstring command = quoted(ownPath()) + L" service";
    if (!folder.empty()) {
        command += L" --folder " + quoted(widen(folder));
    }
    SC_HANDLE service =
        ::CreateServiceW(manager, identity.name, identity.displayName, SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
        // GetLastError is read before the manager handle is closed, because closing may change it.
        const int code = ::GetLastError() == ERROR_SERVICE_EXISTS
                             ? (std::fprintf(stderr,
                                             "%s: the service %s is already installed; "
                                             "uninstall it first\n",
                                             identity.program, name.c_str()),
                                1)
                             : fail(identity, "cannot install the service");
        ::CloseServiceHandle(manager);
        return code;
    }
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(identity.description)};
    ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    // Started again 5 s after a failure, as the Debian service is.
    SC_ACTION restart{SC_ACTION_RESTART, 5000};
    SERVICE_FAILURE_ACTIONSW actions{};
    // One day in seconds, after which the failure count starts again; the single action restarts
    // the service 5000 ms after each failure.
    actions.dwResetPeriod = 24 * 60 * 60;
    actions.cActions = 1;
    actions.lpsaActions = &restart;
    ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    std::printf("%s: the service %s is installed and starts with Windows; start it now with: "
                "net start %s\n",
                identity.program, name.c_str(), name.c_str());
    return 0;
}

int WindowsService::Uninstall(const Identity& identity) {
    SC_HANDLE manager = openManager(identity, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return 1;
    }
    const std::string name = narrow(identity.name);
    SC_HANDLE service =
        ::OpenServiceW(manager, identity.name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) {
        const int code = ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST
                             ? (std::fprintf(stderr, "%s: the service %s is not installed\n",
                                             identity.program, name.c_str()),
                                1)
                             : fail(identity, "cannot open the service");
        ::CloseServiceHandle(manager);
        return code;
    }
    SERVICE_STATUS state{};
    // Fails when the service is not running, and removal then goes ahead at once; otherwise the
    // loop waits at most 300 × 100 ms = 30 s and ends early when a status query fails.
    if (::ControlService(service, SERVICE_CONTROL_STOP, &state)) {
        // Its normal stop: the log's closing lines are written before it is removed.
        for (int i = 0; i < 300 && state.dwCurrentState != SERVICE_STOPPED; ++i) {
            ::Sleep(100);
            if (!::QueryServiceStatus(service, &state)) {
                break;
            }
        }
    }
    const bool deleted = ::DeleteService(service);
    const int code = deleted ? 0 : fail(identity, "cannot remove the service");
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    if (deleted) {
        std::printf("%s: the service %s is removed\n", identity.program, name.c_str());
    }
    return code;
}

int WindowsService::Dispatch(const Identity& identity, Work work_) {
    current = identity;
    work = std::move(work_);
    // Created before the dispatcher starts, so it exists before the handler can be called.
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(identity.name), &serviceMain},
                                    {nullptr, nullptr}};
    // Blocks until the service has stopped; it fails at once when the process was started from a
    // console rather than by the service manager.
    if (!::StartServiceCtrlDispatcherW(table)) {
        return fail(identity, "not started by the service manager (use: " +
                                  std::string(identity.program) + " run)");
    }
    // 0 after a normal stop, because that report passes NO_ERROR; nonzero only after a failed
    // start.
    return status.dwServiceSpecificExitCode == 0 ? 0 : 1;
}
