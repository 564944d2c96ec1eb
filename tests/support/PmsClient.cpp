/*
 * A blocking TCP client for messages that each end in a NUL byte. connectTo opens the socket,
 * optionally bound to a source address. send writes every byte, and read splits received bytes at
 * the first NUL, keeping the rest in m_pending between calls. exchange makes one request on a
 * fresh connection, and issueRequest builds an IssueCard XML request.
 */
#include "PmsClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

PmsClient::PmsClient(uint16_t port) {
    // With only a port, the client connects to the IPv4 loopback address from any local address.
    connectTo("127.0.0.1", port, {});
}

PmsClient::PmsClient(const std::string& host, uint16_t port, const std::string& source) {
    connectTo(host, port, source);
}

namespace {

// An IPv4 or IPv6 address with a port as a socket address; throws for anything else.
sockaddr_storage socketAddress(const std::string& text, uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // IPv4 is tried first, then IPv6. v4 and v6 alias the same zeroed storage, so only the family
    // that parsed is filled in, and its size goes back through `length`.
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not an address: " + text);
    }
    return storage;
}

} // namespace

void PmsClient::connectTo(const std::string& host, uint16_t port, const std::string& source) {
    socklen_t length = 0;
    const sockaddr_storage address = socketAddress(host, port, length);
    // The target's address family decides the socket's family; SOCK_CLOEXEC keeps the descriptor
    // out of child processes.
    m_socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        throw std::runtime_error("cannot create a socket");
    }
    if (!source.empty()) {
        socklen_t sourceLength = 0;
        // Port 0 lets the system choose the local port; only the source address is fixed.
        const sockaddr_storage local = socketAddress(source, 0, sourceLength);
        if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sourceLength) != 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(m_socket);
            throw std::runtime_error("cannot bind to " + source + ": errno " +
                                     std::to_string(error));
        }
    }
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(m_socket);
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": errno " +
                                 std::to_string(error));
    }
}

PmsClient::~PmsClient() {
    ::close(m_socket);
}

void PmsClient::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may write only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0, or any error other than EINTR, counts as a lost connection.
        if (n <= 0) {
            throw std::runtime_error("the connection is gone");
        }
        done += static_cast<std::size_t>(n);
    }
}

PmsClient::Reply PmsClient::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete message already buffered is returned before any wait, so a second message
        // received with the first comes back on the next call without reading.
        const std::size_t nul = m_pending.find('\0');
        if (nul != std::string::npos) {
            Reply reply{Reply::Message, m_pending.substr(0, nul)};
            m_pending.erase(0, nul + 1);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // On a timeout the partial bytes are returned and also stay in m_pending, so a later
            // read continues the same message.
            return {Reply::Timeout, m_pending};
        }
        pollfd p{m_socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue; // the deadline check above ends the wait
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // An orderly close or a reset: either way the server has gone from this connection.
            return {Reply::Closed, m_pending};
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// Appends the terminating NUL, sends the request and reads one reply; the client, and with it the
// socket, is closed on return.
PmsClient::Reply exchange(uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout) {
    PmsClient client(port);
    std::string bytes(request);
    bytes += '\0';
    client.send(bytes);
    return client.read(timeout);
}

std::string issueRequest(const std::vector<std::string>& values) {
    // Each value goes into an element named by its index, inserted as it stands: {"A", "B"} gives
    // <P0>A</P0><P1>B</P1> inside the Request element.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\">";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = "P" + std::to_string(i);
        text += "<" + name + ">" + values[i] + "</" + name + ">";
    }
    return text + "</Request>";
}
