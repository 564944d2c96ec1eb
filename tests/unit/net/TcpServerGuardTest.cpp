// The listener's guards: the allow-list, the connection limit, the idle timeout and TLS, with the
// notices they give, over real loopback connections.

#include "platform/TcpServer.h"
#include "platform/TlsContext.h"

#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A blocking peer, plain or TLS, from a chosen loopback source address.
class Peer {
public:
    // Binding to the given source address with port 0 lets the system pick the local port while
    // fixing the address the server sees as the peer; connect then goes to loopback on the
    // server's port. With a TLS context, the client handshake runs in the constructor and throws
    // if it fails, so a refused stranger can fail here.
    Peer(uint16_t port, const std::string& source = "127.0.0.1",
         std::shared_ptr<TlsContext> tls = nullptr)
        : m_socket(m_io), m_tlsContext(std::move(tls)) {
        m_socket.open(asio::ip::tcp::v4());
        m_socket.bind({asio::ip::make_address(source), 0});
        m_socket.connect({asio::ip::address_v4::loopback(), port});
        if (m_tlsContext) {
            m_tls.emplace(m_socket, m_tlsContext->native());
            m_tls->handshake(asio::ssl::stream_base::client);
        }
    }

    void send(const std::string& bytes) {
        if (m_tls) {
            asio::write(*m_tls, asio::buffer(bytes));
        } else {
            asio::write(m_socket, asio::buffer(bytes));
        }
    }

    // The next message without its NUL; nullopt when the server closed the connection first.
    std::optional<std::string> receive() {
        asio::error_code error;
        // read_until returns the length up to and including the first NUL, and bytes after it stay
        // in m_buffer; for "first\0second\0" arriving at once, the first call returns length 6 and
        // leaves "second\0" for the next call, which finds it without reading.
        const std::size_t length =
            m_tls ? asio::read_until(*m_tls, asio::dynamic_buffer(m_buffer), '\0', error)
                  : asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), '\0', error);
        if (error) {
            return std::nullopt;
        }
        // length - 1 drops the NUL itself; erasing length bytes keeps the following message at the
        // buffer's front.
        std::string message = m_buffer.substr(0, length - 1);
        m_buffer.erase(0, length);
        return message;
    }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::shared_ptr<TlsContext> m_tlsContext;
    // The TLS stream holds the socket by reference, so m_socket is declared before it and is
    // destroyed after it.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls;
    std::string m_buffer;
};

// Handles one NUL-terminated request by writing the same text back with its NUL, the framing
// Peer::receive expects.
void echo(TcpConnection& connection) {
    const std::string message = connection.readUntilNul();
    connection.write(message + '\0');
}

// Polls the condition every 2 ms; it returns false only after a failed check that finds the
// deadline passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class TcpServerGuard : public ::testing::Test {
protected:
    ~TcpServerGuard() override { m_release = true; }

    // Port 0 makes the server take a free port, which port() reads back; the notice callback runs
    // on server threads, so it appends under m_mutex. Guards set by a test must be set before
    // calling this, since start() is called last here.
    void start(TcpServer::Execute execute) {
        m_server.setPort(0);
        m_server.setExecute(std::move(execute));
        m_server.setNotice([this](TcpServer::Notice notice, const std::string& address,
                                  const std::string& detail) {
            std::lock_guard lock(m_mutex);
            m_notices.push_back({notice, address, detail});
        });
        m_server.start();
    }
    uint16_t port() const { return m_server.localPort(); }

    struct Seen {
        TcpServer::Notice notice;
        std::string address, detail;
    };
    // Returns a copy taken under the lock, so callers can index it while the server keeps adding
    // notices.
    std::vector<Seen> notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

    std::mutex m_mutex;
    std::vector<Seen> m_notices;
    std::atomic<int> m_executed{0};
    std::atomic<bool> m_release{false};
    // Declared last, the server is destroyed before the mutex and notice list its notice callback
    // writes to.
    TcpServer m_server;
};

TEST_F(TcpServerGuard, refusedClientsAreClosedUnreadAndNoticedOncePerAddress) {
    m_server.setAllowedClients(AddressFilter::parse("127.0.0.2"));
    std::vector<std::string> served; // the clients the callback ever ran for
    start([this, &served](TcpConnection& connection) {
        {
            std::lock_guard lock(m_mutex);
            served.push_back(connection.peerHost());
        }
        echo(connection);
    });
    // Ten connections from the same refused address must together yield a single Refused notice.
    for (int i = 0; i < 10; ++i) {
        Peer refused(port(), "127.0.0.3");
        try {
            // The server may have closed the connection before this write, so the write can throw
            // as well as succeed.
            refused.send(std::string("let me in\0", 10));
        } catch (const std::exception&) {
            // Already closed: the receive below says so.
        }
        EXPECT_FALSE(refused.receive().has_value());
    }
    Peer admitted(port(), "127.0.0.2");
    admitted.send(std::string("hello\0", 6));
    EXPECT_EQ(admitted.receive(), "hello");
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(std::count(served.begin(), served.end(), "127.0.0.2"),
                  static_cast<std::ptrdiff_t>(served.size()));
    }
    const auto seen = notices();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].notice, TcpServer::Notice::Refused);
    EXPECT_EQ(seen[0].address, "127.0.0.3");
    m_server.stop(); // before `served` goes
}

TEST_F(TcpServerGuard, theConnectionLimitClosesTheNextOneAndFreesWithTheOthers) {
    m_server.setMaxConnections(3);
    start([this](TcpConnection& connection) {
        ++m_executed;
        echo(connection);
    });
    std::vector<std::unique_ptr<Peer>> held;
    // Waiting until each connection has entered the callback makes sure all three count against
    // the limit before the fourth connects.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Peer>(port()));
        ASSERT_TRUE(waitUntil([&] { return m_executed == i + 1; }));
    }
    Peer beyond(port());
    // The fourth connection is closed without an answer and gives exactly one Full notice.
    EXPECT_FALSE(beyond.receive().has_value());
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].notice, TcpServer::Notice::Full);

    held.front()->send(std::string("x\0", 2));
    EXPECT_EQ(held.front()->receive(), "x"); // the ones within the limit are served
    held.clear();
    // Their threads end soon after the peers close; then a new connection is served again.
    bool served = false;
    // Threads end asynchronously after the peers close, so new connections are tried up to 500
    // times until one is echoed.
    for (int attempt = 0; attempt < 500 && !served; ++attempt) {
        Peer again(port());
        again.send(std::string("y\0", 2));
        served = again.receive() == "y";
    }
    EXPECT_TRUE(served);
}

TEST_F(TcpServerGuard, theIdleTimeoutClosesOnlyConnectionsWaitingForARequest) {
    m_server.setIdleTimeout(1s);
    start([this](TcpConnection& connection) {
        const std::string message = connection.readUntilNul();
        if (message == "slow") {
            // Handling that outlasts the timeout is not idleness.
            std::this_thread::sleep_for(1500ms);
        }
        connection.write(message + '\0');
    });
    // The idle peer sends nothing and is closed after about 1 s; the slow peer's handler sleeps
    // 1.5 s after its request was read, yet its answer still arrives.
    Peer idle(port());
    Peer slow(port());
    slow.send(std::string("slow\0", 5));
    EXPECT_FALSE(idle.receive().has_value());
    EXPECT_EQ(slow.receive(), "slow");
}

class TcpServerTls : public TcpServerGuard {
protected:
    // The certificates are made once for the whole suite and shared by its tests through the
    // static member.
    static void SetUpTestSuite() { s_certificates = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { s_certificates.reset(); }
    static inline std::unique_ptr<TestCertificates> s_certificates;

    std::shared_ptr<TlsContext> client(const std::string& certificate, const std::string& key) {
        // Builds a client context that trusts the suite's CA and presents the given certificate
        // and key.
        return TlsContext::forClient(s_certificates->ca(), certificate, key, true);
    }
};

TEST_F(TcpServerTls, servesTheSameBytesInsideTlsAndRefusesStrangers) {
    // Passing the CA as the third argument makes the server check client certificates against it.
    m_server.setTls(TlsContext::forServer(s_certificates->serverCertificate(),
                                          s_certificates->serverKey(), s_certificates->ca()));
    start(echo);
    {
        Peer peer(port(), "127.0.0.1",
                  client(s_certificates->clientCertificate(), s_certificates->clientKey()));
        // Both messages go in one write; each comes back as its own receive.
        peer.send(std::string("first\0second\0", 13));
        EXPECT_EQ(peer.receive(), "first");
        EXPECT_EQ(peer.receive(), "second");
    }
    {
        // Plain text on the TLS port: the handshake fails, nothing is echoed.
        Peer plain(port(), "127.0.0.4");
        plain.send(std::string("hello\0", 6));
        EXPECT_FALSE(plain.receive().has_value());
    }
    {
        // TLS 1.3 finishes the client's side before the server has checked its certificate.
        std::optional<std::string> answer;
        // The failure can surface in the handshake, the send or the receive, so any exception
        // leaves answer empty.
        try {
            Peer stranger(
                port(), "127.0.0.5",
                client(s_certificates->otherClientCertificate(), s_certificates->otherClientKey()));
            stranger.send(std::string("let me in\0", 10));
            answer = stranger.receive();
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(answer.has_value());
    }
    // The stranger's notice may come after its client has given up, so the test waits for both
    // notices.
    ASSERT_TRUE(waitUntil([&] { return notices().size() == 2; }));
    for (const Seen& seen : notices()) {
        EXPECT_EQ(seen.notice, TcpServer::Notice::HandshakeFailed);
        EXPECT_FALSE(seen.detail.empty());
    }
    // The notices keep the order of the two failed connections and name each one's source address.
    EXPECT_EQ(notices()[0].address, "127.0.0.4");
    EXPECT_EQ(notices()[1].address, "127.0.0.5");
}

TEST_F(TcpServerTls, stopClosesTlsConnectionsWhateverTheyWaitFor) {
    // An empty CA makes the server ask for no client certificate, so clients built with empty
    // certificate and key can complete the handshake.
    m_server.setTls(TlsContext::forServer(s_certificates->serverCertificate(),
                                          s_certificates->serverKey(), ""));
    start(echo);
    // One that never starts its handshake, one idle after it, one that reads nothing back.
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.connect({asio::ip::address_v4::loopback(), port()});
    Peer idle(port(), "127.0.0.1", client("", ""));
    Peer deaf(port(), "127.0.0.1", client("", ""));
    // The 8000-byte request is answered, but the answer is never read, so the server's write can
    // be left waiting when stop runs.
    deaf.send(std::string(8000, 'z') + '\0');
    // stop() must return without throwing even with the three connections stuck in different
    // states.
    EXPECT_NO_THROW(m_server.stop());
    EXPECT_FALSE(idle.receive().has_value());
}

} // namespace
