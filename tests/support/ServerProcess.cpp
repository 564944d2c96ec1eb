/*
 * Runs the server under test as a child process in a temporary folder of its own, and runs helper
 * programs to completion. The constructor picks a port and copies the delivered files; launch()
 * writes Option.ini and spawns the server with stdout and stderr sent to server-output.txt;
 * start() adds the wait until a probe connection succeeds. The pid is reaped by whichever of
 * running(), waitForExit() or kill() sees the end first, and each then sets m_pid to -1. Port
 * choice uses per-port lock files under /tmp, so test programs running side by side never pick the
 * same port.
 */
#include "ServerProcess.h"

#include "LogEntries.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const char* const ServerName = "QJR7Doorlock";
const char* const Delivered[] = {"QJR7Doorlock", "libQJLOCKSDK_R7.so", "encoder-sim", "Client.mdb",
                                 "doorlock-client"};

// "%Y%m%d" gives eight digits, so with its NUL it fits the 16-byte buffer; the value names the
// server's daily log file.
std::string localDate() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

// This process's environment with `set` added or replaced and every name in `drop` removed.
std::vector<std::string> environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& drop) {
    // Example: with set {"A=1"} and drop {"C"}, a parent environment "A=0", "B=2", "C=3" becomes
    // "B=2", "A=1". Replaced entries go to the end in the order of `set`.
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An entry without '=' makes find give npos, so the whole entry counts as its name.
        const std::string name = entry.substr(0, entry.find('='));
        bool removed = false;
        for (const std::string& d : drop) {
            removed = removed || d == name;
        }
        for (const std::string& s : set) {
            removed = removed || s.substr(0, s.find('=')) == name;
        }
        if (!removed) {
            result.push_back(entry);
        }
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

// The pointers point into `texts`, which must outlive the result and stay unchanged; the trailing
// nullptr ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) {
        result.push_back(t.data());
    }
    result.push_back(nullptr);
    return result;
}

// Starts `path` with stdout and stderr both going to `outputFile`.
pid_t spawn(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
            const std::string& outputFile, const std::string& inputFile = "/dev/null") {
    // argv[0] is the path itself.
    args.insert(args.begin(), path);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in order: the output file becomes fd 1, fd 2 is made a copy of
    // it so both streams land in one file, then the input file replaces fd 0.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, which is why `error` is what
    // gets reported.
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + path + ": errno " + std::to_string(error));
    }
    return pid;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // The shell's convention: SIGKILL (9) gives 137.
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

namespace {

// The lowest port of the range from which the system gives ports to outgoing connections.
uint16_t ephemeralLow() {
    // The file's first number is the range's low end; 32768 is kept when the file is missing or
    // unreadable.
    std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    unsigned low = 32768;
    if (range != nullptr) {
        if (std::fscanf(range, "%u", &low) != 1) {
            low = 32768;
        }
        std::fclose(range);
    }
    // At least 10001, so the pick range 10000..low-1 below is never empty: a low end of 5000
    // becomes 10001 and leaves only port 10000.
    return static_cast<uint16_t>(std::clamp(low, 10001u, 65535u));
}

// Whether nothing is bound to `port` on any address at this moment.
bool unbound(uint16_t port) {
    // A socket that cannot be made reports the port as taken, so the caller just tries another.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Binding to INADDR_ANY fails when the port is bound on any address; the socket is closed at
    // once either way, so the answer holds only for this moment.
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return free;
}

// Test programs run side by side: a port is this process's once it holds the port's lock file
// (until it ends), so that two programs asking at the same moment never get the same one.
bool reserved(uint16_t port) {
    // Made once per process; mode 01777 lets every user create lock files while the sticky bit
    // keeps others from deleting them.
    static const std::string folder = [] {
        const std::string path = "/tmp/doorlock-test-ports";
        ::mkdir(path.c_str(), 01777);
        return path;
    }();
    const std::string lock = folder + "/" + std::to_string(port);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB makes a port locked by another process fail at once instead of waiting; the same
    // process asking again holds a second descriptor, which the flock fails on too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the lock is this process's until it ends
}

} // namespace

// A port below the outgoing connections' range: one from that range may be taken by a client's
// connection (a load test's thousands, say) between this answer and the server's bind.
uint16_t freeTcpPort() {
    // Seeded once per process from the device, so two programs started together draw different
    // sequences.
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<unsigned> pick(10000, ephemeralLow() - 1u);
    // A port counts only when it is both unbound now and its lock is won; after 1000 misses the
    // caller gets an exception.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (unbound(port) && reserved(port)) {
            return port;
        }
    }
    throw std::runtime_error("no free TCP port");
}

ServerProcess::ProgramResult runProgram(const std::string& path,
                                        const std::vector<std::string>& args) {
    return runProgramWithInput(path, args, std::nullopt);
}

ServerProcess::ProgramResult runProgramWithInput(const std::string& path,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<std::string>& input) {
    // The scratch folder, with the captured output, is removed on return, after the output has
    // been read.
    TempFolder scratch;
    const std::string outputFile = scratch.file("output.txt");
    std::string inputFile = "/dev/null";
    if (input) {
        inputFile = scratch.file("input.txt");
        writeFile(inputFile, *input);
    }
    const pid_t pid = spawn(path, args, environment({}, {}), outputFile, inputFile);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped before its
    // status is read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {exitCodeOf(status), readFile(outputFile)};
}

// m_folder is declared before m_port, so the folder exists when file() is used below.
ServerProcess::ServerProcess() : m_port(freeTcpPort()) {
    for (const char* name : Delivered) {
        const std::string source = std::string(DOORLOCK_PROGRAM_FOLDER) + name;
        // Files absent from the program folder are skipped; launch() throws if the server binary
        // itself is missing.
        if (fileExists(source)) {
            std::filesystem::copy_file(source, file(name));
        }
    }
}

ServerProcess::~ServerProcess() {
    if (m_pid > 0) {
        kill();
    }
}

void ServerProcess::setOption(const std::string& section, const std::string& key,
                              const std::string& value) {
    m_options.push_back({section, key, value});
}

// Output uses CR LF line ends. Example: options (Net, A, 1) then (SysOption, B, 2) give
// "[SysOption]", "DoorlockPortNo=<port>", "B=2", "[Net]", "A=1". The same key set twice is written
// twice.
void ServerProcess::writeOptionIni() const {
    // Keys grouped under one header per section, in the order the test gave them.
    std::vector<std::string> sections{"SysOption"};
    for (const OptionKey& option : m_options) {
        bool known = false;
        for (const std::string& s : sections) {
            known = known || s == option.section;
        }
        if (!known) {
            sections.push_back(option.section);
        }
    }
    std::string text;
    for (const std::string& section : sections) {
        text += "[" + section + "]\r\n";
        // The free port, unless the test sets the key itself (0 turns the listener off).
        bool portGiven = false;
        for (const OptionKey& option : m_options) {
            portGiven =
                portGiven || (option.section == "SysOption" && option.key == "DoorlockPortNo");
        }
        if (section == "SysOption" && !portGiven) {
            text += "DoorlockPortNo=" + std::to_string(m_port) + "\r\n";
        }
        for (const OptionKey& option : m_options) {
            if (option.section == section) {
                text += option.key + "=" + option.value + "\r\n";
            }
        }
    }
    writeFile(file("Option.ini"), text);
}

void ServerProcess::setEnvironment(const std::string& entry) {
    m_environment.push_back(entry);
}

void ServerProcess::launch() {
    // Checked before anything is written, so a missing build fails with a clear message instead of
    // a spawn error.
    if (!fileExists(file(ServerName))) {
        throw std::runtime_error(std::string(DOORLOCK_PROGRAM_FOLDER) + ServerName +
                                 " has not been built");
    }
    // Rewritten on every launch, so a port changed by start() between attempts reaches the server.
    writeOptionIni();
    // The date just before spawning; logFile() compares it with the one read after.
    m_startDates[0] = localDate();
    // The offscreen platform comes first; entries from setEnvironment follow it.
    std::vector<std::string> set{"QT_QPA_PLATFORM=offscreen"};
    set.insert(set.end(), m_environment.begin(), m_environment.end());
    // The encoder library then keeps its state in the program folder, as in a hotel.
    m_pid = spawn(file(ServerName), {}, environment(set, {"ENCODER_SIM_DIR"}),
                  file("server-output.txt"));
    // start() sets it again once the server listens.
    m_startDates[1] = localDate();
}

void ServerProcess::start() {
    // A port taken between picking it and binding it: a second try on another one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt writes Option.ini again with the current m_port.
        launch();
        const bool listening = waitForListening(std::chrono::seconds(30));
        // Read after the wait, so a start that crossed midnight records both dates.
        m_startDates[1] = localDate();
        if (listening) {
            return;
        }
        // Only a bind failure is worth a second attempt; any other failure throws at once with the
        // output.
        const bool portTaken = errorOutput().find("already in use") != std::string::npos;
        // Killed before retrying, so the port and the output file are free for the next launch.
        kill();
        if (!portTaken) {
            break;
        }
        m_port = freeTcpPort();
    }
    throw std::runtime_error("the server does not listen; its output: " + errorOutput());
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole output file is read again on each 20 ms poll.
    while (errorOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ServerProcess::waitForListening(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that ended stops the wait at once instead of using up the whole limit.
        if (!running()) {
            return false;
        }
        try {
            PmsClient probe(m_port); // closed at once; the server ends that thread silently
            return true;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Checked after each refused probe, so a bind failure ends the wait within about 20 ms
        // instead of 30 s.
        if (errorOutput().find("already in use") != std::string::npos) {
            return false;
        }
    }
    return false;
}

bool ServerProcess::running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG only looks; a reaped child sets m_pid to -1, so kill() and the destructor skip it
    // afterwards.
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

int ServerProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polled every 10 ms; on the deadline -1 is returned and m_pid stays set, so the caller
        // can still kill.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return exitCodeOf(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ServerProcess::stop(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        throw std::runtime_error("the server is not running");
    }
    ::kill(m_pid, SIGTERM);
    const int code = waitForExit(timeout);
    if (code == -1) {
        // The process is killed and reaped before throwing, so no server outlives the failed stop.
        kill();
        throw std::runtime_error("the server did not end after SIGTERM");
    }
    return code;
}

void ServerProcess::kill() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // Blocking wait after SIGKILL reaps the child, so it leaves no zombie and its port is
    // released.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

PmsClient::Reply ServerProcess::exchange(std::string_view request,
                                         std::chrono::milliseconds timeout) const {
    // The global function of the same name from PmsClient.h; the :: is needed because this member
    // hides it.
    return ::exchange(m_port, request, timeout);
}

ServerProcess::ProgramResult ServerProcess::encoderSim(const std::vector<std::string>& args) const {
    // --dir comes first so the tool works on this server's folder.
    std::vector<std::string> all{"--dir", folder()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(file("encoder-sim"), all);
}

void ServerProcess::encoderSimOk(const std::vector<std::string>& args) const {
    const ProgramResult result = encoderSim(args);
    if (result.exitCode != 0) {
        throw std::runtime_error("encoder-sim failed: " + result.output);
    }
}

std::string ServerProcess::logFile() const {
    // Started around midnight: the date is the one whose file exists.
    const std::string later = file(m_startDates[1] + ".LOG");
    // The later file is used only when the dates differ and it exists; otherwise the start date's
    // file.
    if (m_startDates[0] != m_startDates[1] && fileExists(later)) {
        return later;
    }
    return file(m_startDates[0] + ".LOG");
}

std::vector<std::string> ServerProcess::logEntries() const {
    return readLogEntries(logFile());
}

std::vector<std::string> ServerProcess::waitForLog(const std::string& entry, std::size_t count,
                                                   std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<std::string> entries;
        try {
            entries = logEntries();
        } catch (const std::runtime_error&) {
            // read while an entry was being appended: look again
        }
        std::size_t found = 0;
        for (const std::string& e : entries) {
            // Only exact matches count toward `count`.
            found += e == entry ? 1 : 0;
        }
        if (found >= count) {
            return entries;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the log holds " + std::to_string(found) + " of " +
                                     std::to_string(count) + " entries '" + entry + "'");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> ServerProcess::journalLines() const {
    // readLines gives no lines while the journal does not exist yet.
    return readLines(file("EncoderSim.log"));
}

std::string ServerProcess::errorOutput() const {
    return readFile(file("server-output.txt"));
}
