#pragma once
// Thread-safety: a session belongs to the connection thread that serves it; any number of
// sessions run at once. The driver serialises their card operations with its own lock, the same
// lock its XML requests take.

#include <string>
#include <string_view>

class TcpConnection;
class TBaseDoorlock;

// A station's side of one hub connection to its encoder service: the first message must be
// Hello with our protocol version; every later one is a card operation (or a test command: open
// or close the port, beep) carried out on the station's own driver with the station's own
// encoder settings. Each operation is logged as one
// line naming the hub, followed by the driver's own lines. Anything else is answered with a
// refusal that says what is wrong, and the station goes on serving.
class EncoderServiceSession {
public:
    // `peer` names the hub in the log; `doorlock` null: the process-wide Doorlock at each call.
    explicit EncoderServiceSession(std::string peer, TBaseDoorlock* doorlock = nullptr);

    // The answer's text (without its NUL) to one message's bytes. `close` is set when the
    // connection must end after the answer (a first message that is not a usable Hello).
    std::string Handle(std::string_view bytes, bool& close);

private:
    std::string refuse(const std::string& reason, bool& close, bool closeAfter);

    std::string m_peer;
    TBaseDoorlock* m_doorlock;
    bool m_greeted = false;
};

// The encoder service's execute event: serves one hub connection until it closes. A message
// longer than the protocol allows ends the connection.
void ServeEncoderService(TcpConnection& connection);
