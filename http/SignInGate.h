#pragma once
// Thread-safety: enter from any number of connection threads at once; a Pass is released on the
// thread that holds it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

// Bounds the password checks that run at once. Each check of an Argon2id hash takes the memory
// the hash names (64 MiB for ours), and an unknown name is checked too, so that the time taken
// tells nothing: without a bound, clients that post sign-ins could take all of the hub's memory.
// A sign-in that finds every slot busy waits in a short queue for a short time; beyond either it
// is refused, and the client is told to try again shortly.
class SignInGate {
public:
    // Two at once: 128 MiB at most, whatever the attempts, and still some twenty checks a
    // second, far more than a front desk signs in.
    static constexpr std::size_t Slots = 2;
    // Room for every connection two clients may hold (MaxConnectionsPerClient 32 each): a client
    // that posts as fast as it is answered then waits in the queue rather than being refused at
    // once and posting again, which would fill the key journal with refusals.
    static constexpr std::size_t QueueLength = 64;
    static constexpr std::chrono::milliseconds MaxWait{2000};

    SignInGate(std::size_t slots = Slots, std::size_t queueLength = QueueLength,
               std::chrono::milliseconds maxWait = MaxWait);
    SignInGate(const SignInGate&) = delete;
    SignInGate& operator=(const SignInGate&) = delete;

    // One slot, held until it is destroyed.
    class Pass {
    public:
        explicit Pass(SignInGate& gate) : m_gate(&gate) {}
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass();

    private:
        SignInGate* m_gate;
    };

    // A slot, at once or after waiting; nothing when the queue is full or the wait ran out.
    std::optional<Pass> enter();

private:
    void release();

    const std::size_t m_slots;
    const std::size_t m_queueLength;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_running = 0;
    std::size_t m_waiting = 0;
};
