#pragma once
// Thread-safety: as TcpServer; the members say which lock guards them. Private to the listener:
// TcpServer.cpp holds what every platform shares, TcpServerPosix.cpp and TcpServerWindows.cpp how
// each accepts.

#include "platform/OncePerInterval.h"
#include "platform/TcpServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// A thread of the listener's, kept between connections: starting and ending a thread costs
// more than a short request takes to handle.
struct TcpServerWorker {
    std::thread thread;
    // The connection it serves; empty while it waits for the next. Set and cleared under the
    // server's mutex, so that stop and the idle check see it whole.
    std::unique_ptr<TcpConnection> connection;
    // Wakes this thread, and no other, when a connection is handed to it.
    std::condition_variable handedOver;
};

struct TcpServer::Impl {
    using Worker = TcpServerWorker;

    uint16_t port = 0;
    Execute execute;
    std::string listenAddress;
    AddressFilter allowedClients;
    int maxConnections = 0;
    std::chrono::seconds idleTimeout{0};
    std::chrono::seconds firstRequestTimeout{0};
    int maxConnectionsPerClient = 0;
    std::shared_ptr<TlsContext> tls;
    NoticeHandler notice;
    OncePerInterval noticeLimiter{std::chrono::minutes(1)};
    std::chrono::milliseconds stopStep{250};
    std::chrono::milliseconds stopLimit{5000};
    std::chrono::milliseconds spareThreadTime{std::chrono::seconds(30)};

    // The acceptor runs on its own io_context and thread; the sockets of connections that keep an
    // asio socket belong to a second io_context that is never run, because they are used only
    // with blocking calls.
    std::unique_ptr<asio::io_context> acceptIo;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> retryTimer;
    std::unique_ptr<asio::steady_timer> idleTimer;
    std::thread acceptThread;
    asio::io_context connectionIo;

    mutable std::mutex mutex;
    std::condition_variable threadFinished;
    bool active = false;
    bool stopping = false; // set by stop: waiting threads end, busy ones end after their connection
    uint16_t boundPort = 0;
    std::list<Worker> workers;                      // threads that may be running
    std::vector<std::list<Worker>::iterator> ended; // threads that have returned, to be joined
    // Threads waiting for a connection, the latest last: it takes the next one, so that those
    // at the front stay unused when fewer are needed, and end after their spare time.
    std::vector<Worker*> waiting;
    // Handed over or being served: raised by the accepting thread, lowered by the threads.
    std::atomic<std::size_t> openConnections{0};
    // With a limit per client: the connections handed over or being served, by client address.
    std::unordered_map<std::string, std::size_t> clientConnections;

    // Each platform's own (TcpServerPosix.cpp, TcpServerWindows.cpp): opens, binds and listens
    // on the endpoint the way that platform needs, and takes the connections as they come.
    void listen(asio::ip::tcp::acceptor& listener, const asio::ip::tcp::endpoint& endpoint,
                asio::error_code& error);
    void acceptNext();

    // Whether a client at this address may have a connection now; when not, the notice is told
    // and the caller closes the connection before a byte is read.
    bool admit(const asio::ip::address& client);
    // Gives an admitted connection to a waiting thread, or to a new one when every thread is busy.
    void handOver(std::unique_ptr<TcpConnection> connection);
    // After a failed accept (out of descriptors, say): the open connections are served on, and
    // accepting is tried again shortly instead of spinning.
    void retryAcceptSoon();

    void watchIdle();
    // The idle limit of one connection now; zero: none.
    std::chrono::seconds idleLimit(const TcpConnection& connection) const;
    // Lowers the count of the connection's client; under the mutex.
    void forgetClient(const TcpConnection& connection);
    void tell(Notice what, const std::string& address, const std::string& detail = {});
    void work(std::list<Worker>::iterator worker);
    void serve(TcpConnection& connection);
    void reapEnded();
    void stopAccepting();
    bool waitForThreads();
};
