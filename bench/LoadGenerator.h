#pragma once
// Thread-safety: run() is called from one thread; it starts and joins its own client threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Drives a server over loopback with a number of clients: by default NUL-framed, the way a PMS
// does (each request on a new connection, the answer read up to its NUL).
class LoadGenerator {
public:
    struct Result {
        uint64_t requests = 0;
        uint64_t failures = 0; // no answer, or an answer the check refused
        double seconds = 0;
        double p50Ms = 0;
        double p99Ms = 0;
        // Processor time the server used per answered request, when the caller measured it.
        double serverCpuUs = 0;
        double requestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
    };

    // The request for the n-th call of a client, and a check of its answer.
    using MakeRequest = std::function<std::string(int client, uint64_t n)>;
    using CheckAnswer = std::function<bool(const std::string& answer)>;
    // Sends one request for a client and takes its answer; false when there was none. Called on
    // that client's own thread only.
    using Exchange =
        std::function<bool(int client, const std::string& request, std::string& answer)>;

    // With a rate, the clients together send that many requests per second (each client at
    // its share, evenly spaced), so that two servers are compared at the same load; without
    // one, every client sends its next request as soon as the last was answered.
    LoadGenerator(uint16_t port, int clients, std::chrono::milliseconds duration,
                  double requestsPerSecond = 0);
    Result run(const MakeRequest& makeRequest, const CheckAnswer& checkAnswer) const;
    // The same with another way of talking to the server (HTTP, say) than a NUL-framed request
    // on a new connection.
    Result run(const MakeRequest& makeRequest, const CheckAnswer& checkAnswer,
               const Exchange& talk) const;

    // One request on a new connection; the answer without its NUL, or nothing on failure.
    static bool exchange(uint16_t port, const std::string& request, std::string& answer);

private:
    uint16_t m_port;
    int m_clients;
    std::chrono::milliseconds m_duration;
    double m_requestsPerSecond;
};
