// The TLS listener of the real server, with an authority, server and client certificates made by
// openssl at test time, and doorlock-client as the PMS.

#include "PmsClient.h"
#include "ServerProcess.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// How many listening TCP sockets the process holds: its socket descriptors matched against the
// kernel's tables of listening sockets.
std::size_t listeningSockets(pid_t pid) {
    // Inodes of every socket in the LISTEN state, gathered from the kernel first and then matched
    // against the process's own descriptors.
    std::set<std::string> listening; // socket inodes
    // Both tables are read so that a listener bound to an IPv4 or an IPv6 address is counted
    // either way.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The columns are read in the kernel's order; only the fourth (the state) and the
            // tenth (the inode) are used.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // "0A" is the kernel's hexadecimal code for TCP LISTEN.
            if (state == "0A") {
                listening.insert(inode);
            }
        }
    }
    std::size_t count = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        // The error_code overload is used so that a descriptor that closes between listing and
        // reading is skipped instead of throwing.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A target such as "socket:[12345]" loses its 8-character prefix and the closing bracket,
        // leaving "12345" to look up among the listening inodes.
        if (!error && target.rfind("socket:[", 0) == 0 &&
            listening.count(target.substr(8, target.size() - 9)) != 0) {
            ++count;
        }
    }
    return count;
}

// The certificates are made once for the whole suite in SetUpTestSuite and shared by every test;
// each test builds its own server and calls configure before starting it.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_certificates = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { s_certificates.reset(); }

    static const TestCertificates& certificates() { return *s_certificates; }

    // A server with both listeners; the server's certificate and key are copied into its
    // program folder and named relative to it.
    void configure(ServerProcess& server, const std::string& clientCA,
                   const std::string& certificate = "server.pem",
                   const std::string& key = "server.key") {
        // Both files are always copied under their usual names, so a case can point the options at
        // another or a missing name while the real files still sit in the folder.
        std::filesystem::copy_file(certificates().serverCertificate(), server.file("server.pem"));
        std::filesystem::copy_file(certificates().serverKey(), server.file("server.key"));
        // The port is kept in m_tlsPort so that client and PmsClient can reach the TLS listener
        // later.
        m_tlsPort = freeTcpPort();
        server.setOption("SysOption", "TlsPortNo", std::to_string(m_tlsPort));
        server.setOption("SysOption", "TlsCertificate", certificate);
        server.setOption("SysOption", "TlsPrivateKey", key);
        // An empty authority leaves TlsClientCA unset, which the tests treat as a server that does
        // not ask clients for a certificate.
        if (!clientCA.empty()) {
            server.setOption("SysOption", "TlsClientCA", clientCA);
        }
    }

    // doorlock-client from the server's folder with `options` before the command.
    ServerProcess::ProgramResult client(const ServerProcess& server, uint16_t port,
                                        std::vector<std::string> options,
                                        const std::string& command = "read") const {
        // Port and timeout go in front of the caller's options, and the command is appended after
        // them, so it is always the last argument.
        options.insert(options.begin(), {"--port", std::to_string(port), "--timeout", "20"});
        options.push_back(command);
        return runProgram(server.file("doorlock-client"), options);
    }

    std::vector<std::string> withCertificate(const std::string& certificate,
                                             const std::string& key) const {
        // Options for a TLS client that trusts the test authority and presents the given
        // certificate and key.
        return {"--tls", "--ca", certificates().ca(), "--cert", certificate, "--key", key};
    }

    // No line of a private key's body in the server's log or output.
    void expectNoKeyMaterial(const ServerProcess& server) const {
        // Both the log file and the process's error output are searched, as one string.
        const std::string seen = readFile(server.logFile()) + server.errorOutput();
        EXPECT_EQ(seen.find("PRIVATE KEY"), std::string::npos);
        for (const std::string& line : readLines(certificates().serverKey())) {
            // Lines starting with "-----" are the BEGIN/END armour; only the base64 body lines are
            // looked for.
            if (line.rfind("-----", 0) != 0) {
                EXPECT_EQ(seen.find(line), std::string::npos) << "key material in the log";
            }
        }
    }

    // Zero until configure picks a free port.
    uint16_t m_tlsPort = 0;

private:
    static inline std::unique_ptr<TestCertificates> s_certificates;
};

TEST_F(Tls, aRequestIsAnsweredOverTlsExactlyAsOverPlainTcp) {
    ServerProcess server;
    configure(server, certificates().ca());
    server.start();
    // The simulated encoder is given a card so that both reads return the same non-empty answer.
    server.encoderSimOk({"card", "--lock", "01", "--start", "24050113", "--unit", "1", "--length",
                         "2", "--stop", "1", "--number", "00000A1B2C"});

    const auto plain = client(server, server.port(), {});
    const auto tls =
        client(server, m_tlsPort,
               withCertificate(certificates().clientCertificate(), certificates().clientKey()));
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(tls.exitCode, 0) << tls.output;
    // The two outputs must match byte for byte, not just both succeed.
    EXPECT_EQ(tls.output, plain.output);
    EXPECT_NE(tls.output.find("<ResultCode>200</ResultCode>"), std::string::npos);

    // The host name in the certificate is checked too.
    const auto byName =
        runProgram(server.file("doorlock-client"),
                   {"--host", "localhost", "--port", std::to_string(m_tlsPort), "--tls", "--ca",
                    certificates().ca(), "--cert", certificates().clientCertificate(), "--key",
                    certificates().clientKey(), "read"});
    // This compares against the plain output again, so the check by name gives the same answer as
    // the check by address.
    EXPECT_EQ(byName.output, plain.output);
    EXPECT_EQ(server.stop(), 0);
    expectNoKeyMaterial(server);
}

TEST_F(Tls, clientsWithoutACertificateFromTheAuthorityAreRefused) {
    ServerProcess server;
    configure(server, certificates().ca());
    server.start();

    // A TLS client with no certificate of its own, one with a certificate from another authority,
    // and a plain client on the TLS port.
    const std::vector<std::vector<std::string>> refused = {
        {"--tls", "--ca", certificates().ca()},
        withCertificate(certificates().otherClientCertificate(), certificates().otherClientKey()),
        {}, // plain text on the TLS port
    };
    for (const auto& options : refused) {
        const auto result = client(server, m_tlsPort, options);
        // Each refused client must exit with code 2 and print no response.
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_EQ(result.output.find("<DoorResponse>"), std::string::npos);
    }
    // A client that does not know the server's authority refuses the server in turn.
    const auto untrusting = client(server, m_tlsPort, {"--tls", "--ca", server.file("server.pem")});
    EXPECT_EQ(untrusting.exitCode, 2) << untrusting.output;

    // The server is still there for the right client, and logged the failures once a minute.
    const auto right =
        client(server, m_tlsPort,
               withCertificate(certificates().clientCertificate(), certificates().clientKey()));
    EXPECT_NE(right.output.find("<DoorResponse>"), std::string::npos) << right.output;
    // Waits for the right client's completed operation, so every earlier failure is already in the
    // log.
    const std::vector<std::string> entries = server.waitForLog("完成一次操作");
    const auto failures = std::count_if(entries.begin(), entries.end(), [](const std::string& e) {
        return e.rfind("TLS握手失败：127.0.0.1，", 0) == 0;
    });
    // Four failed handshakes above, but only one log entry for them.
    EXPECT_EQ(failures, 1);
    // No received-message entry except the right client's ReadCard, so no refused connection
    // reached request handling.
    EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
        return e.rfind("收到消息", 0) == 0 && e.find("ReadCard") == std::string::npos;
    }));
    EXPECT_EQ(server.stop(), 0);
    expectNoKeyMaterial(server);
}

TEST_F(Tls, withoutAClientAuthorityAnyClientIsServed) {
    ServerProcess server;
    configure(server, "");
    server.start();
    const auto verified = client(server, m_tlsPort, {"--tls", "--ca", certificates().ca()});
    // A position of 0 means the output begins with the response, with nothing printed before it.
    EXPECT_EQ(verified.output.find("<DoorResponse>"), 0u) << verified.output;
    const auto insecure = client(server, m_tlsPort, {"--tls", "--insecure"});
    EXPECT_NE(insecure.output.find("<DoorResponse>"), std::string::npos) << insecure.output;
    EXPECT_NE(insecure.output.find("warning: --insecure"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Tls, thePlainListenerCanBeTurnedOffLeavingOnlyTls) {
    ServerProcess server;
    configure(server, certificates().ca());
    // A port of 0 turns the plain listener off.
    server.setOption("SysOption", "DoorlockPortNo", "0");
    // launch is used and readiness is found by polling the TLS port below.
    server.launch();
    const std::vector<std::string> options =
        withCertificate(certificates().clientCertificate(), certificates().clientKey());
    bool answered = false;
    // Up to 300 tries, 100 ms apart, which gives the server about 30 s plus the clients' own time
    // to come up.
    for (int attempt = 0; attempt < 300 && !answered; ++attempt) {
        answered = client(server, m_tlsPort, options).output.find("<DoorResponse>") == 0;
        if (!answered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(answered) << server.errorOutput();
    // Exactly one listening socket means only the TLS listener is open.
    EXPECT_EQ(listeningSockets(server.pid()), 1u) << "the plain listener runs";
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Tls, badFilesAreAClearErrorAtStartAndOnlyTheTlsListenerStaysDown) {
    struct Case {
        std::string name;
        std::string certificate, key; // relative to the program folder
        // The mode is applied to server.key whatever key name the case configures.
        mode_t keyMode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing certificate", "missing.pem", "server.key", 0600, "TlsCertificate " /* + path */},
        {"key of another certificate", "server.pem", "client.key", 0600,
         "does not match TlsCertificate"},
        {"key readable by everyone", "server.pem", "server.key", 0644,
         "can be read by other users"},
        {"missing key", "server.pem", "missing.key", 0600, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        configure(server, "", c.certificate, c.key);
        // A correctly protected client key, so that the mismatch case fails on the pairing and not
        // on permissions.
        std::filesystem::copy_file(certificates().clientKey(), server.file("client.key"));
        ::chmod(server.file("client.key").c_str(), 0600);
        ::chmod(server.file("server.key").c_str(), c.keyMode);
        server.start(); // the plain listener runs
        // An ASSERT failure here ends the whole test, skipping the remaining cases.
        ASSERT_TRUE(server.waitForOutput("The TLS listener does not run: "))
            << server.errorOutput();
        EXPECT_NE(server.errorOutput().find(c.message), std::string::npos) << server.errorOutput();
        // PmsClient's constructor throwing means nothing accepts connections on the TLS port.
        EXPECT_THROW(PmsClient{m_tlsPort}, std::runtime_error) << "the TLS listener runs";
        // The plain listener still answers a request although TLS failed.
        EXPECT_EQ(server.exchange("<DoorRequest type=\"ReadCard\"></DoorRequest>").kind,
                  PmsClient::Reply::Message);
        EXPECT_EQ(server.stop(), 0);
        expectNoKeyMaterial(server);
    }
}

} // namespace
