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

    void Load();

    bool Enabled() const { return Port != 0; }
    bool Utf8() const;
    // The room map's full path: beside Option.ini unless RoomMap is an absolute path.
    std::string RoomMapPath() const;
    // "" when the settings can be used, else what is wrong with them.
    std::string Problem() const;
};
