/*
 * Turns the door-lock client's command-line arguments into a ClientCommand, or throws UsageError
 * with a message naming the offending argument. parse reads the arguments in one pass: the first
 * bare word becomes the command and later bare words become operands. Flags set booleans, and
 * value options go into a map where the last occurrence wins. Only after that pass does it check
 * the command, the operands, the numbers, the TLS combinations and, for issue, the required
 * options, the text encoding and the stay format. usage returns the help text that describes the
 * same options and exit codes.
 */
#include "client/ClientCommand.h"

#include "platform/DateTime.h"

#include <charconv>
#include <map>
#include <optional>

namespace {

using UsageError = ClientCommand::UsageError;

// The server decodes requests as UTF-8 of one to three bytes a character; anything else would
// make it drop the whole request without an answer, so the client refuses it up front.
bool isServerUtf8(std::string_view text) {
    // i always moves by a whole character's length, so a continuation byte is never read as a lead
    // byte.
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three. A
        // stray continuation byte or a four-byte lead gives 0. Example: "é" is C3 A9, and C3 & E0
        // is C0, so its length is 2.
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                                                     : 0;
        // A sequence cut off by the end of the text is refused as well.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte of the character must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

long parseNumber(const std::string& option, const std::string& text, long low, long high) {
    long value = 0;
    // from_chars skips no spaces and takes no '+'. The end check refuses trailing characters, so
    // "80x" fails. An empty text or an out-of-range number sets error. The bounds are inclusive.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError(option + " wants a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

// The parsed value is thrown away; the text is returned exactly as typed, so only its form is
// checked.
std::string checkedStay(const std::string& option, const std::string& text) {
    TDateTime ignored;
    if (!tryParseDateTime(text, ignored)) {
        throw UsageError(option +
                         " wants \"yyyy-mm-dd hh:nn:ss\" (or \"yyyy-mm-dd hh:nn\"), not \"" + text +
                         "\"");
    }
    return text;
}

} // namespace

ClientCommand ClientCommand::parse(const std::vector<std::string>& args) {
    ClientCommand command;
    std::optional<std::string> commandWord;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values; // options with a value, last one wins
    bool copy = false;
    // Stays empty unless --keep-connection or --close-connection is given; when both appear, the
    // later one wins.
    std::optional<bool> keep;
    bool issueFlagSeen = false;

    static const char* const valueOptions[] = {
        "--host",     "--port",     "--timeout", "--building", "--floor", "--room", "--checkin",
        "--checkout", "--register", "--guest",   "--ca",       "--cert",  "--key"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Help returns at once, even with no command, so nothing after it is checked.
        if (arg == "--help" || arg == "-h") {
            command.kind = Kind::Help;
            return command;
        }
        // Anything not starting with "--", and "--" itself, counts as a word, so "-x" becomes the
        // command or an operand.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (!commandWord) {
                commandWord = arg;
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so the value may itself contain '='. "--guest=" gives an empty
        // value.
        if (std::size_t equals = arg.find('='); equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
        }
        if (arg == "--tls" || arg == "--insecure") {
            if (inlineValue) {
                throw UsageError(arg + " takes no value");
            }
            (arg == "--tls" ? command.tls : command.insecure) = true;
            continue;
        }
        // issueFlagSeen is needed later to refuse these on other commands, because copy == false
        // cannot show that the flag was never given.
        if (arg == "--copy" || arg == "--keep-connection" || arg == "--close-connection") {
            if (inlineValue) {
                throw UsageError(arg + " takes no value");
            }
            issueFlagSeen = true;
            if (arg == "--copy") {
                copy = true;
            } else {
                keep = arg == "--keep-connection";
            }
            continue;
        }
        bool known = false;
        for (const char* option : valueOptions) {
            known = known || arg == option;
        }
        if (!known) {
            throw UsageError("unknown option " + arg);
        }
        // Without '=', the next argument is taken as the value even when it starts with "--". For
        // example, "--guest --copy" names the guest "--copy".
        if (inlineValue) {
            values[arg] = *inlineValue;
        } else if (i + 1 < args.size()) {
            values[arg] = args[++i];
        } else {
            throw UsageError(arg + " needs a value");
        }
    }

    // All checks run after the whole list is read, so options may come before or after the command
    // word.
    if (!commandWord) {
        throw UsageError("no command given (issue, read, erase or send)");
    }
    if (*commandWord == "issue") {
        command.kind = Kind::Issue;
    } else if (*commandWord == "read") {
        command.kind = Kind::Read;
    } else if (*commandWord == "erase") {
        command.kind = Kind::Erase;
    } else if (*commandWord == "send") {
        command.kind = Kind::Send;
    } else {
        throw UsageError("unknown command \"" + *commandWord + "\"");
    }

    if (command.kind == Kind::Send) {
        if (operands.size() != 1) {
            throw UsageError("send wants exactly one file");
        }
        command.file = operands[0];
    } else if (!operands.empty()) {
        throw UsageError("unexpected argument \"" + operands[0] + "\"");
    }

    if (auto host = values.find("--host"); host != values.end()) {
        if (host->second.empty()) {
            throw UsageError("--host wants a host name or address");
        }
        command.host = host->second;
    }
    if (auto port = values.find("--port"); port != values.end()) {
        // The 1 to 65535 range makes the cast to uint16_t lossless.
        command.port = static_cast<uint16_t>(parseNumber("--port", port->second, 1, 65535));
    }
    if (auto timeout = values.find("--timeout"); timeout != values.end()) {
        // Per the usage text, 0 means no limit; the upper bound is one day in seconds.
        command.timeoutSeconds =
            static_cast<int>(parseNumber("--timeout", timeout->second, 0, 86400));
    }

    // This runs before the operator[] reads below, which would insert empty entries.
    for (const char* option : {"--ca", "--cert", "--key"}) {
        if (auto found = values.find(option); found != values.end()) {
            if (!command.tls) {
                throw UsageError(std::string(option) + " needs --tls");
            }
            if (found->second.empty()) {
                throw UsageError(std::string(option) + " wants a file");
            }
        }
    }
    if (command.insecure && !command.tls) {
        throw UsageError("--insecure needs --tls");
    }
    // operator[] yields an empty string for an option that was not given, so empty means absent.
    command.caFile = values["--ca"];
    command.certFile = values["--cert"];
    command.keyFile = values["--key"];
    // Erasing these three keeps the file names out of the UTF-8 check further down.
    values.erase("--ca");
    values.erase("--cert");
    values.erase("--key");
    // Either both --cert and --key are given or neither is.
    if (command.certFile.empty() != command.keyFile.empty()) {
        throw UsageError("--cert and --key go together");
    }
    if (command.insecure && !command.caFile.empty()) {
        throw UsageError("--insecure and --ca contradict each other");
    }

    static const char* const issueOptions[] = {"--building", "--floor",    "--room", "--checkin",
                                               "--checkout", "--register", "--guest"};
    // Any command other than issue ends here, after issue-only options and flags have been
    // refused; command.issue keeps its defaults.
    if (command.kind != Kind::Issue) {
        for (const char* option : issueOptions) {
            if (values.count(option)) {
                throw UsageError(std::string(option) + " belongs to the issue command");
            }
        }
        if (issueFlagSeen) {
            throw UsageError("--copy, --keep-connection and --close-connection belong to the issue "
                             "command");
        }
        return command;
    }

    // --register and --guest are optional; when missing, operator[] below gives them empty
    // strings.
    for (const char* option : {"--building", "--floor", "--room", "--checkin", "--checkout"}) {
        if (!values.count(option)) {
            throw UsageError(std::string("issue needs ") + option);
        }
    }
    // Every remaining value is checked, including --host, --port and --timeout, not only the texts
    // of the card.
    for (const auto& [option, value] : values) {
        if (!isServerUtf8(value)) {
            throw UsageError(option + " is not UTF-8 text, or holds a character beyond U+FFFF, "
                                      "which the server cannot take");
        }
    }
    IssueCardFields& issue = command.issue;
    issue.buildingCode = values["--building"];
    issue.floorCode = values["--floor"];
    issue.roomCode = values["--room"];
    // checkedStay throws on a malformed value, so a bad --checkout is reported only once --checkin
    // has passed.
    issue.checkIn = checkedStay("--checkin", values["--checkin"]);
    issue.checkOut = checkedStay("--checkout", values["--checkout"]);
    issue.registerId = values["--register"];
    issue.guestName = values["--guest"];
    issue.isCopy = copy;
    issue.keepConnection = keep;
    return command;
}

// The raw string literal has static storage, so the pointer stays valid for the whole program.
const char* ClientCommand::usage() {
    return R"(Usage: doorlock-client [--host H] [--port P] [--timeout S] [TLS options] COMMAND ...

Sends one request to the door-lock interface server and prints its response.

Commands:
  issue --building B --floor F --room R --checkin "yyyy-mm-dd hh:nn:ss"
        --checkout "yyyy-mm-dd hh:nn:ss" [--register ID] [--guest NAME]
        [--copy] [--keep-connection | --close-connection]
                 write a guest card for room R of floor F in building B;
                 --copy asks for an extra card of a stay that already has one;
                 --keep-connection / --close-connection set whether the server keeps
                 connections open after each request (left as it is when not given)
  read           read the card on the encoder
  erase          erase the card on the encoder
  send FILE      send the bytes of FILE exactly as they are, followed by a NUL

Options:
  --host H       server host name or address (default 127.0.0.1)
  --port P       server port (default 8886)
  --timeout S    seconds to wait for the response, 0 without limit (default 30)
  --help         show this text

TLS options (for the server's TlsPortNo):
  --tls          speak TLS; the server's certificate is checked against the system's
                 authorities unless --ca is given, and must name the host
  --ca FILE      the authority (PEM) that signed the server's certificate
  --cert FILE    this client's certificate (PEM), when the server asks for one
  --key FILE     the private key (PEM, unencrypted) of --cert
  --insecure     do not check the server's certificate at all (for trying only)

Texts are UTF-8. Exit status: 0 result code 200, 1 result code 500, 2 no response
(connection refused, closed without an answer, or timed out), 3 a response without
result code 200 or 500, 64 bad arguments or an unreadable file.
)";
}
