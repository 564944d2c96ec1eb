#include "FiasInterface.h"

#include "LogFileUnit.h"

#include <cstdlib>
#include <stdexcept>

TFiasInterface* FiasInterface = nullptr;

TFiasInterface::TFiasInterface(const std::string& optionFileName) : m_option(optionFileName) {
    m_option.Load();
}

TFiasInterface::~TFiasInterface() {
    Stop();
}

void TFiasInterface::Start() {
    if (!Configured() || m_link) {
        return;
    }
    const std::string problem = m_option.Problem();
    if (!problem.empty()) {
        WriteLog(problem);
        throw std::runtime_error(problem);
    }
    try {
        m_rooms.Load(m_option.RoomMapPath());
    } catch (const RoomMapError& error) {
        WriteLog(error.what());
        throw std::runtime_error(error.what());
    }

    FiasLink::Settings settings;
    settings.host = m_option.Host;
    settings.port = static_cast<uint16_t>(m_option.Port);
    settings.utf8 = m_option.Utf8();
    settings.keepAliveInterval = std::chrono::minutes(m_option.KeepAliveMinutes);
    // For the end-to-end tests only: a keep-alive in milliseconds, so that a missed answer shows
    // within seconds. Never set on a hotel's machine.
    if (const char* testKeepAlive = std::getenv("DOORLOCK_FIAS_TEST_KEEPALIVE_MS")) {
        const long ms = std::strtol(testKeepAlive, nullptr, 10);
        if (ms > 0) {
            settings.keepAliveInterval = std::chrono::milliseconds(ms);
            settings.keepAliveAnswer = std::chrono::milliseconds(ms);
        }
    }
    m_service = std::make_unique<FiasKeyService>(m_option, m_rooms);
    m_link = std::make_unique<FiasLink>(
        settings,
        [service = m_service.get()](const FiasRecord& request, const std::string& text) {
            return service->Handle(request, text);
        },
        [](const std::string& entry) { WriteLog(entry); });
    WriteLog("FIAS连接启动：" + m_option.Host + ":" + std::to_string(m_option.Port) + "，房间" +
             std::to_string(m_rooms.Count()) + "间");
    m_link->start();
}

void TFiasInterface::Stop() {
    if (m_link) {
        m_link->stop();
        m_link.reset();
        WriteLog("FIAS连接已停止");
    }
    m_service.reset();
}

FiasLink::State TFiasInterface::LinkState() const {
    return m_link ? m_link->state() : FiasLink::State::Off;
}
