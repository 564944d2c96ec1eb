/*
 * Turns a fias-pms command's words into the FIAS record the PMS sends and the answer id to wait
 * for. split first breaks a script line into words. parse checks the verb, requires a room where
 * one is needed, and collects the known --name options through options. It then builds the record
 * with addEncoderFields followed by the stamp's DA and TI, and throws UsageError on any fault.
 */
#include "FiasPmsCommand.h"

#include "FiasPmsPeer.h"
#include "platform/DateTime.h"

#include <map>

namespace {

// --name value pairs after the room; every name must be known.
std::map<std::string, std::string> options(const std::vector<std::string>& words, std::size_t from,
                                           const std::vector<std::string>& known) {
    std::map<std::string, std::string> values;
    // Options are read as name, value pairs; a repeated name keeps its last value.
    for (std::size_t i = from; i < words.size(); i += 2) {
        const std::string& name = words[i];
        bool ok = false;
        for (const std::string& k : known) {
            ok = ok || name == "--" + k;
        }
        if (!ok) {
            throw FiasPmsCommand::UsageError("unknown option '" + name + "' for " + words[0]);
        }
        if (i + 1 >= words.size()) {
            throw FiasPmsCommand::UsageError(name + " needs a value");
        }
        // The value is stored without the leading dashes, so --guest becomes guest.
        values[name.substr(2)] = words[i + 1];
    }
    return values;
}

std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& fallback) {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

// KC and WS of a request: --kc (or --encoder) and --ws (or --workstation). A request with --ws
// and no encoder carries an empty KC, so that a hub routes it by its workstation.
void addEncoderFields(FiasRecord& out, const std::map<std::string, std::string>& values,
                      bool withRoom, const std::string& room, const char* keyType) {
    // KC takes --kc first, then --encoder, then empty when only --ws is given, else "1"; WS takes
    // --ws over --workstation, else FO1. With --encoder 3 --ws FO2 the record carries KC 3 and WS
    // FO2.
    std::string kc = "1";
    if (values.count("kc") != 0) {
        kc = values.at("kc");
    } else if (values.count("encoder") != 0) {
        kc = values.at("encoder");
    } else if (values.count("ws") != 0) {
        kc.clear();
    }
    out.add("KC", kc);
    if (keyType != nullptr) {
        out.add("KT", keyType);
    }
    if (withRoom) {
        out.add("RN", room);
    }
    out.add("WS",
            values.count("ws") != 0 ? values.at("ws") : valueOr(values, "workstation", "FO1"));
}

} // namespace

FiasPmsCommand FiasPmsCommand::parse(const std::vector<std::string>& words) {
    if (words.empty()) {
        throw UsageError("no command");
    }
    const std::string& verb = words[0];
    FiasPmsCommand command;
    const auto needRoom = [&] {
        // A word starting with -- is an option, not a room, so "key-delete --kc 2" is rejected
        // here.
        if (words.size() < 2 || words[1].rfind("--", 0) == 0) {
            throw UsageError(verb + " needs a room number");
        }
        return words[1];
    };
    // Taken once per parse as the default arrival date.
    const std::string today = formatDateTime("yymmdd", now());
    if (verb == "key-new" || verb == "key-dup") {
        const std::string room = needRoom();
        const auto values = options(words, 2,
                                    {"arrival", "departure", "time", "guest", "reservation",
                                     "workstation", "encoder", "kc", "ws"});
        if (values.count("departure") == 0) {
            throw UsageError(verb + " needs --departure YYMMDD");
        }
        // The stamp is built separately and its DA and TI are spliced in after KC, KT, RN and WS,
        // so the fields keep that order.
        FiasRecord record = FiasPmsPeer::stamped("KR");
        FiasRecord out("KR");
        addEncoderFields(out, values, true, room, verb == "key-new" ? "N" : "D");
        out.Fields.insert(out.Fields.end(), record.Fields.begin(), record.Fields.end());
        // G# and GN go out empty when not given; GA defaults to today.
        out.add("G#", valueOr(values, "reservation", ""))
            .add("GA", valueOr(values, "arrival", today))
            .add("GD", values.at("departure"));
        if (values.count("time") != 0) {
            out.add("DT", values.at("time"));
        }
        out.add("GN", valueOr(values, "guest", ""));
        // New and duplicate keys, like deletes, are answered by KA.
        command.record = out;
        command.answerId = "KA";
    } else if (verb == "key-delete") {
        const std::string room = needRoom();
        const auto values =
            options(words, 2, {"reservation", "workstation", "encoder", "kc", "ws"});
        FiasRecord stamp = FiasPmsPeer::stamped("KD");
        FiasRecord out("KD");
        addEncoderFields(out, values, true, room, nullptr);
        out.Fields.insert(out.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
        out.add("G#", valueOr(values, "reservation", ""));
        command.record = out;
        command.answerId = "KA";
    } else if (verb == "key-read") {
        // key-read takes no room, so its options start right after the verb.
        const auto values = options(words, 1, {"workstation", "encoder", "kc", "ws"});
        FiasRecord stamp = FiasPmsPeer::stamped("KZ");
        FiasRecord out("KZ");
        addEncoderFields(out, values, false, "", nullptr);
        out.Fields.insert(out.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
        command.record = out;
        command.answerId = "KZ";
    } else if (verb == "raw") {
        // Raw text must be a single word, which split allows only through quotes.
        if (words.size() != 2) {
            throw UsageError("raw needs one text (quote it)");
        }
        command.raw = true;
        command.rawText = words[1];
    } else {
        throw UsageError("unknown command '" + verb + "'");
    }
    return command;
}

std::vector<std::string> FiasPmsCommand::split(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : line) {
        // A quote toggles grouping and marks a word as begun, so "" yields an empty word and Doe"
        // "Jane yields the single word Doe Jane.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            // Runs of blanks yield no empty words; only space, tab and CR separate, so a line
            // ending in CRLF ends cleanly.
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    // An odd number of quotes fails the whole line instead of running the last word to its end.
    if (quoted) {
        throw UsageError("unclosed quote in: " + line);
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// The exit statuses listed here are the ones statusExit and main return.
std::string FiasPmsCommand::usage() {
    return "usage: fias-pms [--port P] [--encoding GBK|UTF-8] [--wait S] [--timeout S]\n"
           "                [--script FILE | COMMAND ...]\n"
           "Listens on 127.0.0.1:P (default 5010; 0 picks a free port) as a PMS's FIAS\n"
           "interface, waits at most S seconds (--wait, default 60) for the lock system,\n"
           "performs the PMS side of the handshake, then sends each command and waits at most\n"
           "--timeout seconds (default 30) for its answer. Every record is printed with its\n"
           "time: '<' received, '>' sent.\n"
           "Commands (one per script line; '#' starts a comment):\n"
           "  key-new ROOM --departure YYMMDD [--arrival YYMMDD] [--time HH:MM]\n"
           "          [--guest NAME] [--reservation N] [--kc KC] [--ws WS]\n"
           "  key-dup ROOM ...          the same, a duplicate key (KT D)\n"
           "  key-delete ROOM [--reservation N] [--kc KC] [--ws WS]\n"
           "  key-read [--kc KC] [--ws WS]\n"
           "--kc names the encoder (default 1), --ws the workstation (default FO1); with --ws\n"
           "and no --kc the request carries an empty KC, so that the lock system picks the\n"
           "encoder by the workstation. --encoder and --workstation are older names of the\n"
           "two.\n"
           "  raw TEXT                  TEXT framed and sent as it is\n"
           "Exit status: 0 when every answer is OK, else the first other AS: 2 BY, 3 RY,\n"
           "4 UR, 5 DN, 6 any other;"
           " 1 no connection or no answer (the rest is not sent); 64 bad arguments.\n";
}
