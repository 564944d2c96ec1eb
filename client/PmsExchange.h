#pragma once
// Thread-safety: any thread; each run uses its own connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TlsContext;

// One request and its response over a new connection, as the PMS does it: the request's bytes
// and a NUL go out in one write, the response is everything up to the next NUL.
struct PmsExchange {
    enum class Outcome {
        Answered,         // response holds the response without its NUL
        Refused,          // nobody listens on that port
        ClosedUnanswered, // the server closed first; response holds any unfinished bytes
        TimedOut,         // no complete response within the time
        Failed            // anything else (name not found, network down, ...); see detail
    };

    Outcome outcome = Outcome::Failed;
    std::string response;
    std::string detail; // the network's own words for what went wrong

    // A timeout of zero waits without limit. With `tls` the exchange runs inside TLS; when the
    // context verifies, the server's certificate must also name `host`. A failed handshake is
    // Failed, with the reason in detail.
    static PmsExchange run(const std::string& host, uint16_t port, std::string_view request,
                           std::chrono::seconds timeout,
                           const std::shared_ptr<TlsContext>& tls = nullptr);
};
