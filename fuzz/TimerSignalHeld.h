#pragma once
// Thread-safety: made and destroyed on the thread whose signal mask it changes.

#include <csignal>

// libFuzzer's timer signal (SIGALRM) interrupts whatever blocking socket call this thread is in
// (a connect then fails with EINTR, which no server thread of the real listener ever sees). While
// an input runs the signal is held back; it arrives as soon as the input is done.
class TimerSignalHeld {
public:
    TimerSignalHeld();
    ~TimerSignalHeld();
    TimerSignalHeld(const TimerSignalHeld&) = delete;
    TimerSignalHeld& operator=(const TimerSignalHeld&) = delete;

private:
    sigset_t m_previous;
};
