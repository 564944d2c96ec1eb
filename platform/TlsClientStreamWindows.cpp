// The programs for Windows have no TLS library: a TLS connection is refused where it is asked
// for (TlsContext refuses first), and plain connections need none of it.

#include "platform/TlsClientStream.h"

#include "platform/TcpConnection.h"

#include <winsock2.h>

std::unique_ptr<TlsClientStream> TlsClientStream::make(asio::ip::tcp::socket&, TlsContext&,
                                                       const std::string&) {
    throw TcpError("TLS is not available in the programs for Windows.");
}

bool TlsClientStream::isTruncation(const asio::error_code&) {
    return false;
}

bool socketHasInput(asio::ip::tcp::socket& socket) {
    WSAPOLLFD descriptor{};
    descriptor.fd = socket.native_handle();
    descriptor.events = POLLRDNORM;
    return ::WSAPoll(&descriptor, 1, 0) != 0;
}
