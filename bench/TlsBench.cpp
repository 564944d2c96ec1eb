/*
 * Measures what TLS costs on one server process by running the same ReadCard load against its
 * plain and its TLS listener. runTlsBench prepares a work folder with the program files, a
 * self-signed certificate, an Option.ini that turns on both ports and the simulated encoder. It
 * then starts the server and waits for both listeners to answer. After that, measure() drives
 * eight client threads through BenchConnection first with a new connection per request. A
 * KeepConnection IssueCard then changes the server's behaviour, and the load is repeated on kept
 * connections. Each TLS figure is printed next to the plain figure taken just before it.
 */
#include "TlsBench.h"

#include "BenchProcess.h"
#include "ProgramCopy.h"

#include "platform/TlsContext.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Every message ends in a NUL byte, and answers are read up to the next NUL.
const std::string ReadCardRequest = std::string("<Request type=\"ReadCard\"/>") + '\0';
// KeepConnection for every later connection of that server process: the twelfth child.
const std::string KeepRequest =
    std::string("<Request type=\"IssueCard\"><Head/><RegisterId>K</RegisterId><BuildingCode>01"
                "</BuildingCode><FloorCode>02</FloorCode><RoomCode>03</RoomCode><GuestName>K"
                "</GuestName><InDate>2030-01-01</InDate><InTime>00:00:00</InTime><OutDate>"
                "2030-01-02</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy>"
                "<KeepConnection>true</KeepConnection></Request>") +
    '\0';

// One PMS connection, plain or TLS, with blocking calls.
class BenchConnection {
public:
    // m_io is declared before m_socket, so it already exists when the socket is built on it.
    // Connect and handshake use the throwing asio calls, so a refused connection or a failed
    // handshake throws out of the constructor.
    BenchConnection(uint16_t port, const std::shared_ptr<TlsContext>& tls) : m_socket(m_io) {
        m_socket.connect({asio::ip::address_v4::loopback(), port});
        m_socket.set_option(asio::ip::tcp::no_delay(true));
        if (tls) {
            m_tls.emplace(m_socket, tls->native());
            m_tls->handshake(asio::ssl::stream_base::client);
        }
    }

    // One request and its answer; false when none came.
    bool exchange(const std::string& request) {
        asio::error_code error;
        std::size_t length = 0;
        if (m_tls) {
            asio::write(*m_tls, asio::buffer(request), error);
            length =
                error ? 0 : asio::read_until(*m_tls, asio::dynamic_buffer(m_buffer), '\0', error);
        } else {
            asio::write(m_socket, asio::buffer(request), error);
            length =
                error ? 0 : asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), '\0', error);
        }
        if (error) {
            return false;
        }
        // read_until may read past the NUL. Only the answer itself is dropped, so any bytes that
        // follow it stay in the buffer for the next exchange.
        m_buffer.erase(0, length);
        return true;
    }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    // Wraps a reference to m_socket, so the TLS stream must not outlive the socket. It is empty
    // for plain TCP.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls;
    std::string m_buffer;
};

// Results of one measure() call: answered requests per second over the real elapsed time, the
// latency percentiles, and requests that got no answer.
struct Figures {
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    uint64_t failures = 0;
};

// `clients` clients send ReadCard for `duration`, each on a new connection or on one kept.
Figures measure(uint16_t port, const std::shared_ptr<TlsContext>& tls, bool kept, int clients,
                std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<uint64_t> failures{0};
    const auto start = Clock::now();
    const auto end = start + duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // Every thread captures the locals by reference. Each one keeps its latencies in its own
        // vector and takes the mutex only once, at the end, to merge them.
        threads.emplace_back([&] {
            std::vector<double> mine;
            std::unique_ptr<BenchConnection> connection;
            while (Clock::now() < end) {
                // The clock starts before the connection is made. When a new connection is opened,
                // the latency therefore includes connect and, for TLS, the handshake.
                const auto sent = Clock::now();
                bool answered = false;
                try {
                    if (!connection) {
                        connection = std::make_unique<BenchConnection>(port, tls);
                    }
                    answered = connection->exchange(ReadCardRequest);
                } catch (const std::exception&) {
                }
                // After a failure the connection is always dropped, even in kept mode, so the next
                // request starts on a fresh connection. A connect or handshake that throws also
                // counts as a failure.
                if (!kept || !answered) {
                    connection.reset();
                }
                if (answered) {
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                } else {
                    ++failures;
                }
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Figures figures;
    // The elapsed time runs until all threads have joined, so it can be a little longer than
    // `duration`.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.perSecond = latencies.size() / seconds;
    figures.failures = failures;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        figures.p50Ms = latencies[latencies.size() / 2];
        // These are nearest-rank picks from the sorted latencies. With 1000 latencies, p50 is
        // index 500 and p99 is index 990. The min() keeps the p99 index in range for very small
        // samples. With no answers, both stay 0.
        figures.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return figures;
}

// The TLS line also shows the rate ratio TLS/plain, or 0 when plain served nothing, and the p99
// latency TLS adds over plain.
void print(const char* name, const Figures& tls, const Figures& plain) {
    std::printf("%-44s %10.0f/s %8.3f ms %8.3f ms %8llu   %6.2f    %+8.3f ms\n", name,
                tls.perSecond, tls.p50Ms, tls.p99Ms, static_cast<unsigned long long>(tls.failures),
                plain.perSecond > 0 ? tls.perSecond / plain.perSecond : 0.0,
                tls.p99Ms - plain.p99Ms);
    std::printf("%-44s %10.0f/s %8.3f ms %8.3f ms %8llu\n", "    plain TCP, same server",
                plain.perSecond, plain.p50Ms, plain.p99Ms,
                static_cast<unsigned long long>(plain.failures));
}

// Binding port 0 lets the system pick a free loopback port. The acceptor closes on return, so the
// port is only known to be free at that moment.
uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

bool waitUntilServing(uint16_t port, const std::shared_ptr<TlsContext>& tls) {
    // Tries 600 times, 50 ms apart, which is about 30 seconds. The server counts as ready only
    // once a ReadCard gets an answer, not just when a connect succeeds.
    for (int i = 0; i < 600; ++i) {
        try {
            BenchConnection connection(port, tls);
            if (connection.exchange(ReadCardRequest)) {
                return true;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

} // namespace

bool runTlsBench(const std::string& programFolder, const std::string& work,
                 std::chrono::milliseconds duration) {
    // The work folder is created if needed. The program files are copied into it with their names
    // unchanged, so the commands below can find them there.
    fs::create_directories(work);
    if (!copyProgramFiles(programFolder, work)) {
        return false;
    }
    // A self-signed server certificate for 127.0.0.1; the client trusts exactly it.
    const std::string openssl =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        work + "server.key -out " + work + "server.pem >/dev/null 2>&1 && chmod 600 " + work +
        "server.key";
    if (std::system(openssl.c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make the test certificate\n");
        return false;
    }
    // Both listeners get their own free port, written into the server's Option.ini below with CRLF
    // line ends.
    const uint16_t plainPort = freePort();
    const uint16_t tlsPort = freePort();
    {
        std::ofstream ini(work + "Option.ini", std::ios::binary);
        ini << "[SysOption]\r\nDoorlockPortNo=" << plainPort << "\r\nTlsPortNo=" << tlsPort
            << "\r\nTlsCertificate=server.pem\r\nTlsPrivateKey=server.key\r\nWriteLog=1\r\n";
    }
    const std::string sim = work + "encoder-sim --dir " + work;
    // Sets up the simulated encoder in the work folder with a latency of 0, so the measured time
    // is the server's and not the encoder's.
    if (std::system((sim + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return false;
    }
    const std::shared_ptr<TlsContext> tls =
        TlsContext::forClient(work + "server.pem", "", "", true);

    BenchProcess server(work + "QJR7Doorlock", {});
    // Both listeners must answer, the plain one without TLS and the TLS one through the client
    // context that trusts the new certificate.
    if (!waitUntilServing(plainPort, nullptr) || !waitUntilServing(tlsPort, tls)) {
        std::fprintf(stderr, "the TLS server did not answer\n");
        return false;
    }
    constexpr int Clients = 8;
    std::printf("\n(f) TLS (1.2+, ECDSA P-256 certificate, no client certificate), 8 clients\n");
    // The plain run comes first and the TLS run straight after it, against the same server
    // process.
    const Figures plainNew = measure(plainPort, nullptr, false, Clients, duration);
    const Figures tlsNew = measure(tlsPort, tls, false, Clients, duration);
    print("    ReadCard, new TLS connection each", tlsNew, plainNew);

    // From here on the server keeps every connection open after its request.
    try {
        // The KeepConnection request goes over a plain connection. An error is ignored, and the
        // kept measurements then simply run against whatever the server does.
        BenchConnection keep(plainPort, nullptr);
        keep.exchange(KeepRequest);
    } catch (const std::exception&) {
    }
    const Figures plainKept = measure(plainPort, nullptr, true, Clients, duration);
    const Figures tlsKept = measure(tlsPort, tls, true, Clients, duration);
    print("    ReadCard, kept TLS connection", tlsKept, plainKept);
    server.stop(30);
    return true;
}
