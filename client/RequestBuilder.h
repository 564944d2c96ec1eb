#pragma once
// Thread-safety: any thread (pure functions).

#include <optional>
#include <string>
#include <string_view>

// What an IssueCard request carries. Texts are UTF-8; the stay's times are "yyyy-mm-dd hh:nn:ss"
// (the server also takes "yyyy-m-d h:nn").
struct IssueCardFields {
    std::string registerId;
    std::string buildingCode;
    std::string floorCode;
    std::string roomCode;
    std::string guestName;
    std::string checkIn;
    std::string checkOut;
    bool isCopy = false;
    // Absent: the server's keep-connection setting stays as it is.
    std::optional<bool> keepConnection;
};

// The request documents the PMS sends, without their terminating NUL. The server reads the
// IssueCard children by position, so their order is fixed: request id, register id, building,
// floor, room, guest, check-in date, check-in time, check-out date, check-out time, copy flag
// and, when asked for, the keep-connection flag.
std::string buildIssueCardRequest(const IssueCardFields& fields);
std::string buildReadCardRequest();
std::string buildEraseCardRequest();

// Text made safe for element content and attribute values: the markup characters become the
// predefined entities, control characters numeric references (which the server resolves).
std::string escapeXml(std::string_view text);
