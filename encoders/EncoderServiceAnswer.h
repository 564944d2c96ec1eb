#pragma once
// Thread-safety: a plain value; any thread may use its own.

#include "BaseDoorlockUnit.h"

#include <cstdint>
#include <string>
#include <string_view>

// A station's answer to one message of a hub. Every answer carries the outcome, the card
// number, the encoder's result code (-1 when no encoder call gave one) and the driver's error
// text (empty on success); the answer to Hello also the station's version, and the answer to a
// card read everything the card holds.
struct EncoderServiceAnswer {
    enum class Outcome {
        Ok,      // the driver's operation succeeded
        Failed,  // the driver's operation failed; Code and Text tell why
        Refused, // the message was not understood or not allowed; Text tells why
    };

    Outcome outcome = Outcome::Failed;
    int64_t CardNo = 0;
    int32_t Code = -1;
    std::string Text;
    int Version = 0; // the answer to Hello
    bool HasCard = false;
    TGuestCardContent Card; // with HasCard: the answer to ReadGuestCard
    // The answer to OpenPort, ClosePort and Beep: whether the station's encoder port is open
    // afterwards (-1: not told), and what the encoder is ("QJ R7", and whether simulated).
    int PortOpen = -1;
    std::string Model;

    // The message's text, without its NUL.
    std::string encode() const;
    static bool decode(std::string_view text, EncoderServiceAnswer& out, std::string& error);

    static EncoderServiceAnswer refusal(const std::string& text);
};
