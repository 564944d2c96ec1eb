#pragma once
// Thread-safety: Handle from any number of connection threads at once.

#include "HttpMessage.h"

#include <optional>

// What answers the JSON API's requests once the listener has parsed them and checked their
// credentials: every path under /api/v1/ but the session's, /healthz and /metrics. The listener
// answers the sign-in itself and serves the console's files; everything else comes here.
class HttpApi {
public:
    virtual ~HttpApi() = default;
    // `caller` is empty when the request carried no credentials; a route that needs an account
    // then answers 401 (with WWW-Authenticate), one that needs another role 403.
    virtual HttpResponse Handle(const HttpRequest& request,
                                const std::optional<HttpCaller>& caller) = 0;
};
