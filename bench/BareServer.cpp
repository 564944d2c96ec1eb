#include "BareServer.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The answer with its terminating NUL (sizeof counts it).
const char Answer[] = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                      "<ResultMessage>OK</ResultMessage><CardNo>662316</CardNo></DoorResponse>";

void serve(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        if (std::memchr(buffer, '\0', static_cast<size_t>(n)) != nullptr) {
            ::send(fd, Answer, sizeof Answer, MSG_NOSIGNAL);
            break;
        }
    }
    ::close(fd);
}

} // namespace

int runBareServer(uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        std::perror("bare server");
        return 1;
    }
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            // A connection gone before it was taken, or out of descriptors: try the next.
            continue;
        }
        // Detached on purpose: the plainest server keeps no account of its threads, and the
        // process ends with all of them. Ours owns and joins its threads; that is part of what
        // the comparison measures.
        std::thread(serve, fd).detach();
    }
}
