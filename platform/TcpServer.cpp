#include "platform/TcpServer.h"

#include "platform/OncePerInterval.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Linux caps the backlog at net.core.somaxconn: asking for the most gives the system's maximum.
constexpr int Backlog = INT_MAX;

constexpr auto NoticeInterval = std::chrono::minutes(1);

// A connection and the thread that serves it.
struct Slot {
    Slot(asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> tls,
         const asio::ip::tcp::endpoint& peer)
        : connection(std::move(socket), std::move(tls), peer) {}
    TcpConnection connection;
    std::thread thread;
};

} // namespace

struct TcpServer::Impl {
    uint16_t port = 0;
    Execute execute;
    std::string listenAddress;
    AddressFilter allowedClients;
    int maxConnections = 0;
    std::chrono::seconds idleTimeout{0};
    std::shared_ptr<TlsContext> tls;
    NoticeHandler notice;
    OncePerInterval noticeLimiter{NoticeInterval};
    std::chrono::milliseconds stopStep{250};
    std::chrono::milliseconds stopLimit{5000};

    // The acceptor runs on its own io_context and thread; the accepted sockets belong to a
    // second io_context that is never run, because they are used only with blocking calls.
    std::unique_ptr<asio::io_context> acceptIo;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> retryTimer;
    std::unique_ptr<asio::steady_timer> idleTimer;
    std::thread acceptThread;
    asio::io_context connectionIo;

    mutable std::mutex mutex;
    std::condition_variable threadFinished;
    bool active = false;
    uint16_t boundPort = 0;
    std::list<Slot> slots;                        // connections whose threads may be running
    std::vector<std::list<Slot>::iterator> ended; // slots whose threads have returned

    void acceptNext();
    void watchIdle();
    void tell(Notice what, const std::string& address, const std::string& detail = {});
    void serveNew(asio::ip::tcp::socket socket);
    void serve(std::list<Slot>::iterator slot);
    void reapEnded();
    void stopAccepting();
    bool waitForThreads();
};

void TcpServer::Impl::acceptNext() {
    acceptor->async_accept(
        connectionIo, [this](asio::error_code error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted || !acceptor->is_open()) {
                return;
            }
            if (error) {
                // Out of descriptors, for example: keep serving the open connections and try again
                // shortly instead of spinning.
                retryTimer->expires_after(std::chrono::milliseconds(50));
                retryTimer->async_wait([this](asio::error_code timerError) {
                    if (!timerError) {
                        acceptNext();
                    }
                });
                return;
            }
            // Take every connection that is already waiting before starting their threads: the
            // kernel's queue holds only the backlog, and starting a thread is slow by comparison.
            std::vector<asio::ip::tcp::socket> accepted;
            accepted.push_back(std::move(socket));
            for (;;) {
                asio::ip::tcp::socket next(connectionIo);
                acceptor->accept(next, error);
                if (error) {
                    break;
                }
                accepted.push_back(std::move(next));
            }
            reapEnded();
            for (auto& connection : accepted) {
                serveNew(std::move(connection));
            }
            acceptNext();
        });
}

void TcpServer::Impl::watchIdle() {
    // Checked a few times per timeout, so that an idle connection goes soon after its time.
    const auto period = std::clamp<std::chrono::milliseconds>(
        std::chrono::milliseconds(idleTimeout) / 4, std::chrono::milliseconds(10),
        std::chrono::seconds(1));
    idleTimer->expires_after(period);
    idleTimer->async_wait([this](asio::error_code error) {
        // A check already due when stop cancelled the timer runs all the same: it must not arm
        // the timer again, or the accepting thread never runs out of work and stop never ends.
        if (error || !acceptor->is_open()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            for (Slot& slot : slots) {
                if (slot.connection.idleLongerThan(idleTimeout, now)) {
                    slot.connection.abort();
                }
            }
        }
        watchIdle();
    });
}

void TcpServer::Impl::tell(Notice what, const std::string& address, const std::string& detail) {
    if (!notice) {
        return;
    }
    const std::string key = std::to_string(static_cast<int>(what)) + " " +
                            (what == Notice::Full ? std::string() : address);
    if (noticeLimiter.admit(key)) {
        notice(what, address, detail);
    }
}

void TcpServer::Impl::serveNew(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) {
        // Gone before it could be looked at: nothing to serve.
        return;
    }
    const asio::ip::address client = AddressFilter::unmapped(peer.address());
    if (!allowedClients.allows(client)) {
        // Closed before a byte is read: the client learns nothing and no thread is started.
        tell(Notice::Refused, client.to_string());
        socket.close(error);
        return;
    }
    if (maxConnections > 0) {
        std::unique_lock lock(mutex);
        if (slots.size() - ended.size() >= static_cast<std::size_t>(maxConnections)) {
            lock.unlock();
            tell(Notice::Full, client.to_string());
            socket.close(error);
            return;
        }
    }
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    std::lock_guard lock(mutex);
    // The peer looked up above serves the connection too: one look-up per connection.
    slots.emplace_back(std::move(socket), tls, peer);
    auto slot = std::prev(slots.end());
    try {
        slot->thread = std::thread([this, slot] { serve(slot); });
    } catch (const std::system_error&) {
        // No thread to be had: refuse this connection, keep the others.
        slots.erase(slot);
    }
}

void TcpServer::Impl::serve(std::list<Slot>::iterator slot) {
    TcpConnection& connection = slot->connection;
    if (connection.isTls()) {
        try {
            connection.handshake();
        } catch (const TcpError& error) {
            // A handshake cut short by stop() is no failure of the client.
            bool running = false;
            {
                std::lock_guard lock(mutex);
                running = active;
            }
            if (running) {
                tell(Notice::HandshakeFailed, connection.peerHost(), error.what());
            }
            connection.close();
        }
    }
    while (connection.isOpen()) {
        try {
            execute(connection);
        } catch (...) {
            // The peer learns nothing and nothing is logged: the connection just ends.
            break;
        }
    }
    connection.close();
    std::lock_guard lock(mutex);
    ended.push_back(slot);
    threadFinished.notify_all();
}

void TcpServer::Impl::reapEnded() {
    std::list<Slot> done;
    {
        std::lock_guard lock(mutex);
        for (auto slot : ended) {
            done.splice(done.end(), slots, slot);
        }
        ended.clear();
    }
    // Joined outside the lock: each thread has already left serve()'s critical section.
    for (Slot& slot : done) {
        slot.thread.join();
    }
}

void TcpServer::Impl::stopAccepting() {
    if (!acceptThread.joinable()) {
        return;
    }
    asio::post(*acceptIo, [this] {
        asio::error_code ignored;
        acceptor->close(ignored);
        retryTimer->cancel();
        idleTimer->cancel();
    });
    acceptThread.join();
    retryTimer.reset();
    idleTimer.reset();
    acceptor.reset();
    acceptIo.reset();
}

bool TcpServer::Impl::waitForThreads() {
    {
        std::lock_guard lock(mutex);
        for (Slot& slot : slots) {
            slot.connection.abort();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    for (;;) {
        reapEnded();
        std::unique_lock lock(mutex);
        if (slots.size() == ended.size()) {
            lock.unlock();
            reapEnded();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Woken early by every thread that ends, so a quick stop is not held to the step.
        threadFinished.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(stopStep, deadline - now));
    }
}

TcpServer::TcpServer() : m_impl(std::make_unique<Impl>()) {}

TcpServer::~TcpServer() {
    try {
        stop();
    } catch (...) {
        // Quiet by contract; the threads are still joined below.
    }
    m_impl->reapEnded();
    for (Slot& slot : m_impl->slots) {
        slot.connection.abort();
    }
    for (Slot& slot : m_impl->slots) {
        slot.thread.join();
    }
}

void TcpServer::setPort(uint16_t port) {
    m_impl->port = port;
}

uint16_t TcpServer::port() const {
    return m_impl->port;
}

void TcpServer::setExecute(Execute execute) {
    m_impl->execute = std::move(execute);
}

void TcpServer::setListenAddress(std::string address) {
    m_impl->listenAddress = std::move(address);
}

void TcpServer::setAllowedClients(AddressFilter filter) {
    m_impl->allowedClients = std::move(filter);
}

void TcpServer::setMaxConnections(int limit) {
    m_impl->maxConnections = limit;
}

void TcpServer::setIdleTimeout(std::chrono::seconds timeout) {
    m_impl->idleTimeout = timeout;
}

void TcpServer::setTls(std::shared_ptr<TlsContext> tls) {
    m_impl->tls = std::move(tls);
}

void TcpServer::setNotice(NoticeHandler notice) {
    m_impl->notice = std::move(notice);
}

void TcpServer::setStopWait(std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    m_impl->stopStep = step;
    m_impl->stopLimit = limit;
}

void TcpServer::start() {
    Impl& impl = *m_impl;
    if (active()) {
        return;
    }
    asio::ip::address address = asio::ip::address_v4::any();
    asio::error_code error;
    if (!impl.listenAddress.empty()) {
        address = asio::ip::make_address(impl.listenAddress, error);
        if (error) {
            throw TcpError("Could not bind socket. ListenAddress \"" + impl.listenAddress +
                           "\" is not an IPv4 or IPv6 address.");
        }
    }
    auto io = std::make_unique<asio::io_context>(1);
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(*io);
    asio::ip::tcp::endpoint endpoint(address, impl.port);
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
        acceptor->set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor->bind(endpoint, error);
    }
    if (!error) {
        acceptor->listen(Backlog, error);
    }
    if (!error) {
        // Lets the accept handler take the waiting connections without blocking.
        acceptor->non_blocking(true, error);
    }
    if (error == asio::error::address_in_use) {
        throw TcpError("Could not bind socket. Address and port are already in use.");
    }
    if (error) {
        throw TcpError("Could not bind socket. " + error.message());
    }

    const uint16_t boundPort = acceptor->local_endpoint().port();
    impl.acceptIo = std::move(io);
    impl.acceptor = std::move(acceptor);
    impl.retryTimer = std::make_unique<asio::steady_timer>(*impl.acceptIo);
    impl.idleTimer = std::make_unique<asio::steady_timer>(*impl.acceptIo);
    impl.acceptNext();
    if (impl.idleTimeout.count() > 0) {
        impl.watchIdle();
    }
    impl.acceptThread = std::thread([&impl] { impl.acceptIo->run(); });
    std::lock_guard lock(impl.mutex);
    impl.boundPort = boundPort;
    impl.active = true;
}

void TcpServer::stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.active) {
            return;
        }
        impl.active = false;
        impl.boundPort = 0;
    }
    impl.stopAccepting();
    if (!impl.waitForThreads()) {
        throw TcpError("Terminate Thread Timeout");
    }
}

bool TcpServer::active() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->active;
}

uint16_t TcpServer::localPort() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->boundPort;
}
