#include "HttpListener.h"

#include "HttpOptionUnit.h"
#include "HttpRequestReader.h"
#include "HttpResponseText.h"
#include "HttpSite.h"
#include "ListenerSetup.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/TcpServer.h"
#include "platform/TlsContext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace {

std::string inFolder(const std::string& folder, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return folder + path;
}

std::string statusDetail(int status) {
    switch (status) {
    case 408:
        return "请求未在" + std::to_string(HttpRequestReader::RequestTime.count()) + "秒内发送完毕";
    case 413:
        return "请求内容超过" + std::to_string(HttpRequestReader::BodyLimit / 1024) + " KiB";
    case 431:
        return "请求头超过" + std::to_string(HttpRequestReader::HeaderLimit / 1024) + " KiB";
    case 501:
        return "只支持chunked传输编码";
    case 505:
        return "只支持HTTP/1.0和HTTP/1.1";
    default:
        return "请求格式错误";
    }
}

// A streamed answer: the head, then each piece as the answer makes it, as one chunk each
// (HTTP/1.0 knows no chunks: the close ends the body). False when the connection cannot go on:
// the client went, or the answer failed after its head was out and is cut short.
bool sendStreamed(TcpConnection& connection, const HttpResponse& response,
                  HttpRequestReader::Result& next) {
    const bool chunked = next.request->version >= 11;
    next.keepAlive = next.keepAlive && chunked;
    connection.write(
        httpResponseText(response, {next.head, next.keepAlive, connection.isTls(), chunked}));
    if (next.head) {
        return true;
    }
    try {
        response.stream([&](std::string_view piece) {
            if (piece.empty()) {
                return; // an empty chunk would end the body
            }
            if (!chunked) {
                connection.write(piece);
                return;
            }
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            std::string framed = size;
            framed.append(piece);
            framed += "\r\n";
            connection.write(framed);
        });
    } catch (const TcpError&) {
        return false;
    } catch (const std::exception& error) {
        WriteLog(std::string("HTTP应答中断：") + error.what());
        return false;
    }
    if (chunked) {
        connection.write("0\r\n\r\n");
    }
    return next.keepAlive;
}

} // namespace

HttpListener::HttpListener(HttpApi& api) : m_api(api) {}

HttpListener::~HttpListener() {
    Stop();
}

std::string HttpListener::Start(const TSysOption& option, const THttpOption& http,
                                const std::string& dataFolder, const std::string& wwwFolder) {
    try {
        if (http.Port < 1 || http.Port > 65535) {
            throw TcpError("Invalid port number " + std::to_string(http.Port) + ".");
        }
        auto site = std::make_unique<HttpSite>(m_api, dataFolder + "Accounts.ini", wwwFolder,
                                               std::chrono::minutes(http.IdleMinutes));
        auto server = std::make_unique<TcpServer>();
        HttpSite* served = site.get();
        server->setExecute([served](TcpConnection& connection) { serve(connection, *served); });
        server->setPort(static_cast<uint16_t>(http.Port));
        ConfigureListener(*server, option);
        server->setListenAddress(http.ListenAddress(option));
        // A browser keeps connections open for later and opens several at once: the XML
        // listener's idle timeout (none by default) is not the HTTP listener's.
        server->setFirstRequestTimeout(std::chrono::seconds(std::max(0, http.FirstByteSeconds)));
        server->setIdleTimeout(std::chrono::seconds(std::max(0, http.KeepAliveSeconds)));
        server->setMaxConnectionsPerClient(http.MaxConnectionsPerClient);
        if (http.Tls) {
            // Browsers bring no client certificate: TlsClientCA is the PMS listener's alone.
            server->setTls(TlsContext::forServer(inFolder(dataFolder, option.TlsCertificate),
                                                 inFolder(dataFolder, option.TlsPrivateKey), ""));
        }
        server->start();
        WriteLog("HTTP服务已启动：端口" + std::to_string(http.Port) +
                 (http.Tls ? "（HTTPS）" : ""));
        m_site = std::move(site);
        m_server = std::move(server);
        return {};
    } catch (const std::exception& error) {
        const std::string message = std::string("HTTP服务无法启动：") + error.what();
        WriteLog(message);
        return message;
    }
}

void HttpListener::Stop() {
    if (!m_server) {
        return;
    }
    try {
        m_server->stop();
    } catch (const std::exception& error) {
        WriteLog(error.what());
    }
    m_server.reset();
    m_site.reset();
    WriteLog("HTTP服务已停止");
}

void HttpListener::serve(TcpConnection& connection, HttpSite& site) {
    HttpRequestReader reader(connection);
    while (connection.isOpen()) {
        HttpRequestReader::Result next = reader.next();
        if (!next.request) {
            if (next.errorStatus != 0) {
                // What follows a request that could not be read cannot be framed: answered, then
                // closed.
                const HttpResponse refusal =
                    problemResponse(next.errorStatus, statusDetail(next.errorStatus));
                try {
                    connection.write(httpResponseText(refusal, {false, false, connection.isTls()}));
                } catch (const TcpError&) {
                    // The client has gone already.
                }
            }
            break;
        }
        HttpResponse response;
        try {
            response = site.Handle(*next.request);
        } catch (const std::exception&) {
            // A fault of one request is that request's answer; the connection serves on.
            response = problemResponse(500, "服务器内部错误");
        }
        if (response.stream) {
            if (!sendStreamed(connection, response, next)) {
                break;
            }
        } else {
            connection.write(
                httpResponseText(response, {next.head, next.keepAlive, connection.isTls()}));
        }
        if (!next.keepAlive) {
            break;
        }
    }
    connection.close();
}
