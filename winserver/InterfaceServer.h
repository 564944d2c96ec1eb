#pragma once
// Thread-safety: Start and Stop on one thread (the main thread in a console, the service thread
// under the service manager); the listeners serve on threads of their own.

#include "ApiService.h"
#include "EncoderService.h"
#include "HttpListener.h"

#include <functional>
#include <memory>
#include <string>

class TOption;
class TSysOption;
class TLogFile;
class TQJR7Doorlock;
class TFiasInterface;
class TcpServer;

// The interface server for Windows, without windows: what the Debian server's main and its main
// window do, in their order, over the same units. The console (or nobody, under the service
// manager) hears what the window would have shown.
class InterfaceServer {
public:
    using Tell = std::function<void(const std::string& line)>;

    // The exit codes of a start that cannot serve; the reason is logged where the log can be
    // written, and told.
    static constexpr int NoEncoderLibrary = 1; // QJLOCKSDK_R7.dll missing or incomplete
    static constexpr int NoListener = 2;       // the PMS's port taken, out of range, refused
    static constexpr int NoDataFolder = 3;     // the data folder cannot be written

    InterfaceServer();
    ~InterfaceServer();
    InterfaceServer(const InterfaceServer&) = delete;
    InterfaceServer& operator=(const InterfaceServer&) = delete;

    // Loads Option.ini, opens the day's log, Client.mdb and the key journal, loads the encoder
    // library from the program folder, opens the encoder's port, starts the XML listener, then
    // the encoder service, the FIAS link and the HTTP listener. Returns 0 when it serves,
    // otherwise one of the codes above, with everything it had opened closed again.
    int Start(const Tell& tell);

    // Stops everything in the reverse order: the XML listener, the HTTP listener, the FIAS link,
    // the encoder service, the encoder's port, the key journal, Client.mdb, the log.
    void Stop();

private:
    void startListener();

    Tell m_tell;
    bool m_started = false;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TQJR7Doorlock> m_driver;
    std::unique_ptr<TcpServer> m_listener;
    std::unique_ptr<TFiasInterface> m_fias;
    EncoderService m_encoderService;
    ApiService m_api;
    HttpListener m_httpListener;
};
