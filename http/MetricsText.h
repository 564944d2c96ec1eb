#pragma once
// Thread-safety: any thread.

#include <string>

// The server's metrics in the Prometheus text format 0.0.4: the card operations of every channel
// (counts by outcome, durations), each encoder's and the FIAS link's state, the XML listener and
// the start time.
class MetricsText {
public:
    static std::string Render();
    // A label value with backslash, quote and line feed escaped as the format asks.
    static std::string EscapeLabel(const std::string& value);
};
