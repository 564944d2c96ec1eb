#pragma once
// Thread-safety: Load at start-up on the main thread; afterwards the fields are only read.

#include <cstdint>
#include <string>

class TSysOption;

// The HTTP listener's settings, the "HttpOption" section of Option.ini. Read only: no dialog
// writes them, so that a file saved by the dialogs keeps exactly the keys it had.
class THttpOption {
public:
    explicit THttpOption(std::string fileName);

    std::string FileName;

    // 0: no HTTP listener.
    int32_t Port = 0;
    // Empty: the XML listener's ListenAddress.
    std::string Address;
    // HTTPS with the server's TlsCertificate and TlsPrivateKey.
    bool Tls = false;
    // A connection that sends no byte this long after its accept (or its TLS handshake does not
    // end by then) is closed; 0: no limit of its own, KeepAliveSeconds then counts from the accept.
    int32_t FirstByteSeconds = 10;
    // A kept-alive connection that waits this long for its next request is closed; 0: no limit.
    // Both apply whatever [SysOption] IdleTimeoutSeconds says for the XML listener.
    int32_t KeepAliveSeconds = 30;
    // At most this many open connections from one client address; 0: no limit.
    int32_t MaxConnectionsPerClient = 32;
    // Minutes a console session lasts without a request; 0: only the 12 hours after sign-in.
    int32_t IdleMinutes = 15;

    void Load();

    bool Enabled() const { return Port != 0; }
    // The address the HTTP listener binds: its own, or else the XML listener's.
    std::string ListenAddress(const TSysOption& option) const;
};
