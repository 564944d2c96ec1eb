#pragma once
// Thread-safety: a record is a value; one thread at a time per object.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One FIAS record as text: a two-character record id, "|", then fields, each a two-character
// field id, its data and "|". Field order is free; the first of two fields with the same id
// counts. Texts are UTF-8 here; the link converts to and from the site's code page.
class FiasRecord {
public:
    FiasRecord() = default;
    explicit FiasRecord(std::string id) : Id(std::move(id)) {}

    std::string Id;
    std::vector<std::pair<std::string, std::string>> Fields;

    // The data of a field, or "" when the record lacks it.
    std::string field(std::string_view fieldId) const;
    bool hasField(std::string_view fieldId) const;
    // Appends a field; returns the record for chaining.
    FiasRecord& add(std::string fieldId, std::string data);

    // "KA|ASOK|CT...|". Control characters and "|" in a field's data are replaced by blanks, so
    // that what we send always parses.
    std::string toText() const;

    // Parses a record's text (without STX and ETX). False with a reason in `error` when the text
    // breaks the record syntax: a record id that is not two letters or digits, a missing "|"
    // after it or at the end, a field shorter than its id, control characters.
    static bool parse(std::string_view text, FiasRecord& record, std::string& error);
};
