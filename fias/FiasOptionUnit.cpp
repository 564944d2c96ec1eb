/*
 * Reads the FiasOption section of the ini file named at construction into public fields, with
 * defaults for missing keys. It resolves settings' file names against that ini's folder and
 * reports the first unusable setting as text.
 */
#include "FiasOptionUnit.h"

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {
const std::string Section = "FiasOption";

// Drops '-' and '_', so "UTF-8", "utf_8" and "UTF8" all match "UTF8" case-insensitively.
std::string withoutHyphen(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '-' && c != '_') {
            out += c;
        }
    }
    return out;
}
} // namespace

TFiasOption::TFiasOption(std::string fileName) : FileName(std::move(fileName)) {}

void TFiasOption::Load() {
    // Each missing key takes the default given here, which matches the field's initial value.
    const IniFile ini(FileName);
    Host = ini.readString(Section, "Host", "");
    Port = ini.readInteger(Section, "Port", 0);
    Encoding = ini.readString(Section, "Encoding", "GBK");
    KeepAliveMinutes = ini.readInteger(Section, "KeepAliveMinutes", 5);
    CheckOutHour = ini.readInteger(Section, "CheckOutHour", 12);
    RoomMap = ini.readString(Section, "RoomMap", "Rooms.ini");
    Encoders = ini.readString(Section, "Encoders", "");
    StationCA = ini.readString(Section, "StationCA", "");
    StationCertificate = ini.readString(Section, "StationCertificate", "");
    StationPrivateKey = ini.readString(Section, "StationPrivateKey", "");
    StationTimeoutSeconds = ini.readInteger(Section, "StationTimeoutSeconds", 30);
}

bool TFiasOption::Utf8() const {
    return equalsIgnoringCase(withoutHyphen(Encoding), "UTF8");
}

std::string TFiasOption::RoomMapPath() const {
    return PathOf(RoomMap);
}

// Only a leading '/' counts as absolute. With FileName "/etc/app/Option.ini" and name "Rooms.ini",
// the result is "/etc/app/Rooms.ini"; a FileName without '/' leaves the name as it is.
std::string TFiasOption::PathOf(const std::string& name) const {
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    const std::size_t slash = FileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
    return folder + name;
}

// Checks run in this order, and only the first problem found is reported.
std::string TFiasOption::Problem() const {
    // Port 0 passes this range check; Enabled treats it as no link.
    if (Port < 0 || Port > 65535) {
        return "FIAS设置错误：Port=" + std::to_string(Port) + " 不是有效的端口";
    }
    if (Host.empty()) {
        return "FIAS设置错误：没有设置Host";
    }
    if (!Utf8() && !equalsIgnoringCase(Encoding, "GBK")) {
        return "FIAS设置错误：Encoding=" + Encoding + " 只能是GBK或UTF-8";
    }
    if (KeepAliveMinutes < 1) {
        return "FIAS设置错误：KeepAliveMinutes=" + std::to_string(KeepAliveMinutes);
    }
    if (CheckOutHour < 0 || CheckOutHour > 23) {
        return "FIAS设置错误：CheckOutHour=" + std::to_string(CheckOutHour);
    }
    if (RoomMap.empty()) {
        return "FIAS设置错误：没有设置RoomMap";
    }
    if (StationTimeoutSeconds < 1) {
        return "FIAS设置错误：StationTimeoutSeconds=" + std::to_string(StationTimeoutSeconds);
    }
    // The certificate and the key must be set together or both left empty.
    if (StationCertificate.empty() != StationPrivateKey.empty()) {
        return "FIAS设置错误：StationCertificate和StationPrivateKey须同时设置";
    }
    return {};
}
