#pragma once
// Thread-safety: one controlling thread; it starts and joins its own client threads.

#include "LoadGenerator.h"

#include <chrono>
#include <cstdint>
#include <string>

// The cost of the key journal: two servers of their own (copied from `programFolder` into
// `work`), both with the card records on and one also with KeyJournal=1, take the same IssueCard
// load in turn, `repetitions` times; the journal's line is printed with its ratio to records
// alone (target 0.8 or more), then a check that every card answered 200 has its entry. False when
// a server could not be prepared or started (the reason on standard error).
bool runJournalBench(const std::string& programFolder, const std::string& work,
                     uint16_t recordsPort, uint16_t journalPort, std::chrono::milliseconds duration,
                     int repetitions, const LoadGenerator::MakeRequest& makeRequest,
                     const LoadGenerator::CheckAnswer& checkAnswer);
