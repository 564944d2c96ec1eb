#pragma once
// Thread-safety: Start and Stop on one thread (the main thread in a console, the service thread
// under the service manager); the encoder service's connections run on threads of their own.

#include "EncoderService.h"

#include <functional>
#include <memory>
#include <string>

class TOption;
class TSysOption;
class TLogFile;
class TQJR7Doorlock;

// The station's part of the server, without windows, XML listener or records: the settings and
// the daily log of the data folder, the encoder maker's library from the program folder, the
// encoder's port, and the encoder service that a hub drives it through. Started and stopped in
// the server's order, with the server's log lines.
class Station {
public:
    using Tell = std::function<void(const std::string& line)>;

    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Loads Option.ini, opens the day's log, loads QJLOCKSDK_R7.dll, opens the encoder's port and
    // starts the encoder service. Each thing the person at the PC must know (a simulated library,
    // why the station cannot serve) is logged and passed to `tell`. Returns 0 when the station
    // serves, otherwise 1, with everything it had opened closed again.
    int Start(const Tell& tell);

    // Stops the encoder service and closes the encoder's port, logging both; then the log.
    void Stop();

private:
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TQJR7Doorlock> m_driver;
    EncoderService m_service;
};
