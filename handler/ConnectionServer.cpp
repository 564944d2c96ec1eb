#include "ConnectionServer.h"

#include "DoorlockMessageHandlerUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/TcpConnection.h"

namespace {

constexpr std::size_t MaxRequestBytes = 16384;

class TcpResponseWriter : public ResponseWriter {
public:
    explicit TcpResponseWriter(TcpConnection& connection) : m_connection(connection) {}
    void Write(std::string_view bytes) override { m_connection.write(bytes); }

private:
    TcpConnection& m_connection;
};

// Closes the connection when the request cycle ends, unless KeepConnection asks to keep it.
// Declared before the handler, so that the handler is released first.
class CloseUnlessKept {
public:
    explicit CloseUnlessKept(TcpConnection& connection) : m_connection(connection) {}
    ~CloseUnlessKept() {
        if (!KeepConnection) {
            m_connection.close();
        }
    }
    CloseUnlessKept(const CloseUnlessKept&) = delete;
    CloseUnlessKept& operator=(const CloseUnlessKept&) = delete;

private:
    TcpConnection& m_connection;
};

} // namespace

void ServeConnectionRequest(TcpConnection& connection) {
    CloseUnlessKept closer(connection);
    TDoorlockMessageHandler handler;
    const std::string bytes = connection.readUntilNul(MaxRequestBytes);
    const std::string text = DecodeRequest(bytes);
    // The journal names the client's host: its port changes with every connection.
    handler.Caller = connection.peerHost();
    if (SysOption && SysOption->LogClientAddress) {
        // Just before the handler's "收到消息" entry, so that the log says who asked for it.
        WriteLog("客户端：" + connection.peerAddress());
    }
    TcpResponseWriter writer(connection);
    handler.HandleMessage(writer, text);
}
