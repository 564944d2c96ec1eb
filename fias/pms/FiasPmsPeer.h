#pragma once
// Thread-safety: one thread at a time (every call blocks that thread, with a time limit).

#include "FiasFramer.h"
#include "FiasRecord.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// The PMS's end of a FIAS link: listens as a PMS's FIAS interface does (on 127.0.0.1 unless told
// otherwise), takes the lock system's connection, and sends and receives framed records. Every
// wait has a limit. Used by fias-pms, the tests and the benchmark.
class FiasPmsPeer {
public:
    using Milliseconds = std::chrono::milliseconds;
    // Each record both ways: '<' received, '>' sent, and its text.
    using Trace = std::function<void(char direction, const std::string& text)>;

    // Listens on address:port; port 0 picks a free one (see port()).
    explicit FiasPmsPeer(bool utf8 = false, const std::string& address = "127.0.0.1",
                         uint16_t port = 0);
    FiasPmsPeer(const FiasPmsPeer&) = delete;
    FiasPmsPeer& operator=(const FiasPmsPeer&) = delete;

    uint16_t port() const { return m_port; }
    void setTrace(Trace trace) { m_trace = std::move(trace); }

    // Waits for a (new) connection; it replaces the current one.
    bool accept(Milliseconds limit);
    bool connected() const { return m_socket.is_open(); }
    void closeConnection();

    void send(const FiasRecord& record);
    // Bytes as they are, no framing added.
    void sendRaw(const std::string& bytes);

    // The next record, or nothing when none came within the limit or the connection closed
    // (connected() then tells which). A record that does not parse comes back with Id "??" and
    // its text as the field "??".
    std::optional<FiasRecord> receive(Milliseconds limit);
    // The next record with this id, answering LS with LA on the way; other records are skipped.
    std::optional<FiasRecord> receiveOf(const std::string& id, Milliseconds limit);

    // The PMS's side of the handshake: LS, then the lock system's LD, LRs and LA, then our LA.
    // Returns the texts received, or nothing when the handshake did not complete in time.
    std::optional<std::vector<std::string>> handshake(Milliseconds limit);

    // The text of a record as the PMS stamps it: DA and TI of now.
    static FiasRecord stamped(const std::string& id);

private:
    bool readMore(Milliseconds limit);
    // Runs the loop until the operation just started on it sets `done` or `limit` passes; a late
    // one is cancelled through `cancel` and its handler run. True when it completed in time.
    bool runUntilDone(const bool& done, Milliseconds limit, const std::function<void()>& cancel);

    bool m_utf8;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::tcp::socket m_socket;
    uint16_t m_port = 0;
    FiasFramer m_framer;
    std::deque<std::string> m_pending;
    Trace m_trace;
};
