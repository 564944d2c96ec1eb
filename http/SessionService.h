#pragma once
// Thread-safety: Handle and callerFromCookie from any number of connection threads at once.

#include "HttpMessage.h"
#include "SessionStore.h"
#include "SignInGate.h"
#include "SignInThrottle.h"

#include <chrono>
#include <optional>
#include <string>

class AccountFile;

// The browser's sign-in: POST /api/v1/session with a name and a password gives a session
// cookie, GET tells who the cookie speaks for, DELETE signs out. Every sign-in, failed or not, is
// a key-journal entry; the password and the session id never go anywhere but the answer.
class SessionService {
public:
    static constexpr const char* Path = "/api/v1/session";
    static constexpr const char* CookieName = "doorlock_session";

    // A request that carries this header with the value "1" (the console's own refreshes, made
    // every few seconds while a page is on screen) does not count as use of its session: a desk
    // PC left on the status page still ends its session after the idle time.
    static constexpr const char* RefreshHeader = "Doorlock-Refresh";

    // `idle`: how long an unused session lasts ([HttpOption] IdleMinutes; zero: 12 hours).
    explicit SessionService(AccountFile& accounts,
                            std::chrono::minutes idle = SessionStore::DefaultIdle);

    // A request for Path, whatever its method.
    HttpResponse Handle(const HttpRequest& request);

    // What a request that carries a session cookie (and no token) speaks for.
    struct CookieCheck {
        std::optional<HttpCaller> caller;    // empty: no cookie, or one of no running session
        std::optional<HttpResponse> refusal; // a cookie request from another origin (403)
        std::chrono::system_clock::time_point expires; // the session's end, with a caller
    };
    CookieCheck callerFromCookie(const HttpRequest& request);

    // Whether the request's Origin is this server's own: the scheme it was reached by and its
    // Host header.
    static bool sameOrigin(const HttpRequest& request);

private:
    HttpResponse signIn(const HttpRequest& request);
    HttpResponse current(const HttpRequest& request);
    HttpResponse signOut(const HttpRequest& request);
    // The running session of the request's cookie, with the account's role as it is now.
    std::optional<HttpCaller> sessionOf(const HttpRequest& request,
                                        std::chrono::system_clock::time_point& expires);
    HttpResponse sessionAnswer(const std::string& name, AccountRole role,
                               std::chrono::system_clock::time_point expires) const;
    std::string cookie(const HttpRequest& request, const std::string& value, int maxAge) const;

    AccountFile& m_accounts;
    SessionStore m_sessions;
    SignInThrottle m_throttle;
    SignInGate m_gate;
};
