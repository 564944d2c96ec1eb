/*
 * Blocks SIGALRM on the constructing thread and restores that thread's earlier signal mask when
 * destroyed.
 */
#include "TimerSignalHeld.h"

#include <pthread.h>

TimerSignalHeld::TimerSignalHeld() {
    sigset_t timer;
    sigemptyset(&timer);
    sigaddset(&timer, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &timer, &m_previous);
}

TimerSignalHeld::~TimerSignalHeld() {
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}
