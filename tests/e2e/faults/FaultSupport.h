#pragma once
// Thread-safety: any thread; every helper works on its own connection or database handle.

#include "ServerProcess.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the fault tests send and look at: requests as the PMS sends them, the answers they
// expect, and Client.mdb read directly with SQLite (a process other than the server).

// The local date `days` from today, "yyyy-mm-dd".
std::string localDate(int days);

// An IssueCard request for one stay: building A, floor 03, the given room code; RegisterId as
// given, so that its record can be found; from today 14:00 to the day after tomorrow 12:00, so
// that the encoder takes the card also when its start is the current time.
std::string issueRequest(const std::string& registerId, const std::string& room = "05",
                         bool isCopy = false);
extern const char* const ReadRequest;
extern const char* const EraseRequest;

// "<DoorResponse>...</DoorResponse>" with the code, message and card number.
std::string response(const std::string& code, const std::string& message, int64_t cardNo);

// The number between <CardNo> and </CardNo>; -1 when there is none.
int64_t cardNoOf(const std::string& answer);

// Whether a text is the 200 or the 500 answer of an IssueCard (any card number).
bool isIssueAnswer(std::string_view text);

// One column of every row of a query, as text ("NULL" for none). Fails the test when the file
// cannot be queried.
std::vector<std::string> queryColumn(const std::string& databaseFile, const std::string& sql);

// A raw connection to 127.0.0.1, for ending it the way a PMS machine that drops off the network
// does: a reset instead of an orderly end. Each throws std::runtime_error on failure.
int connectTo(uint16_t port);
void sendAll(int socket, std::string_view bytes);
// Closes with a reset and releases the socket.
void resetAndClose(int socket);
// Connects, sends the bytes and resets at once.
void sendAndReset(uint16_t port, std::string_view bytes);

// The entries holding `text`, and the entries that are exactly `text`.
std::size_t countContaining(const std::vector<std::string>& entries, std::string_view text);
std::size_t countEqual(const std::vector<std::string>& entries, std::string_view text);

// Waits until the server's log holds `count` entries with `text` (the lines after a response
// are written after it is sent); false after 30 s.
bool waitForLog(const ServerProcess& server, std::string_view text, std::size_t count = 1);
