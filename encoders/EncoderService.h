#pragma once
// Thread-safety: Start and Stop on the controlling thread (the window thread of the server, the
// main or service thread of a station); the service's connections run on threads of their own.

#include <memory>
#include <string>

class TcpServer;
class TSysOption;

// The encoder service of a station: a hub's card operations on this station's encoder, on
// EncoderServicePort. It starts only where strangers cannot write keys: with AllowedClients set,
// or with TLS that asks for a client certificate (EncoderServiceTls and TlsClientCA).
class EncoderService {
public:
    EncoderService();
    ~EncoderService();
    EncoderService(const EncoderService&) = delete;
    EncoderService& operator=(const EncoderService&) = delete;

    // Whether the settings ask for the service at all (EncoderServicePort set).
    static bool Wanted(const TSysOption& option);

    // Starts the service and logs "发卡器服务已启动：端口N". When it cannot start (a port that is
    // taken, an allow-list that is missing or malformed, TLS files that are wrong), logs
    // "发卡器服务无法启动：" with the reason and returns that line; empty on success.
    std::string Start(const TSysOption& option, const std::string& dataFolder);

    // Stops a running service and logs "发卡器服务已停止"; does nothing when it does not run.
    void Stop();

private:
    std::unique_ptr<TcpServer> m_server;
};
