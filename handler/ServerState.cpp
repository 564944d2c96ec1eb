/*
 * Defines the single process-wide ServerState; its start time is read once, when that global is
 * constructed.
 */
#include "ServerState.h"

#include "ReachableState.h"

ServerState TheServerState;

ServerState::ServerState() : m_startedUtcMs(ReachableState::NowUtcMs()) {}

void ServerState::SetXmlListener(int32_t port, bool listening) {
    m_xmlPort = port;
    m_xmlListening = listening;
}
