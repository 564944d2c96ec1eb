#pragma once
// Thread-safety: one controlling thread.

#include <string>

// The FIAS link's answer time: the real server in a program folder of its own (simulated
// encoder with latency 0, records on) with its FIAS link to an in-process PMS, and a second real
// server as a station serving its encoder to it over loopback. Prints the time from a KR's last
// byte to its KA's first byte on the hub's own encoder and through the station, beside the XML
// IssueCard's answer time, all measured one request at a time in the same run, taking turns in
// rounds of `requests` cards of each kind. With
// `windowsStation` (the folder of doorlock-station.exe and its simulated library) a third encoder
// is the station for Windows, run by Wine in `winePrefix`, on the same loopback. False when a
// server or the link did not come up.
bool RunFiasBench(const std::string& programFolder, int requests,
                  const std::string& windowsStation = {}, const std::string& winePrefix = {});
