#pragma once
// Thread-safety: any number of connection threads at once (each driver takes one operation at a
// time).

#include "EncoderDirectory.h"
#include "HttpMessage.h"

// The door-lock test dialog's other buttons on one encoder, this server's own or a station's:
// POST .../port {"open":true|false} opens or closes the encoder's port, POST .../beep sounds it.
// The driver writes the dialog's log lines (at the station, for a station's encoder). The answer
// tells the outcome and the encoder's state afterwards: whether its port is open, and its model.
class EncoderTestApi {
public:
    static HttpResponse Port(const EncoderDirectory::Encoder& encoder, const std::string& body,
                             const HttpCaller& caller);
    static HttpResponse Beep(const EncoderDirectory::Encoder& encoder, const HttpCaller& caller);
};
