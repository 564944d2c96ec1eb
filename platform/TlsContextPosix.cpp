/*
 * Builds the OpenSSL-backed TLS contexts. The private constructor sets what both sides share (TLS
 * 1.2 minimum, no compression, an empty passphrase callback) and, for a server, its cipher policy;
 * forServer and forClient then load the files each side needs. Every file passes requireReadable
 * first, and the load helpers turn OpenSSL's errors into TcpError messages that name the setting
 * and the path. A certificate is loaded before its private key, because loading the key and
 * SSL_CTX_check_private_key compare the two.
 */
#include "platform/TlsContext.h"

#include "platform/TcpConnection.h"

#include <asio/ssl/context.hpp>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// A file that must be there and readable, checked before OpenSSL sees it, so that the message
// says which file and why rather than a library error code.
void requireReadable(const char* setting, const std::string& path) {
    if (path.empty()) {
        throw TcpError(std::string(setting) + " is not set.");
    }
    // stat follows symbolic links, so a link to a regular file passes; a directory or a device
    // fails the S_ISREG test.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw TcpError(std::string(setting) + " " + path + ": " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(info.st_mode)) {
        throw TcpError(std::string(setting) + " " + path + " is not a file.");
    }
    // Opening the file for reading proves that this process's permissions allow it, which stat
    // alone does not show; the file is closed again at once.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw TcpError(std::string(setting) + " " + path + ": " + std::strerror(errno) + ".");
    }
    std::fclose(file);
}

// OpenSSL's reason for a failure, without anything from the file itself.
std::string reason(const asio::error_code& error) {
    return error.message();
}

void loadCertificate(asio::ssl::context& context, const char* setting, const std::string& path) {
    requireReadable(setting, path);
    asio::error_code error;
    // Reads a PEM chain: the first certificate becomes the context's own, and any further ones are
    // sent as its chain.
    context.use_certificate_chain_file(path, error);
    if (error) {
        throw TcpError(std::string(setting) + " " + path + " does not hold a PEM certificate (" +
                       reason(error) + ").");
    }
}

void loadPrivateKey(asio::ssl::context& context, const char* setting, const std::string& path,
                    const char* certificateSetting) {
    requireReadable(setting, path);
    asio::error_code error;
    context.use_private_key_file(path, asio::ssl::context::pem, error);
    // An OpenSSL error value packs a library and a reason. A key that does not match the loaded
    // certificate gets its own message rather than being reported as an unreadable key.
    const auto code = static_cast<unsigned long>(error.value());
    if (error && error.category() == asio::error::get_ssl_category() &&
        ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH) {
        throw TcpError(std::string(setting) + " " + path + " does not match " + certificateSetting +
                       ".");
    }
    // Because the passphrase callback returns an empty string, an encrypted key fails here too, as
    // does a file that is not PEM.
    if (error) {
        throw TcpError(std::string(setting) + " " + path +
                       " does not hold an unencrypted PEM private key (" + reason(error) + ").");
    }
    // Catches a mismatch that the load itself let pass by comparing the key with the certificate
    // already in the context.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        throw TcpError(std::string(setting) + " " + path + " does not match " + certificateSetting +
                       ".");
    }
}

void loadAuthority(asio::ssl::context& context, const char* setting, const std::string& path) {
    requireReadable(setting, path);
    asio::error_code error;
    context.load_verify_file(path, error);
    if (error) {
        throw TcpError(std::string(setting) + " " + path + " does not hold a PEM certificate (" +
                       reason(error) + ").");
    }
}

// TLS 1.2: ECDHE key exchange, AES-GCM or ChaCha20-Poly1305, the strongest first.
constexpr const char* ServerCiphers = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char* ServerSuites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

} // namespace

TlsContext::TlsContext(bool server, bool verify)
    : m_context(std::make_shared<asio::ssl::context>(server ? asio::ssl::context::tls_server
                                                            : asio::ssl::context::tls_client)),
      m_verify(verify) {
    m_context->set_options(asio::ssl::context::default_workarounds |
                           asio::ssl::context::no_compression | asio::ssl::context::single_dh_use);
    // TLS 1.0 and 1.1 are refused on either side.
    SSL_CTX_set_min_proto_version(m_context->native_handle(), TLS1_2_VERSION);
    if (server) {
        // The widely used "intermediate" choice: forward secrecy (ECDHE) and AEAD suites only,
        // in our order rather than the client's, so that an old client cannot pick a weak one.
        // TLS 1.3's suites are all AEAD with forward secrecy.
        SSL_CTX* native = m_context->native_handle();
        SSL_CTX_set_cipher_list(native, ServerCiphers);
        // The cipher list governs TLS 1.2 only; TLS 1.3's suites are set separately.
        SSL_CTX_set_ciphersuites(native, ServerSuites);
        SSL_CTX_set1_groups_list(native, "X25519:prime256v1:secp384r1");
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    }
    // Without a callback OpenSSL would ask for an encrypted key's passphrase on the terminal and
    // hold the start; an encrypted key is refused instead.
    m_context->set_password_callback(
        [](std::size_t, asio::ssl::context::password_purpose) { return std::string(); });
}

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::forServer(const std::string& certificate,
                                                  const std::string& privateKey,
                                                  const std::string& clientCA) {
    // Peer verification is on exactly when a client authority is given.
    std::shared_ptr<TlsContext> tls(new TlsContext(true, !clientCA.empty()));
    asio::ssl::context& context = tls->native();
    loadCertificate(context, "TlsCertificate", certificate);
    // This check runs before the permission test, so a missing key is reported as missing;
    // otherwise the failing stat below would skip the test without a word.
    requireReadable("TlsPrivateKey", privateKey);
    struct stat info {};
    // Only the bits for other users count: mode 0644 has S_IROTH and is refused, while 0640
    // passes, because group bits are not checked.
    if (::stat(privateKey.c_str(), &info) == 0 && (info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        throw TcpError("TlsPrivateKey " + privateKey +
                       " can be read by other users; allow only its owner (chmod 600).");
    }
    // Loaded after the certificate, so that the match check has something to compare the key
    // against.
    loadPrivateKey(context, "TlsPrivateKey", privateKey, "TlsCertificate");
    if (!clientCA.empty()) {
        loadAuthority(context, "TlsClientCA", clientCA);
        // Tells the client which authority to pick its certificate from.
        SSL_CTX_set_client_CA_list(context.native_handle(),
                                   SSL_load_client_CA_file(clientCA.c_str()));
        // A client without a certificate fails the handshake instead of being let through
        // unverified.
        context.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
        // Session resumption with client certificates needs a context id.
        static const unsigned char SessionContext[] = "QJR7Doorlock";
        // The size less one leaves out the string's terminating null byte.
        SSL_CTX_set_session_id_context(context.native_handle(), SessionContext,
                                       sizeof SessionContext - 1);
    } else {
        context.set_verify_mode(asio::ssl::verify_none);
    }
    return tls;
}

std::shared_ptr<TlsContext> TlsContext::forClient(const std::string& ca,
                                                  const std::string& certificate,
                                                  const std::string& privateKey, bool verify) {
    std::shared_ptr<TlsContext> tls(new TlsContext(false, verify));
    asio::ssl::context& context = tls->native();
    // A certificate and a key are given both or neither; one alone is refused before any file is
    // read.
    if (certificate.empty() != privateKey.empty()) {
        throw TcpError("a client certificate needs its private key, and a key its certificate.");
    }
    if (!certificate.empty()) {
        loadCertificate(context, "--cert", certificate);
        loadPrivateKey(context, "--key", privateKey, "--cert");
    }
    if (verify) {
        if (ca.empty()) {
            asio::error_code error;
            // The error is not checked, so system locations that cannot be set do not stop the
            // context from being made.
            context.set_default_verify_paths(error);
        } else {
            loadAuthority(context, "--ca", ca);
        }
        // verify_peer checks the server's certificate against the loaded authorities during the
        // handshake; the host name is checked by the stream.
        context.set_verify_mode(asio::ssl::verify_peer);
    } else {
        context.set_verify_mode(asio::ssl::verify_none);
    }
    return tls;
}

std::string TlsContext::libraryVersion() {
    // Reports the library linked at run time, which need not be the one whose headers the build
    // used.
    return OpenSSL_version(OPENSSL_VERSION);
}
