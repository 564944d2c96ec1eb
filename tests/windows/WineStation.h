#pragma once
// Thread-safety: one test thread drives a station.

#include "ServerProcess.h"
#include "TempFolder.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The station for Windows, doorlock-station.exe, run by Wine on a data folder of its own: the
// real program of a Windows build with the DLL beside it, on this machine's loopback. Wine runs
// in the build's own prefix, quietly. The interface server for Windows (QJR7Doorlock.exe) runs
// the same way, named as `program`.
class WineStation {
public:
    // `programFolder`: where doorlock-station.exe and its QJLOCKSDK_R7.dll lie; by default the
    // build of the width the station's tests run in.
    explicit WineStation(std::string programFolder = buildFolder(stationWidth()),
                         std::string program = "doorlock-station.exe");
    // A station still running is killed.
    ~WineStation();
    WineStation(const WineStation&) = delete;
    WineStation& operator=(const WineStation&) = delete;

    // The build's program folder of one width ("x86_64", "i686").
    static std::string buildFolder(const std::string& width);
    // The widths this machine runs under Wine: x86_64, and i686 where there is a 32-bit Wine.
    static std::vector<std::string> widths();
    // The width the station's tests run in: DOORLOCK_STATION_WIDTH ("i686" for their second
    // round, where this machine runs 32-bit programs), x86_64 otherwise.
    static std::string stationWidth();
    // A path of the x86-64 Windows build (build/windows-x86_64/...) in the station's width.
    static std::string inStationWidth(const std::string& x86_64Path);
    // A host path as the station sees it: drive Z:, "/" between names.
    static std::string windowsPath(const std::string& path);

    const std::string& folder() const { return m_folder.path(); }
    std::string file(const std::string& name) const { return m_folder.file(name); }
    const std::string& programFolder() const { return m_programFolder; }

    // A key for Option.ini, written at launch.
    void setOption(const std::string& section, const std::string& key, const std::string& value);

    // "doorlock-station.exe ARGS --folder FOLDER" in the background (ARGS "run" by default).
    void launch(const std::vector<std::string>& args = {"run"});
    // launch(), then waits until the log says the encoder service runs on `port`; throws with
    // the station's output otherwise.
    void start(uint16_t port);
    // Ctrl+C, as a person at the console presses it; the exit code once the station has ended.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The exit code once the station has ended on its own; throws after `limit`.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool running();

    // What the station wrote to its console.
    std::string output() const;
    // Waits until the console holds `text`; throws with the console when it has not within
    // `limit` or the program has ended.
    void waitForOutput(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The day's log: its bytes (GBK), and its entries as UTF-8 without the time stamps.
    std::string logBytes() const;
    std::vector<std::string> logEntries() const;
    // The entries once one equals `entry`; throws when that has not happened within `limit`.
    std::vector<std::string>
    waitForLog(const std::string& entry,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // A Windows program run to its end by Wine (its console output captured), e.g.
    // runWindows(folder + "encoder-sim.exe", {"--dir", dir, "status"}).
    static ServerProcess::ProgramResult runWindows(const std::string& program,
                                                   const std::vector<std::string>& args);
    // Wine's own programs (net, sc) in the build's prefix.
    static ServerProcess::ProgramResult runWine(const std::vector<std::string>& args);
    // This station's simulated encoder, set and shown by the Windows encoder-sim.exe.
    ServerProcess::ProgramResult encoderSim(const std::vector<std::string>& args) const;

private:
    std::string m_programFolder;
    std::string m_program;
    TempFolder m_folder;
    std::vector<std::vector<std::string>> m_options;
    pid_t m_pid = -1;
    int m_exitCode = -1;
};
