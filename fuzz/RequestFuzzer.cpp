// Fuzz target: bytes as a PMS sends them on one connection, through the server's real request
// cycle (framing, decoding, XML, the handler, the driver over the simulated encoder library,
// the record store on a copy of the delivered Client.mdb, the operation log) and back.
//
// Each input is one connection over loopback: the bytes are sent, the sending side is shut
// down, and the connection is served until the server closes it. So one input may hold several
// NUL-framed requests; they are all served while KeepConnection is set. Every answer must be a
// well-formed response, and never more answers than requests.
//
// The settings come from the input's length, so that a crash reproduces from its file alone:
// bit 0 switches UseNativeDoorlockDb off, bit 1 SaveDoorlockRecord off, and the next bits pick
// DelayMinutes and DelayMinutes2 among ordinary and extreme values that Option.ini may hold, and
// then LogClientAddress. The connection passes the listener's allow-list check (a list that holds
// loopback) and is a plain one, as the listener makes it with TLS off.
//
// Thread-safety: libFuzzer calls the entry point on one thread.

#include "ConnectionServer.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "FuzzScratch.h"
#include "FuzzServer.h"
#include "TimerSignalHeld.h"
#include "platform/AddressFilter.h"
#include "platform/TcpConnection.h"

#include <asio.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    fuzzFinding("request_fuzzer", what, detail);
}

// The server's objects over the scratch folder, and what each input starts from.
class ServerObjects {
public:
    // Every input starts from the same encoder, records, log and settings.
    void reset(std::size_t inputSize) {
        m_server.resetEncoderAndLog();
        DoorlockRecordManager->Connection().execute("delete from T_Room");
        DoorlockRecordManager->Connection().execute("delete from T_IssueCardRecord");
        TSysOption& sysOption = m_server.sysOption();
        sysOption.UseNativeDoorlockDb = (inputSize & 1) == 0;
        sysOption.SaveDoorlockRecord = (inputSize & 2) == 0;
        static const int32_t delays[] = {30, 60, 0, -45, INT32_MAX, INT32_MIN};
        constexpr std::size_t count = std::size(delays);
        sysOption.DelayMinutes = delays[(inputSize >> 2) % count];
        sysOption.DelayMinutes2 = delays[(inputSize >> 2) / count % count];
        sysOption.LogClientAddress = (inputSize >> 2) / (count * count) % 2 == 1;
        KeepConnection = false;
    }

    // A connected pair over loopback, the PMS end and the server end, which the listener's
    // allow-list lets in.
    std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connect() {
        auto pair = m_server.connect();
        if (!m_allowedClients.allows(pair.second.remote_endpoint().address())) {
            fail("the allow-list refuses loopback",
                 pair.second.remote_endpoint().address().to_string());
        }
        return pair;
    }

private:
    FuzzServer m_server{"request_fuzzer", "request-fuzz"};
    const AddressFilter m_allowedClients = AddressFilter::parse("127.0.0.0/8; ::1");
};

bool isDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// One answer, without its NUL: the fixed shape, a code and its message from one outcome.
void checkResponse(std::string_view response) {
    static const std::string_view outcomes[][2] = {
        {"200", "发卡成功"}, {"500", "发卡失败"},    {"200", "读卡成功"},
        {"500", "读卡失败"}, {"200", "注销卡成功 "}, {"500", "注销卡失败 "},
    };
    const std::string_view head = "<DoorResponse><RequestID></RequestID><ResultCode>";
    const std::string_view tail = "</CardNo></DoorResponse>";
    if (response.substr(0, head.size()) != head || response.size() < head.size() + tail.size() ||
        response.substr(response.size() - tail.size()) != tail) {
        fail("malformed response", response);
    }
    const std::string_view body =
        response.substr(head.size(), response.size() - head.size() - tail.size());
    for (const auto& outcome : outcomes) {
        const std::string expected = std::string(outcome[0]) + "</ResultCode><ResultMessage>" +
                                     std::string(outcome[1]) + "</ResultMessage><CardNo>";
        if (body.substr(0, expected.size()) == expected) {
            if (!isDecimal(body.substr(expected.size()))) {
                fail("card number is not decimal", response);
            }
            return;
        }
    }
    fail("unknown outcome", response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TimerSignalHeld timerSignalHeld;
    static ServerObjects objects;
    objects.reset(size);

    auto [client, server] = objects.connect();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    asio::write(client, asio::buffer(input.data(), input.size()));
    client.shutdown(asio::ip::tcp::socket::shutdown_send);

    // The listener's loop for one connection: request cycles until the connection is closed.
    // Ending early, an unfinished or oversized request and the peer's end close it.
    {
        TcpConnection connection(std::move(server), nullptr);
        while (connection.isOpen()) {
            try {
                ServeConnectionRequest(connection);
            } catch (const RequestAbandoned&) {
                break;
            } catch (const TcpError&) {
                break;
            }
        }
    }

    std::string replies;
    std::error_code error;
    char buffer[4096];
    for (;;) {
        const std::size_t n = client.read_some(asio::buffer(buffer), error);
        if (error) {
            break;
        }
        replies.append(buffer, n);
    }
    if (error != asio::error::eof) {
        fail("reading the answers failed", error.message());
    }

    std::size_t answers = 0;
    std::size_t begin = 0;
    while (begin < replies.size()) {
        const std::size_t nul = replies.find('\0', begin);
        if (nul == std::string::npos) {
            fail("answer without its NUL", std::string_view(replies).substr(begin));
        }
        checkResponse(std::string_view(replies).substr(begin, nul - begin));
        ++answers;
        begin = nul + 1;
    }
    std::size_t requests = 0;
    for (const char c : input) {
        requests += c == '\0' ? 1 : 0;
    }
    if (answers > requests) {
        fail("more answers than requests", replies);
    }
    return 0;
}
