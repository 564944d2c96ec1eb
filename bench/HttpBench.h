#pragma once
// Thread-safety: one controlling thread; it starts and joins its own client threads.

#include "LoadGenerator.h"

#include <chrono>
#include <cstdint>
#include <string>

// The HTTP card beside the XML IssueCard: a server of its own (copied from `programFolder` into
// `work`, the records on and the HTTP listener on `httpPort`, which also turns the key journal
// on) with a token of the desk role made by doorlock-settings. The same card load runs in turn
// as POST /api/v1/encoders/local/cards on a new connection per request, the same on kept
// connections, and as the XML IssueCard (`makeXmlRequest`), `repetitions` times, with 8 clients
// and then with one; each HTTP line is printed with its p50 latency's ratio to the XML one
// (target 1.5 or less). False when the
// server could not be prepared or started (the reason on standard error).
bool runHttpBench(const std::string& programFolder, const std::string& work, uint16_t xmlPort,
                  uint16_t httpPort, std::chrono::milliseconds duration, int repetitions,
                  const LoadGenerator::MakeRequest& makeXmlRequest,
                  const LoadGenerator::CheckAnswer& checkXmlAnswer);
