#include "platform/TcpServer.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A PMS-side peer speaking the NUL framing with blocking calls.
class Peer {
public:
    explicit Peer(uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::address_v4::loopback(), port});
    }

    void send(std::string_view bytes) { asio::write(m_socket, asio::buffer(bytes)); }

    // The next message without its NUL; nullopt when the server closed the connection first.
    std::optional<std::string> receive() {
        for (;;) {
            std::size_t nul = m_buffer.find('\0');
            if (nul != std::string::npos) {
                std::string message = m_buffer.substr(0, nul);
                m_buffer.erase(0, nul + 1);
                return message;
            }
            char chunk[4096];
            asio::error_code error;
            std::size_t n = m_socket.read_some(asio::buffer(chunk), error);
            if (error) {
                return std::nullopt;
            }
            m_buffer.append(chunk, n);
        }
    }

    // True when the server closes the connection without sending anything more.
    bool closedUnanswered() { return !receive().has_value() && m_buffer.empty(); }

    void close() { m_socket.close(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Answers every message with "<size>:<message>" and keeps the connection open.
void echo(TcpConnection& connection) {
    std::string message = connection.readUntilNul();
    connection.write(std::to_string(message.size()) + ":" + message + std::string(1, '\0'));
}

class TcpServerTest : public ::testing::Test {
protected:
    // Lets a callback that refuses to end go, before the server joins its thread.
    ~TcpServerTest() override { m_release = true; }

    void startWith(TcpServer::Execute execute) {
        m_server.setPort(0);
        m_server.setExecute(std::move(execute));
        m_server.start();
        ASSERT_TRUE(m_server.active());
        ASSERT_NE(m_server.localPort(), 0);
    }
    uint16_t port() const { return m_server.localPort(); }

    // What the callbacks share with the test; declared before the server, so that it outlives
    // the connection threads.
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_release{false};

    TcpServer m_server;
};

TEST_F(TcpServerTest, framesRequestsByNulUpToTheLimit) {
    startWith([this](TcpConnection& connection) {
        try {
            echo(connection);
        } catch (const TcpError& error) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(error.what());
            throw;
        }
    });

    {
        Peer peer(port());
        peer.send(std::string(16384, 'a') + '\0');
        EXPECT_EQ(peer.receive(), "16384:" + std::string(16384, 'a'));
    }
    {
        Peer peer(port());
        peer.send(std::string(16385, 'a') + '\0');
        EXPECT_TRUE(peer.closedUnanswered());
    }
    {
        // Several requests in one write are answered in order; the bytes after a NUL begin
        // the next request, also when its end comes in a later write.
        Peer peer(port());
        peer.send(std::string("first\0second\0th", 15));
        EXPECT_EQ(peer.receive(), "5:first");
        EXPECT_EQ(peer.receive(), "6:second");
        std::this_thread::sleep_for(20ms);
        peer.send(std::string("ird\0\0", 5));
        EXPECT_EQ(peer.receive(), "5:third");
        EXPECT_EQ(peer.receive(), "0:");
    }
    {
        // The peer leaves in the middle of a request: that thread ends, nothing is sent.
        Peer peer(port());
        peer.send("<half a requ");
        peer.close();
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m_mutex);
        return m_errors.size() == 4; // the limit, and the three peers that closed
    }));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(std::count(m_errors.begin(), m_errors.end(), "Max line length exceeded."), 1);
    EXPECT_EQ(std::count(m_errors.begin(), m_errors.end(), "Connection Closed Gracefully."), 3);
}

TEST_F(TcpServerTest, closingAfterAnAnswerDiscardsTheRestButDeliversTheAnswer) {
    startWith([](TcpConnection& connection) {
        echo(connection);
        connection.close();
    });
    for (int i = 0; i < 20; ++i) {
        Peer peer(port());
        peer.send(std::string("one\0two\0", 8));
        EXPECT_EQ(peer.receive(), "3:one");
        EXPECT_TRUE(peer.closedUnanswered());
    }
}

TEST_F(TcpServerTest, anExceptionFromTheCallbackClosesOnlyThatConnectionSilently) {
    startWith([](TcpConnection& connection) {
        std::string message = connection.readUntilNul();
        if (message == "boom") {
            throw std::runtime_error("handler failed");
        }
        connection.write(message + std::string(1, '\0'));
    });
    Peer bystander(port());
    Peer victim(port());
    victim.send(std::string("boom\0", 5));
    EXPECT_TRUE(victim.closedUnanswered());
    bystander.send(std::string("still here\0", 11));
    EXPECT_EQ(bystander.receive(), "still here");
}

TEST_F(TcpServerTest, aTakenPortGivesTheBindMessage) {
    startWith(echo);
    TcpServer second;
    second.setPort(port());
    try {
        second.start();
        FAIL() << "the second server bound a taken port";
    } catch (const TcpError& error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(second.active());
    EXPECT_EQ(second.localPort(), 0);
}

TEST_F(TcpServerTest, restartsOnTheSamePortRightAfterStop) {
    startWith([](TcpConnection& connection) {
        echo(connection);
        connection.close(); // the server closes first, leaving its side in TIME_WAIT
    });
    const uint16_t first = port();
    for (int round = 0; round < 3; ++round) {
        {
            Peer peer(first);
            peer.send(std::string("x\0", 2));
            EXPECT_EQ(peer.receive(), "1:x");
        }
        m_server.stop();
        EXPECT_FALSE(m_server.active());
        m_server.setPort(first);
        ASSERT_NO_THROW(m_server.start());
        EXPECT_EQ(m_server.localPort(), first);
    }
}

TEST_F(TcpServerTest, stopClosesIdleConnectionsAndRefusesNewOnes) {
    startWith([this](TcpConnection& connection) {
        ++m_waiting;
        echo(connection);
    });
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 1; i <= 50; ++i) {
        // One at a time: a burst beyond the backlog of 15 makes the kernel drop connects.
        peers.push_back(std::make_unique<Peer>(port()));
        ASSERT_TRUE(waitUntil([&] { return m_waiting == i; }));
    }
    const uint16_t stopped = port();
    const auto before = threadCount();

    EXPECT_NO_THROW(m_server.stop());

    EXPECT_FALSE(m_server.active());
    for (auto& peer : peers) {
        EXPECT_TRUE(peer->closedUnanswered());
    }
    EXPECT_LE(threadCount() + 50, before) << "the connection threads were not joined";
    EXPECT_THROW(Peer{stopped}, asio::system_error);
}

TEST_F(TcpServerTest, stopReportsTheTimeoutWhenACallbackWillNotEnd) {
    startWith([this](TcpConnection&) {
        m_entered = true;
        while (!m_release) {
            std::this_thread::sleep_for(1ms);
        }
        throw std::runtime_error("released");
    });
    m_server.setStopWait(10ms, 100ms);
    Peer peer(port());
    ASSERT_TRUE(waitUntil([&] { return m_entered.load(); }));
    const uint16_t stopped = port();

    const auto started = std::chrono::steady_clock::now();
    try {
        m_server.stop();
        FAIL() << "stop returned with a thread still running";
    } catch (const TcpError& error) {
        EXPECT_STREQ(error.what(), "Terminate Thread Timeout");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_FALSE(m_server.active());
    // The listening socket and the connection are closed all the same.
    EXPECT_TRUE(peer.closedUnanswered());
    EXPECT_THROW(Peer{stopped}, asio::system_error);
}

TEST_F(TcpServerTest, servesManyClientsAtOnce) {
    startWith(echo);
    constexpr int Clients = 100;
    constexpr int Requests = 20;
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            try {
                Peer peer(port());
                for (int r = 0; r < Requests; ++r) {
                    std::string body =
                        "client " + std::to_string(c) + " request " + std::to_string(r);
                    peer.send(body + '\0');
                    if (peer.receive() == std::to_string(body.size()) + ":" + body) {
                        ++right;
                    }
                }
            } catch (const std::exception&) {
                // counted as wrong answers
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(right, Clients * Requests);
}

TEST_F(TcpServerTest, reapsFinishedConnectionThreadsWhileRunning) {
    startWith([](TcpConnection& connection) {
        echo(connection);
        connection.close();
    });
    const auto before = threadCount();
    for (int i = 0; i < 200; ++i) {
        Peer peer(port());
        peer.send(std::string("r\0", 2));
        ASSERT_EQ(peer.receive(), "1:r");
    }
    // One connection after another reuses the threads: at most a few are kept (a client that
    // connects again before the last thread is back waiting gets one more), not one for each.
    // That threads left waiting end and are joined while the server runs is shown below.
    EXPECT_LE(threadCount(), before + 8);
}

TEST_F(TcpServerTest, keepsItsThreadsForTheNextConnectionsAndEndsThoseLeftWaiting) {
    m_server.setSpareThreadTime(2s);
    startWith([this](TcpConnection& connection) {
        ++m_waiting;
        echo(connection);
        connection.close();
    });
    const auto before = threadCount();
    constexpr int Wave = 20;
    // Opens a wave of connections that are all in the callback at once (none waits for
    // another), then answers and closes them.
    auto wave = [this] {
        m_waiting = 0;
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < Wave; ++i) {
            peers.push_back(std::make_unique<Peer>(port()));
        }
        EXPECT_TRUE(waitUntil([&] { return m_waiting == Wave; }));
        const auto during = threadCount();
        for (auto& peer : peers) {
            peer->send(std::string("w\0", 2));
            EXPECT_EQ(peer->receive(), "1:w");
        }
        return during;
    };

    const auto first = wave();
    EXPECT_GE(first, before + Wave);
    ASSERT_TRUE(waitUntil([&] { return m_server.spareThreads() == Wave; }));
    // The second wave is served by the threads of the first: no thread is started.
    EXPECT_EQ(wave(), first);

    // Left waiting for their spare time, the threads end; the server serves on.
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }, 20s));
    EXPECT_EQ(m_server.spareThreads(), 0u);
    Peer peer(port());
    peer.send(std::string("again\0", 6));
    EXPECT_EQ(peer.receive(), "5:again");
}

} // namespace
