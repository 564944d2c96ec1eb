#include "PmsClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

PmsClient::PmsClient(uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        throw std::runtime_error("cannot create a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
        const ssize_t n = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("the connection is gone");
        }
        done += static_cast<std::size_t>(n);
    }
}

PmsClient::Reply PmsClient::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t nul = m_pending.find('\0');
        if (nul != std::string::npos) {
            Reply reply{Reply::Message, m_pending.substr(0, nul)};
            m_pending.erase(0, nul + 1);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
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

PmsClient::Reply exchange(uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout) {
    PmsClient client(port);
    std::string bytes(request);
    bytes += '\0';
    client.send(bytes);
    return client.read(timeout);
}

std::string issueRequest(const std::vector<std::string>& values) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\">";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = "P" + std::to_string(i);
        text += "<" + name + ">" + values[i] + "</" + name + ">";
    }
    return text + "</Request>";
}
