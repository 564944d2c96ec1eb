#include "HttpSite.h"

#include <cctype>

namespace {

bool isApiPath(const std::string& path) {
    return path == "/healthz" || path == "/metrics" || path == "/api" ||
           path.rfind("/api/", 0) == 0;
}

// The routes anyone may use: what credentials a request brings there are not looked at, so that
// a client that sends its token with every request is answered as one that sends none.
bool isOpenPath(const std::string& path) {
    return path == "/healthz" || path == "/api/v1/console" || path == "/api/v1/openapi.json";
}

// The token of "Bearer TOKEN" (the scheme's letter case does not matter); empty for any other
// form.
std::string bearerToken(const std::string& authorization) {
    constexpr std::string_view Scheme = "bearer ";
    if (authorization.size() <= Scheme.size()) {
        return {};
    }
    for (std::size_t i = 0; i < Scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != Scheme[i]) {
            return {};
        }
    }
    std::string token = authorization.substr(Scheme.size());
    while (!token.empty() && token.front() == ' ') {
        token.erase(0, 1);
    }
    return token;
}

} // namespace

HttpSite::HttpSite(HttpApi& api, const std::string& accountsFile, const std::string& wwwFolder,
                   std::chrono::minutes idle)
    : m_api(api), m_accounts(accountsFile), m_sessions(m_accounts, idle), m_files(wwwFolder) {}

HttpResponse HttpSite::Handle(const HttpRequest& request) {
    if (request.path.empty() || request.path.front() != '/') {
        return problemResponse(400, "请求路径无效");
    }
    if (request.path == SessionService::Path) {
        return m_sessions.Handle(request);
    }
    // Every body the API takes is JSON: one sent as a form or as text would be read as something
    // its sender did not mean. (The sign-in checks its own, so that the refusal is journalled.)
    if (isApiPath(request.path) && !request.body.empty() && !request.declaresJson()) {
        return problemResponse(415, "请求内容须为JSON（Content-Type: application/json）");
    }
    if (isApiPath(request.path)) {
        return toApi(request);
    }
    if (request.method == "GET" || request.method == "HEAD") {
        return m_files.get(request);
    }
    HttpResponse response = problemResponse(405, "不支持的方法：" + request.method);
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
}

HttpResponse HttpSite::toApi(const HttpRequest& request) {
    if (isOpenPath(request.path)) {
        return m_api.Handle(request, std::nullopt);
    }
    // A token wins over a cookie: a program that sends one means it, whatever its cookie jar
    // holds. A token that is present but wrong is refused here, never taken as no credentials.
    const std::string authorization = request.header("Authorization");
    if (!authorization.empty()) {
        const std::string token = bearerToken(authorization);
        const std::shared_ptr<const AccountStore> store = m_accounts.current();
        std::optional<AccountIdentity> identity;
        if (!token.empty() && store) {
            identity = store->verifyToken(token);
        }
        if (!identity) {
            HttpResponse response = problemResponse(401, "令牌无效");
            response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"doorlock\"");
            return response;
        }
        return m_api.Handle(request, HttpCaller{identity->name, identity->role});
    }
    SessionService::CookieCheck check = m_sessions.callerFromCookie(request);
    if (check.refusal) {
        return *check.refusal;
    }
    return m_api.Handle(request, check.caller);
}
