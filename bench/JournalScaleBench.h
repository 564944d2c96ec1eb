#pragma once
// Thread-safety: one controlling thread; it starts and joins its own client threads.

#include "LoadGenerator.h"

#include <string>

// A large hotel's key journal, on a server of its own copied from `programFolder` into `work`:
// 1,000,000 entries (the first made by IssueCard requests, copied inside the file for the rest).
// (i) the CSV export over HTTP: its first byte, its time and the server's memory during and after
// it; (j) the removal of 300,000 entries past KeyJournalDays at the next start while 4 clients
// send IssueCard: its time and the longest card answer meanwhile. False when the server could
// not be prepared or started (the reason on standard error).
bool runJournalScaleBench(const std::string& programFolder, const std::string& work,
                          const LoadGenerator::MakeRequest& makeRequest,
                          const LoadGenerator::CheckAnswer& checkAnswer);
