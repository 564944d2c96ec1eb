#pragma once
// Thread-safety: made on one thread; once made it is read-only and shared by any number of
// connections on any threads (OpenSSL's SSL_CTX is safe for that).

#include <memory>
#include <string>

namespace asio::ssl {
class context;
}

// The TLS settings of one side: certificates, key, which peers to trust; TLS 1.2 and later only.
// A listener offers ECDHE key exchange with AEAD suites only, in its own order, and no
// renegotiation; a client keeps OpenSSL's default choice, so that it still reaches older peers.
// Every failure throws TcpError with a message that names the file and what is wrong with it; the
// contents of a key never appear in a message.
class TlsContext {
public:
    // The listener's side. `clientCA` empty: any client may connect (no client certificate is
    // asked for); otherwise a client must present a certificate signed by that authority. The
    // private key must not be readable by other users.
    static std::shared_ptr<TlsContext> forServer(const std::string& certificate,
                                                 const std::string& privateKey,
                                                 const std::string& clientCA);

    // The PMS side. `verify` false accepts any server certificate (for trying things out only);
    // otherwise the server's certificate must come from `ca` (empty: the system's authorities).
    // `certificate` and `privateKey` are both empty or both given.
    static std::shared_ptr<TlsContext> forClient(const std::string& ca,
                                                 const std::string& certificate,
                                                 const std::string& privateKey, bool verify);

    // The TLS library's name and version ("OpenSSL 3.0.x ..."); empty where the build has none.
    static std::string libraryVersion();

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    asio::ssl::context& native() { return *m_context; }
    bool verifiesPeer() const { return m_verify; }

private:
    TlsContext(bool server, bool verify);

    // Shared, so that a platform without TLS needs no complete type to destroy it.
    std::shared_ptr<asio::ssl::context> m_context;
    bool m_verify;
};
