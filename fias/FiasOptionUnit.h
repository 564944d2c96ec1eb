#pragma once
// Thread-safety: Load at start-up on the main thread; afterwards the fields are only read.

#include <cstdint>
#include <string>

// The FIAS link's settings, the "FiasOption" section of Option.ini. Read only: no dialog writes
// them, so that a file saved by the dialogs keeps exactly the keys it had.
class TFiasOption {
public:
    explicit TFiasOption(std::string fileName);

    std::string FileName;

    // The PMS's FIAS interface. Port 0: no FIAS link.
    std::string Host;
    int32_t Port = 0;
    // The PMS's code page: "GBK" or "UTF-8" (letter case and the hyphen do not matter).
    std::string Encoding = "GBK";
    int32_t KeepAliveMinutes = 5;
    // The hour of the check-out when a key request carries no departure time.
    int32_t CheckOutHour = 12;
    // The room map's file name, taken from the folder of Option.ini.
    std::string RoomMap = "Rooms.ini";
    // The encoder file ([Encoders], [Workstations]) in the data folder; empty: every key request
    // goes to this server's own encoder.
    std::string Encoders;
    // The stations' encoder services over TLS: the authority their certificates must come from,
    // and the hub's own certificate and key (PEM, relative paths from the data folder).
    std::string StationCA;
    std::string StationCertificate;
    std::string StationPrivateKey;
    // A station that has not answered within this time: the card's state is unknown.
    int32_t StationTimeoutSeconds = 30;

    void Load();

    bool Enabled() const { return Port != 0; }
    bool Utf8() const;
    // The room map's full path: beside Option.ini unless RoomMap is an absolute path.
    std::string RoomMapPath() const;
    // A file named in the settings: beside Option.ini unless the name is an absolute path.
    std::string PathOf(const std::string& name) const;
    // "" when the settings can be used, else what is wrong with them.
    std::string Problem() const;
};
