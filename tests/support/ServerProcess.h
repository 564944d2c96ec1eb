#pragma once
// Thread-safety: one test thread drives the process; exchange() and logEntries() may be called
// from several threads at once.

#include "PmsClient.h"
#include "TempFolder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The real server QJR7Doorlock in a temporary program folder of its own: copies of the
// delivered files (the server, the encoder library, encoder-sim, Client.mdb, doorlock-client),
// an Option.ini with a free port, Qt's offscreen platform.
class ServerProcess {
public:
    struct ProgramResult {
        int exitCode = -1;
        std::string output; // standard output and standard error together
    };

    // Makes the folder and picks the port; the server is not started yet.
    ServerProcess();
    // A server still running is killed.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& folder() const { return m_folder.path(); }
    std::string file(const std::string& name) const { return m_folder.file(name); }
    uint16_t port() const { return m_port; }
    // The running server's process id; -1 when not running.
    pid_t pid() const { return m_pid; }

    // A key for Option.ini, written at start(). [SysOption] DoorlockPortNo is the free port
    // unless set here.
    void setOption(const std::string& section, const std::string& key, const std::string& value);

    // "NAME=VALUE" in the server's environment from the next start on.
    void setEnvironment(const std::string& entry);

    // Starts the server and returns at once (Option.ini written as for start()): for settings
    // that keep it from listening. Follow with waitForOutput or stop.
    void launch();
    // Starts the server and waits until it accepts connections. Throws std::runtime_error with
    // the server's error output when it ends or does not listen within 30 s.
    void start();
    // Waits until the server's output holds `text`; false when it has not within `limit`.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // SIGTERM, then waits for the end (SIGKILL after `timeout`). The exit code, or 128 + the
    // signal that ended it.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // SIGKILL and wait.
    void kill();
    bool running();

    // One request (its NUL added) on a new connection, and what came back.
    PmsClient::Reply exchange(std::string_view request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Runs the folder's encoder-sim on the folder.
    ProgramResult encoderSim(const std::vector<std::string>& args) const;
    // Like encoderSim, but throws with the tool's output unless it exits with 0.
    void encoderSimOk(const std::vector<std::string>& args) const;

    // The log named by the date on which the server started: folder + yyyymmdd + ".LOG".
    std::string logFile() const;
    std::vector<std::string> logEntries() const;
    // The log's entries once `count` of them equal `entry` (the server logs its last lines after
    // answering); throws std::runtime_error when that has not happened within `limit`.
    std::vector<std::string>
    waitForLog(const std::string& entry, std::size_t count = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The simulated encoder's journal of library calls, one line each.
    std::vector<std::string> journalLines() const;
    // What the server wrote to standard error.
    std::string errorOutput() const;

private:
    void writeOptionIni() const;
    bool waitForListening(std::chrono::milliseconds limit);
    int waitForExit(std::chrono::milliseconds limit);

    struct OptionKey {
        std::string section, key, value;
    };

    TempFolder m_folder;
    uint16_t m_port = 0;
    std::vector<OptionKey> m_options;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
    std::string m_startDates[2]; // local date before and after the start, yyyymmdd
};

// Runs a program with arguments; its output is captured.
ServerProcess::ProgramResult runProgram(const std::string& path,
                                        const std::vector<std::string>& args);
// The same with `input` as its standard input (none: /dev/null).
ServerProcess::ProgramResult runProgramWithInput(const std::string& path,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<std::string>& input);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking, below the range of
// outgoing connections' ports, and given to no other test program running beside this one.
uint16_t freeTcpPort();
