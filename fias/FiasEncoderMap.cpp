/*
 * Reads the FIAS encoder table, a GBK profile with [Encoders] and [Workstations] sections, into a
 * list of encoders (local, or a station at HOST:PORT, optionally over TLS) and a list of
 * workstation-to-encoder indexes. LoadText builds everything in locals and assigns the members
 * only at the end, so a table that throws EncoderMapError leaves the earlier map in use. Find then
 * picks an encoder by its own name or by the workstation's mapping. Names are compared ignoring
 * case throughout.
 */
#include "FiasEncoderMap.h"

#include "FiasProfileLines.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Gbk.h"
#include "platform/Text.h"

#include <optional>

namespace {

// Empty text gives false, so an empty port is rejected.
bool allDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "HOST:PORT" or "[IPv6]:PORT"; false when it is neither.
bool parseAddress(std::string_view text, std::string& host, uint16_t& port) {
    // "[::1]:4100" takes the bracket branch and gives host "::1"; "pc1:4100" splits at the last
    // colon; "a:b:80" is rejected because its host still holds a colon.
    std::string_view hostPart;
    std::string_view portPart;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // Rejects a missing ']' and a bracket followed by anything but ':', such as "[::1]" or
        // "[::1]x".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
        if (hostPart.find(':') != std::string_view::npos) {
            return false; // an IPv6 address needs its brackets
        }
    }
    if (hostPart.empty() || hostPart.find_first_of(" \t/") != std::string_view::npos ||
        !allDigits(portPart) || portPart.size() > 5) {
        return false;
    }
    const int number = std::stoi(std::string(portPart));
    if (number < 1 || number > 65535) {
        return false;
    }
    host = std::string(hostPart);
    port = static_cast<uint16_t>(number);
    return true;
}

} // namespace

// An empty optional from readWholeFile means the file could not be read.
void FiasEncoderMap::Load(const std::string& fileName) {
    const std::optional<std::string> bytes = readWholeFile(fileName);
    if (!bytes) {
        throw EncoderMapError("FIAS发卡器表无法读取：" + fileName);
    }
    LoadText(gbkToUtf8(*bytes), fileName);
}

// Every call to `fail` throws, so the first error ends the load.
void FiasEncoderMap::LoadText(const std::string& text, const std::string& origin) {
    enum class Section { None, Encoders, Workstations };
    std::vector<FiasEncoder> encoders;
    struct Mapping {
        std::string workstation, encoder;
        int line = 0;
    };
    std::vector<Mapping> mappings;
    Section section = Section::None;
    bool sawEncoders = false;
    const auto fail = [&](const std::string& what, int line) {
        throw EncoderMapError("FIAS发卡器表错误：" + origin + " 第" + std::to_string(line) +
                              "行：" + what);
    };

    forEachProfileLine(text, fail, [&](const FiasProfileLine& line) {
        const int lineNo = line.Number;
        if (line.IsSection) {
            const std::string& name = line.Name;
            if (equalsIgnoringCase(name, "Encoders")) {
                section = Section::Encoders;
                sawEncoders = true;
            } else if (equalsIgnoringCase(name, "Workstations")) {
                section = Section::Workstations;
            } else {
                fail("未知的节 [" + name + "]", lineNo);
            }
            return;
        }
        // A key that comes before any section header is an error.
        if (section == Section::None) {
            fail("键不在 [Encoders] 或 [Workstations] 之下", lineNo);
        }
        const std::string& key = line.Name;
        const std::string& value = line.Value;
        if (key.empty()) {
            fail("名称为空", lineNo);
        }
        if (key.find('|') != std::string::npos) {
            fail("名称 " + key + " 含有 |", lineNo);
        }
        if (section == Section::Encoders) {
            // The comparison ignores case, so "E1" and "e1" count as the same encoder.
            for (const FiasEncoder& known : encoders) {
                if (equalsIgnoringCase(known.Name, key)) {
                    fail("发卡器 " + key + " 重复", lineNo);
                }
            }
            FiasEncoder encoder;
            encoder.Name = key;
            const std::string_view tlsPrefix = "tls://";
            // "local" is matched ignoring case; a local encoder carries no host or port.
            if (equalsIgnoringCase(value, "local")) {
                encoder.Local = true;
            } else if (value.size() > tlsPrefix.size() &&
                       equalsIgnoringCase(std::string_view(value).substr(0, tlsPrefix.size()),
                                          tlsPrefix)) {
                encoder.Tls = true;
                if (!parseAddress(std::string_view(value).substr(tlsPrefix.size()), encoder.Host,
                                  encoder.Port)) {
                    fail("发卡器 " + key + " 的地址 " + value + " 不是 tls://主机:端口", lineNo);
                }
            } else if (!parseAddress(value, encoder.Host, encoder.Port)) {
                fail("发卡器 " + key + " 的地址 " + value +
                         " 不是 local、主机:端口 或 tls://主机:端口",
                     lineNo);
            }
            encoders.push_back(std::move(encoder));
        } else {
            // Encoder names are resolved only after the whole file is read, so [Workstations] may
            // come before [Encoders].
            for (const Mapping& known : mappings) {
                if (equalsIgnoringCase(known.workstation, key)) {
                    fail("工作站 " + key + " 重复", lineNo);
                }
            }
            if (value.empty()) {
                fail("工作站 " + key + " 没有发卡器", lineNo);
            }
            mappings.push_back(Mapping{key, value, lineNo});
        }
    });
    if (!sawEncoders || encoders.empty()) {
        throw EncoderMapError("FIAS发卡器表错误：" + origin + "：[Encoders] 中没有发卡器");
    }
    std::vector<std::pair<std::string, std::size_t>> workstations;
    for (const Mapping& mapping : mappings) {
        // encoders.size() is the not-found mark; names are unique, so at most one index matches.
        std::size_t index = encoders.size();
        for (std::size_t i = 0; i < encoders.size(); ++i) {
            if (equalsIgnoringCase(encoders[i].Name, mapping.encoder)) {
                index = i;
            }
        }
        // The error names the mapping's own line, kept in Mapping.line.
        if (index == encoders.size()) {
            fail("工作站 " + mapping.workstation + " 的发卡器 " + mapping.encoder +
                     " 不在 [Encoders] 中",
                 mapping.line);
        }
        workstations.emplace_back(mapping.workstation, index);
    }
    m_encoders = std::move(encoders);
    m_workstations = std::move(workstations);
}

// A non-empty kc takes priority: ws is then ignored, and an unknown kc gives UnknownEncoder even
// when ws is mapped. Keys are never empty, so an empty ws gives UnknownWorkstation. The pointer
// refers into m_encoders and holds only until the next Load replaces it.
FiasEncoderMap::Route FiasEncoderMap::Find(const std::string& kc, const std::string& ws,
                                           const FiasEncoder*& encoder) const {
    encoder = nullptr;
    if (!kc.empty()) {
        for (const FiasEncoder& candidate : m_encoders) {
            if (equalsIgnoringCase(candidate.Name, kc)) {
                encoder = &candidate;
                return Route::Found;
            }
        }
        return Route::UnknownEncoder;
    }
    for (const auto& [workstation, index] : m_workstations) {
        if (equalsIgnoringCase(workstation, ws)) {
            encoder = &m_encoders[index];
            return Route::Found;
        }
    }
    return Route::UnknownWorkstation;
}
