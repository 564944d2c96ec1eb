/*
 * Runs the client end of a FIAS link: an io_context thread owns the socket, timers and link state,
 * while one worker thread per named queue calls the handler for key requests. start makes the
 * preset queues, posts connect and runs the io thread. connect and connected open the socket, and
 * read feeds bytes through the framer into received, which answers LS and turns Alive on the PMS's
 * LA. Key requests are pushed into queues, and workers post each answer back to the io thread to
 * be sent. m_generation, bumped on every connect and close, lets stale handlers, jobs and answers
 * recognise themselves and do nothing.
 */
#include "FiasLink.h"

#include "FiasFramer.h"
#include "FiasText.h"
#include "platform/DateTime.h"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// A record with the current date (DA, yymmdd) and time (TI, hhnnss); LS, LA, LE and LD are all
// built on it.
FiasRecord linkRecord(const char* id) {
    FiasRecord record(id);
    const TDateTime time = now();
    record.add("DA", formatDateTime("yymmdd", time)).add("TI", formatDateTime("hhnnss", time));
    return record;
}

} // namespace

// All connection state is touched only on the io thread, except m_generation (atomic), m_state
// (atomic) and the queues (under m_jobsMutex).
class FiasLink::Impl {
public:
    // m_state refers to the owner's atomic, so state() can read it from any thread. The work guard
    // keeps m_io.run() from returning while nothing is pending, until end or finishEnd resets it.
    Impl(Settings settings, Handler handler, Log log, std::atomic<State>& state)
        : m_settings(std::move(settings)), m_handler(std::move(handler)), m_log(std::move(log)),
          m_state(state), m_socket(m_io), m_resolver(m_io), m_connectTimer(m_io),
          m_silenceTimer(m_io), m_handshakeTimer(m_io), m_keepAliveTimer(m_io), m_answerTimer(m_io),
          m_retryTimer(m_io), m_endTimer(m_io), m_work(asio::make_work_guard(m_io)),
          m_backoff(m_settings.firstBackoff) {}

    // The preset queues' workers exist before any request can arrive. Because connect is posted,
    // it runs on the io thread like every other connection step.
    void start() {
        m_state = State::Connecting;
        {
            std::lock_guard lock(m_jobsMutex);
            for (const std::string& name : m_settings.queues) {
                queueLocked(name);
            }
        }
        asio::post(m_io, [this] { connect(); });
        m_ioThread = std::thread([this] { m_io.run(); });
    }

    // Returns at once when the io thread was never started or has already been joined, which makes
    // the destructor's stop harmless after an explicit one.
    void stop() {
        if (!m_ioThread.joinable()) {
            return;
        }
        // The requests in hand finish and their answers are queued before LE. No queue is made
        // once m_stopping is set, so the workers can be joined outside the lock.
        {
            std::lock_guard lock(m_jobsMutex);
            m_stopping = true;
            // Wakes each worker so that it sees m_stopping even while it waits with no jobs.
            for (auto& [name, queue] : m_queues) {
                queue->ready.notify_all();
            }
        }
        for (auto& [name, queue] : m_queues) {
            queue->worker.join();
        }
        // end is posted only after every worker has returned, so any answer a worker posted is
        // already queued on m_io ahead of it.
        asio::post(m_io, [this] { end(); });
        // m_io.run() returns once the guard is reset and the handlers still pending, such as
        // cancelled timers, have completed.
        m_ioThread.join();
        m_state = State::Off;
    }

private:
    // generation is the connection the request arrived on; the worker drops the job if that
    // connection has since gone.
    struct Job {
        FiasRecord record;
        std::string text;
        uint64_t generation = 0;
    };

    // One queue of key requests and the worker that handles them in order.
    struct Queue {
        // Guarded by m_jobsMutex, which the ready condition variable also waits on.
        std::deque<Job> jobs;
        std::condition_variable ready;
        std::thread worker;
    };

    // The queue of that name, made (with its worker) when it does not exist yet. Called with
    // m_jobsMutex held and never once stopping.
    Queue& queueLocked(const std::string& name) {
        auto found = m_queues.find(name);
        if (found == m_queues.end()) {
            // The map holds each queue by unique_ptr, so the raw pointer given to the worker stays
            // valid for as long as the map keeps it.
            auto queue = std::make_unique<Queue>();
            Queue* raw = queue.get();
            found = m_queues.emplace(name, std::move(queue)).first;
            // The new worker's first lock blocks until the caller releases m_jobsMutex.
            raw->worker = std::thread([this, raw, name] { work(*raw, name); });
        }
        return *found->second;
    }

    // ---- connection thread ----

    void log(const std::string& entry) {
        // An empty Log function is allowed, and then entries are dropped.
        if (m_log) {
            m_log(entry);
        }
    }

    void connect() {
        // After end has begun, no new attempt starts.
        if (m_ending) {
            return;
        }
        m_state = State::Connecting;
        // The whole attempt, name look-up included, is bounded, and a stop cancels it.
        m_connectTimer.expires_after(m_settings.connectTimeout);
        // On expiry it cancels the look-up and closes the socket, so the pending resolve or
        // connect completes with operation_aborted, which is reported as "timed out". A cancelled
        // wait (e set) does nothing.
        m_connectTimer.async_wait([this](const asio::error_code& e) {
            if (!e) {
                m_resolver.cancel();
                asio::error_code ignored;
                m_socket.close(ignored);
            }
        });
        m_resolver.async_resolve(
            m_settings.host, std::to_string(m_settings.port),
            [this](const asio::error_code& e, const asio::ip::tcp::resolver::results_type& found) {
                // end cancels the resolver; that completion ends here without a retry.
                if (m_ending) {
                    return;
                }
                if (e) {
                    m_connectTimer.cancel();
                    connectFailed(e == asio::error::operation_aborted ? "timed out" : e.message());
                    return;
                }
                asio::async_connect(
                    m_socket, found,
                    [this](const asio::error_code& e2, const asio::ip::tcp::endpoint&) {
                        // The timeout is cancelled whether the connect succeeded or failed.
                        m_connectTimer.cancel();
                        if (m_ending) {
                            return;
                        }
                        if (e2) {
                            asio::error_code ignored;
                            m_socket.close(ignored);
                            connectFailed(e2 == asio::error::operation_aborted ? "timed out"
                                                                               : e2.message());
                            return;
                        }
                        connected();
                    });
            });
    }

    // The first failure is always logged; later ones at most once per failureLogInterval, with the
    // retry count appended. With instant failures, a 1 s first back-off and a 1 min interval,
    // attempts come at about 0, 1, 3, 7, 15, 31 and 63 s, and only those at 0 and 63 s are logged.
    void connectFailed(const std::string& reason) {
        const auto time = Clock::now();
        if (m_failures == 0 || time - m_lastFailureLog >= m_settings.failureLogInterval) {
            log("FIAS连接失败：" + m_settings.host + ":" + std::to_string(m_settings.port) + " " +
                reason + (m_failures > 0 ? "（已重试" + std::to_string(m_failures) + "次）" : ""));
            m_lastFailureLog = time;
        }
        // Reset to 0 only when a link becomes Alive.
        ++m_failures;
        retryLater();
    }

    // Waits the current back-off, then doubles it up to maxBackoff. With 1 s and 60 s the waits
    // are 1, 2, 4, 8, 16, 32, 60, 60… until a link becomes Alive and resets it.
    void retryLater() {
        m_retryTimer.expires_after(m_backoff);
        m_backoff = std::min(m_backoff * 2, m_settings.maxBackoff);
        m_retryTimer.async_wait([this](const asio::error_code& e) {
            if (!e && !m_ending) {
                connect();
            }
        });
    }

    void connected() {
        // The bump invalidates every handler still pending from an earlier connection.
        ++m_generation;
        m_connected = true;
        // A fresh framer, so partial bytes from an old connection are not joined to new ones.
        m_framer = FiasFramer();
        m_sentOurLa = false;
        m_keepAlivePending = false;
        read();
        m_silenceTimer.expires_after(m_settings.silenceBeforeLs);
        // expires_after cancels any earlier wait on the timer. If the PMS has sent nothing within
        // silenceBeforeLs, we open with LS ourselves.
        m_silenceTimer.async_wait(
            [this, generation = m_generation.load()](const asio::error_code& e) {
                if (!e && generation == m_generation && !m_heardFromPms) {
                    send(linkRecord("LS"));
                }
            });
        // Safe after arming the timer: its handler runs later on this same thread.
        m_heardFromPms = false;
        m_handshakeTimer.expires_after(m_settings.handshakeTimeout);
        m_handshakeTimer.async_wait(
            [this, generation = m_generation.load()](const asio::error_code& e) {
                // Any state short of Alive after handshakeTimeout drops the connection, which
                // counts as a failed attempt.
                if (!e && generation == m_generation && m_state != State::Alive) {
                    drop("握手超时");
                }
            });
    }

    // Only one read is outstanding at a time: the next read starts after all records of this one
    // have been handled. Partial records stay in the framer between reads.
    void read() {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [this, generation = m_generation.load()](const asio::error_code& e, std::size_t n) {
                if (generation != m_generation || !m_connected) {
                    return;
                }
                if (e) {
                    // While stopping, a read error (such as the PMS closing after our LE)
                    // completes the stop instead of starting a retry.
                    if (m_ending) {
                        finishEnd();
                    } else {
                        drop(e == asio::error::eof ? "PMS关闭了连接" : e.message());
                    }
                    return;
                }
                FiasFramer::Output out;
                m_framer.feed(std::string_view(m_buffer.data(), n), out);
                for (const std::string& error : out.errors) {
                    log("FIAS记录错误：" + error);
                }
                for (const std::string& bytes : out.records) {
                    received(bytes);
                    // received may have dropped or ended the connection (LE, a handshake reply
                    // failing). In that case, stop, and start no read on the closed socket.
                    if (generation != m_generation || !m_connected) {
                        return;
                    }
                }
                read();
            });
    }

    void received(const std::string& bytes) {
        // Any record from the PMS, even one that fails to parse, cancels our own opening LS.
        m_heardFromPms = true;
        const std::string text = fiasDecode(bytes, m_settings.utf8);
        FiasRecord record;
        std::string error;
        if (!FiasRecord::parse(text, record, error)) {
            log("FIAS记录错误：" + error + "：" + text);
            return;
        }
        if (record.Id == "LS") {
            // The PMS starts (or restarts) the link: describe ourselves again.
            send(describeRecord());
            // The LR records follow LD and come before our LA.
            for (const FiasRecord& lr : LinkRecords()) {
                send(lr);
            }
            send(linkRecord("LA"));
            m_sentOurLa = true;
            // A link that was Alive goes back to Connecting until the PMS's next LA.
            if (m_state == State::Alive) {
                m_state = State::Connecting;
            }
        } else if (record.Id == "LA") {
            m_keepAlivePending = false;
            // Alive needs the PMS's LA after ours, so an LA received before we answered its LS
            // only clears the keep-alive flag.
            if (m_sentOurLa && m_state != State::Alive) {
                m_state = State::Alive;
                m_backoff = m_settings.firstBackoff;
                m_failures = 0;
                m_handshakeTimer.cancel();
                log("FIAS连接已建立");
                scheduleKeepAlive();
            }
        } else if (record.Id == "LE") {
            // During a stop this is the PMS's awaited reply; otherwise the PMS has ended the link,
            // and we reconnect.
            if (m_ending) {
                finishEnd();
            } else {
                drop("PMS结束了连接");
            }
        } else if (record.Id == "KR" || record.Id == "KD" || record.Id == "KZ") {
            // Key requests before the handshake completes are logged and dropped.
            if (m_state != State::Alive) {
                log("FIAS连接未建立，记录被忽略：" + text);
                return;
            }
            // No queueOf: every request goes to the queue named "". queueOf runs outside the lock.
            const std::string queueName = m_settings.queueOf ? m_settings.queueOf(record) : "";
            std::lock_guard lock(m_jobsMutex);
            // Checked under the same lock stop uses to set m_stopping, so no request is added
            // after stop has begun joining workers.
            if (m_stopping) {
                log("FIAS服务停止，记录未处理：" + text);
                return;
            }
            Queue& queue = queueLocked(queueName);
            // Stamped with the current generation, so the worker skips it if this connection is
            // lost before its turn.
            queue.jobs.push_back(Job{std::move(record), text, m_generation});
            queue.ready.notify_one();
        } else if (record.Id == "LD" || record.Id == "LR") {
            // The PMS's own description of the link: nothing in it changes what we do.
        } else {
            log("FIAS未知记录被忽略：" + text);
        }
    }

    FiasRecord describeRecord() const {
        FiasRecord record = linkRecord("LD");
        // V# holds at most the first 10 characters of the version, e.g. "1.0" gives V#1.0.
        record.add("V#", m_settings.version.substr(0, 10)).add("IF", "DL");
        return record;
    }

    // Every keepAliveInterval we send LS and set the pending flag; an LA clears it. If the flag is
    // still set after keepAliveAnswer, the link is dropped; otherwise the next round is scheduled.
    // With the defaults, the LS goes out 5 min after Alive, and the check follows 30 s later.
    void scheduleKeepAlive() {
        m_keepAliveTimer.expires_after(m_settings.keepAliveInterval);
        m_keepAliveTimer.async_wait(
            [this, generation = m_generation.load()](const asio::error_code& e) {
                if (e || generation != m_generation || !m_connected || m_ending) {
                    return;
                }
                m_keepAlivePending = true;
                send(linkRecord("LS"));
                m_answerTimer.expires_after(m_settings.keepAliveAnswer);
                m_answerTimer.async_wait([this, generation](const asio::error_code& e2) {
                    if (e2 || generation != m_generation || !m_connected) {
                        return;
                    }
                    if (m_keepAlivePending) {
                        drop("保活无应答");
                    } else {
                        scheduleKeepAlive();
                    }
                });
            });
    }

    // Records sent with no connection are dropped silently.
    void send(const FiasRecord& record) {
        if (!m_connected) {
            return;
        }
        // Converted to the site's code page, then framed.
        m_writes.push_back(FiasFramer::frame(fiasEncode(record.toText(), m_settings.utf8)));
        // A write is started only when the queue was empty, so one async_write runs at a time and
        // records go out in the order sent.
        if (m_writes.size() == 1) {
            writeNext();
        }
    }

    void writeNext() {
        asio::async_write(
            m_socket, asio::buffer(m_writes.front()),
            [this, generation = m_generation.load()](const asio::error_code& e, std::size_t) {
                if (generation != m_generation || !m_connected) {
                    return;
                }
                if (e) {
                    if (m_ending) {
                        finishEnd();
                    } else {
                        drop(e.message());
                    }
                    return;
                }
                m_writes.pop_front();
                if (!m_writes.empty()) {
                    writeNext();
                }
            });
    }

    void closeSocket() {
        // Only the per-connection timers are cancelled here; the retry, connect and end timers
        // keep running.
        ++m_generation; // every handler of the old connection now does nothing
        m_connected = false;
        m_writes.clear();
        asio::error_code ignored;
        // Pending reads and writes then complete with errors, which their generation check
        // ignores.
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_silenceTimer.cancel();
        m_handshakeTimer.cancel();
        m_keepAliveTimer.cancel();
        m_answerTimer.cancel();
    }

    // A link that was alive is reported once; a connection that never became a link counts as
    // one more failed attempt (logged at most once in failureLogInterval).
    void drop(const std::string& reason) {
        if (m_ending) {
            // Lost while stopping: nothing to wait for any more, and no new attempt.
            finishEnd();
            return;
        }
        // Taken before m_state is reset to Connecting.
        const bool wasAlive = m_state == State::Alive;
        closeSocket();
        m_state = State::Connecting;
        if (wasAlive) {
            log("FIAS连接断开：" + reason);
            // A lost link is not counted as a failure; its first retry waits the back-off that was
            // reset when the link became Alive.
            retryLater();
        } else {
            connectFailed(reason);
        }
    }

    // A normal stop: LE, then at most endWait for the PMS's LE.
    void end() {
        // From here on, connect, resolve and retry handlers do nothing, and errors go to
        // finishEnd.
        m_ending = true;
        m_retryTimer.cancel();
        m_connectTimer.cancel();
        m_resolver.cancel();
        asio::error_code ignored;
        // With no connection, there is nothing to send LE on; releasing the guard lets m_io.run()
        // return.
        if (!m_connected) {
            m_socket.close(ignored);
            m_work.reset();
            return;
        }
        send(linkRecord("LE"));
        m_endTimer.expires_after(m_settings.endWait);
        // finishEnd cancels this timer when the PMS's LE or an error arrives first; the wait then
        // ends with an error and does nothing.
        m_endTimer.async_wait([this](const asio::error_code& e) {
            if (!e) {
                finishEnd();
            }
        });
    }

    // Reached from the PMS's LE, endWait, a read or write error, or drop; m_finished makes only
    // the first call count.
    void finishEnd() {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_endTimer.cancel();
        const bool wasConnected = m_connected;
        closeSocket();
        if (wasConnected) {
            log("FIAS连接已结束");
        }
        m_work.reset();
    }

    // ---- worker thread ----

    void work(Queue& queue, const std::string& name) {
        // Called once before the first wait, so the queue's state is known before any idle
        // interval passes.
        if (m_settings.idle) {
            m_settings.idle(name); // a first look, so that the queue's state is known at once
        }
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_jobsMutex);
                const auto waiting = [&] { return m_stopping || !queue.jobs.empty(); };
                if (m_settings.idle) {
                    // wait_for returns false only when idleInterval passed with no job and no
                    // stop. idle then runs outside the lock, so the io thread can still queue
                    // requests, and the wait restarts.
                    if (!queue.ready.wait_for(lock, m_settings.idleInterval, waiting)) {
                        lock.unlock();
                        m_settings.idle(name);
                        continue;
                    }
                } else {
                    queue.ready.wait(lock, waiting);
                }
                // Stop is checked before a job is taken, so jobs still queued are logged and
                // dropped rather than handled.
                if (m_stopping) {
                    for (const Job& left : queue.jobs) {
                        log("FIAS服务停止，记录未处理：" + left.text);
                    }
                    queue.jobs.clear();
                    return;
                }
                job = std::move(queue.jobs.front());
                queue.jobs.pop_front();
            }
            // m_generation is atomic, so it is read here without the lock.
            if (job.generation != m_generation) {
                log("FIAS连接已断开，记录未处理：" + job.text);
                continue;
            }
            FiasRecord answer;
            try {
                // The handler runs outside the lock, so other queues and the io thread carry on
                // meanwhile.
                answer = m_handler(job.record, job.text);
            } catch (const std::exception& error) {
                // The request is lost, not the link: the PMS sees no answer and the clerk
                // tries again.
                log("FIAS记录处理失败：" + std::string(error.what()) + "：" + job.text);
                continue;
            }
            // An empty Id means the handler chose to send no answer.
            if (answer.Id.empty()) {
                continue;
            }
            // send touches io-thread state, so the answer is posted there. The generation is
            // checked again, since the link may have dropped while the handler ran.
            asio::post(m_io, [this, answer = std::move(answer), generation = job.generation] {
                if (generation != m_generation || !m_connected) {
                    log("FIAS连接已断开，应答未发送：" + answer.toText());
                    return;
                }
                send(answer);
            });
        }
    }

    Settings m_settings;
    Handler m_handler;
    Log m_log;
    // FiasLink's own atomic, written here and read through state().
    std::atomic<State>& m_state;

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    asio::ip::tcp::resolver m_resolver;
    asio::steady_timer m_connectTimer, m_silenceTimer, m_handshakeTimer, m_keepAliveTimer,
        m_answerTimer, m_retryTimer, m_endTimer;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    // Each read completion fills at most these 4096 bytes.
    std::array<char, 4096> m_buffer{};

    // Connection-thread state, except m_generation, which the worker reads.
    std::atomic<uint64_t> m_generation{0};
    bool m_connected = false;
    bool m_ending = false;
    bool m_finished = false;
    bool m_heardFromPms = false;
    bool m_sentOurLa = false;
    bool m_keepAlivePending = false;
    FiasFramer m_framer;
    std::deque<std::string> m_writes;
    // The wait before the next attempt; it starts at firstBackoff and is reset there when a link
    // becomes Alive.
    milliseconds m_backoff;
    int m_failures = 0;
    Clock::time_point m_lastFailureLog;

    std::mutex m_jobsMutex;
    // Guarded by m_jobsMutex together with m_stopping.
    std::map<std::string, std::unique_ptr<Queue>> m_queues;
    bool m_stopping = false;

    std::thread m_ioThread;
};

// m_state is declared before m_impl in FiasLink, so it already exists when Impl takes the
// reference.
FiasLink::FiasLink(Settings settings, Handler handler, Log log)
    : m_impl(std::make_unique<Impl>(std::move(settings), std::move(handler), std::move(log),
                                    m_state)) {}

// Joins all threads before m_impl is destroyed.
FiasLink::~FiasLink() {
    stop();
}

void FiasLink::start() {
    m_impl->start();
}

void FiasLink::stop() {
    m_impl->stop();
}

// One LR per record type we use (KR, KD, KZ, KA), listing its field ids; sent after LD in answer
// to every LS.
std::vector<FiasRecord> FiasLink::LinkRecords() {
    return {
        FiasRecord("LR").add("RI", "KR").add("FL", "KCKTRNWSDATIG#GAGDDTGNK#"),
        FiasRecord("LR").add("RI", "KD").add("FL", "KCRNWSDATIG#"),
        FiasRecord("LR").add("RI", "KZ").add("FL", "KCWSDATI"),
        FiasRecord("LR").add("RI", "KA").add("FL", "ASCTKCWSDATIG#"),
    };
}
