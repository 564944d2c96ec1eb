/*
 * Builds the encoder entries the JSON API can address from the FIAS encoder map: each pairs a name
 * with its location and the driver to call, the process-wide Doorlock for this server's own
 * encoder or the driver FiasInterface gives for a station's. List, Find and LocalInUse each read
 * the map afresh; without a FIAS interface only "local" exists.
 */
#include "EncoderDirectory.h"

#include "BaseDoorlockUnit.h"
#include "FiasInterface.h"
#include "RemoteDoorlockUnit.h"
#include "platform/Text.h"

namespace {

const FiasEncoderMap* encoderMap() {
    return FiasInterface != nullptr ? FiasInterface->EncoderMap() : nullptr;
}

EncoderDirectory::Encoder describe(const FiasEncoder& encoder) {
    EncoderDirectory::Encoder out;
    out.Name = encoder.Name;
    if (encoder.Local) {
        out.Where = "local";
        out.Doorlock = Doorlock;
    } else {
        // A station without a driver still yields an entry, with null Doorlock and Remote and an
        // empty Where.
        out.Remote = FiasInterface->StationDriver(encoder.Name);
        out.Doorlock = out.Remote;
        out.Where = out.Remote != nullptr ? out.Remote->Station() : std::string();
    }
    return out;
}

EncoderDirectory::Encoder localEncoder() {
    EncoderDirectory::Encoder out;
    out.Name = "local";
    out.Where = "local";
    out.Doorlock = Doorlock;
    return out;
}

} // namespace

std::vector<EncoderDirectory::Encoder> EncoderDirectory::List() {
    std::vector<Encoder> list{localEncoder()};
    if (const FiasEncoderMap* map = encoderMap()) {
        for (const FiasEncoder& encoder : map->Encoders()) {
            // The file's name for this server's own encoder reaches the same one as "local".
            if (!encoder.Local) {
                list.push_back(describe(encoder));
            }
        }
    }
    return list;
}

std::optional<EncoderDirectory::Encoder> EncoderDirectory::Find(const std::string& name) {
    const FiasEncoderMap* map = encoderMap();
    if (map != nullptr) {
        const FiasEncoder* encoder = nullptr;
        // The map is asked before "local", so a map entry matching the name takes precedence over
        // the built-in one.
        if (map->Find(name, "", encoder) == FiasEncoderMap::Route::Found) {
            return describe(*encoder);
        }
    }
    if (equalsIgnoringCase(name, "local")) {
        return localEncoder();
    }
    return std::nullopt;
}

bool EncoderDirectory::LocalInUse() {
    const FiasEncoderMap* map = encoderMap();
    // No FIAS interface means no encoder file, so the own encoder counts as used.
    if (map == nullptr) {
        return true;
    }
    for (const FiasEncoder& encoder : map->Encoders()) {
        if (encoder.Local) {
            return true;
        }
    }
    return false;
}
