#pragma once
// Thread-safety: Start, Stop and the destructor on the main thread; LinkState, Encoders,
// EncoderMap and StationDriver from any thread (the main window polls, the JSON API asks) once
// Start has returned and until Stop begins.

#include "FiasEncoderMap.h"
#include "FiasKeyService.h"
#include "FiasLink.h"
#include "FiasOptionUnit.h"
#include "FiasRoomMap.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class StationWatch;
class TRemoteDoorlock;

// The server's FIAS link as a whole: its settings ([FiasOption] of Option.ini), its room map,
// the link and the mapping of key requests onto the encoder. With Port 0 (the default) it does
// nothing at all.
class TFiasInterface {
public:
    // Reads the settings at once; the room map is read by Start.
    explicit TFiasInterface(const std::string& optionFileName);
    ~TFiasInterface();
    TFiasInterface(const TFiasInterface&) = delete;
    TFiasInterface& operator=(const TFiasInterface&) = delete;

    bool Configured() const { return m_option.Enabled(); }

    // Reads the room map and starts the link. Throws std::runtime_error with the text to show
    // the operator (and logs it) when the settings or the room map cannot be used; the link then
    // does not start. Without a link but with an encoder file, only reads that file and makes
    // the stations' drivers, so that the JSON API can reach every encoder.
    void Start();
    // Ends the link (LE, at most 2 s for the PMS's LE) and joins its threads.
    void Stop();

    FiasLink::State LinkState() const;

    // With an encoder file: how many of its encoders can be used now (this server's own always;
    // a station's while its encoder service answers) and how many it lists. Both 0 without one.
    struct EncoderCount {
        int Reachable = 0;
        int Total = 0;
    };
    EncoderCount Encoders() const;

    // The encoder file and the station drivers; null without an encoder file (or before Start).
    const FiasEncoderMap* EncoderMap() const;
    // The remote driver of a station's encoder, by its name in the map; null for a local one.
    TRemoteDoorlock* StationDriver(const std::string& name) const;

private:
    // Reads the encoder file and makes a remote driver for every station in it.
    void loadEncoders();

    TFiasOption m_option;
    FiasRoomMap m_rooms;
    std::unique_ptr<FiasEncoderMap> m_encoders;
    std::map<std::string, std::unique_ptr<TRemoteDoorlock>> m_stations;
    std::unique_ptr<FiasKeyService> m_service;
    std::unique_ptr<FiasLink> m_link;
    // Without a link: keeps the stations checked while idle (the link's workers do it otherwise).
    std::unique_ptr<StationWatch> m_stationWatch;
    // Set once the encoder map and the drivers are complete, cleared before they go.
    std::atomic<bool> m_encodersReady{false};
};

// The server's FIAS link while it runs; null otherwise.
extern TFiasInterface* FiasInterface;
