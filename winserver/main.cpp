// QJR7Doorlock.exe: the door-lock interface server for Windows, without windows (the console in
// the browser is its window). The PMS connects to its XML listener; the card encoder is driven by
// the encoder maker's QJLOCKSDK_R7.dll beside this program.
//
//   QJR7Doorlock [run] [--folder DIR]      serve in this console until Ctrl+C
//   QJR7Doorlock install [--folder DIR]    register the Windows service (starts with Windows)
//   QJR7Doorlock uninstall                 stop and remove the service
//   QJR7Doorlock service [--folder DIR]    what the service manager starts
//
// Exit codes: 0 stopped normally, 1 QJLOCKSDK_R7.dll missing or incomplete, 2 the PMS's port
// cannot be listened on (taken, say), 3 the data folder cannot be written, 64 a wrong command.

#include "InterfaceServer.h"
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
    L"QJR7Doorlock", L"Door-lock interface (QJR7Doorlock)",
    L"Issues, reads and erases guest key cards for the PMS; its console is in the browser.",
    "QJR7Doorlock"};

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
    std::fprintf(stderr, "QJR7Doorlock: %s\n", line.c_str());
    std::fflush(stderr);
}

int runInConsole() {
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&onConsoleControl, TRUE);
    InterfaceServer server;
    const int code = server.Start(&tellConsole);
    if (code == 0) {
        tellConsole("press Ctrl+C to stop");
        ::WaitForSingleObject(stopRequested, INFINITE);
        server.Stop();
        tellConsole("stopped");
    }
    ::SetEvent(stopped);
    return code;
}

const char* const Usage =
    "usage: QJR7Doorlock [run] [--folder DIR]\n"
    "       QJR7Doorlock install [--folder DIR]\n"
    "       QJR7Doorlock uninstall\n"
    "The door-lock interface server for Windows: the PMS connects to its XML listener\n"
    "(SysOption.DoorlockPortNo in Option.ini, 8886 by default); the card encoder is driven by\n"
    "the encoder maker's QJLOCKSDK_R7.dll beside the program; the console in the browser\n"
    "([HttpOption] Port) is its window.\n"
    "  run           serve in this console until Ctrl+C (the default)\n"
    "  install       register the Windows service, which starts with Windows\n"
    "  uninstall     stop and remove the service\n"
    "  --folder DIR  the data folder (Option.ini, Client.mdb, the daily .LOG files) instead of\n"
    "                the program's own folder\n"
    "  -h, --help    this text\n"
    "Exit codes: 0 stopped normally, 1 QJLOCKSDK_R7.dll missing or incomplete, 2 the port cannot\n"
    "be listened on, 3 the data folder cannot be written, 64 a wrong command.\n";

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
    argv[0] = const_cast<char*>("QJR7Doorlock");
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
        return InterfaceServer::NoDataFolder;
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
        InterfaceServer server;
        // Nobody reads a service's console: what it would say is in the log, or in the console
        // in the browser.
        return WindowsService::Dispatch(
            Service, {[&server] { return server.Start([](const std::string&) {}); },
                      [&server] { server.Stop(); }});
    }
    return usage();
}
