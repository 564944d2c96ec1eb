/*
 * Runs closed-loop or paced load against a server over loopback and summarises the latencies. Each
 * client thread builds its own requests, times every exchange and keeps the times of checked
 * answers locally. It merges them under a mutex only once, at its end. run then sorts all the
 * times and reads the percentiles from them. The default exchange sends the request with a
 * trailing NUL on a new connection and reads until a NUL comes back.
 */
#include "LoadGenerator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

LoadGenerator::LoadGenerator(uint16_t port, int clients, std::chrono::milliseconds duration,
                             double requestsPerSecond)
    : m_port(port), m_clients(clients), m_duration(duration),
      m_requestsPerSecond(requestsPerSecond) {}

// One connection per call with TCP_NODELAY. The request is copied so a NUL can be appended as its
// frame. Bytes after the answer's NUL are dropped. A connection closed before the NUL returns
// false, with the partial text left in `answer`.
bool LoadGenerator::exchange(uint16_t port, const std::string& request, std::string& answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string bytes = request;
        bytes.push_back('\0');
        ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(bytes.size());
    }
    answer.clear();
    bool framed = false;
    char buffer[4096];
    while (ok && !framed) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the server closed the connection before sending a NUL.
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\0') {
                framed = true;
                break;
            }
            answer.push_back(buffer[i]);
        }
    }
    ::close(fd);
    return ok && framed;
}

LoadGenerator::Result LoadGenerator::run(const MakeRequest& makeRequest,
                                         const CheckAnswer& checkAnswer) const {
    // The port is copied so the lambda does not refer back to this object.
    const uint16_t port = m_port;
    return run(makeRequest, checkAnswer,
               [port](int, const std::string& request, std::string& answer) {
                   return exchange(port, request, answer);
               });
}

LoadGenerator::Result LoadGenerator::run(const MakeRequest& makeRequest,
                                         const CheckAnswer& checkAnswer,
                                         const Exchange& talk) const {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<double> latencies;
    Result result;
    const Clock::time_point start = Clock::now();
    // Each client checks the end only before sending, so a last request may finish after it;
    // result.seconds includes that time.
    const Clock::time_point end = start + m_duration;

    std::vector<std::thread> clients;
    for (int c = 0; c < m_clients; ++c) {
        clients.emplace_back([&, c] {
            std::vector<double> mine;
            uint64_t failures = 0;
            std::string answer;
            // Paced clients start spread over one interval so that they do not all send at once.
            const auto interval =
                m_requestsPerSecond > 0
                    ? std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(m_clients / m_requestsPerSecond))
                    : Clock::duration::zero();
            Clock::time_point next = start + interval * c / m_clients;
            for (uint64_t n = 0; Clock::now() < end; ++n) {
                if (m_requestsPerSecond > 0) {
                    // sleep_until on a past time returns at once, so a client that fell behind
                    // sends back to back until it has caught up.
                    std::this_thread::sleep_until(next);
                    next += interval;
                }
                const std::string request = makeRequest(c, n);
                const Clock::time_point sent = Clock::now();
                const bool answered = talk(c, request, answer);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                // Failed or refused answers are counted but their times are left out of the
                // percentiles.
                if (answered && checkAnswer(answer)) {
                    mine.push_back(ms);
                } else {
                    ++failures;
                }
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            result.failures += failures;
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // requests counts checked answers only, so requestsPerSecond reports successful throughput.
    result.requests = latencies.size();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // Index floor(q × size), clamped to the last element: with 200 times p50 reads index 100
        // and p99 index 198; with one time both read index 0.
        auto at = [&](double q) {
            return latencies[std::min(
                latencies.size() - 1,
                static_cast<size_t>(q * static_cast<double>(latencies.size())))];
        };
        result.p50Ms = at(0.50);
        result.p99Ms = at(0.99);
    }
    return result;
}
