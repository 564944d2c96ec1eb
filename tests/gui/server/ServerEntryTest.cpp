// The real server program in a temporary program folder: started without a display, stopped by
// SIGINT and SIGTERM through its normal shutdown, and telling on standard error what the
// operator's message box would say.

#include "LogEntries.h"
#include "PmsClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const ReadCardRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
const char* const PortClosedLine = "端口关闭成功";

// The process running the folder's copy of the server.
pid_t serverPid(const ServerProcess& server) {
    const std::filesystem::path program = server.file("QJR7Doorlock");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe == program) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    throw std::runtime_error("the server's process is not found");
}

bool connectable(uint16_t port) {
    try {
        PmsClient probe(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A socket that listens on the port on every IPv4 address, as another program would.
class PortHolder {
public:
    explicit PortHolder(uint16_t port)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (m_socket < 0 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 5) != 0) {
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        }
    }
    ~PortHolder() { ::close(m_socket); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    int m_socket;
};

// The listener stops first and waits for a request that is still in the encoder; the encoder
// port is closed only after that request is done.
TEST(ServerEntry, aSignalStopsTheListenerBeforeThePortAndASecondOneDoesNoHarm) {
    ServerProcess server;
    server.start();
    server.encoderSimOk({"latency", "2500"});
    PmsClient inFlight(server.port());
    inFlight.send(std::string(ReadCardRequest) + '\0');
    // The simulated encoder writes its journal line before it takes its time.
    const auto journalHas = [&](const std::string& call) {
        for (const std::string& line : server.journalLines()) {
            if (line.rfind(call, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 500 && !journalHas("QJSDK_ReadGuestCard"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(journalHas("QJSDK_ReadGuestCard"));
    const pid_t pid = serverPid(server);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !connectable(server.port());
        if (!refused) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(refused) << "the listener still accepts after the stop signal";
    EXPECT_TRUE(server.running());
    EXPECT_FALSE(journalHas("QJSDK_ClosePort")) << "the port closed before the request ended";
    ::kill(pid, SIGINT);

    EXPECT_EQ(server.stop(), 0) << server.errorOutput(); // and a third signal
    EXPECT_EQ(server.journalLines().back().rfind("QJSDK_ClosePort() = 0", 0), 0u);
    const std::vector<std::string> entries = server.logEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), PortClosedLine);
}

TEST(ServerEntry, aTakenPortIsToldOnStandardErrorAndTheServerStillStopsCleanly) {
    ServerProcess server;
    PortHolder holder(server.port());
    server.start(); // finds our listener; the server's own bind fails
    const std::string message = "Could not bind socket. Address and port are already in use.";
    for (int i = 0; i < 500 && server.errorOutput().find(message) == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(server.errorOutput().find(message), std::string::npos) << server.errorOutput();
    // The stop also closes the message box that nobody can answer.
    EXPECT_EQ(server.stop(), 0);
    const std::vector<std::string> entries = server.logEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), PortClosedLine);
}

// The language key of Option.ini reaches the program's windows: the error box, told on standard
// error with its caption, is titled in the chosen language.
TEST(ServerEntry, theLanguageKeyChoosesTheLanguageOfItsBoxes) {
    const struct {
        const char* language;
        const char* caption;
    } cases[] = {{"en", "KelvoVantix Door Lock Interface: "},
                 {"zh_CN", "KelvoVantix门锁接口: "},
                 {"xx", "KelvoVantix门锁接口: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ServerProcess server;
        server.setOption("SysOption", "Language", c.language);
        PortHolder holder(server.port());
        server.start();
        for (int i = 0; i < 500 && server.errorOutput().find(c.caption) == std::string::npos; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(server.errorOutput().find(c.caption), std::string::npos) << server.errorOutput();
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(ServerEntry, runsWithoutADisplayOfItsOwnAccord) {
    ServerProcess server;
    server.start(); // writes the folder's Option.ini with the port
    ASSERT_EQ(server.stop(), 0);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "ENCODER_SIM_DIR") {
            env.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = server.file("QJR7Doorlock");
    char* argv[] = {program.data(), nullptr};
    const std::string output = server.file("no-display-output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    bool listening = false;
    for (int i = 0; i < 1500 && !listening; ++i) {
        listening = connectable(server.port());
        if (!listening && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(listening) << readFile(output);
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(output);
    }
}

} // namespace
