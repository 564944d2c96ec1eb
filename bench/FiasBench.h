#pragma once
// Thread-safety: one controlling thread.

#include <string>

// The FIAS link's answer time: the real server in a program folder of its own (simulated
// encoder with latency 0, records on) with its FIAS link to an in-process PMS. Prints the time
// from a KR's last byte to its KA's first byte beside the XML IssueCard's answer time, both
// measured one request at a time on the same server in the same run. False when the server or
// its link did not come up.
bool RunFiasBench(const std::string& programFolder, int requests);
