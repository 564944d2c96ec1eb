/*
 * Turns the [SysOption] settings into TcpServer configuration for the PMS listeners.
 * ConfigureListener applies the shared address filter, listen address, connection limit and idle
 * timeout, and installs logNotice. The TLS and encoder-service functions first check and set their
 * own port, then call it, then attach a TlsContext built from files resolved against the program
 * folder. The encoder service also refuses to be configured when neither an address list nor
 * client certificates restrict who may connect. Every failure is raised as TcpError while the
 * server is being set up.
 */
#include "ListenerSetup.h"

#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/AddressFilter.h"
#include "platform/TlsContext.h"

#include <algorithm>

namespace {

// One log line per Notice value; detail is used only for a failed handshake.
void logNotice(TcpServer::Notice notice, const std::string& address, const std::string& detail) {
    switch (notice) {
    case TcpServer::Notice::Refused:
        WriteLog("拒绝连接：" + address);
        break;
    case TcpServer::Notice::Full:
        WriteLog("连接数已满");
        break;
    case TcpServer::Notice::HandshakeFailed:
        WriteLog("TLS握手失败：" + address + "，" + detail);
        break;
    }
}

// Absolute ('/'-leading) and empty paths are returned as they are; others are appended to folder
// unchanged, so folder must end with its separator, e.g. "/opt/pms/" and "cert.pem" give
// "/opt/pms/cert.pem".
std::string inFolder(const std::string& folder, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return folder + path;
}

} // namespace

void ConfigureListener(TcpServer& server, const TSysOption& option) {
    try {
        server.setAllowedClients(AddressFilter::parse(option.AllowedClients));
    } catch (const AddressFilterError& error) {
        throw TcpError(std::string("Could not bind socket. ") + error.what());
    }
    server.setListenAddress(option.ListenAddress);
    server.setMaxConnections(option.MaxConnections);
    // A negative setting is clamped to zero seconds.
    server.setIdleTimeout(std::chrono::seconds(std::max(0, option.IdleTimeoutSeconds)));
    server.setNotice(&logNotice);
}

void ConfigureTlsListener(TcpServer& server, const TSysOption& option,
                          const std::string& programFolder) {
    // Checked before the cast: 70000 would otherwise wrap to 4464 as uint16_t.
    if (option.TlsPortNo < 0 || option.TlsPortNo > 65535) {
        throw TcpError("Invalid port number " + std::to_string(option.TlsPortNo) + ".");
    }
    server.setPort(static_cast<uint16_t>(option.TlsPortNo));
    // Shared settings come first, so a bad AllowedClients fails before any certificate file is
    // read.
    ConfigureListener(server, option);
    try {
        server.setTls(TlsContext::forServer(inFolder(programFolder, option.TlsCertificate),
                                            inFolder(programFolder, option.TlsPrivateKey),
                                            inFolder(programFolder, option.TlsClientCA)));
    } catch (const TcpError& error) {
        throw TcpError(std::string("The TLS listener does not run: ") + error.what());
    }
}

void ConfigureEncoderServiceListener(TcpServer& server, const TSysOption& option,
                                     const std::string& programFolder) {
    if (option.EncoderServicePort < 0 || option.EncoderServicePort > 65535) {
        throw TcpError("Invalid port number " + std::to_string(option.EncoderServicePort) + ".");
    }
    server.setPort(static_cast<uint16_t>(option.EncoderServicePort));
    ConfigureListener(server, option);
    // Whoever reaches the service writes keys for any room: it serves only hubs that it can tell
    // from strangers, by their address or by a certificate of the hotel's own authority.
    const bool clientCertificates = option.EncoderServiceTls && !option.TlsClientCA.empty();
    // ConfigureListener has already parsed this same text without throwing, so this parse does not
    // throw here.
    if (AddressFilter::parse(option.AllowedClients).allowsAll() && !clientCertificates) {
        throw TcpError("AllowedClients is not set ([SysOption] in Option.ini), nor "
                       "EncoderServiceTls=1 with TlsClientCA: any host could have this station "
                       "write keys. Name the hub in AllowedClients.");
    }
    if (!option.EncoderServiceTls) {
        return;
    }
    // A TcpError from the TLS files passes through unwrapped here, unlike in ConfigureTlsListener.
    server.setTls(TlsContext::forServer(inFolder(programFolder, option.TlsCertificate),
                                        inFolder(programFolder, option.TlsPrivateKey),
                                        inFolder(programFolder, option.TlsClientCA)));
}
