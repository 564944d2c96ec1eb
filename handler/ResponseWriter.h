#pragma once
// Thread-safety: one writer belongs to the thread that handles the request on it.

#include <string_view>

// Where the request handler writes its answer: the PMS connection in the server, a recording
// fake in tests. Write sends all bytes as one write and throws std::exception with the message
// to log when it fails.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual void Write(std::string_view bytes) = 0;
};
