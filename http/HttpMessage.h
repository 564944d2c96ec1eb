#pragma once
// Thread-safety: plain values; each request and response belongs to the connection thread that
// handles it.

#include "AccountStore.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP request as the listener parsed it (the parser checked the framing and the limits).
struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string path;   // the target before '?', percent-encoding left as sent
    std::string query;  // the target after '?', without it; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string body;
    std::string peerHost; // the client's address, without the port
    bool tls = false;
    int version = 11; // HTTP/1.0: 10, HTTP/1.1: 11

    // The first header of that name (without regard to letter case); empty when there is none.
    std::string header(std::string_view name) const;
    // The value of one query parameter, percent-decoded ('+' is a space); nothing when absent.
    std::optional<std::string> queryValue(std::string_view name) const;
    // Whether Content-Type declares JSON: "application/json", parameters aside, letter case
    // ignored.
    bool declaresJson() const;
};

// One answer. The listener adds the framing headers (Content-Length, Connection, Date) and the
// security headers that every answer carries.
struct HttpResponse {
    int status = 200;
    std::string contentType; // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // further headers, in order
    // A body sent as it is made (an export too large to hold): called on the connection's thread
    // once the headers are out, it hands each piece to `send`, which throws TcpError when the
    // client has gone. Sent chunked; to an HTTP/1.0 client, ended by the close. An exception
    // from it cuts the answer short, which the client sees (no last chunk). Empty: `body` is it.
    using Sender = std::function<void(std::string_view piece)>;
    std::function<void(const Sender& send)> stream;
};

// Who a request speaks for once its token or its session cookie was checked.
struct HttpCaller {
    std::string name; // the account's or the token's name, as the journal names it
    AccountRole role = AccountRole::Desk;
};

// A JSON answer (application/json; charset=utf-8).
HttpResponse jsonResponse(int status, const nlohmann::json& body);

// An error as application/problem+json: {"type":"about:blank","status":..,"title":..,
// "detail":..} plus the members of `extra` (an object, e.g. {"code":"20"} or {"field":"room"}).
// `title` is the standard reason phrase of the status unless given.
HttpResponse problemResponse(int status, const std::string& detail, const nlohmann::json& extra,
                             const std::string& title = {});
HttpResponse problemResponse(int status, const std::string& detail);

// The standard reason phrase of a status code ("Not Found").
std::string_view reasonPhrase(int status);
