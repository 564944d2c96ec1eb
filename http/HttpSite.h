#pragma once
// Thread-safety: Handle from any number of connection threads at once.

#include "AccountFile.h"
#include "HttpApi.h"
#include "SessionService.h"
#include "StaticFiles.h"

#include <string>

// What the HTTP listener answers, once a request is parsed: the sign-in itself, the API's paths
// (/api/..., /healthz, /metrics) to the API with the caller its token or session cookie speaks
// for, and every other GET or HEAD from the console's files.
class HttpSite {
public:
    // `accountsFile` is Accounts.ini in the data folder; `wwwFolder` the console's files;
    // `idle` how long a session lasts unused.
    HttpSite(HttpApi& api, const std::string& accountsFile, const std::string& wwwFolder,
             std::chrono::minutes idle = SessionStore::DefaultIdle);

    HttpResponse Handle(const HttpRequest& request);

private:
    HttpResponse toApi(const HttpRequest& request);

    HttpApi& m_api;
    AccountFile m_accounts;
    SessionService m_sessions;
    StaticFiles m_files;
};
