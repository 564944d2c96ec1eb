#include "ApiService.h"

#include "AboutApi.h"
#include "AccountsApi.h"
#include "ApiTime.h"
#include "BaseDoorlockUnit.h"
#include "CardApi.h"
#include "EncoderDirectory.h"
#include "EncoderTestApi.h"
#include "FiasInterface.h"
#include "JournalApi.h"
#include "KeyJournal.h"
#include "LogApi.h"
#include "MetricsText.h"
#include "OpenApiDocument.h"
#include "QJR7DoorlockUnit.h"
#include "ReachableState.h"
#include "RoomsApi.h"
#include "ServerState.h"
#include "SettingsApi.h"
#include "SysOptionUnit.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The trailing slash belongs to the prefix, so "/api/v1" and "/api/v1status" both end as 404.
constexpr const char* ApiPrefix = "/api/v1/";

// Who may use a route.
enum class Access {
    Anyone,  // no account needed
    Account, // any role
    Desk,    // desk or admin: the cards
    Audit,   // audit or admin: the journal, the operation log
    Admin,   // admin only: the settings, the room table, the accounts
};

// A path segment's percent-encoding undone ("+" stays: it is no space in a path). Nothing for an
// encoded "/" or NUL, which no encoder name holds.
std::optional<std::string> decodeSegment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        // A "%" needs two hex digits after it. In "ab%4" the test i + 2 >= size holds, so the
        // whole segment is refused and the route answers 404.
        if (i + 2 >= segment.size() || hexDigitValue(segment[i + 1]) < 0 ||
            hexDigitValue(segment[i + 2]) < 0) {
            return std::nullopt;
        }
        const char c =
            static_cast<char>(hexDigitValue(segment[i + 1]) * 16 + hexDigitValue(segment[i + 2]));
        if (c == '/' || c == '\0') {
            return std::nullopt;
        }
        out += c;
        i += 2;
    }
    return out;
}

HttpResponse notFound(const std::string& path) {
    return problemResponse(404, "没有这个资源：" + path, {{"code", "not-found"}});
}

// The same text as the listener's own routes give.
HttpResponse methodNotAllowed(const std::string& method, const std::string& allow) {
    HttpResponse response = problemResponse(405, "不支持的方法：" + method, {{"code", "method"}});
    response.headers.emplace_back("Allow", allow);
    return response;
}

// Empty when the caller may use the route; otherwise the refusal.
std::optional<HttpResponse> refuse(Access access, const std::optional<HttpCaller>& caller) {
    if (access == Access::Anyone) {
        return std::nullopt;
    }
    // Without a caller, every guarded route answers 401 with a Bearer challenge, whatever its
    // level, so an anonymous request never gets 403.
    if (!caller) {
        HttpResponse response =
            problemResponse(401, "需要登录或令牌", {{"code", "unauthenticated"}});
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"doorlock\"");
        return response;
    }
    // Account admits any role, and admin passes every level. Desk and audit pass only their own
    // level, so an audit caller on a Desk route gets 403.
    const bool allowed = access == Access::Account || caller->role == AccountRole::Admin ||
                         (access == Access::Desk && caller->role == AccountRole::Desk) ||
                         (access == Access::Audit && caller->role == AccountRole::Audit);
    if (!allowed) {
        return problemResponse(403, "没有权限", {{"code", "forbidden"}});
    }
    return std::nullopt;
}

HttpResponse health() {
    json reasons = json::array();
    if (!TheServerState.XmlListenerListening()) {
        reasons.push_back("门锁接口监听服务器没有运行");
    }
    // The local encoder is judged only while it is in use, and a null Doorlock counts as
    // unreachable.
    if (EncoderDirectory::LocalInUse() && (Doorlock == nullptr || !Doorlock->Reachable())) {
        reasons.push_back("本机发卡器无法使用：" + TQJR7Doorlock::ErrorText(20));
    }
    // A null key journal adds no reason; only one that exists and is not ready does.
    if (TheKeyJournal != nullptr && !TheKeyJournal->Ready()) {
        reasons.push_back("卡片日志无法写入");
    }
    if (reasons.empty()) {
        return jsonResponse(200, {{"status", "ok"}});
    }
    std::string detail;
    for (const auto& reason : reasons) {
        // The reasons are joined with "；", so reasons A and B give the detail "A；B", and the array
        // also goes out under "reasons".
        detail += (detail.empty() ? "" : "；") + reason.get<std::string>();
    }
    return problemResponse(503, detail, {{"code", "unhealthy"}, {"reasons", reasons}});
}

HttpResponse status() {
    json encoders = json::array();
    for (const EncoderDirectory::Encoder& encoder : EncoderDirectory::List()) {
        const bool reachable = encoder.Doorlock != nullptr && encoder.Doorlock->Reachable();
        // An encoder with no doorlock, or one whose since is 0, reports the server's start as its
        // since.
        const int64_t since =
            encoder.Doorlock != nullptr ? encoder.Doorlock->ReachableSinceUtcMs() : 0;
        encoders.push_back(
            {{"name", encoder.Name},
             {"where", encoder.Where},
             {"reachable", reachable},
             {"since", ApiTime::Moment(since > 0 ? since : TheServerState.StartedUtcMs())}});
    }
    const bool configured = FiasInterface != nullptr && FiasInterface->Configured();
    const bool connected =
        FiasInterface != nullptr && FiasInterface->LinkState() == FiasLink::State::Alive;
    // The uptime is clamped to 0 when the clock reads earlier than the start, then cut to whole
    // seconds, so 1999 ms gives 1.
    const int64_t uptimeMs = ReachableState::NowUtcMs() - TheServerState.StartedUtcMs();
    return jsonResponse(200, {{"version", DOORLOCK_VERSION},
                              {"uptimeSeconds", uptimeMs > 0 ? uptimeMs / 1000 : 0},
                              {"startedAt", ApiTime::Moment(TheServerState.StartedUtcMs())},
                              {"encoders", encoders},
                              {"fias", {{"configured", configured}, {"connected", connected}}},
                              {"xmlListener",
                               {{"port", TheServerState.XmlListenerPort()},
                                {"listening", TheServerState.XmlListenerListening()}}},
                              {"keyJournal", TheKeyJournal != nullptr}});
}

HttpResponse console() {
    // The language is English only when the option's value, trimmed, is "en" in any case. A null
    // SysOption or any other value gives "zh".
    const bool english =
        SysOption != nullptr && equalsIgnoringCase(trim(SysOption->Language), "en");
    return jsonResponse(200, {{"language", english ? "en" : "zh"}});
}

HttpResponse metrics() {
    HttpResponse response;
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = MetricsText::Render();
    return response;
}

HttpResponse openApi() {
    HttpResponse response;
    response.contentType = "application/json; charset=utf-8";
    response.body = std::string(OpenApiDocument::Text());
    return response;
}

// One fixed route: its method, who may use it, and its answer.
template <typename Answer>
HttpResponse fixedRoute(const HttpRequest& request, const std::optional<HttpCaller>& caller,
                        Access access, Answer answer) {
    // The method is checked before the caller, so a wrong method gets 405 even without an account.
    if (request.method != "GET") {
        return methodNotAllowed(request.method, "GET");
    }
    if (auto refusal = refuse(access, caller)) {
        return *refusal;
    }
    return answer();
}

// /api/v1/encoders/{name}/port and /api/v1/encoders/{name}/beep: the test dialog's buttons.
HttpResponse encoderTestRoute(const HttpRequest& request, const std::optional<HttpCaller>& caller,
                              std::string_view segment, std::string_view resource) {
    // The order is name, method, access, then lookup. A badly encoded name is 404 for anyone, and
    // whether an encoder exists is told only to a desk or admin caller.
    const std::optional<std::string> name = decodeSegment(segment);
    if (!name) {
        return notFound(request.path);
    }
    if (request.method != "POST") {
        return methodNotAllowed(request.method, "POST");
    }
    if (auto refusal = refuse(Access::Desk, caller)) {
        return *refusal;
    }
    const std::optional<EncoderDirectory::Encoder> encoder = EncoderDirectory::Find(*name);
    if (!encoder) {
        return problemResponse(404, "发卡器不存在：" + *name, {{"code", "unknown-encoder"}});
    }
    // encoderRoute calls this only for "port" or "beep", so anything but "port" is the beep, and
    // only the port test gets the body.
    return resource == "port" ? EncoderTestApi::Port(*encoder, request.body, *caller)
                              : EncoderTestApi::Beep(*encoder, *caller);
}

// The console's administrative routes: settings, rooms, accounts, the operation log, about.
std::optional<HttpResponse> consoleRoute(const HttpRequest& request,
                                         const std::optional<HttpCaller>& caller,
                                         std::string_view rest) {
    // Builds the Allow value from the listed methods, e.g. {"GET", "PUT"} gives "GET, PUT". It
    // answers 405 when the request's method is none of them, before refuse is asked.
    const auto guarded = [&](Access access, std::initializer_list<const char*> methods,
                             auto answer) -> HttpResponse {
        std::string allow;
        bool allowed = false;
        for (const char* method : methods) {
            allow += (allow.empty() ? "" : ", ") + std::string(method);
            allowed = allowed || request.method == method;
        }
        if (!allowed) {
            return methodNotAllowed(request.method, allow);
        }
        if (auto refusal = refuse(access, caller)) {
            return *refusal;
        }
        return answer();
    };
    if (rest == "about") {
        return guarded(Access::Account, {"GET"}, [] { return AboutApi::Get(); });
    }
    if (rest == "settings") {
        return guarded(Access::Admin, {"GET", "PUT"}, [&] {
            // The Allow check has already limited the method to GET or PUT, so anything not GET is
            // the PUT.
            return request.method == "GET" ? SettingsApi::Get()
                                           : SettingsApi::Put(request, *caller);
        });
    }
    if (rest == "rooms") {
        return guarded(Access::Admin, {"GET", "DELETE"}, [&] {
            return request.method == "GET" ? RoomsApi::Get() : RoomsApi::Delete(request, *caller);
        });
    }
    constexpr std::string_view Accounts = "accounts";
    // This is a prefix test, so "accountsX" also enters here. Its tail "X" matches nothing below
    // and ends as 404.
    if (rest.rfind(Accounts, 0) == 0) {
        std::string_view tail = rest.substr(Accounts.size());
        if (tail.empty()) {
            return guarded(Access::Admin, {"GET"},
                           [&] { return AccountsApi::Handle(request, *caller, "", ""); });
        }
        // For each collection, the tail "/users" alone allows POST and "/users/NAME" goes to the
        // named entry. "/usersX" matches neither and falls to the 404 after the loop.
        for (const std::string_view collection : {"users", "tokens"}) {
            const std::string prefix = "/" + std::string(collection);
            if (tail == prefix) {
                return guarded(Access::Admin, {"POST"}, [&] {
                    return AccountsApi::Handle(request, *caller, collection, "");
                });
            }
            if (tail.rfind(prefix + "/", 0) == 0) {
                const std::optional<std::string> name =
                    decodeSegment(tail.substr(prefix.size() + 1));
                // decodeSegment decodes but does not split, so "/users/a/b" arrives with the name
                // "a/b" and is refused. "/users/" gives an empty name and is refused too.
                if (!name || name->empty() || name->find('/') != std::string::npos) {
                    return notFound(request.path);
                }
                // Each method list is written at its call: an initializer_list's array lives
                // only as long as the expression that made it.
                const auto answer = [&] {
                    return AccountsApi::Handle(request, *caller, collection, *name);
                };
                // An account allows PATCH and DELETE; a token allows only DELETE.
                if (collection == "users") {
                    return guarded(Access::Admin, {"PATCH", "DELETE"}, answer);
                }
                return guarded(Access::Admin, {"DELETE"}, answer);
            }
        }
        return notFound(request.path);
    }
    constexpr std::string_view Log = "log";
    if (rest == Log) {
        return guarded(Access::Audit, {"GET"}, [] { return LogApi::Days(); });
    }
    if (rest.rfind("log/", 0) == 0) {
        std::string_view day = rest.substr(Log.size() + 1);
        constexpr std::string_view File = "/file";
        // The suffix is cut only when something stands before it. "log/DAY/file" gives the day
        // "DAY" with file true, while "log//file" keeps the day "/file" with file false.
        const bool file = day.size() > File.size() && day.substr(day.size() - File.size()) == File;
        if (file) {
            day.remove_suffix(File.size());
        }
        // The day goes to LogApi::Day as it stands in the path, without percent-decoding.
        return guarded(Access::Audit, {"GET"},
                       [&] { return LogApi::Day(request, std::string(day), file); });
    }
    // Empty, so Handle goes on to the encoder routes and, failing those, to 404.
    return std::nullopt;
}

// /api/v1/encoders/{name}/cards and /api/v1/encoders/{name}/card.
HttpResponse encoderRoute(const HttpRequest& request, const std::optional<HttpCaller>& caller,
                          std::string_view rest) {
    // The name is whatever precedes the first slash and the resource is everything after it, so
    // "x/cards/y" has the resource "cards/y" and is 404. A missing slash or an empty name is also
    // 404.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) {
        return notFound(request.path);
    }
    const std::string_view resource = rest.substr(slash + 1);
    if (resource == "port" || resource == "beep") {
        return encoderTestRoute(request, caller, rest.substr(0, slash), resource);
    }
    const bool cards = resource == "cards";
    if (!cards && resource != "card") {
        return notFound(request.path);
    }
    const std::optional<std::string> name = decodeSegment(rest.substr(0, slash));
    if (!name) {
        return notFound(request.path);
    }
    // cards allows only POST, and card allows GET and DELETE; the Allow header lists the same.
    if (cards ? request.method != "POST" : request.method != "GET" && request.method != "DELETE") {
        return methodNotAllowed(request.method, cards ? "POST" : "GET, DELETE");
    }
    if (auto refusal = refuse(Access::Desk, caller)) {
        return *refusal;
    }
    const std::optional<EncoderDirectory::Encoder> encoder = EncoderDirectory::Find(*name);
    if (!encoder) {
        return problemResponse(404, "发卡器不存在：" + *name, {{"code", "unknown-encoder"}});
    }
    if (cards) {
        return CardApi::Issue(*encoder, request, *caller);
    }
    // After the check above, the method is GET or DELETE: GET reads the card on the encoder and
    // DELETE erases it.
    return request.method == "GET" ? CardApi::Read(*encoder, *caller)
                                   : CardApi::Erase(*encoder, *caller);
}

} // namespace

HttpResponse ApiService::Handle(const HttpRequest& request,
                                const std::optional<HttpCaller>& caller) {
    const std::string& path = request.path;
    // /healthz and /metrics lie outside the prefix and are matched before the prefix is required.
    if (path == "/healthz") {
        return fixedRoute(request, caller, Access::Anyone, health);
    }
    if (path == "/metrics") {
        return fixedRoute(request, caller, Access::Account, metrics);
    }
    if (path.rfind(ApiPrefix, 0) != 0) {
        return notFound(path);
    }
    const std::string_view rest = std::string_view(path).substr(std::string_view(ApiPrefix).size());
    if (rest == "status") {
        return fixedRoute(request, caller, Access::Account, status);
    }
    if (rest == "console") {
        return fixedRoute(request, caller, Access::Anyone, console);
    }
    if (rest == "openapi.json") {
        return fixedRoute(request, caller, Access::Anyone, openApi);
    }
    if (rest == "journal") {
        return fixedRoute(request, caller, Access::Audit,
                          [&request] { return JournalApi::Handle(request); });
    }
    // The console routes are tried before "encoders/", and an empty answer means none of them
    // matched the path.
    if (auto answer = consoleRoute(request, caller, rest)) {
        return *answer;
    }
    constexpr std::string_view Encoders = "encoders/";
    if (rest.rfind(Encoders, 0) == 0) {
        return encoderRoute(request, caller, rest.substr(Encoders.size()));
    }
    return notFound(path);
}
