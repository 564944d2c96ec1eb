#pragma once
// Thread-safety: a plain value; any thread may use its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of one message between a hub and a station's encoder service (framed by a NUL on the
// wire, like the XML listener's messages). Lines are separated by "\n": the first is the
// message's kind, each further line NAME=VALUE. In a value a backslash escapes: "\\" backslash,
// "\n" line feed, "\r" carriage return, "\0" NUL; nothing else follows a backslash. A name is
// ASCII letters and appears at most once. Names a reader does not know are skipped, so that a
// later version may add fields.
class EncoderServiceText {
public:
    EncoderServiceText() = default;
    explicit EncoderServiceText(std::string kind) : Kind(std::move(kind)) {}

    std::string Kind;
    std::vector<std::pair<std::string, std::string>> Fields;

    EncoderServiceText& add(const std::string& name, const std::string& value);
    // The field's value; nullptr when the message has no such field.
    const std::string* find(const std::string& name) const;

    std::string encode() const;
    // False with `error` set when the text breaks the rules above.
    static bool parse(std::string_view text, EncoderServiceText& out, std::string& error);

    // Typed field values: false (with `error` naming the field) when the field is missing or
    // is not exactly a number of that kind.
    bool integer(const std::string& name, int64_t& out, std::string& error) const;
    bool dateTime(const std::string& name, double& out, std::string& error) const;
    bool text(const std::string& name, std::string& out, std::string& error) const;

    // A date-time (day count) as the shortest text that reads back to the same value.
    static std::string formatDateTime(double value);
};
