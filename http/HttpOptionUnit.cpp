/*
 * Reads the listener's keys from the HttpOption section, each falling back to the default its
 * member starts with when the key is absent; ListenAddress uses the system option's address
 * whenever no own Address is set.
 */
#include "HttpOptionUnit.h"

#include "SysOptionUnit.h"
#include "platform/IniFile.h"

namespace {
const std::string Section = "HttpOption";
} // namespace

THttpOption::THttpOption(std::string fileName) : FileName(std::move(fileName)) {}

void THttpOption::Load() {
    const IniFile ini(FileName);
    Port = ini.readInteger(Section, "Port", 0);
    Address = ini.readString(Section, "Address", "");
    Tls = ini.readBool(Section, "Tls", false);
    FirstByteSeconds = ini.readInteger(Section, "FirstByteSeconds", 10);
    KeepAliveSeconds = ini.readInteger(Section, "KeepAliveSeconds", 30);
    MaxConnectionsPerClient = ini.readInteger(Section, "MaxConnectionsPerClient", 32);
    IdleMinutes = ini.readInteger(Section, "IdleMinutes", 15);
}

std::string THttpOption::ListenAddress(const TSysOption& option) const {
    return Address.empty() ? option.ListenAddress : Address;
}
