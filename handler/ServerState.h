#pragma once
// Thread-safety: any thread (atomics). The XML listener's owner (the main window) sets it; the
// status and the health check read it.

#include <atomic>
#include <cstdint>

// What the server's health check and status page tell about the server itself, beyond what the
// encoders and the FIAS link tell of themselves.
class ServerState {
public:
    ServerState();

    // The plain XML listener's port (0: off) and whether any XML listener (plain or TLS) accepts
    // connections now.
    void SetXmlListener(int32_t port, bool listening);
    int32_t XmlListenerPort() const { return m_xmlPort.load(); }
    bool XmlListenerListening() const { return m_xmlListening.load(); }

    // When this process started, as UTC milliseconds.
    int64_t StartedUtcMs() const { return m_startedUtcMs; }

private:
    std::atomic<int32_t> m_xmlPort{0};
    std::atomic<bool> m_xmlListening{false};
    const int64_t m_startedUtcMs;
};

extern ServerState TheServerState;
