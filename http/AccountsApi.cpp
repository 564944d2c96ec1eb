/*
 * Serves account administration: a GET on the root lists users and tokens, the users collection
 * adds, changes and deletes users, and the tokens collection adds and deletes tokens. Every change
 * is refused while the admin journal is down. Otherwise it runs through changeAccounts, which
 * holds the data folder's lock across reading Accounts.ini, applying the change, the last-admin
 * check and saving. A successful change is journalled and logged, and its answer carries a fresh
 * listing or no body. Handle maps the store's exceptions to problem answers.
 */
#include "AccountsApi.h"

#include "AccountStore.h"
#include "AdminJournal.h"
#include "ApiTime.h"
#include "DataFiles.h"
#include "LogFileUnit.h"
#include "ReachableState.h"
#include "platform/FolderLock.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using nlohmann::json;

std::string fileName() {
    return DataFiles::Folder() + "Accounts.ini";
}

HttpResponse badField(const std::string& field, const std::string& detail) {
    return problemResponse(400, detail, {{"field", field}, {"code", "request"}});
}

// The Allow header names the methods the path does accept, such as POST for the users collection.
HttpResponse methodNotAllowed(const std::string& method, const std::string& allow) {
    HttpResponse response = problemResponse(405, "不支持的方法：" + method, {{"code", "method"}});
    response.headers.emplace_back("Allow", allow);
    return response;
}

json listing(const AccountStore& store) {
    json users = json::array();
    for (const UserListing& user : store.users()) {
        // null where the time is not known: an account made before times were kept.
        users.push_back({{"name", user.name},
                         {"role", std::string(roleName(user.role))},
                         {"created", user.created.empty() ? json(nullptr) : json(user.created)}});
    }
    json tokens = json::array();
    for (const TokenListing& token : store.tokens()) {
        tokens.push_back({{"name", token.name},
                          {"role", std::string(roleName(token.role))},
                          {"created", token.created}});
    }
    return {{"users", users}, {"tokens", tokens}};
}

// Counts users only: a token with the admin role does not keep an administrator for the last-admin
// rule.
std::size_t adminCount(const AccountStore& store) {
    const std::vector<UserListing> users = store.users();
    return static_cast<std::size_t>(std::count_if(
        users.begin(), users.end(), [](const auto& u) { return u.role == AccountRole::Admin; }));
}

// A request body's text member; nothing when absent, an error text when not a string.
bool member(const json& body, const char* name, std::optional<std::string>& out,
            std::string& problem) {
    // For a DELETE on a user the body stays a JSON null, which contains no member, so every member
    // reads as absent.
    if (!body.contains(name)) {
        return true;
    }
    if (!body[name].is_string()) {
        problem = std::string("字段") + name + "应为文本";
        return false;
    }
    out = body[name].get<std::string>();
    return true;
}

// Reads the file under the folder's lock, applies `change`, refuses it when it leaves no admin
// account where there was one, and writes the file.
template <typename Change> std::optional<HttpResponse> changeAccounts(Change change) {
    // The lock is held until return, across read, change, check and save, so changes that take the
    // same lock cannot interleave.
    FolderLock lock(DataFiles::Folder());
    AccountStore store(fileName());
    const std::size_t adminsBefore = adminCount(store);
    change(store);
    // Only a change that removes the last admin is refused: with two admins, deleting one passes
    // and deleting the other then gives 409; a file with no admin before is never refused.
    if (adminsBefore > 0 && adminCount(store) == 0) {
        return problemResponse(409,
                               "这是最后一个管理员账户：不能删除或降级，请先让另一个账户成为管理员",
                               {{"code", "last-admin"}});
    }
    // Reached only after the check; a refused change, and any exception thrown by change, return
    // before anything is written.
    store.save();
    return std::nullopt;
}

HttpResponse changed(const HttpCaller& caller, const std::string& what, const std::string& name,
                     int status = 200) {
    AdminJournal::Record(caller, "account", name, what);
    WriteLog("控制台账户更改：" + name + " " + what + "（" + caller.name + "）");
    const AccountStore store(fileName());
    if (status == 204) {
        HttpResponse response;
        response.status = 204;
        return response;
    }
    return jsonResponse(status, listing(store));
}

HttpResponse users(const HttpRequest& request, const HttpCaller& caller, const std::string& name) {
    json body;
    if (request.method == "POST" || request.method == "PATCH") {
        // Parsing without exceptions gives a discarded value for malformed JSON, which fails
        // is_object like any non-object body.
        body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            return problemResponse(400, "请求内容不是JSON对象", {{"code", "request"}});
        }
    }
    std::optional<std::string> newName, role, password;
    std::string problem;
    // Stops at the first member of the wrong type; its message is reported against the field body.
    if (!member(body, "name", newName, problem) || !member(body, "role", role, problem) ||
        !member(body, "password", password, problem)) {
        return badField("body", problem);
    }
    std::optional<AccountRole> parsedRole;
    if (role) {
        parsedRole = parseRole(*role);
        if (!parsedRole) {
            return badField("role", "'" + *role + "' is no role: desk, audit or admin");
        }
    }
    // An empty name means the collection itself, where only POST is accepted, to create an
    // account.
    if (name.empty()) {
        if (request.method != "POST") {
            return methodNotAllowed(request.method, "POST");
        }
        // Checks name, then role, then password: a body with only name and password is reported
        // against role; an unknown role has already returned above.
        if (!newName || !parsedRole || !password) {
            return badField(!newName      ? "name"
                            : !parsedRole ? "role"
                                          : "password",
                            "新账户需要 name、role 和 password");
        }
        // Checked before the file is touched, so nothing changes while the journal cannot record
        // it.
        if (auto refusal = AdminJournal::RefuseWhileDown()) {
            return *refusal;
        }
        if (auto refusal = changeAccounts([&](AccountStore& s) {
                s.addUser(*newName, *parsedRole, *password,
                          ApiTime::Moment(ReachableState::NowUtcMs()));
            })) {
            return *refusal;
        }
        return changed(caller, "添加，角色" + *role, *newName, 201);
    }
    if (request.method == "DELETE") {
        if (auto refusal = AdminJournal::RefuseWhileDown()) {
            return *refusal;
        }
        if (auto refusal = changeAccounts([&](AccountStore& s) { s.removeUser(name); })) {
            return *refusal;
        }
        return changed(caller, "删除", name, 204);
    }
    if (request.method != "PATCH") {
        return methodNotAllowed(request.method, "PATCH, DELETE");
    }
    // A PATCH must bring a role or a password to change.
    if (!parsedRole && !password) {
        return badField("role", "请给出新的 role 或 password");
    }
    if (auto refusal = AdminJournal::RefuseWhileDown()) {
        return *refusal;
    }
    if (auto refusal = changeAccounts([&](AccountStore& s) {
            // The password is set before the role; a rule error from either leaves the file
            // unsaved, since the exception passes over save.
            if (password) {
                s.setPassword(name, *password);
            }
            if (parsedRole) {
                s.setRole(name, *parsedRole);
            }
        })) {
        return *refusal;
    }
    std::string what;
    if (parsedRole) {
        what = "角色改为" + *role;
    }
    if (password) {
        // With both changed, the text is the role part, a separator, then the password part; with
        // only one, just that part.
        what += std::string(what.empty() ? "" : "，") + "密码已更改";
    }
    return changed(caller, what, name);
}

HttpResponse tokens(const HttpRequest& request, const HttpCaller& caller, const std::string& name) {
    if (!name.empty()) {
        if (request.method != "DELETE") {
            return methodNotAllowed(request.method, "DELETE");
        }
        if (auto refusal = AdminJournal::RefuseWhileDown()) {
            return *refusal;
        }
        if (auto refusal = changeAccounts([&](AccountStore& s) { s.removeToken(name); })) {
            return *refusal;
        }
        return changed(caller, "删除令牌", name, 204);
    }
    if (request.method != "POST") {
        return methodNotAllowed(request.method, "POST");
    }
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return problemResponse(400, "请求内容不是JSON对象", {{"code", "request"}});
    }
    std::optional<std::string> newName, role;
    std::string problem;
    if (!member(body, "name", newName, problem) || !member(body, "role", role, problem)) {
        return badField("body", problem);
    }
    // An unknown role name becomes nullopt and is reported against role, the same as a missing
    // one.
    const std::optional<AccountRole> parsedRole = role ? parseRole(*role) : std::nullopt;
    if (!newName || !parsedRole) {
        return badField(!newName ? "name" : "role",
                        "新令牌需要 name 和 role（desk、audit 或 admin）");
    }
    if (auto refusal = AdminJournal::RefuseWhileDown()) {
        return *refusal;
    }
    std::string token;
    // addToken's result is the plain token, captured here for the one answer that shows it.
    if (auto refusal = changeAccounts([&](AccountStore& s) {
            token = s.addToken(*newName, *parsedRole, ApiTime::Moment(ReachableState::NowUtcMs()));
        })) {
        return *refusal;
    }
    HttpResponse response = changed(caller, "添加令牌，角色" + *role, *newName, 201);
    // The token this once: only its hash is kept.
    json answer = json::parse(response.body);
    answer["token"] = token;
    response = jsonResponse(201, answer);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

} // namespace

HttpResponse AccountsApi::Handle(const HttpRequest& request, const HttpCaller& caller,
                                 std::string_view collection, const std::string& name) {
    try {
        if (collection.empty()) {
            if (request.method != "GET") {
                return methodNotAllowed(request.method, "GET");
            }
            return jsonResponse(200, listing(AccountStore(fileName())));
        }
        if (collection == "users") {
            return users(request, caller, name);
        }
        // Any collection other than the empty one and users is handled as tokens.
        return tokens(request, caller, name);
    } catch (const AccountRuleError& error) {
        const std::string text = error.what();
        // rfind at position 0 is a prefix test: messages starting with no account or no token
        // become 404, and other rule errors become 400.
        const bool unknown = text.rfind("no account", 0) == 0 || text.rfind("no token", 0) == 0;
        return problemResponse(unknown ? 404 : 400, text,
                               {{"code", unknown ? "not-found" : "request"}});
    } catch (const AccountStoreError& error) {
        // Store errors are logged and answered with 500 and the code accounts.
        WriteLog(std::string("Accounts.ini 无法使用：") + error.what());
        return problemResponse(500, std::string(error.what()) + "；未更改", {{"code", "accounts"}});
    } catch (const std::runtime_error& error) {
        // The folder's lock.
        WriteLog(error.what());
        // Any other runtime error, such as the folder lock failing, gets the same 500.
        return problemResponse(500, error.what(), {{"code", "accounts"}});
    }
}
