#pragma once
// Thread-safety: a plain value; any thread may use its own.

#include "platform/DateTime.h"

#include <string>
#include <string_view>

// The protocol's version; a hub and a station that speak different versions stop at the first
// exchange with a clear error.
constexpr int EncoderServiceVersion = 1;
// At most this many bytes before a message's NUL, in both directions.
constexpr std::size_t EncoderServiceMaxBytes = 16384;

// One message from a hub to a station's encoder service: the first one on a connection is Hello
// with the hub's protocol version, every later one a card operation for the station's driver.
// A write carries the values of the card exactly as the hub's driver call had them: the hub has
// already applied its own delays and chosen the start.
struct EncoderServiceRequest {
    // OpenPort, ClosePort and Beep are the test commands of the console; a station of an
    // earlier build refuses them as unknown and serves the card operations as before.
    enum class Operation {
        Hello,
        WriteCard,
        ReadCard,
        ReadGuestCard,
        EraseCard,
        OpenPort,
        ClosePort,
        Beep
    };

    Operation operation = Operation::Hello;
    int Version = EncoderServiceVersion; // Hello only
    // WriteCard only
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomCode;
    std::string GuestName;
    TDateTime BeginDate = 0;
    TDateTime BeginTime = 0;
    TDateTime EndDate = 0;
    TDateTime EndTime = 0;
    bool IsCopy = false;

    // The message's text, without its NUL.
    std::string encode() const;
    // False with `error` saying what is wrong: not a message, an unknown operation, a missing
    // or malformed field.
    static bool decode(std::string_view text, EncoderServiceRequest& out, std::string& error);

    // The operation's name in the station's log: 写卡, 读卡, ...
    static const char* Describe(Operation operation);
};
