#pragma once
// Thread-safety: any number of connection threads at once (the key journal takes its own lock).

#include "HttpMessage.h"

#include <optional>
#include <string>

// The console's administrative changes in the key journal (settings, rooms emptied, accounts):
// each change is an entry of channel http, naming who made it, so that the security officer
// reads them beside the keys. As for a card, nothing is changed while the journal cannot be
// written. An entry never holds a password, a token or a hash.
class AdminJournal {
public:
    // Empty when a change may go ahead; otherwise the 503 that refuses it (logged).
    static std::optional<HttpResponse> RefuseWhileDown();
    // One entry: `operation` settings, clear-rooms or account; `subject` what was changed (a
    // key, an account's name), `message` how ("0 → 30").
    static void Record(const HttpCaller& caller, const std::string& operation,
                       const std::string& subject, const std::string& message);
};
