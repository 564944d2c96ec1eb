// The real server started as systemd starts a Type=notify service: NOTIFY_SOCKET names a
// datagram socket of the test, which receives what the server tells.

#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A bound datagram socket in a temporary folder, as systemd's notification socket.
class NotifySocket {
public:
    NotifySocket() : m_path(m_folder.file("notify")) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || m_path.size() >= sizeof address.sun_path) {
            throw std::runtime_error("no notification socket");
        }
        m_path.copy(address.sun_path, m_path.size());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind the notification socket");
        }
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return m_path; }

    // The next message, or nothing within `limit`.
    std::optional<std::string> receive(std::chrono::milliseconds limit) const {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    TempFolder m_folder;
    std::string m_path;
    int m_fd = -1;
};

bool acceptsConnections(uint16_t port) {
    try {
        PmsClient probe(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A listening socket on every address, so that the server cannot bind the port.
class PortTaken {
public:
    explicit PortTaken(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0) {
            throw std::runtime_error("cannot take the port");
        }
    }
    ~PortTaken() { ::close(m_fd); }
    PortTaken(const PortTaken&) = delete;
    PortTaken& operator=(const PortTaken&) = delete;

private:
    int m_fd = -1;
};

const auto Generous = std::chrono::seconds(30);

} // namespace

TEST(ServiceNotify, readyOnlyOnceTheListenerAcceptsAndStoppingAfterSigterm) {
    NotifySocket notify;
    ServerProcess server;
    server.setEnvironment("NOTIFY_SOCKET=" + notify.path());
    server.launch();

    const std::optional<std::string> ready = notify.receive(Generous);
    ASSERT_TRUE(ready.has_value()) << server.errorOutput();
    EXPECT_EQ(*ready, "READY=1");
    // At the moment the notice arrives the port must already take connections.
    EXPECT_TRUE(acceptsConnections(server.port()));
    EXPECT_EQ(server.exchange(R"(<Request type="ReadCard"/>)").kind, PmsClient::Reply::Message);
    // Serving tells nothing more.
    EXPECT_FALSE(notify.receive(std::chrono::milliseconds(200)).has_value());

    EXPECT_EQ(server.stop(), 0);
    const std::optional<std::string> stopping = notify.receive(Generous);
    ASSERT_TRUE(stopping.has_value());
    EXPECT_EQ(*stopping, "STOPPING=1");
}

TEST(ServiceNotify, noReadyWhenTheListenerCannotStart) {
    NotifySocket notify;
    ServerProcess server;
    PortTaken taken(server.port());
    server.setEnvironment("NOTIFY_SOCKET=" + notify.path());
    server.launch();

    // The server reports the refused port (also on standard error, for the journal) ...
    const auto deadline = std::chrono::steady_clock::now() + Generous;
    while (server.errorOutput().find("already in use") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && server.running()) {
        ASSERT_FALSE(notify.receive(std::chrono::milliseconds(20)).has_value());
    }
    ASSERT_NE(server.errorOutput().find("already in use"), std::string::npos)
        << server.errorOutput();
    // ... and never says it is ready, so that systemd does not count it as started.
    const std::optional<std::string> message = notify.receive(std::chrono::milliseconds(500));
    EXPECT_TRUE(!message.has_value() || message->find("READY=1") == std::string::npos) << *message;
    server.kill();
}

TEST(ServiceNotify, startedByHandNothingChanges) {
    // Without NOTIFY_SOCKET the server starts, serves and stops as it always did.
    ServerProcess server;
    server.start();
    EXPECT_EQ(server.exchange(R"(<Request type="ReadCard"/>)").kind, PmsClient::Reply::Message);
    EXPECT_EQ(server.stop(), 0);
}
