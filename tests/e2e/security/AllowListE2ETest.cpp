// The listener's allow-list, listen address and client-address log entries, against the real
// server over real connections from different loopback source addresses.

#include "PmsClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

const char* const ReadCardRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

std::string issueCard() {
    return issueRequest({"", "R1", "01", "02", "03", "Guest", "2024-05-01", "12:00:00",
                         "2024-05-03", "12:00:00", "0"});
}

// One request from `source` to `host`; what came back.
PmsClient::Reply requestFrom(const std::string& source, const std::string& host, uint16_t port,
                             const std::string& request) {
    PmsClient client(host, port, source);
    try {
        client.send(request + '\0');
    } catch (const std::runtime_error&) {
        // Already closed by the server: the read below says so.
    }
    return client.read();
}

std::size_t countEntries(const std::vector<std::string>& entries, const std::string& entry) {
    return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

bool anyEntryStartsWith(const std::vector<std::string>& entries, const std::string& start) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.rfind(start, 0) == 0; });
}

bool journalWroteACard(const ServerProcess& server) {
    const std::vector<std::string> journal = server.journalLines();
    return std::any_of(journal.begin(), journal.end(), [](const std::string& line) {
        return line.find("WriteGuestCard") != std::string::npos;
    });
}

struct Client {
    std::string source;
    std::string host;
    bool admitted;
};

struct AllowListCase {
    std::string listenAddress;
    std::string allowedClients;
    std::vector<Client> clients;
};

TEST(AllowList, admitsListedClientsAndClosesOthersBeforeReading) {
    const std::vector<AllowListCase> cases = {
        // An exact address.
        {"", "127.0.0.2", {{"127.0.0.2", "127.0.0.1", true}, {"127.0.0.3", "127.0.0.1", false}}},
        // A range: 127.0.0.0 to 127.0.0.3.
        {"", "127.0.0.0/30", {{"127.0.0.3", "127.0.0.1", true}, {"127.0.0.4", "127.0.0.1", false}}},
        // IPv6, and IPv4 clients arriving mapped on an IPv6 listener; blanks and both separators.
        {"::",
         " ::1 ; 127.0.0.2/32 ,",
         {{"::1", "::1", true},
          {"127.0.0.2", "127.0.0.1", true},
          {"127.0.0.3", "127.0.0.1", false}}},
    };
    for (const AllowListCase& c : cases) {
        SCOPED_TRACE("AllowedClients=" + c.allowedClients);
        ServerProcess server;
        server.setOption("SysOption", "AllowedClients", c.allowedClients);
        if (!c.listenAddress.empty()) {
            server.setOption("SysOption", "ListenAddress", c.listenAddress);
        }
        server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
        server.start();
        for (const Client& client : c.clients) {
            SCOPED_TRACE("from " + client.source);
            if (client.admitted) {
                const PmsClient::Reply reply =
                    requestFrom(client.source, client.host, server.port(), ReadCardRequest);
                ASSERT_EQ(reply.kind, PmsClient::Reply::Message);
                EXPECT_EQ(reply.text.rfind("<DoorResponse>", 0), 0u) << reply.text;
                continue;
            }
            const PmsClient::Reply reply =
                requestFrom(client.source, client.host, server.port(), issueCard());
            EXPECT_EQ(reply.kind, PmsClient::Reply::Closed);
            EXPECT_EQ(reply.text, "");
            const std::vector<std::string> entries =
                server.waitForLog("拒绝连接：" + client.source);
            EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
                return e.find("IssueCard") != std::string::npos;
            })) << "a refused request was read";
            EXPECT_FALSE(journalWroteACard(server));
        }
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(AllowList, aBurstOfRefusedConnectionsIsLoggedOnce) {
    ServerProcess server;
    server.setOption("SysOption", "AllowedClients", "127.0.0.2");
    server.start();
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(requestFrom("127.0.0.3", "127.0.0.1", server.port(), ReadCardRequest).kind,
                  PmsClient::Reply::Closed);
    }
    // Every refused connection was logged or dropped before it was closed; an admitted request
    // after them marks the end.
    ASSERT_EQ(requestFrom("127.0.0.2", "127.0.0.1", server.port(), ReadCardRequest).kind,
              PmsClient::Reply::Message);
    const std::vector<std::string> entries = server.waitForLog("完成一次操作");
    EXPECT_EQ(countEntries(entries, "拒绝连接：127.0.0.3"), 1u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(AllowList, aMalformedListOrListenAddressStopsTheListener) {
    const std::vector<std::vector<std::string>> cases = {
        // key, value, what the message must say
        {"AllowedClients", "127.0.0.300", "\"127.0.0.300\" is not an IPv4 or IPv6 address"},
        {"AllowedClients", "127.0.0.2, 10.0.0.0/33", "\"10.0.0.0/33\" is not an IPv4 or IPv6"},
        {"AllowedClients", "127.0.0.2;hotel-pms", "\"hotel-pms\" is not an IPv4 or IPv6"},
        {"AllowedClients", " ; , ", "AllowedClients holds no address"},
        {"ListenAddress", "localhost", "ListenAddress \"localhost\" is not an IPv4 or IPv6"},
        {"ListenAddress", "127.0.0.1:8886", "ListenAddress \"127.0.0.1:8886\" is not an IPv4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + "=" + c[1]);
        ServerProcess server;
        server.setOption("SysOption", c[0], c[1]);
        server.launch();
        ASSERT_TRUE(server.waitForOutput(c[2])) << server.errorOutput();
        EXPECT_NE(server.errorOutput().find("Could not bind socket. "), std::string::npos);
        EXPECT_THROW(PmsClient{server.port()}, std::runtime_error) << "the server listens";
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(AllowList, aListenAddressLimitsWhereTheServerIsReached) {
    ServerProcess server;
    server.setOption("SysOption", "ListenAddress", "127.0.0.1");
    server.start();
    EXPECT_EQ(exchange(server.port(), ReadCardRequest).kind, PmsClient::Reply::Message);
    EXPECT_THROW((PmsClient{"127.0.0.2", server.port()}), std::runtime_error);
    EXPECT_EQ(server.stop(), 0);
}

// The log's entries after the start-up entries, for one ReadCard from `source`.
std::vector<std::string> requestEntries(ServerProcess& server, const std::string& source,
                                        const std::string& host) {
    server.start();
    EXPECT_EQ(requestFrom(source, host, server.port(), ReadCardRequest).kind,
              PmsClient::Reply::Message);
    server.waitForLog("完成一次操作");
    EXPECT_EQ(server.stop(), 0);
    std::vector<std::string> entries = server.logEntries();
    const auto first = std::find_if(entries.begin(), entries.end(), [](const std::string& e) {
        return e.rfind("收到消息", 0) == 0 || e.rfind("客户端", 0) == 0;
    });
    entries.erase(entries.begin(), first);
    return entries;
}

TEST(ClientAddressLog, namesTheClientBeforeEachRequestOnlyWhenSwitchedOn) {
    ServerProcess quiet;
    const std::vector<std::string> off = requestEntries(quiet, "127.0.0.2", "127.0.0.1");
    ServerProcess explicitOff;
    explicitOff.setOption("SysOption", "LogClientAddress", "0");
    EXPECT_EQ(requestEntries(explicitOff, "127.0.0.2", "127.0.0.1"), off);
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off.front(), std::string("收到消息: \r\n") + ReadCardRequest);
    EXPECT_FALSE(anyEntryStartsWith(off, "客户端"));
    // The bytes of the file too: only the stamps may differ.
    EXPECT_EQ(readFile(quiet.logFile()).size(), readFile(explicitOff.logFile()).size());

    ServerProcess v4;
    v4.setOption("SysOption", "LogClientAddress", "1");
    const std::vector<std::string> named = requestEntries(v4, "127.0.0.2", "127.0.0.1");
    ASSERT_EQ(named.size(), off.size() + 1);
    EXPECT_TRUE(std::regex_match(named.front(), std::regex("客户端：127\\.0\\.0\\.2:[0-9]+")))
        << named.front();
    EXPECT_EQ(std::vector<std::string>(named.begin() + 1, named.end()), off);

    ServerProcess v6;
    v6.setOption("SysOption", "LogClientAddress", "1");
    v6.setOption("SysOption", "ListenAddress", "::");
    const std::vector<std::string> named6 = requestEntries(v6, "::1", "::1");
    ASSERT_FALSE(named6.empty());
    EXPECT_TRUE(std::regex_match(named6.front(), std::regex("客户端：\\[::1\\]:[0-9]+")))
        << named6.front();
}

} // namespace
