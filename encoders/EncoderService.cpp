/*
 * Runs the station's encoder service as a TCP server whose execute event serves each hub
 * connection. Start configures and starts it, Stop tears it down, and the destructor also stops
 * it.
 */
#include "EncoderService.h"

#include "EncoderServiceSession.h"
#include "ListenerSetup.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/TcpServer.h"

#include <exception>

EncoderService::EncoderService() = default;

EncoderService::~EncoderService() {
    Stop();
}

bool EncoderService::Wanted(const TSysOption& option) {
    return option.EncoderServicePort != 0;
}

// The server goes into m_server only after it has started, so a failure leaves m_server empty and
// a later Stop does nothing.
std::string EncoderService::Start(const TSysOption& option, const std::string& dataFolder) {
    try {
        auto server = std::make_unique<TcpServer>();
        server->setExecute(&ServeEncoderService);
        ConfigureEncoderServiceListener(*server, option, dataFolder);
        server->start();
        WriteLog("发卡器服务已启动：端口" + std::to_string(option.EncoderServicePort) +
                 (option.EncoderServiceTls ? "（TLS）" : ""));
        m_server = std::move(server);
        return {};
    } catch (const std::exception& error) {
        const std::string message = std::string("发卡器服务无法启动：") + error.what();
        WriteLog(message);
        return message;
    }
}

void EncoderService::Stop() {
    if (!m_server) {
        return;
    }
    // A failing stop is only logged; the server is released and the stop line is written either
    // way.
    try {
        m_server->stop();
    } catch (const std::exception& error) {
        WriteLog(error.what());
    }
    m_server.reset();
    WriteLog("发卡器服务已停止");
}
