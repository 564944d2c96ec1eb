#pragma once
// Thread-safety: any thread (a pure function).

#include "HttpMessage.h"

#include <string>

// How an answer goes on the wire.
struct HttpFraming {
    bool head = false;      // the answer to a HEAD: headers only
    bool keepAlive = false; // the connection stays open for the next request
    bool tls = false;       // reached over HTTPS
    bool chunked = false;   // a streamed answer's body follows in chunks (HTTP/1.1)
};

// The status line, the headers (the answer's own, then Content-Length, Connection, Date and the
// security headers every answer carries) and the body. Header texts lose any CR, LF or NUL, so
// that no value can begin a header or an answer of its own.
std::string httpResponseText(const HttpResponse& response, const HttpFraming& framing);
