/*
 * Builds the Prometheus text exposition as one string per call. Each metric family gets its HELP
 * and TYPE lines from family, then its samples, with every label value passed through EscapeLabel.
 * Card operation counts and duration histograms come from TheCardOperationMetrics. Encoder, FIAS
 * link and XML listener states and the start time are read at the moment of rendering.
 */
#include "MetricsText.h"

#include "BaseDoorlockUnit.h"
#include "CardOperationMetrics.h"
#include "EncoderDirectory.h"
#include "FiasInterface.h"
#include "ServerState.h"

#include <cstdio>

namespace {

// Formats one double with a printf format; snprintf truncates rather than writing past the 64-byte
// buffer.
std::string number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
}

std::string label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + MetricsText::EscapeLabel(value) + "\"";
}

} // namespace

// Only backslash, double quote and line feed change. For example, a"b becomes a\"b, and any other
// byte, non-ASCII included, is copied as it is.
std::string MetricsText::EscapeLabel(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string MetricsText::Render() {
    std::string out;

    family(out, "doorlock_card_operations_total", "counter",
           "Card operations answered, by channel, operation and outcome.");
    for (const auto& [key, count] : TheCardOperationMetrics.Counts()) {
        const auto& [channel, operation, outcome] = key;
        out += "doorlock_card_operations_total{" + label("channel", channel) + "," +
               label("operation", operation) + "," + label("outcome", outcome) + "} " +
               std::to_string(count) + "\n";
    }

    family(out, "doorlock_card_operation_seconds", "histogram",
           "Time from a card request's check to its answer, by channel and operation.");
    for (const auto& [key, duration] : TheCardOperationMetrics.Durations()) {
        const auto& [channel, operation] = key;
        const std::string labels = label("channel", channel) + "," + label("operation", operation);
        // Buckets holds per-bound counts, and the format wants running totals, so Buckets 2, 3, 1
        // print as 2, 5, 6. The le value uses %g, so 0.5 prints as 0.5 and 1 as 1.
        uint64_t cumulative = 0;
        for (std::size_t i = 0; i < CardOperationMetrics::Bounds.size(); ++i) {
            cumulative += duration.Buckets[i];
            out += "doorlock_card_operation_seconds_bucket{" + labels + "," +
                   label("le", number("%g", CardOperationMetrics::Bounds[i])) + "} " +
                   std::to_string(cumulative) + "\n";
        }
        // The +Inf bucket takes Count rather than the running sum, so any observations counted
        // beyond the bounded buckets appear only here.
        out += "doorlock_card_operation_seconds_bucket{" + labels + ",le=\"+Inf\"} " +
               std::to_string(duration.Count) + "\n";
        out += "doorlock_card_operation_seconds_sum{" + labels + "} " +
               number("%.6f", duration.Sum) + "\n";
        out += "doorlock_card_operation_seconds_count{" + labels + "} " +
               std::to_string(duration.Count) + "\n";
    }

    family(out, "doorlock_encoder_up", "gauge",
           "1 while the encoder could be used at its last use (port open, station answering).");
    for (const EncoderDirectory::Encoder& encoder : EncoderDirectory::List()) {
        // An encoder without a Doorlock object still gets a sample, with value 0, rather than
        // being left out.
        const bool up = encoder.Doorlock != nullptr && encoder.Doorlock->Reachable();
        out += "doorlock_encoder_up{" + label("encoder", encoder.Name) + "} " + (up ? "1" : "0") +
               "\n";
    }

    family(out, "doorlock_fias_link_up", "gauge",
           "1 while the FIAS link to the PMS is established; 0 when it is down or not configured.");
    // No FIAS interface, or any link state other than Alive, gives 0.
    const bool fiasUp =
        FiasInterface != nullptr && FiasInterface->LinkState() == FiasLink::State::Alive;
    out += std::string("doorlock_fias_link_up ") + (fiasUp ? "1" : "0") + "\n";

    family(out, "doorlock_xml_listener_up", "gauge",
           "1 while the XML listener for the PMS accepts connections.");
    out += std::string("doorlock_xml_listener_up ") +
           (TheServerState.XmlListenerListening() ? "1" : "0") + "\n";

    family(out, "doorlock_start_time_seconds", "gauge",
           "When the server started, in seconds since the Unix epoch.");
    // Milliseconds become seconds with three decimals; 1500 ms prints as 1.500.
    out += "doorlock_start_time_seconds " +
           number("%.3f", static_cast<double>(TheServerState.StartedUtcMs()) / 1000.0) + "\n";
    return out;
}
