#pragma once
// Thread-safety: Load once before the link starts; afterwards the look-ups from any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An encoder file that cannot be used: a missing file, a malformed line, a name listed twice, a
// workstation mapped to an encoder that is not listed.
class EncoderMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One encoder a key request may be sent to.
struct FiasEncoder {
    std::string Name; // as the file spells it
    bool Local = false;
    std::string Host; // a station's encoder service
    uint16_t Port = 0;
    bool Tls = false;
};

// Which encoder a key request goes to ([FiasOption] Encoders, a small INI file in GBK beside
// Option.ini): [Encoders] names each encoder as the PMS's KC does, with "local" (this server's
// own encoder), "HOST:PORT" (a station's encoder service) or "tls://HOST:PORT"; [Workstations]
// maps a WS to an encoder for requests that carry no KC. Names and sections are matched without
// regard to ASCII letter case, as in every profile file.
class FiasEncoderMap {
public:
    enum class Route { Found, UnknownEncoder, UnknownWorkstation };

    // Reads the file; throws EncoderMapError naming the file and the line of the fault.
    void Load(const std::string& fileName);
    // Reads file text (UTF-8); `origin` names it in errors.
    void LoadText(const std::string& text, const std::string& origin);

    // The encoder for a request: the one KC names, or with an empty KC the one WS maps to.
    Route Find(const std::string& kc, const std::string& ws, const FiasEncoder*& encoder) const;

    const std::vector<FiasEncoder>& Encoders() const { return m_encoders; }

private:
    std::vector<FiasEncoder> m_encoders;
    std::vector<std::pair<std::string, std::size_t>> m_workstations; // WS, index of the encoder
};
