#pragma once
// Thread-safety: one controlling thread.

#include <string>

// The interface server for Windows (QJR7Doorlock.exe from `windowsPrograms`, under Wine in
// `winePrefix`) beside the Debian server of `programFolder`: the same IssueCard requests over
// XML, taking turns, on the loopback, each on a new connection; both servers' p50 and p99, the
// ratio of the p50s (target at most 2), and the Windows server's resident memory idle and with
// 100 connections open. False when a server could not be started or answered wrongly.
bool RunWindowsServerBench(const std::string& programFolder, const std::string& windowsPrograms,
                           const std::string& winePrefix, int requests);
