// What the listener does on every platform: the threads kept and reused, the idle check, the
// limits and the stop. How connections are accepted is each platform's own (TcpServerPosix.cpp,
// TcpServerWindows.cpp).

#include "platform/TcpServerImpl.h"

#include <asio/post.hpp>

#include <algorithm>

bool TcpServer::Impl::admit(const asio::ip::address& client) {
    if (!allowedClients.allows(client)) {
        // Closed before a byte is read: the client learns nothing and no thread is started.
        tell(Notice::Refused, client.to_string());
        return false;
    }
    // Only the accepting thread adds connections: the count cannot grow before it is raised.
    if (maxConnections > 0 && openConnections >= static_cast<std::size_t>(maxConnections)) {
        tell(Notice::Full, client.to_string());
        return false;
    }
    if (maxConnectionsPerClient > 0) {
        // One host that opens connections and sends nothing must not keep the others out.
        std::lock_guard lock(mutex);
        const auto found = clientConnections.find(client.to_string());
        if (found != clientConnections.end() &&
            found->second >= static_cast<std::size_t>(maxConnectionsPerClient)) {
            tell(Notice::Full, client.to_string());
            return false;
        }
    }
    return true;
}

void TcpServer::Impl::forgetClient(const TcpConnection& connection) {
    if (maxConnectionsPerClient <= 0) {
        return;
    }
    const auto found = clientConnections.find(connection.peerHost());
    if (found != clientConnections.end() && --found->second == 0) {
        clientConnections.erase(found);
    }
}

std::chrono::seconds TcpServer::Impl::idleLimit(const TcpConnection& connection) const {
    if (firstRequestTimeout.count() > 0 && !connection.servedRequest()) {
        return firstRequestTimeout;
    }
    return idleTimeout;
}

void TcpServer::Impl::retryAcceptSoon() {
    retryTimer->expires_after(std::chrono::milliseconds(50));
    retryTimer->async_wait([this](asio::error_code timerError) {
        if (!timerError) {
            acceptNext();
        }
    });
}

void TcpServer::Impl::watchIdle() {
    // Checked a few times per timeout, so that an idle connection goes soon after its time.
    const std::chrono::seconds shortest = idleTimeout.count() > 0 && firstRequestTimeout.count() > 0
                                              ? std::min(idleTimeout, firstRequestTimeout)
                                              : std::max(idleTimeout, firstRequestTimeout);
    const auto period = std::clamp<std::chrono::milliseconds>(
        std::chrono::milliseconds(shortest) / 4, std::chrono::milliseconds(10),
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
            for (Worker& worker : workers) {
                if (!worker.connection) {
                    continue;
                }
                const std::chrono::seconds limit = idleLimit(*worker.connection);
                if (limit.count() > 0 && worker.connection->idleLongerThan(limit, now)) {
                    worker.connection->abort();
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

void TcpServer::Impl::handOver(std::unique_ptr<TcpConnection> connection) {
    ++openConnections;
    std::unique_lock lock(mutex);
    if (maxConnectionsPerClient > 0) {
        ++clientConnections[connection->peerHost()];
    }
    if (!waiting.empty()) {
        Worker* spare = waiting.back();
        waiting.pop_back();
        spare->connection = std::move(connection);
        lock.unlock();
        // Woken after the unlock, so that it does not wake only to wait for the mutex. Only this
        // thread forgets ended threads, so the spare is still there.
        spare->handedOver.notify_one();
        return;
    }
    // Every thread is busy: one more for this connection.
    workers.emplace_back();
    auto worker = std::prev(workers.end());
    worker->connection = std::move(connection);
    try {
        worker->thread = std::thread([this, worker] { work(worker); });
    } catch (const std::system_error&) {
        // No thread to be had: refuse this connection, keep the others.
        connection = std::move(worker->connection);
        workers.erase(worker);
        forgetClient(*connection);
        --openConnections;
    }
}

void TcpServer::Impl::work(std::list<Worker>::iterator worker) {
    std::unique_lock lock(mutex);
    for (;;) {
        lock.unlock();
        // While it is served, only this thread changes its connection: read without the lock.
        serve(*worker->connection);
        lock.lock();
        forgetClient(*worker->connection);
        worker->connection.reset();
        --openConnections;
        if (stopping) {
            break;
        }
        waiting.push_back(&*worker);
        worker->handedOver.wait_for(lock, spareThreadTime,
                                    [&] { return stopping || worker->connection != nullptr; });
        if (!worker->connection) {
            // Waited its time for nothing (or the server stops): one thread fewer to keep.
            waiting.erase(std::find(waiting.begin(), waiting.end(), &*worker));
            break;
        }
        // A connection handed over as the server stops is served all the same: stop has
        // aborted it, so it ends at once.
    }
    ended.push_back(worker);
    threadFinished.notify_all();
    if (!stopping) {
        // Joined on the accepting thread; stop has not begun, so its io_context is still there.
        asio::post(*acceptIo, [this] { reapEnded(); });
    }
}

void TcpServer::Impl::serve(TcpConnection& connection) {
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
}

void TcpServer::Impl::reapEnded() {
    std::list<Worker> done;
    {
        std::lock_guard lock(mutex);
        for (auto worker : ended) {
            done.splice(done.end(), workers, worker);
        }
        ended.clear();
    }
    // Joined outside the lock: each thread has already left work()'s critical section.
    for (Worker& worker : done) {
        worker.thread.join();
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
        for (Worker& worker : workers) {
            if (worker.connection) {
                worker.connection->abort();
            }
            worker.handedOver.notify_one();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    for (;;) {
        reapEnded();
        std::unique_lock lock(mutex);
        if (workers.size() == ended.size()) {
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
    Impl& impl = *m_impl;
    impl.reapEnded();
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        for (TcpServerWorker& worker : impl.workers) {
            if (worker.connection) {
                worker.connection->abort();
            }
            worker.handedOver.notify_one();
        }
    }
    for (TcpServerWorker& worker : impl.workers) {
        worker.thread.join();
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

void TcpServer::setFirstRequestTimeout(std::chrono::seconds timeout) {
    m_impl->firstRequestTimeout = timeout;
}

void TcpServer::setMaxConnectionsPerClient(int limit) {
    m_impl->maxConnectionsPerClient = limit;
}

void TcpServer::setTls(std::shared_ptr<TlsContext> tls) {
    m_impl->tls = std::move(tls);
}

void TcpServer::setNotice(NoticeHandler notice) {
    m_impl->notice = std::move(notice);
}

void TcpServer::setSpareThreadTime(std::chrono::milliseconds time) {
    m_impl->spareThreadTime = time;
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
    impl.listen(*acceptor, asio::ip::tcp::endpoint(address, impl.port), error);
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
    if (impl.idleTimeout.count() > 0 || impl.firstRequestTimeout.count() > 0) {
        impl.watchIdle();
    }
    impl.acceptThread = std::thread([&impl] { impl.acceptIo->run(); });
    std::lock_guard lock(impl.mutex);
    impl.boundPort = boundPort;
    impl.active = true;
    impl.stopping = false;
}

void TcpServer::stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.active) {
            return;
        }
        impl.active = false;
        impl.stopping = true;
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

std::size_t TcpServer::spareThreads() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->waiting.size();
}

uint16_t TcpServer::localPort() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->boundPort;
}
