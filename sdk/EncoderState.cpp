/*
 * Converts the simulated encoder's state to and from the key=value text of its state file, and
 * maps the two enums to and from lower-case names. parseEncoderState walks the text line by line
 * and matches each key regardless of case or surrounding blanks. A value overwrites the current
 * field only when it reads cleanly and, where checked, lies in range. formatEncoderState writes
 * every key back in a fixed order under a section header, which the parser skips because it has no
 * '='.
 */
#include "EncoderState.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

// The largest 40-bit number: stored card numbers stay between 1 and this, and cardNumberText masks
// with it.
constexpr int64_t MaxCardNumber = 0xFFFFFFFFFFLL;

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values; keys and
// enum names are compared in this form.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Strips spaces and tabs at both ends and carriage returns only at the end, so " 3\r" gives "3".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Sets target only when the whole trimmed text is one number of type T: "12" gives 12, while
// "12x", "" or an out-of-range value keep the previous value.
template <typename T> void readNumber(std::string_view text, T& target) {
    text = trimmed(text);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        target = value;
    }
}

// Keeps the first 20 characters, so stored texts fit the callers' 21-byte buffers.
std::string cut(std::string_view text) {
    return std::string(text.substr(0, EncoderState::MaxText));
}

} // namespace

EncoderState parseEncoderState(std::string_view text) {
    EncoderState state;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        // When the last line has no newline, end equals the text's size, and pos steps past it to
        // end the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const size_t eq = line.find('=');
        // Lines without '=' are skipped, among them the "[Encoder]" header from
        // formatEncoderState.
        if (eq == std::string_view::npos) {
            continue;
        }
        // " NextNumber " and "nextnumber" hit the same branch; a key repeated later overwrites the
        // earlier value, and unknown keys are ignored.
        const std::string key = lower(trimmed(line.substr(0, eq)));
        // Card texts keep their blanks: a damaged card may carry them.
        const std::string_view value = line.substr(eq + 1);
        if (key == "attached") {
            // Starts from the current flag so an unreadable value keeps it; any nonzero number,
            // e.g. 2, means attached.
            int32_t flag = state.attached ? 1 : 0;
            readNumber(value, flag);
            state.attached = flag != 0;
        } else if (key == "port") {
            readNumber(value, state.port);
        } else if (key == "card") {
            parseCardKind(trimmed(value), state.card);
        } else if (key == "lockid") {
            state.lockId = cut(value);
        } else if (key == "startdate") {
            state.startDate = cut(value);
        } else if (key == "timeunit") {
            readNumber(value, state.timeUnit);
        } else if (key == "timelength") {
            readNumber(value, state.timeLength);
        } else if (key == "stopflag") {
            readNumber(value, state.stopFlag);
        } else if (key == "cardno") {
            state.cardNo = cut(value);
        } else if (key == "verid") {
            readNumber(value, state.verId);
        } else if (key == "hotelid") {
            readNumber(value, state.hotelId);
        } else if (key == "cardtype") {
            readNumber(value, state.cardType);
        } else if (key == "nextnumber") {
            // Read into a temporary so 0, negatives or values above 40 bits keep the previous
            // number.
            int64_t number = state.nextNumber;
            readNumber(value, number);
            if (number >= 1 && number <= MaxCardNumber) {
                state.nextNumber = number;
            }
        } else if (key == "failcode") {
            readNumber(value, state.failCode);
        } else if (key == "failtimes") {
            readNumber(value, state.failTimes);
        } else if (key == "failon") {
            parseFaultTarget(trimmed(value), state.failOn);
        } else if (key == "latency") {
            int32_t ms = state.latencyMs;
            readNumber(value, ms);
            // 70000 is rejected and keeps the previous latency.
            if (ms >= 0 && ms <= 60000) {
                state.latencyMs = ms;
            }
        }
    }
    return state;
}

std::string encoderStateLines(const EncoderState& state) {
    std::string out;
    auto add = [&out](std::string_view key, const std::string& value) {
        out.append(key).append("=").append(value).append("\n");
    };
    // Keys are written in mixed case; the parser lower-cases them, so this output reads back to
    // the same state.
    add("Attached", state.attached ? "1" : "0");
    add("Port", std::to_string(state.port));
    add("Card", std::string(cardKindName(state.card)));
    add("LockID", state.lockId);
    add("StartDate", state.startDate);
    add("TimeUnit", std::to_string(state.timeUnit));
    add("TimeLength", std::to_string(state.timeLength));
    add("StopFlag", std::to_string(state.stopFlag));
    add("CardNo", state.cardNo);
    add("VerID", std::to_string(state.verId));
    add("HotelID", std::to_string(state.hotelId));
    add("CardType", std::to_string(state.cardType));
    add("NextNumber", std::to_string(state.nextNumber));
    add("FailCode", std::to_string(state.failCode));
    add("FailTimes", std::to_string(state.failTimes));
    add("FailOn", std::string(faultTargetName(state.failOn)));
    add("Latency", std::to_string(state.latencyMs));
    return out;
}

std::string formatEncoderState(const EncoderState& state) {
    return "[Encoder]\n" + encoderStateLines(state);
}

// 1 gives "0000000001" and 0x10000000005 gives "0000000005"; the 16-byte buffer holds ten digits
// and the NUL.
std::string cardNumberText(int64_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%010llX",
                  static_cast<unsigned long long>(number & MaxCardNumber));
    return text;
}

std::string_view cardKindName(CardKind kind) {
    switch (kind) {
    case CardKind::None:
        return "none";
    case CardKind::Blank:
        return "blank";
    case CardKind::Guest:
        return "guest";
    case CardKind::Erased:
        return "erased";
    }
    // Reached only for a value outside the four enumerators.
    return "none";
}

// On no match, kind keeps its value and false is returned, so an unknown name leaves the previous
// card kind.
bool parseCardKind(std::string_view text, CardKind& kind) {
    for (CardKind k : {CardKind::None, CardKind::Blank, CardKind::Guest, CardKind::Erased}) {
        if (lower(text) == cardKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

std::string_view faultTargetName(FaultTarget target) {
    switch (target) {
    case FaultTarget::All:
        return "all";
    case FaultTarget::Write:
        return "write";
    case FaultTarget::Read:
        return "read";
    case FaultTarget::Clear:
        return "clear";
    }
    return "all";
}

bool parseFaultTarget(std::string_view text, FaultTarget& target) {
    for (FaultTarget t :
         {FaultTarget::All, FaultTarget::Write, FaultTarget::Read, FaultTarget::Clear}) {
        if (lower(text) == faultTargetName(t)) {
            target = t;
            return true;
        }
    }
    return false;
}
