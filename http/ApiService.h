#pragma once
// Thread-safety: Handle from any number of connection threads at once.

#include "HttpApi.h"

// The JSON API of the server: the status, the encoders' cards, the journal, the metrics and the
// API's own description.
class ApiService : public HttpApi {
public:
    HttpResponse Handle(const HttpRequest& request,
                        const std::optional<HttpCaller>& caller) override;
};
