#include "SessionService.h"

#include "AccountFile.h"
#include "KeyJournal.h"
#include "platform/LocalTime.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace {

// The journal keeps the name as typed, but no more of it than a name can be.
constexpr std::size_t MaxJournalName = 64;

// Cut at a character's start, so that the journal holds no broken UTF-8 of our making.
std::string bounded(const std::string& name) {
    if (name.size() <= MaxJournalName) {
        return name;
    }
    std::size_t end = MaxJournalName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

// False when the entry could not be written (the journal logs why).
bool journal(const std::string& who, int status, const std::string& message) {
    KeyJournalEntry entry;
    entry.Channel = "http";
    entry.Who = bounded(who);
    entry.Operation = "signin";
    entry.Outcome = status == 200 ? "ok" : "failed";
    entry.Code = std::to_string(status);
    entry.Message = message;
    return TheKeyJournal == nullptr || TheKeyJournal->Append(entry);
}

// Every sign-in is a journal entry: while the journal cannot be written nobody is signed in, as
// no card is made then either.
HttpResponse journalDown() {
    HttpResponse response = problemResponse(503, "卡片日志无法写入，暂不能登录");
    response.headers.emplace_back("Retry-After", "60");
    return response;
}

// Local time with its UTC offset: "2026-05-02T20:30:00+08:00".
std::string localIso(std::chrono::system_clock::time_point at) {
    const int64_t seconds = std::chrono::system_clock::to_time_t(at);
    const std::tm parts = localTime(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    const long offset = static_cast<long>(localOffsetSeconds(seconds));
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

// The value of one cookie of the request; empty when it carries none of that name.
std::string cookieValue(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (!equalsIgnoringCase(key, "Cookie")) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            std::string_view pair = rest.substr(0, semicolon);
            rest = semicolon == std::string_view::npos ? std::string_view()
                                                       : rest.substr(semicolon + 1);
            while (!pair.empty() && pair.front() == ' ') {
                pair.remove_prefix(1);
            }
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
                return std::string(pair.substr(eq + 1));
            }
        }
    }
    return {};
}

HttpResponse unauthorized(const std::string& detail) {
    HttpResponse response = problemResponse(401, detail);
    response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"doorlock\"");
    return response;
}

HttpResponse otherOrigin() {
    return problemResponse(403, "请求来源不是本服务器（Origin不符）");
}

} // namespace

SessionService::SessionService(AccountFile& accounts, std::chrono::minutes idle)
    : m_accounts(accounts), m_sessions(idle) {}

bool SessionService::sameOrigin(const HttpRequest& request) {
    const std::string host = request.header("Host");
    return !host.empty() && equalsIgnoringCase(request.header("Origin"),
                                               (request.tls ? "https://" : "http://") + host);
}

HttpResponse SessionService::Handle(const HttpRequest& request) {
    if (request.method == "POST") {
        return signIn(request);
    }
    if (request.method == "GET" || request.method == "HEAD") {
        return current(request);
    }
    if (request.method == "DELETE") {
        return signOut(request);
    }
    HttpResponse response = problemResponse(405, "不支持的方法：" + request.method);
    response.headers.emplace_back("Allow", "GET, HEAD, POST, DELETE");
    return response;
}

HttpResponse SessionService::signIn(const HttpRequest& request) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const bool named = body.is_object() && body.contains("name") && body["name"].is_string();
    const std::string who = named ? body["name"].get<std::string>() : std::string();
    // A page of another site must not sign a browser in to an account of its choosing.
    if (!request.header("Origin").empty() && !sameOrigin(request)) {
        journal(who, 403, "请求来源不符");
        return otherOrigin();
    }
    if (!request.body.empty() && !request.declaresJson()) {
        journal(who, 415, "请求内容不是JSON");
        return problemResponse(415, "请求内容须为JSON（Content-Type: application/json）");
    }
    if (!named || !body.contains("password") || !body["password"].is_string()) {
        journal(who, 400, "请求格式错误");
        return problemResponse(400, "需要JSON对象 {\"name\":\"...\",\"password\":\"...\"}");
    }
    const std::string name = body["name"].get<std::string>();
    const std::string password = body["password"].get<std::string>();
    if (TheKeyJournal != nullptr && !TheKeyJournal->Ready()) {
        return journalDown();
    }

    const std::chrono::seconds wait = m_throttle.waitFor(name, request.peerHost);
    if (wait.count() > 0) {
        journal(name, 429, "登录失败次数过多，暂停登录");
        HttpResponse response = problemResponse(429, "登录失败次数过多，请" +
                                                         std::to_string(wait.count()) + "秒后再试");
        response.headers.emplace_back("Retry-After", std::to_string(wait.count()));
        return response;
    }

    const std::shared_ptr<const AccountStore> store = m_accounts.current();
    std::optional<AccountRole> role;
    {
        const std::optional<SignInGate::Pass> pass = m_gate.enter();
        if (!pass) {
            journal(name, 503, "登录请求过多，暂不能登录");
            HttpResponse response = problemResponse(503, "登录请求过多，请稍后再试");
            response.headers.emplace_back("Retry-After", "1");
            return response;
        }
        if (store) {
            role = store->verifyPassword(name, password);
        }
    }
    if (!role) {
        m_throttle.failed(name, request.peerHost);
        journal(name, 401, "用户名或密码错误");
        return unauthorized("用户名或密码错误");
    }
    m_throttle.succeeded(name);
    // The session speaks for the account under the name it was made with.
    std::string account = name;
    for (const UserListing& user : store->users()) {
        if (equalsIgnoringCase(user.name, name)) {
            account = user.name;
        }
    }
    if (!journal(name, 200, "登录成功")) {
        return journalDown();
    }
    const auto now = std::chrono::system_clock::now();
    const std::string id = m_sessions.open(account, *role, now);
    HttpResponse response =
        sessionAnswer(account, *role,
                      SessionStore::Session{account, *role, now + SessionStore::Lifetime, now}.ends(
                          m_sessions.idle()));
    response.headers.emplace_back(
        "Set-Cookie",
        cookie(request, id,
               static_cast<int>(std::chrono::seconds(SessionStore::Lifetime).count())));
    return response;
}

HttpResponse SessionService::current(const HttpRequest& request) {
    const CookieCheck check = callerFromCookie(request);
    if (check.refusal) {
        return *check.refusal;
    }
    if (!check.caller) {
        return unauthorized("未登录或登录已过期");
    }
    return sessionAnswer(check.caller->name, check.caller->role, check.expires);
}

HttpResponse SessionService::signOut(const HttpRequest& request) {
    const CookieCheck check = callerFromCookie(request);
    if (check.refusal) {
        return *check.refusal;
    }
    m_sessions.close(cookieValue(request, CookieName));
    HttpResponse response;
    response.status = 204;
    response.headers.emplace_back("Set-Cookie", cookie(request, "", 0));
    return response;
}

SessionService::CookieCheck SessionService::callerFromCookie(const HttpRequest& request) {
    CookieCheck check;
    check.caller = sessionOf(request, check.expires);
    if (!check.caller) {
        return check;
    }
    // The cookie goes with every request the browser makes, also one that a page of another
    // site starts: a change needs the Origin of our own pages, and a request that names another
    // origin is refused whatever its method. A GET without Origin is the browser's own
    // same-origin navigation, and the SameSite=Strict cookie is not sent from other sites.
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    const bool hasOrigin = !request.header("Origin").empty();
    if ((hasOrigin && !sameOrigin(request)) || (!hasOrigin && !readOnly)) {
        check.caller.reset();
        check.refusal = otherOrigin();
    }
    return check;
}

std::optional<HttpCaller>
SessionService::sessionOf(const HttpRequest& request,
                          std::chrono::system_clock::time_point& expires) {
    const std::string id = cookieValue(request, CookieName);
    if (id.empty()) {
        return std::nullopt;
    }
    const bool use = request.header(RefreshHeader) != "1";
    const auto session = m_sessions.find(id, std::chrono::system_clock::now(), use);
    if (!session) {
        return std::nullopt;
    }
    expires = session->ends(m_sessions.idle());
    // An account removed since the sign-in has no session left; a changed role applies at once.
    const std::shared_ptr<const AccountStore> store = m_accounts.current();
    if (!store) {
        return std::nullopt;
    }
    for (const UserListing& user : store->users()) {
        if (equalsIgnoringCase(user.name, session->name)) {
            return HttpCaller{user.name, user.role};
        }
    }
    m_sessions.close(id);
    return std::nullopt;
}

HttpResponse SessionService::sessionAnswer(const std::string& name, AccountRole role,
                                           std::chrono::system_clock::time_point expires) const {
    return jsonResponse(
        200,
        {{"name", name}, {"role", std::string(roleName(role))}, {"expires", localIso(expires)}});
}

std::string SessionService::cookie(const HttpRequest& request, const std::string& value,
                                   int maxAge) const {
    return std::string(CookieName) + "=" + value +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge) +
           (request.tls ? "; Secure" : "");
}
