/*
 * Starts a program as a child with fork and execv, reads its resident memory and processor time
 * from /proc by its pid, and stops it with SIGTERM, then SIGKILL once a timeout passes. m_pid is
 * the only state: positive while a child is owned, and set to -1 once stop has reaped it, so the
 * destructor's stop only acts if no stop came before.
 */
#include "BenchProcess.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The argv pointers point into the by-value parameters, which live until after execv has run in
// the child.
BenchProcess::BenchProcess(std::string program, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    m_pid = ::fork();
    // Only the child gets 0. If execv fails, _exit(127) ends it without running the parent's exit
    // handlers or flushing its copied streams.
    if (m_pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

BenchProcess::~BenchProcess() {
    if (m_pid > 0) {
        stop(10);
    }
}

long BenchProcess::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Skips the rest of a line that is not VmRSS.
        status.ignore(4096, '\n');
    }
    // -1 when the file cannot be read, for example because the process is gone, or when it has no
    // VmRSS line.
    return -1;
}

double BenchProcess::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold blanks: the fields are counted from the ")" that ends it.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    // end + 2 skips ") ", so the first field read is field 3.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    fields >> utime >> stime;
    // Ticks to seconds: 250 ticks at 100 per second give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double BenchProcess::stop(double timeoutSeconds) {
    if (m_pid <= 0) {
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Polls once a millisecond so that the elapsed time is measured to about that precision.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_pid = -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}
