#pragma once
// Thread-safety: start, stop and the destructor from one owning thread; state() from any thread.
// The link runs on threads of its own (the connection, and one request worker per queue), all
// owned and joined by stop(). The handler runs on several workers at once when there are
// several queues.

#include "FiasRecord.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The lock system's end of a FIAS link: a client connection to the PMS's FIAS interface that
// performs the link layer (STX/ETX framing, LS/LD/LR/LA handshake, keep-alive, LE on stop),
// reconnects with a back-off whenever the link is lost, and hands each key request to a handler,
// sending back the handler's answer as soon as it is ready. Requests of one queue (by default
// there is one) are handled one at a time and in order; those of different queues side by side,
// so their answers may go out in another order than the requests came: the PMS matches an
// answer by the KC, WS and G# it echoes.
class FiasLink {
public:
    enum class State { Off, Connecting, Alive };

    struct Settings {
        std::string host;
        uint16_t port = 0;
        bool utf8 = false; // else GBK
        std::string version = "1.0";
        // We send LS this often while the link is alive; the PMS must answer LA within
        // keepAliveAnswer, or the link counts as lost.
        std::chrono::milliseconds keepAliveInterval = std::chrono::minutes(5);
        std::chrono::milliseconds keepAliveAnswer = std::chrono::seconds(30);
        // Silence after connecting before we send LS ourselves.
        std::chrono::milliseconds silenceBeforeLs = std::chrono::seconds(3);
        // A connection attempt, and a handshake, that take longer are given up.
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30);
        std::chrono::milliseconds firstBackoff = std::chrono::seconds(1);
        std::chrono::milliseconds maxBackoff = std::chrono::seconds(60);
        // How long a normal stop waits for the PMS's LE.
        std::chrono::milliseconds endWait = std::chrono::seconds(2);
        // Repeated connection failures are logged at most once in this time.
        std::chrono::milliseconds failureLogInterval = std::chrono::minutes(1);
        // The queue a key request waits in (each queue has its own worker, made at its first
        // request or at start for the names in `queues`). Unset: one queue for everything. The
        // function must give a bounded set of names.
        std::function<std::string(const FiasRecord& request)> queueOf;
        std::vector<std::string> queues;
        // Called on a queue's worker (with the queue's name) whenever it has had nothing to do
        // for idleInterval.
        std::function<void(const std::string& queue)> idle;
        std::chrono::milliseconds idleInterval = std::chrono::seconds(10);
    };

    // Answers one key request (KR, KD, KZ); runs on the link's worker thread. An answer with an
    // empty Id sends nothing.
    using Handler = std::function<FiasRecord(const FiasRecord& request, const std::string& text)>;
    // One operation-log entry; called from the link's threads.
    using Log = std::function<void(const std::string& entry)>;

    FiasLink(Settings settings, Handler handler, Log log);
    ~FiasLink();
    FiasLink(const FiasLink&) = delete;
    FiasLink& operator=(const FiasLink&) = delete;

    void start();
    // Finishes the request in hand (its answer is still sent), sends LE, waits at most endWait
    // for the PMS's LE, closes and joins the threads. Requests not yet begun are dropped and
    // logged.
    void stop();

    State state() const { return m_state.load(); }

    // The LR records we send, one per record type we use.
    static std::vector<FiasRecord> LinkRecords();

private:
    class Impl;
    std::atomic<State> m_state{State::Off};
    std::unique_ptr<Impl> m_impl;
};
