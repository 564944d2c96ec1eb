#pragma once
// Thread-safety: plain values and pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

// What lies on the simulated encoder's pad.
enum class CardKind { None, Blank, Guest, Erased };

// Which card calls an injected fault hits.
enum class FaultTarget { All, Write, Read, Clear };

// The simulated encoder as kept in EncoderSim.ini. The defaults are an encoder attached on
// port 3 with a blank card on the pad.
struct EncoderState {
    // Card texts are at most this long: the library's buffers hold 21 bytes with the NUL.
    static constexpr size_t MaxText = 20;

    bool attached = true;
    int32_t port = 3;

    CardKind card = CardKind::Blank;
    std::string lockId;
    std::string startDate;
    int32_t timeUnit = 0;
    int32_t timeLength = 0;
    int32_t stopFlag = 0;
    std::string cardNo;
    // The lock settings in effect when the card was written.
    int32_t verId = 0;
    int32_t hotelId = 0;
    int32_t cardType = 0;

    // The number the next written card gets (shown as ten hexadecimal digits).
    int64_t nextNumber = 1;

    int32_t failCode = 0;
    int32_t failTimes = 0;
    FaultTarget failOn = FaultTarget::All;

    int32_t latencyMs = 0;
};

// Reads the file's text. Anything unreadable (unknown keys, bad numbers, stray lines) falls
// back to the default of that key, so any content gives a usable state; texts are cut to
// MaxText characters.
EncoderState parseEncoderState(std::string_view text);

// The "key=value" lines of the state, one per key, in a fixed order.
std::string encoderStateLines(const EncoderState& state);

// The whole file: a section header followed by encoderStateLines.
std::string formatEncoderState(const EncoderState& state);

// The ten hexadecimal digits of a card number (40 bits, upper case).
std::string cardNumberText(int64_t number);

std::string_view cardKindName(CardKind kind);
bool parseCardKind(std::string_view text, CardKind& kind);
std::string_view faultTargetName(FaultTarget target);
bool parseFaultTarget(std::string_view text, FaultTarget& target);
