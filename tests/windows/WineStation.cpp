/*
 * Runs a Windows program under Wine as a background child process for tests. Its console goes into
 * a file in the station's own temporary data folder, and the code reads back that console and the
 * newest .LOG file there. launch writes Option.ini from the options set so far and then spawns;
 * start waits for the log line that the encoder service listens on the port. running polls with
 * waitpid without blocking and keeps the exit code that waitForExit and stop return, while the
 * destructor kills a child still running. Static helpers pick a build folder and a Wine per width
 * and run short-lived Windows or Wine programs to their end.
 */
#include "WineStation.h"

#include "LogEntries.h"
#include "platform/FileSystem.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

// Wine's settings for every program the tests run: the build's prefix, no debug output, and
// no download of Wine's .NET and HTML engines.
void useBuildPrefix() {
    // The static local runs the lambda once per process. Overwrite flag 1 replaces values already
    // in the environment, and spawned children get them through environ.
    static const bool done = [] {
        ::setenv("WINEPREFIX", DOORLOCK_WINE_PREFIX, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        return true;
    }();
    (void)done;
}

// args is taken by value so argv can hold writable pointers into the copies; they stay valid
// because args outlives posix_spawn.
pid_t spawn(std::vector<std::string> args, const std::string& outputFile) {
    useBuildPrefix();
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The file actions run in order, so fd 2 is duplicated from the freshly opened file and stdout
    // and stderr share it. Stdin on /dev/null keeps the child from reading the terminal.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path to Wine.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    return pid;
}

int exitCodeOf(int status) {
    // A normal exit gives its status; death by a signal maps to 128 plus the signal number, e.g.
    // SIGKILL 9 gives 137 and SIGINT 2 gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Wine of a program's width: the 32-bit one for the i686 build's programs (its program
// folder, or the i686 zip's folder unpacked).
std::string wineFor(const std::string& program) {
    const std::string wine32 = DOORLOCK_WINE32;
    // This matches folders from buildFolder("i686") and paths such as windows-i686/. With
    // DOORLOCK_WINE32 empty, the default Wine is always chosen.
    const bool i686 =
        program.find("/i686/") != std::string::npos || program.find("-i686/") != std::string::npos;
    return !wine32.empty() && i686 ? wine32 : DOORLOCK_WINE;
}

// A program run by Wine to its end, its console lines without their CR.
ServerProcess::ProgramResult runToEnd(const std::vector<std::string>& args) {
    useBuildPrefix();
    ServerProcess::ProgramResult result =
        runProgram(args.empty() ? DOORLOCK_WINE : wineFor(args.front()), args);
    std::erase(result.output, '\r');
    return result;
}

} // namespace

WineStation::WineStation(std::string programFolder, std::string program)
    : m_programFolder(std::move(programFolder)), m_program(std::move(program)) {
    // back() needs a non-empty folder. The trailing slash lets launch and encoderSim join names by
    // plain concatenation.
    if (m_programFolder.back() != '/') {
        m_programFolder += '/';
    }
}

WineStation::~WineStation() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // waitpid after SIGKILL reaps the child, so no zombie is left.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string WineStation::buildFolder(const std::string& width) {
    return std::string(DOORLOCK_WINDOWS_FOLDER) + "/" + width + "/";
}

std::vector<std::string> WineStation::widths() {
    if (std::string(DOORLOCK_WINE32).empty()) {
        return {"x86_64"};
    }
    return {"x86_64", "i686"};
}

std::string WineStation::stationWidth() {
    const char* width = std::getenv("DOORLOCK_STATION_WIDTH");
    // Any value other than exactly "i686", or none at all, gives x86_64.
    return width != nullptr && std::string(width) == "i686" ? "i686" : "x86_64";
}

std::string WineStation::inStationWidth(const std::string& x86_64Path) {
    const std::string folder = "/windows-x86_64/";
    std::string path = x86_64Path;
    // Only the first occurrence is replaced; a path without the folder comes back unchanged.
    if (const auto at = path.find(folder); at != std::string::npos) {
        path.replace(at, folder.size(), "/windows-" + stationWidth() + "/");
    }
    return path;
}

std::string WineStation::windowsPath(const std::string& path) {
    // Only the drive is prefixed and the slashes stay, e.g. /tmp/a becomes Z:/tmp/a.
    return "Z:" + path;
}

void WineStation::setOption(const std::string& section, const std::string& key,
                            const std::string& value) {
    // Options keep their call order and duplicates are kept.
    m_options.push_back({section, key, value});
}

void WineStation::launch(const std::vector<std::string>& args) {
    std::string ini;
    std::string section;
    for (const auto& option : m_options) {
        // A header is written whenever the section differs from the previous option's, so sections
        // A, B, A give [A], [B], [A]. With no options, no Option.ini is written.
        if (option[0] != section) {
            section = option[0];
            ini += "[" + section + "]\r\n";
        }
        ini += option[1] + "=" + option[2] + "\r\n";
    }
    if (!ini.empty() && !writeWholeFile(file("Option.ini"), ini)) {
        throw std::runtime_error("cannot write " + file("Option.ini"));
    }
    std::vector<std::string> command{wineFor(m_programFolder), m_programFolder + m_program};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back("--folder");
    command.push_back(folder());
    // Reset so a code left from an earlier run is not reported for this one.
    m_exitCode = -1;
    m_pid = spawn(command, file("console.txt"));
}

void WineStation::start(uint16_t port) {
    launch();
    try {
        // waitForLog's own error is replaced by one that carries the console, which shows why the
        // service never came up.
        waitForLog("发卡器服务已启动：端口" + std::to_string(port));
    } catch (const std::exception&) {
        throw std::runtime_error("the station does not serve on " + std::to_string(port) +
                                 "; its console:\n" + output());
    }
}

bool WineStation::running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. Only a return of the pid means it was
    // reaped, so the code must be kept now; a later waitpid cannot get it.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exitCode = exitCodeOf(status);
        m_pid = -1;
        return false;
    }
    return true;
}

int WineStation::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 50 ms, and running() sets m_exitCode on the poll that sees the end. With no
    // child, it returns the stored code at once.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the station did not end; its console:\n" + output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m_exitCode;
}

int WineStation::stop(std::chrono::milliseconds limit) {
    if (m_pid > 0) {
        // Wine hands SIGINT to the console program as Ctrl+C.
        ::kill(m_pid, SIGINT);
    }
    return waitForExit(limit);
}

std::string WineStation::output() const {
    // A Windows program's console lines end in CR LF.
    std::string text = readWholeFile(file("console.txt")).value_or("");
    std::erase(text, '\r');
    return text;
}

void WineStation::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole file is reread on each poll. The wait gives up early once the program has ended
    // without the text.
    while (output().find(text) == std::string::npos) {
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(m_program + " never said \"" + text + "\"; its console:\n" +
                                     output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string WineStation::logBytes() const {
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        // Names of 12 characters ending in ".LOG" qualify, compared as strings. For eight-digit
        // stems, the highest number wins.
        if (name.size() == 12 && name.substr(8) == ".LOG" && name > newest) {
            newest = name;
        }
    }
    return newest.empty() ? std::string() : readWholeFile(file(newest)).value_or("");
}

std::vector<std::string> WineStation::logEntries() const {
    // readLogEntries reads from a path, so the current bytes are copied into a file in a scratch
    // folder; with no log the copy is empty.
    const TempFolder scratch;
    writeWholeFile(scratch.file("copy.LOG"), logBytes());
    return readLogEntries(scratch.file("copy.LOG"));
}

std::vector<std::string> WineStation::waitForLog(const std::string& entry,
                                                 std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each poll compares whole entries for equality, not substrings. Unlike waitForOutput, the
    // wait goes on after the station has ended.
    for (;;) {
        std::vector<std::string> entries = logEntries();
        for (const std::string& e : entries) {
            if (e == entry) {
                return entries;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string all;
            for (const std::string& e : entries) {
                all += e + "\n";
            }
            throw std::runtime_error("the log never said \"" + entry + "\"; it holds:\n" + all);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ServerProcess::ProgramResult WineStation::runWindows(const std::string& program,
                                                     const std::vector<std::string>& args) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    return runToEnd(command);
}

ServerProcess::ProgramResult WineStation::runWine(const std::vector<std::string>& args) {
    return runToEnd(args);
}

ServerProcess::ProgramResult WineStation::encoderSim(const std::vector<std::string>& args) const {
    // --dir with this station's folder goes first, ahead of the caller's arguments.
    std::vector<std::string> all{"--dir", folder()};
    all.insert(all.end(), args.begin(), args.end());
    return runWindows(m_programFolder + "encoder-sim.exe", all);
}
