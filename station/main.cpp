// doorlock-station.exe: the station for Windows. It serves the card encoder of this PC, driven by
// the encoder maker's QJLOCKSDK_R7.dll, to the door-lock interface's hub over the encoder
// service; the hub keeps the records.
//
//   doorlock-station [run] [--folder DIR]      serve in this console until Ctrl+C
//   doorlock-station install [--folder DIR]    register the Windows service (starts with Windows)
//   doorlock-station uninstall                 stop and remove the service
//   doorlock-station service [--folder DIR]    what the service manager starts

#include "Station.h"
#include "platform/DataFolder.h"
#include "platform/HelpOption.h"
#include "platform/WideText.h"
#include "platform/WindowsService.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace {

const WindowsService::Identity Service{
    L"DoorlockStation", L"Door-lock encoder station",
    L"Serves this PC's card encoder to the door-lock interface hub.", "doorlock-station"};

HANDLE stopRequested = nullptr;
HANDLE stopped = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
    ::SetEvent(stopRequested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process when this returns: the normal stop finishes first.
        ::WaitForSingleObject(stopped, 4500);
    }
    return TRUE;
}

void tellConsole(const std::string& line) {
    std::fprintf(stderr, "doorlock-station: %s\n", line.c_str());
    std::fflush(stderr);
}

int runInConsole() {
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&onConsoleControl, TRUE);
    Station station;
    const int code = station.Start(&tellConsole);
    if (code == 0) {
        tellConsole("press Ctrl+C to stop");
        ::WaitForSingleObject(stopRequested, INFINITE);
        station.Stop();
        tellConsole("stopped");
    }
    ::SetEvent(stopped);
    return code;
}

const char* const Usage =
    "usage: doorlock-station [run] [--folder DIR]\n"
    "       doorlock-station install [--folder DIR]\n"
    "       doorlock-station uninstall\n"
    "The station for Windows: serves this PC's card encoder (QJLOCKSDK_R7.dll beside the\n"
    "program) to the door-lock interface's hub over the encoder service\n"
    "(SysOption.EncoderServicePort in Option.ini); the hub keeps the records.\n"
    "  run           serve in this console until Ctrl+C (the default)\n"
    "  install       register the Windows service, which starts with Windows\n"
    "  uninstall     stop and remove the service\n"
    "  --folder DIR  the data folder (Option.ini, the daily .LOG files) instead of the\n"
    "                program's own folder\n"
    "  -h, --help    this text\n"
    "Exit codes: 0 done, 1 could not start, 64 bad arguments.\n";

int usage() {
    std::fputs(Usage, stderr);
    return 64;
}

} // namespace

int main() {
    // Our texts are UTF-8; a console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);

    // The arguments as the system holds them (UTF-16), in UTF-8 like every other text.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(narrow(wide[i]));
    }
    ::LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(texts.size());
    argv[0] = const_cast<char*>("doorlock-station");
    if (helpAsked(argc, argv.data())) {
        std::fputs(Usage, stdout);
        return 0;
    }

    // The folder named for the service is the one it will use: checked now, at installation.
    std::string folder;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--folder") {
            folder = argv[i + 1];
        }
    }
    if (!useFolderOption(argc, argv.data())) {
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "run";
    if (argc > 2) {
        return usage();
    }
    if (command == "run") {
        return runInConsole();
    }
    if (command == "install") {
        return WindowsService::Install(Service, folder.empty() ? std::string() : dataFolder());
    }
    if (command == "uninstall") {
        return WindowsService::Uninstall(Service);
    }
    if (command == "service") {
        Station station;
        // Nobody reads a service's console: what it would say is in the log already.
        return WindowsService::Dispatch(
            Service, {[&station] { return station.Start([](const std::string&) {}); },
                      [&station] { station.Stop(); }});
    }
    return usage();
}
