#include "EpollServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The same answer as the bare server's, with its terminating NUL (sizeof counts it).
const char Answer[] = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                      "<ResultMessage>OK</ResultMessage><CardNo>662316</CardNo></DoorResponse>";

// A client connection between its accept and its close.
struct Connection {
    int fd = -1;
    bool answering = false; // the NUL has come; the answer goes out
    size_t sent = 0;        // bytes of the answer already sent
};

int openListener(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("epoll server");
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::perror("epoll server");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what is left of the answer. False while the socket's buffer is full (the rest goes when
// it has room); true when the connection is done with, answered or broken.
bool sendRest(Connection& connection) {
    while (connection.sent < sizeof Answer) {
        const ssize_t n = ::send(connection.fd, Answer + connection.sent,
                                 sizeof Answer - connection.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        connection.sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads what has come (one recv per readiness: the loop is level-triggered, so more bytes wake
// it again). True when the connection is done with: answered at once, or closed by the peer.
bool readSome(int epoll, Connection& connection) {
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
    if (n == 0) {
        return true;
    }
    if (std::memchr(buffer, '\0', static_cast<size_t>(n)) == nullptr) {
        return false;
    }
    connection.answering = true;
    if (sendRest(connection)) {
        return true;
    }
    // The rest of the answer waits for room; the bytes that follow the request are not read.
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = &connection;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, connection.fd, &event);
    return false;
}

// Takes every connection waiting on the listener into this loop's epoll.
void acceptAll(int epoll, int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // None left (EAGAIN), or out of descriptors: the next readiness tries again.
            return;
        }
        auto* connection = new Connection{fd};
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = connection;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            delete connection;
        }
    }
}

// One core's loop; never returns. The listener is marked by an empty pointer.
void serveLoop(int listener) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening{};
    listening.events = EPOLLIN;
    listening.data.ptr = nullptr;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listening);
    epoll_event events[256];
    for (;;) {
        const int ready = ::epoll_wait(epoll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == nullptr) {
                acceptAll(epoll, listener);
                continue;
            }
            auto* connection = static_cast<Connection*>(events[i].data.ptr);
            const bool done =
                connection->answering ? sendRest(*connection) : readSome(epoll, *connection);
            if (done) {
                // Closing the only descriptor also takes it out of the epoll set.
                ::close(connection->fd);
                delete connection;
            }
        }
    }
}

} // namespace

int runEpollServer(uint16_t port) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Every listener is bound before any loop runs, so that a taken port shows at once.
    std::vector<int> listeners;
    for (unsigned i = 0; i < cores; ++i) {
        const int listener = openListener(port);
        if (listener < 0) {
            return 1;
        }
        listeners.push_back(listener);
    }
    // Detached, like the bare server's threads: the loops never end, the process ends with them.
    for (unsigned i = 1; i < cores; ++i) {
        std::thread(serveLoop, listeners[i]).detach();
    }
    serveLoop(listeners[0]);
    return 0;
}
