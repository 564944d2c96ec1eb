#pragma once
// Thread-safety: any thread.

#include "HttpMessage.h"

// GET /api/v1/about: what the server's About box shows (the title, the version text, the
// copyright line and the company), the program's own version, and the libraries it runs on with
// their versions, as an administrator reports them with a fault.
class AboutApi {
public:
    static HttpResponse Get();
};
