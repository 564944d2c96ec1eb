// The station for Windows has no TLS: its allow-list is the guard between it and its hub. Asking
// for TLS there is refused with a message that says what to do instead.

#include "platform/TlsContext.h"

#include "platform/TcpConnection.h"

namespace {

[[noreturn]] void refuse() {
    throw TcpError("TLS is not available at the station for Windows; set EncoderServiceTls=0 and "
                   "name the hub in AllowedClients.");
}

} // namespace

TlsContext::TlsContext(bool /*server*/, bool verify) : m_verify(verify) {}

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::forServer(const std::string& /*certificate*/,
                                                  const std::string& /*privateKey*/,
                                                  const std::string& /*clientCA*/) {
    refuse();
}

std::shared_ptr<TlsContext> TlsContext::forClient(const std::string& /*ca*/,
                                                  const std::string& /*certificate*/,
                                                  const std::string& /*privateKey*/,
                                                  bool /*verify*/) {
    refuse();
}
