/*
 * Turns a station's answer into the protocol's text and back through EncoderServiceText. Optional
 * parts are written only when set: Version when nonzero, the card fields with HasCard, PortOpen
 * when not negative, and Model when not empty. Decode reads each of these only when its field is
 * present, and it ignores any field it does not ask for.
 */
#include "EncoderServiceAnswer.h"

#include "EncoderServiceText.h"

#include <limits>

namespace {

// These are the wire names that decode matches exactly, case included; a value outside the three
// enumerators yields an empty name.
const char* outcomeName(EncoderServiceAnswer::Outcome outcome) {
    switch (outcome) {
    case EncoderServiceAnswer::Outcome::Ok:
        return "OK";
    case EncoderServiceAnswer::Outcome::Failed:
        return "FAILED";
    case EncoderServiceAnswer::Outcome::Refused:
        return "REFUSED";
    }
    return "";
}

// Reads the field through the 64-bit parser and then narrows it, so "Code=4294967296" parses but
// fails as out of range instead of wrapping.
bool int32Field(const EncoderServiceText& message, const std::string& name, int32_t& out,
                std::string& error) {
    int64_t value = 0;
    if (!message.integer(name, value, error)) {
        return false;
    }
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        error = "field " + name + " is out of range";
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

} // namespace

std::string EncoderServiceAnswer::encode() const {
    EncoderServiceText message("Answer");
    message.add("Outcome", outcomeName(outcome))
        .add("CardNo", std::to_string(CardNo))
        .add("Code", std::to_string(Code))
        .add("Text", Text);
    if (Version != 0) {
        message.add("Version", std::to_string(Version));
    }
    if (HasCard) {
        message.add("LockCode", Card.LockCode)
            .add("StartDate", Card.StartDate)
            .add("TimeUnit", std::to_string(Card.TimeUnit))
            .add("TimeLength", std::to_string(Card.TimeLength))
            .add("StopFlag", std::to_string(Card.StopFlag));
    }
    // -1 means not told, so the field is left out; any other value is sent as "1" or "0".
    if (PortOpen >= 0) {
        message.add("PortOpen", PortOpen != 0 ? "1" : "0");
    }
    if (!Model.empty()) {
        message.add("Model", Model);
    }
    return message.encode();
}

bool EncoderServiceAnswer::decode(std::string_view text, EncoderServiceAnswer& out,
                                  std::string& error) {
    EncoderServiceText message;
    if (!EncoderServiceText::parse(text, message, error)) {
        return false;
    }
    if (message.Kind != "Answer") {
        error = "not an answer: " + message.Kind;
        return false;
    }
    // Decoding into a local and moving it at the end means out changes only on success; a failure
    // part way leaves the caller's answer as it was.
    EncoderServiceAnswer answer;
    std::string outcome;
    if (!message.text("Outcome", outcome, error)) {
        return false;
    }
    if (outcome == "OK") {
        answer.outcome = Outcome::Ok;
    } else if (outcome == "FAILED") {
        answer.outcome = Outcome::Failed;
    } else if (outcome == "REFUSED") {
        answer.outcome = Outcome::Refused;
    } else {
        error = "unknown outcome " + outcome;
        return false;
    }
    // Outcome, CardNo, Code and Text are required in every answer; a missing one fails the whole
    // decode.
    if (!message.integer("CardNo", answer.CardNo, error) ||
        !int32Field(message, "Code", answer.Code, error) ||
        !message.text("Text", answer.Text, error)) {
        return false;
    }
    if (message.find("Version") != nullptr) {
        int32_t version = 0;
        if (!int32Field(message, "Version", version, error)) {
            return false;
        }
        answer.Version = version;
    }
    // LockCode marks a card read: once it is present the other four card fields are required. The
    // card's number is taken from the answer's CardNo because encode does not send it separately.
    if (message.find("LockCode") != nullptr) {
        answer.HasCard = true;
        answer.Card.CardNo = answer.CardNo;
        if (!message.text("LockCode", answer.Card.LockCode, error) ||
            !message.text("StartDate", answer.Card.StartDate, error) ||
            !int32Field(message, "TimeUnit", answer.Card.TimeUnit, error) ||
            !int32Field(message, "TimeLength", answer.Card.TimeLength, error) ||
            !int32Field(message, "StopFlag", answer.Card.StopFlag, error)) {
            return false;
        }
    }
    if (message.find("PortOpen") != nullptr) {
        int32_t open = 0;
        if (!int32Field(message, "PortOpen", open, error)) {
            return false;
        }
        // Any nonzero value, such as 5, becomes 1, matching the 0 or 1 that encode writes.
        answer.PortOpen = open != 0 ? 1 : 0;
    }
    if (message.find("Model") != nullptr && !message.text("Model", answer.Model, error)) {
        return false;
    }
    out = std::move(answer);
    return true;
}

// A refusal keeps the defaults CardNo 0 and Code -1, since no encoder call gave a code.
EncoderServiceAnswer EncoderServiceAnswer::refusal(const std::string& text) {
    EncoderServiceAnswer answer;
    answer.outcome = Outcome::Refused;
    answer.Text = text;
    return answer;
}
