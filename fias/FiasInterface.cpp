/*
 * Owns the FIAS link's parts and builds them in order in Start: the constructor reads the
 * settings, then come the room map, the encoder map with one remote driver per station encoder,
 * the key service that refers to all of these, and finally the link, whose handler and queue
 * functions call the service. Stop takes them down in reverse order. It clears m_encodersReady
 * first, so the accessors used from other threads return null or zero before the map and drivers
 * are destroyed. When no link is configured, an encoder file alone still produces the map, the
 * drivers and a StationWatch that reconnects the stations.
 */
#include "FiasInterface.h"

#include "LogFileUnit.h"
#include "RemoteDoorlockUnit.h"
#include "StationWatch.h"
#include "platform/TcpConnection.h"
#include "platform/TlsContext.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

// A global pointer declared in the header; nothing in this file sets it.
TFiasInterface* FiasInterface = nullptr;

TFiasInterface::TFiasInterface(const std::string& optionFileName) : m_option(optionFileName) {
    m_option.Load();
}

TFiasInterface::~TFiasInterface() {
    Stop();
}

void TFiasInterface::Start() {
    // A second Start while running, or after an encoder-only start, does nothing. Stop clears both
    // conditions, so Start can run again afterwards.
    if (m_link || m_encodersReady) {
        return;
    }
    if (!Configured()) {
        // No link; an encoder file still names the encoders that the JSON API may use.
        if (!m_option.Encoders.empty()) {
            loadEncoders();
            m_encodersReady = true;
            if (!m_stations.empty()) {
                // The callback tries Connect on every station driver, and the watch is given a
                // 3-second period. Stop resets the watch ahead of m_stations.clear().
                m_stationWatch = std::make_unique<StationWatch>(std::chrono::seconds(3), [this] {
                    for (const auto& [name, station] : m_stations) {
                        station->Connect();
                    }
                });
            }
        }
        return;
    }
    // Problem returns empty text when the settings are usable. Otherwise the text is logged and
    // thrown before anything is built.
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
    loadEncoders();
    // True only once loadEncoders has stored both the map and the drivers. It stays false when the
    // option names no encoder file.
    m_encodersReady = m_encoders != nullptr;

    FiasLink::Settings settings;
    settings.host = m_option.Host;
    settings.port = static_cast<uint16_t>(m_option.Port);
    settings.utf8 = m_option.Utf8();
    settings.keepAliveInterval = std::chrono::minutes(m_option.KeepAliveMinutes);
    // For the end-to-end tests only: a keep-alive in milliseconds, so that a missed answer shows
    // within seconds. Never set on a hotel's machine.
    if (const char* testKeepAlive = std::getenv("DOORLOCK_FIAS_TEST_KEEPALIVE_MS")) {
        // strtol gives 0 for text that is not a number, so the ms > 0 check ignores a bad value.
        // The same value also becomes the time to wait for the answer.
        const long ms = std::strtol(testKeepAlive, nullptr, 10);
        if (ms > 0) {
            settings.keepAliveInterval = std::chrono::milliseconds(ms);
            settings.keepAliveAnswer = std::chrono::milliseconds(ms);
        }
    }
    // The service gets plain pointers while ownership stays in m_stations. Stop clears m_stations
    // only after the link and the service are gone.
    std::map<std::string, TRemoteDoorlock*> stations;
    for (const auto& [name, station] : m_stations) {
        stations.emplace(name, station.get());
    }
    m_service = std::make_unique<FiasKeyService>(m_option, m_rooms, m_encoders.get(), stations);
    if (m_encoders) {
        // One worker per encoder: a slow card at one desk holds up nobody at another. Each
        // station's worker keeps its connection checked while idle, so that the window shows
        // which encoders can be used and a restarted station is found again.
        for (const FiasEncoder& encoder : m_encoders->Encoders()) {
            // Queue names are the encoder names, so the name EncoderOf returns for a request
            // selects its queue.
            settings.queues.push_back(encoder.Name);
        }
        settings.queueOf = [service = m_service.get()](const FiasRecord& request) {
            return service->EncoderOf(request);
        };
        // Called with a queue name. Only station encoders have a driver in m_stations, so the
        // queue of a local encoder does nothing here.
        settings.idle = [this](const std::string& queue) {
            const auto found = m_stations.find(queue);
            if (found != m_stations.end()) {
                found->second->Connect();
            }
        };
    }
    // The handler captures the raw service pointer. Stop stops and resets the link before it
    // resets the service, so no worker can call it afterwards.
    m_link = std::make_unique<FiasLink>(
        settings,
        [service = m_service.get()](const FiasRecord& request, const std::string& text) {
            return service->Handle(request, text);
        },
        [](const std::string& entry) { WriteLog(entry); });
    WriteLog("FIAS连接启动：" + m_option.Host + ":" + std::to_string(m_option.Port) + "，房间" +
             std::to_string(m_rooms.Count()) + "间" +
             (m_encoders ? "，发卡器" + std::to_string(m_encoders->Encoders().size()) + "台"
                         : std::string()));
    m_link->start();
}

void TFiasInterface::Stop() {
    // Cleared first so that EncoderMap, StationDriver and Encoders on other threads stop handing
    // out the map and drivers before they are destroyed below.
    m_encodersReady = false;
    m_stationWatch.reset();
    if (m_link) {
        m_link->stop();
        m_link.reset();
        WriteLog("FIAS连接已停止");
    }
    m_service.reset();
    m_stations.clear();
    m_encoders.reset();
}

void TFiasInterface::loadEncoders() {
    if (m_option.Encoders.empty()) {
        return;
    }
    // The new map and drivers are built in locals and moved into the members only at the end, so a
    // throw on the way leaves the members as they were.
    auto encoders = std::make_unique<FiasEncoderMap>();
    try {
        encoders->Load(m_option.PathOf(m_option.Encoders));
    } catch (const EncoderMapError& error) {
        WriteLog(error.what());
        throw std::runtime_error(error.what());
    }
    const auto& list = encoders->Encoders();
    std::shared_ptr<TlsContext> tls;
    if (std::any_of(list.begin(), list.end(), [](const FiasEncoder& e) { return e.Tls; })) {
        try {
            tls = TlsContext::forClient(
                m_option.StationCA.empty() ? std::string() : m_option.PathOf(m_option.StationCA),
                m_option.StationCertificate.empty() ? std::string()
                                                    : m_option.PathOf(m_option.StationCertificate),
                m_option.StationPrivateKey.empty() ? std::string()
                                                   : m_option.PathOf(m_option.StationPrivateKey),
                true);
        } catch (const TcpError& error) {
            const std::string problem =
                std::string("FIAS设置错误：发卡器的TLS设置无法使用：") + error.what();
            WriteLog(problem);
            throw std::runtime_error(problem);
        }
    }
    std::map<std::string, std::unique_ptr<TRemoteDoorlock>> stations;
    // With StationTimeoutSeconds 10, connecting may take 3 s and the answer 10 s; with 2, both
    // wait 2 s.
    const auto timeout = std::chrono::seconds(m_option.StationTimeoutSeconds);
    for (const FiasEncoder& encoder : list) {
        if (encoder.Local) {
            continue;
        }
        StationConnection::Settings settings;
        settings.host = encoder.Host;
        settings.port = encoder.Port;
        settings.tls = encoder.Tls ? tls : nullptr;
        // A station that is down is told at once, not after the whole answer time.
        settings.connectTimeout =
            std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(3));
        settings.answerTimeout = timeout;
        // Keyed by the map's name, the same key that FiasKeyService and StationDriver look up.
        stations.emplace(encoder.Name,
                         std::make_unique<TRemoteDoorlock>(encoder.Name, std::move(settings)));
    }
    m_encoders = std::move(encoders);
    m_stations = std::move(stations);
}

const FiasEncoderMap* TFiasInterface::EncoderMap() const {
    return m_encodersReady ? m_encoders.get() : nullptr;
}

TRemoteDoorlock* TFiasInterface::StationDriver(const std::string& name) const {
    if (!m_encodersReady) {
        return nullptr;
    }
    const auto found = m_stations.find(name);
    return found != m_stations.end() ? found->second.get() : nullptr;
}

TFiasInterface::EncoderCount TFiasInterface::Encoders() const {
    EncoderCount count;
    if (!m_encodersReady) {
        return count;
    }
    // A local encoder always counts as reachable; a station counts only while its driver reports
    // Reachable.
    for (const FiasEncoder& encoder : m_encoders->Encoders()) {
        ++count.Total;
        if (encoder.Local) {
            ++count.Reachable;
        } else if (const auto found = m_stations.find(encoder.Name);
                   found != m_stations.end() && found->second->Reachable()) {
            ++count.Reachable;
        }
    }
    return count;
}

// Off whenever no link exists, including after an encoder-only start.
FiasLink::State TFiasInterface::LinkState() const {
    return m_link ? m_link->state() : FiasLink::State::Off;
}
