// The entry of the interface server: creates the process-wide objects in their order, runs the
// main window, and takes everything down again in reverse order.

#include "ApiService.h"
#include "ApplicationMessages.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderService.h"
#include "FiasInterface.h"
#include "HttpListener.h"
#include "HttpOptionUnit.h"
#include "KeyJournal.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SysOptionUnit.h"
#include "gui/InterfaceLanguage.h"
#include "platform/DataFolder.h"
#include "platform/DateTime.h"
#include "platform/EncoderLibraryNote.h"
#include "platform/HelpOption.h"
#include "platform/OpenFileLimit.h"
#include "platform/ProgramFolder.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const char* const Usage =
    "usage: QJR7Doorlock [--folder DIR] [Qt's options, e.g. -platform offscreen]\n"
    "The door-lock interface server: the PMS connects over TCP (SysOption.DoorlockPortNo in\n"
    "Option.ini, 8886 by default) and asks for key cards to be issued, read or erased; the server\n"
    "drives the card encoder and answers each request with one line of XML. Its main window\n"
    "shows the listener; without a display it runs with Qt's offscreen platform, as the service.\n"
    "  --folder DIR  the data folder (Option.ini, Client.mdb, the daily .LOG files, the key\n"
    "                journal) instead of the program's own folder\n"
    "  -h, --help    this text\n"
    "SIGINT or SIGTERM shut it down in order. Installed from the Debian package it runs as the\n"
    "service kelvovantix-doorlock on /var/lib/kelvovantix-doorlock; doorlock-settings changes\n"
    "its settings. Exit codes: 0 stopped normally, 1 could not start.\n";

// SIGINT and SIGTERM reach the window thread through a pipe: the handler only writes a byte.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a stop request; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

// Installed for the whole run, so that a second signal during shutdown changes nothing.
bool installStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Without a display the server runs as a service: Qt's offscreen platform, unless one was asked
// for.
void chooseOffscreenWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

// The encoder service (when EncoderServicePort is set): a hub's card operations on this server's
// encoder. Started on the window's loop like the FIAS link; a fault is shown like a listener
// that cannot bind, and the rest of the server serves on.
void startEncoderService(EncoderService& service) {
    if (SysOption == nullptr || !EncoderService::Wanted(*SysOption)) {
        return;
    }
    const std::string message = service.Start(*SysOption, dataFolder());
    if (!message.empty()) {
        showErrorBox(QString::fromStdString(message));
    }
}

// The HTTP listener (when [HttpOption] Port is set): the JSON API, the sign-in and the console's
// files. Started on the window's loop after the FIAS link; a fault is shown like a listener that
// cannot bind, and the rest of the server serves on. With Port unset nothing is made or logged.
void startHttpListener(HttpListener& listener) {
    if (SysOption == nullptr) {
        return;
    }
    THttpOption http(dataFolder() + "Option.ini");
    http.Load();
    if (!http.Enabled()) {
        return;
    }
    const std::string message =
        listener.Start(*SysOption, http, dataFolder(), programFolder() + "www/");
    if (!message.empty()) {
        showErrorBox(QString::fromStdString(message));
    }
}

// Steps 5 to 9: the application object, the driver and the main window.
int runServer(int argc, char* argv[]) {
    chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    const InterfaceLanguage language(SysOption ? SysOption->Language : std::string("zh_CN"),
                                     QStringLiteral("QJR7Doorlock"));
    // The main window's loop is the only loop; closing a message box must not end anything.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (installStopSignals()) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [] {
            char bytes[16];
            while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            StopInterface();
        });
    } else {
        std::fprintf(stderr, "SIGINT and SIGTERM cannot be caught; they end the server at once.\n");
    }

    auto driver = std::make_unique<TQJR7Doorlock>();
    try {
        driver->OpenPort();
        // The FIAS link (when [FiasOption] Port is set) starts once the window's loop runs, that
        // is after the listener, and ends after the listener; a settings or room-map fault is
        // shown like a listener that cannot bind.
        TFiasInterface fias(dataFolder() + "Option.ini");
        FiasInterface = &fias;
        EncoderService encoderService;
        ApiService api;
        HttpListener httpListener(api);
        // A start still pending when the window's loop has ended is dropped with this object.
        QObject fiasStarter;
        QTimer::singleShot(0, &fiasStarter, [&fias, &encoderService, &httpListener] {
            startEncoderService(encoderService);
            try {
                fias.Start();
            } catch (const std::exception& error) {
                showErrorBox(QString::fromStdString(error.what()));
            }
            startHttpListener(httpListener);
        });
        RunInterface(driver.get());
        // The HTTP listener ends first: its requests use the FIAS link's encoders.
        httpListener.Stop();
        FiasInterface = nullptr;
        fias.Stop();
        encoderService.Stop();
        driver->ClosePort();
    } catch (...) {
        FiasInterface = nullptr;
        Doorlock = nullptr;
        driver.reset();
        throw;
    }
    Doorlock = nullptr;
    driver.reset();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (helpAsked(argc, argv)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // "--folder DIR": the data files live there instead of beside the program.
    if (!useFolderOption(argc, argv)) {
        return 1;
    }
    // Every PMS connection holds a descriptor; the usual soft limit of 1024 is far too low.
    raiseOpenFileLimit();
    const std::string folder = dataFolder();

    TOption option(folder + "Option.ini");
    Option = &option;
    option.Load();
    TSysOption sysOption(folder + "Option.ini");
    SysOption = &sysOption;
    sysOption.Load();

    // Named by the start date: a server that runs past midnight keeps its start day's file
    // (with LogPerDay, each entry goes to its own day's file instead).
    auto logFile =
        std::make_unique<TLogFile>(folder + formatDateTime("yyyymmdd", now()) + ".LOG", SysOption);
    LogFile = logFile.get();
    logFile->DeleteOldLogs();

    // Logs its own failure; the server serves without records all the same.
    OpenDoorlockRecordManager(folder);
    // Only with KeyJournal=1: otherwise no file and no log line. A journal that cannot be opened
    // is logged; the card operations then wait for it (refused until it can be written).
    OpenKeyJournal(folder, sysOption);

    // Said where the operator and the service's journal see it; the operation log's lines stay
    // as they are.
    const std::string simulation = simulatedEncoderNote();
    if (!simulation.empty()) {
        std::fprintf(stderr, "%s\n", simulationNotice("QJR7Doorlock", simulation).c_str());
    }

    int exitCode = 0;
    try {
        exitCode = runServer(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        exitCode = 1;
    }

    CloseKeyJournal();
    CloseDoorlockRecordManager();
    LogFile = nullptr;
    logFile.reset();
    return exitCode;
}
