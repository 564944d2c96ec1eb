#pragma once
// Thread-safety: any number of connection threads at once (a save holds one lock from its check
// of the file to its write, so that two saves through the API cannot both pass the check).

#include "HttpMessage.h"

// GET and PUT /api/v1/settings: the encoder options (as the options dialog edits and saves them:
// in force from the next card on), the four card-timing and records keys (as Upkeeper edits and
// saves them: read by the server at its next start), and every other key the server reads, to
// be seen only. The answer's ETag stands for Option.ini's bytes; a save must send it back in
// If-Match and is refused (412, with the values now in the file) when the file has changed since,
// whoever changed it, so that no one's change is lost unseen. Every key saved is a journal entry.
class SettingsApi {
public:
    static HttpResponse Get();
    static HttpResponse Put(const HttpRequest& request, const HttpCaller& caller);
};
