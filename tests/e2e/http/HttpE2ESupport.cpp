/*
 * Prepares a server folder before anything runs and then drives the process. The constructor picks
 * a free port, writes it to HttpOption, fills www/ with a few console files plus robots.txt copied
 * from the program folder, and writes Accounts.ini with the desk user and an audit token. start()
 * launches the process and blocks until the log reports the listener on that port, so client() and
 * signIn() are only useful after it.
 */
#include "HttpE2ESupport.h"

#include "AccountStore.h"

#include <filesystem>

HttpServer::HttpServer() : m_port(freeTcpPort()) {
    m_server.setOption("HttpOption", "Port", std::to_string(m_port));
    std::filesystem::create_directories(m_server.file("www/img"));
    writeFile(m_server.file("www/index.html"), "<!doctype html><title>console</title>");
    writeFile(m_server.file("www/app.js"), "console.log(1);");
    writeFile(m_server.file("www/img/logo.svg"), "<svg/>");
    writeFile(m_server.file("www/notes.md"), "not served");
    std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + "www/robots.txt",
                               m_server.file("www/robots.txt"));

    AccountStore accounts(m_server.file("Accounts.ini"));
    accounts.addUser(DeskName, AccountRole::Desk, DeskPassword, "2026-12-15T22:52:00+01:00");
    m_token = accounts.addToken("monitor", AccountRole::Audit, "2026-12-16T01:00:00+00:00");
    accounts.save();
}

void HttpServer::start() {
    m_server.start();
    m_server.waitForLog("HTTP服务已启动：端口" + std::to_string(m_port));
}

HttpClient HttpServer::client(HttpClient::Options options) const {
    return HttpClient(m_port, std::move(options));
}

std::string HttpServer::signIn(HttpClient& client) const {
    const HttpClient::Response answer = client.request(
        "POST", "/api/v1/session", {{"Content-Type", "application/json"}},
        std::string(R"({"name":")") + DeskName + R"(","password":")" + DeskPassword + R"("})");
    if (answer.status != 200) {
        throw std::runtime_error("sign-in refused: " + answer.body);
    }
    const std::string cookie = answer.header("Set-Cookie");
    // Keeps the cookie's name=value part up to the first ';', dropping its attributes; with no ';'
    // the whole field is kept.
    return cookie.substr(0, cookie.find(';'));
}

std::string fileBytes(const std::string& path) {
    return readFile(path) + readFile(path + "-wal");
}
