#pragma once
// Thread-safety: one controlling thread.

#include <string>
#include <sys/types.h>
#include <vector>

// A server process under measurement: started with its arguments, measured (resident memory),
// and stopped with SIGTERM the way a service manager stops it.
class BenchProcess {
public:
    BenchProcess(std::string program, std::vector<std::string> arguments);
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Resident memory in KiB, from /proc.
    long residentKiB() const;
    // Processor time used so far (user and system, all threads), from /proc: a measure of the
    // work done that a busy machine changes far less than it changes rates.
    double cpuSeconds() const;
    // Sends SIGTERM and waits; the seconds until the process had ended, or a negative value
    // when it had to be killed after timeoutSeconds.
    double stop(double timeoutSeconds);

private:
    pid_t m_pid = -1;
};
