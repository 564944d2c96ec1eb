/*
 * Implements a blocking PMS end over one asio io_context: every wait starts an asynchronous
 * operation and runs the loop through runUntilDone with a time limit. Received bytes pass through
 * m_framer into m_pending, from which receive decodes and parses one record at a time. receiveOf
 * and handshake build on receive. send encodes, frames and writes synchronously.
 */
#include "FiasPmsPeer.h"

#include "FiasText.h"
#include "platform/DateTime.h"

#include <asio/write.hpp>

#include <array>

FiasPmsPeer::FiasPmsPeer(bool utf8, const std::string& address, uint16_t port)
    : m_utf8(utf8), m_acceptor(m_io), m_socket(m_io) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    m_acceptor.open(endpoint.protocol());
    // reuse_address lets a fixed port be bound again while an earlier socket on it lingers.
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    // With port 0 this is the port the system picked.
    m_port = m_acceptor.local_endpoint().port();
}

bool FiasPmsPeer::accept(Milliseconds limit) {
    asio::ip::tcp::socket incoming(m_io);
    bool done = false;
    asio::error_code error;
    m_acceptor.async_accept(incoming, [&](const asio::error_code& e) {
        done = true;
        error = e;
    });
    if (!runUntilDone(done, limit, [this] { m_acceptor.cancel(); }) || error) {
        return false;
    }
    // The old connection is dropped, and the framer and queue reset, only after a successful
    // accept, so no partial frame or record of it mixes into the new one.
    closeConnection();
    m_socket = std::move(incoming);
    m_framer = FiasFramer();
    m_pending.clear();
    return true;
}

bool FiasPmsPeer::runUntilDone(const bool& done, Milliseconds limit,
                               const std::function<void()>& cancel) {
    // restart is needed because run_for leaves the context stopped once it runs out of work.
    m_io.restart();
    m_io.run_for(limit);
    if (done) {
        return true;
    }
    // On a time-out the operation is cancelled and the loop run to completion, so its handler,
    // which writes to the caller's locals, finishes before the caller returns.
    cancel();
    m_io.restart();
    m_io.run();
    return false;
}

void FiasPmsPeer::closeConnection() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void FiasPmsPeer::send(const FiasRecord& record) {
    const std::string text = record.toText();
    if (m_trace) {
        m_trace('>', text);
    }
    sendRaw(FiasFramer::frame(fiasEncode(text, m_utf8)));
}

void FiasPmsPeer::sendRaw(const std::string& bytes) {
    asio::error_code error;
    asio::write(m_socket, asio::buffer(bytes), error);
    // A failed write closes the socket, which the next receive reports through connected().
    if (error) {
        closeConnection();
    }
}

bool FiasPmsPeer::readMore(Milliseconds limit) {
    if (!m_socket.is_open()) {
        return false;
    }
    std::array<char, 4096> buffer;
    bool done = false;
    asio::error_code error;
    std::size_t received = 0;
    m_socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t n) {
        done = true;
        error = e;
        received = n;
    });
    if (!runUntilDone(done, limit, [this] { m_socket.cancel(); })) {
        return false;
    }
    // Any read error, end of stream included, closes the connection.
    if (error) {
        closeConnection();
        return false;
    }
    FiasFramer::Output out;
    m_framer.feed(std::string_view(buffer.data(), received), out);
    for (std::string& record : out.records) {
        m_pending.push_back(std::move(record));
    }
    return true;
}

std::optional<FiasRecord> FiasPmsPeer::receive(Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The remaining time is recomputed each round, so several partial reads share one limit.
    while (m_pending.empty()) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= Milliseconds(0) || !readMore(left)) {
            return std::nullopt;
        }
    }
    const std::string text = fiasDecode(m_pending.front(), m_utf8);
    m_pending.pop_front();
    if (m_trace) {
        m_trace('<', text);
    }
    FiasRecord record;
    std::string error;
    if (!FiasRecord::parse(text, record, error)) {
        // A record that does not parse is still returned, so the caller sees it instead of a
        // time-out.
        record = FiasRecord("??");
        record.add("??", text);
    }
    return record;
}

std::optional<FiasRecord> FiasPmsPeer::receiveOf(const std::string& id, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= Milliseconds(0)) {
            return std::nullopt;
        }
        std::optional<FiasRecord> record = receive(left);
        if (!record) {
            return std::nullopt;
        }
        if (record->Id == id) {
            return record;
        }
        // An LS from the lock system is answered with LA and then skipped like any other record.
        if (record->Id == "LS") {
            send(stamped("LA"));
        }
    }
}

std::optional<std::vector<std::string>> FiasPmsPeer::handshake(Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    send(stamped("LS"));
    std::vector<std::string> texts;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= Milliseconds(0)) {
            return std::nullopt;
        }
        std::optional<FiasRecord> record = receive(left);
        if (!record) {
            return std::nullopt;
        }
        // Every record up to and including the lock system's LA is kept, in order.
        texts.push_back(record->toText());
        if (record->Id == "LA") {
            send(stamped("LA"));
            return texts;
        }
    }
}

FiasRecord FiasPmsPeer::stamped(const std::string& id) {
    FiasRecord record(id);
    const TDateTime time = now();
    // One now() serves both fields, so DA and TI cannot disagree across midnight.
    record.add("DA", formatDateTime("yymmdd", time)).add("TI", formatDateTime("hhnnss", time));
    return record;
}
