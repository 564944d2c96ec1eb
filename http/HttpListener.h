#pragma once
// Thread-safety: Start and Stop on the window thread; the requests are served on the listener's
// connection threads.

#include <memory>
#include <string>

class HttpApi;
class HttpSite;
class TcpServer;
class TcpConnection;
class THttpOption;
class TSysOption;

// The HTTP listener on [HttpOption] Port: HTTP/1.1 with keep-alive on our own TCP listener, so
// that AllowedClients, MaxConnections and the threads kept between connections apply to it as to
// the XML listener; its own FirstByteSeconds, KeepAliveSeconds and MaxConnectionsPerClient close
// silent, idle and surplus connections; HTTPS with the server's TlsCertificate and
// TlsPrivateKey when [HttpOption] Tls=1.
class HttpListener {
public:
    explicit HttpListener(HttpApi& api);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Starts the listener and logs "HTTP服务已启动：端口N" (with "（HTTPS）" under TLS). When it
    // cannot start (a port that is taken or out of range, a malformed allow-list or address, TLS
    // files in disorder) logs "HTTP服务无法启动：" with the reason and returns that line; empty on
    // success. `dataFolder` holds Accounts.ini and the TLS files, `wwwFolder` the console's files.
    std::string Start(const TSysOption& option, const THttpOption& http,
                      const std::string& dataFolder, const std::string& wwwFolder);

    // Stops a running listener and logs "HTTP服务已停止"; does nothing when it does not run.
    void Stop();

    // The execute event: serves the connection's requests until it closes. Public so that the
    // fuzz target drives the listener's own loop on a connection, not a copy of it.
    static void serve(TcpConnection& connection, HttpSite& site);

private:
    HttpApi& m_api;
    std::unique_ptr<HttpSite> m_site;
    std::unique_ptr<TcpServer> m_server;
};
