#include "ApiService.h"

#include "ApiTime.h"
#include "BaseDoorlockUnit.h"
#include "CardApi.h"
#include "EncoderDirectory.h"
#include "FiasInterface.h"
#include "JournalApi.h"
#include "KeyJournal.h"
#include "MetricsText.h"
#include "OpenApiDocument.h"
#include "QJR7DoorlockUnit.h"
#include "ReachableState.h"
#include "ServerState.h"
#include "SysOptionUnit.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* ApiPrefix = "/api/v1/";

// Who may use a route.
enum class Access {
    Anyone,  // no account needed
    Account, // any role
    Desk,    // desk or admin: the cards
    Audit,   // audit or admin: the journal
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
    if (!caller) {
        HttpResponse response =
            problemResponse(401, "需要登录或令牌", {{"code", "unauthenticated"}});
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"doorlock\"");
        return response;
    }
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
    if (EncoderDirectory::LocalInUse() && (Doorlock == nullptr || !Doorlock->Reachable())) {
        reasons.push_back("本机发卡器无法使用：" + TQJR7Doorlock::ErrorText(20));
    }
    if (TheKeyJournal != nullptr && !TheKeyJournal->Ready()) {
        reasons.push_back("卡片日志无法写入");
    }
    if (reasons.empty()) {
        return jsonResponse(200, {{"status", "ok"}});
    }
    std::string detail;
    for (const auto& reason : reasons) {
        detail += (detail.empty() ? "" : "；") + reason.get<std::string>();
    }
    return problemResponse(503, detail, {{"code", "unhealthy"}, {"reasons", reasons}});
}

HttpResponse status() {
    json encoders = json::array();
    for (const EncoderDirectory::Encoder& encoder : EncoderDirectory::List()) {
        const bool reachable = encoder.Doorlock != nullptr && encoder.Doorlock->Reachable();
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
    if (request.method != "GET") {
        return methodNotAllowed(request.method, "GET");
    }
    if (auto refusal = refuse(access, caller)) {
        return *refusal;
    }
    return answer();
}

// /api/v1/encoders/{name}/cards and /api/v1/encoders/{name}/card.
HttpResponse encoderRoute(const HttpRequest& request, const std::optional<HttpCaller>& caller,
                          std::string_view rest) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) {
        return notFound(request.path);
    }
    const std::string_view resource = rest.substr(slash + 1);
    const bool cards = resource == "cards";
    if (!cards && resource != "card") {
        return notFound(request.path);
    }
    const std::optional<std::string> name = decodeSegment(rest.substr(0, slash));
    if (!name) {
        return notFound(request.path);
    }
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
    return request.method == "GET" ? CardApi::Read(*encoder, *caller)
                                   : CardApi::Erase(*encoder, *caller);
}

} // namespace

HttpResponse ApiService::Handle(const HttpRequest& request,
                                const std::optional<HttpCaller>& caller) {
    const std::string& path = request.path;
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
    constexpr std::string_view Encoders = "encoders/";
    if (rest.rfind(Encoders, 0) == 0) {
        return encoderRoute(request, caller, rest.substr(Encoders.size()));
    }
    return notFound(path);
}
