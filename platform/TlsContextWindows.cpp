// The programs for Windows have no TLS: the allow-list, the listen address and loopback are the
// guards there. Asking for TLS is refused with a message that says what to do instead.

#include "platform/TlsContext.h"

#include "platform/TcpConnection.h"

namespace {

[[noreturn]] void refuse() {
    throw TcpError("TLS is not available in the programs for Windows; turn it off in Option.ini "
                   "(EncoderServiceTls=0, TlsPortNo=0, no tls:// encoders) and name the peers in "
                   "AllowedClients.");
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

std::string TlsContext::libraryVersion() {
    return {};
}
