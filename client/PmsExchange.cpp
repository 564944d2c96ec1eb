#include "client/PmsExchange.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

PmsExchange PmsExchange::run(const std::string& host, uint16_t port, std::string_view request,
                             std::chrono::seconds timeout) {
    PmsExchange result;
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto endpoints = resolver.resolve(host, std::to_string(port), error);
    if (error) {
        result.detail = "cannot resolve " + host + ": " + error.message();
        return result;
    }

    asio::ip::tcp::socket socket(io);
    std::string message(request);
    message += '\0';
    std::string received;
    bool finished = false;

    auto fail = [&](Outcome how, const asio::error_code& cause) {
        result.outcome = how;
        result.detail = cause.message();
        finished = true;
    };
    asio::async_connect(socket, endpoints, [&](asio::error_code connectError, const auto&) {
        if (connectError) {
            fail(connectError == asio::error::connection_refused ? Outcome::Refused
                                                                 : Outcome::Failed,
                 connectError);
            return;
        }
        asio::async_write(
            socket, asio::buffer(message), [&](asio::error_code writeError, std::size_t) {
                if (writeError) {
                    // The server may have closed at once; whatever it said is read below anyway.
                    result.detail = writeError.message();
                }
                asio::async_read_until(
                    socket, asio::dynamic_buffer(received), '\0',
                    [&](asio::error_code readError, std::size_t length) {
                        if (readError) {
                            result.response = received;
                            bool closed = readError == asio::error::eof ||
                                          readError == asio::error::connection_reset;
                            fail(closed ? Outcome::ClosedUnanswered : Outcome::Failed, readError);
                            return;
                        }
                        result.outcome = Outcome::Answered;
                        result.response = received.substr(0, length - 1);
                        result.detail.clear();
                        finished = true;
                    });
            });
    });

    if (timeout.count() > 0) {
        io.run_for(timeout);
    } else {
        io.run();
    }
    if (!finished) {
        result.outcome = Outcome::TimedOut;
        result.detail.clear();
    }
    return result;
}
