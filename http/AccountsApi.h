#pragma once
// Thread-safety: any number of connection threads at once (each change holds the data folder's
// lock from reading Accounts.ini to writing it, as doorlock-settings does).

#include "HttpMessage.h"

#include <string_view>

// /api/v1/accounts: the accounts and tokens of Accounts.ini, as `doorlock-settings user` and
// `token` keep them (the same store, the same file, the same folder lock): list them, add,
// remove, change an account's role or password, make a token (shown once) and remove one. The
// last admin account can be neither removed nor demoted, so that the console always has someone
// who can manage it. Each change is a journal entry (account); no password, token or hash is
// journaled or logged.
class AccountsApi {
public:
    // `rest` is the path after "/api/v1/accounts": "", "/users", "/users/NAME", "/tokens",
    // "/tokens/NAME" (NAME percent-decoded by the caller).
    static HttpResponse Handle(const HttpRequest& request, const HttpCaller& caller,
                               std::string_view collection, const std::string& name);
};
