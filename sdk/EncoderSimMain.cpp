// encoder-sim: sets and shows the state of the simulated encoder that the library and every
// program in the same folder share.

#include "EncoderStore.h"
#include "platform/DataFolder.h"
#include "platform/FileLock.h"
#include "platform/ProgramFolder.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Printed for --help, -h or help in the command position; each usage error points back to it.
const char* const Usage =
    "usage: encoder-sim [--folder DIR] COMMAND   (--dir DIR: the same)\n"
    "commands:\n"
    "  status                      print the state as key=value lines\n"
    "  reset                       back to the defaults: attached on port 3, blank card\n"
    "  blank                       put a blank card on the pad\n"
    "  card --lock L --start S [--unit U] [--length N] [--stop F] [--number HEX]\n"
    "                              put a guest card on the pad (texts up to 20 characters;\n"
    "                              unit, length and stop default to 1, the number to a new one)\n"
    "  remove                      take the card off the pad\n"
    "  unplug                      detach the encoder\n"
    "  plug [--port N]             attach the encoder (on port N, 1-255)\n"
    "  fail CODE [--times N] [--on write|read|clear]\n"
    "                              the next N card calls (default 1, of every kind unless\n"
    "                              --on) return CODE; CODE 0 removes the fault\n"
    "  latency MS                  each card call takes MS milliseconds (0-60000)\n"
    "  journal                     print the journal of library calls\n";

// A command line that cannot be carried out as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// from_chars accepts an optional leading minus but no plus or spaces, and the whole text must be
// used: "12x" and " 5" fail, and so does a value beyond 32 bits. For --port, "300" parses but
// fails the 1-255 range.
int32_t parseInt(const std::string& option, const std::string& text, int32_t low, int32_t high) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(option + ": '" + text + "' is not a whole number");
    }
    if (value < low || value > high) {
        throw UsageError(option + ": " + text + " is outside " + std::to_string(low) + "-" +
                         std::to_string(high));
    }
    return value;
}

std::string cardText(const std::string& option, const std::string& text) {
    // The length is counted in bytes, so each non-ASCII UTF-8 character counts more than once.
    if (text.size() > EncoderState::MaxText) {
        throw UsageError(option + ": '" + text + "' is longer than 20 characters");
    }
    for (const char c : text) {
        // Bytes below 0x20 and 0x7F are refused; bytes of 0x80 and above pass, so UTF-8 text is
        // accepted.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw UsageError(option + ": control characters are not allowed");
        }
    }
    return text;
}

// "--name value" pairs after the command; every option given must be one of `allowed`.
std::map<std::string, std::string> parseOptions(const std::vector<std::string>& args,
                                                const std::vector<std::string>& allowed) {
    std::map<std::string, std::string> options;
    // Each step takes a name and then its value, so a value may itself start with "--": "--lock
    // --start" gives --lock the value "--start".
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        bool known = false;
        for (const std::string& a : allowed) {
            known = known || a == name;
        }
        // Every positional word is refused here, which is why fail takes its CODE off before
        // calling this.
        if (!known) {
            throw UsageError("unexpected argument '" + name + "'");
        }
        if (i + 1 >= args.size()) {
            throw UsageError(name + " needs a value");
        }
        // A repeated option is an error; the last one given does not win.
        if (options.count(name) != 0) {
            throw UsageError(name + " is given twice");
        }
        options[name] = args[++i];
    }
    return options;
}

void expectNoArguments(const std::string& command, const std::vector<std::string>& args) {
    if (!args.empty()) {
        throw UsageError(command + " takes no arguments");
    }
}

// Loads the state under the encoder's lock, lets `change` edit it and saves it.
void changeState(const EncoderStore& store, const std::function<void(EncoderState&)>& change) {
    // Held from before the load until after the save, so programs sharing the folder cannot
    // interleave their read-modify-write steps.
    FileLock lock(store.lockFile());
    EncoderState state = store.load();
    change(state);
    store.save(state);
}

void run(const EncoderStore& store, const std::string& command,
         const std::vector<std::string>& args) {
    if (command == "status") {
        expectNoArguments(command, args);
        // Taken for reading too, so the state is not read while another program is in the middle
        // of a save.
        FileLock lock(store.lockFile());
        std::fputs(encoderStateLines(store.load()).c_str(), stdout);
    } else if (command == "reset") {
        expectNoArguments(command, args);
        FileLock lock(store.lockFile());
        // Under the lock like every change, so a concurrent change cannot save over a half-done
        // reset.
        store.reset();
    } else if (command == "blank") {
        expectNoArguments(command, args);
        // A blank card carries no lock, dates or number; attachment, port, faults and latency stay
        // as they are.
        changeState(store, [](EncoderState& s) {
            s.card = CardKind::Blank;
            s.lockId.clear();
            s.startDate.clear();
            s.cardNo.clear();
            s.timeUnit = s.timeLength = s.stopFlag = 0;
        });
    } else if (command == "card") {
        auto options =
            parseOptions(args, {"--lock", "--start", "--unit", "--length", "--stop", "--number"});
        // Both texts must be given, while the numeric fields fall back to 1.
        for (const char* required : {"--lock", "--start"}) {
            if (options.count(required) == 0) {
                throw UsageError(std::string("card needs ") + required);
            }
        }
        // Only holds the checked values; every check runs before the lock is taken, so a usage
        // error leaves the state unchanged.
        EncoderState card;
        card.lockId = cardText("--lock", options["--lock"]);
        card.startDate = cardText("--start", options["--start"]);
        // Any 32-bit value is accepted for unit, length and stop.
        const int32_t low = INT32_MIN;
        const int32_t high = INT32_MAX;
        card.timeUnit =
            options.count("--unit") ? parseInt("--unit", options["--unit"], low, high) : 1;
        card.timeLength =
            options.count("--length") ? parseInt("--length", options["--length"], low, high) : 1;
        card.stopFlag =
            options.count("--stop") ? parseInt("--stop", options["--stop"], low, high) : 1;
        const bool numbered = options.count("--number") != 0;
        if (numbered) {
            card.cardNo = cardText("--number", options["--number"]);
        }
        // Only the card fields are written; attachment, port, faults and latency are kept.
        changeState(store, [&](EncoderState& s) {
            s.card = CardKind::Guest;
            s.lockId = card.lockId;
            s.startDate = card.startDate;
            s.timeUnit = card.timeUnit;
            s.timeLength = card.timeLength;
            s.stopFlag = card.stopFlag;
            if (numbered) {
                s.cardNo = card.cardNo;
            } else {
                // Without --number the stored counter gives the number and then moves on: at
                // 0xFFFFFFFFFF the card gets that number and the counter goes back to 1.
                s.cardNo = cardNumberText(s.nextNumber);
                s.nextNumber = s.nextNumber >= 0xFFFFFFFFFFLL ? 1 : s.nextNumber + 1;
            }
        });
    } else if (command == "remove") {
        expectNoArguments(command, args);
        // Only the card kind changes; the previous card's fields stay in the state.
        changeState(store, [](EncoderState& s) { s.card = CardKind::None; });
    } else if (command == "unplug") {
        expectNoArguments(command, args);
        changeState(store, [](EncoderState& s) { s.attached = false; });
    } else if (command == "plug") {
        auto options = parseOptions(args, {"--port"});
        const bool hasPort = options.count("--port") != 0;
        // Without --port the stored port is kept, and the 0 here is never written.
        const int32_t port = hasPort ? parseInt("--port", options["--port"], 1, 255) : 0;
        changeState(store, [&](EncoderState& s) {
            s.attached = true;
            if (hasPort) {
                s.port = port;
            }
        });
    } else if (command == "fail") {
        // CODE is positional and comes first, so it is taken off before the options are parsed.
        if (args.empty()) {
            throw UsageError("fail needs a CODE");
        }
        const int32_t code = parseInt("CODE", args[0], INT32_MIN, INT32_MAX);
        auto options = parseOptions(std::vector<std::string>(args.begin() + 1, args.end()),
                                    {"--times", "--on"});
        const int32_t times =
            options.count("--times") ? parseInt("--times", options["--times"], 1, INT32_MAX) : 1;
        FaultTarget target = FaultTarget::All;
        // A text that parses to All is refused like an unknown one; without --on the target stays
        // All.
        if (options.count("--on") != 0 &&
            (!parseFaultTarget(options["--on"], target) || target == FaultTarget::All)) {
            throw UsageError("--on: '" + options["--on"] + "' is not write, read or clear");
        }
        changeState(store, [&](EncoderState& s) {
            s.failCode = code;
            // Code 0 clears the fault whatever else was given: "fail 0 --times 5 --on read" leaves
            // no fault.
            s.failTimes = code == 0 ? 0 : times;
            s.failOn = code == 0 ? FaultTarget::All : target;
        });
    } else if (command == "latency") {
        // Exactly one argument is allowed; "latency 70000" then fails the 0-60000 range.
        if (args.size() != 1) {
            throw UsageError("latency needs MS and nothing else");
        }
        const int32_t ms = parseInt("MS", args[0], 0, 60000);
        changeState(store, [&](EncoderState& s) { s.latencyMs = ms; });
    } else if (command == "journal") {
        expectNoArguments(command, args);
        std::fputs(store.readJournal().c_str(), stdout);
    } else {
        throw UsageError("unknown command '" + command + "'");
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // An installation's tools work on the service's data folder unless told otherwise.
        std::string folder = installedDataFolder();
        const bool installed = !folder.empty();
        if (!installed) {
            folder = programFolder();
        }
        size_t next = 0;
        // --folder is the programs' name for the same folder; --dir stays for existing scripts.
        if (next < args.size() && (args[next] == "--dir" || args[next] == "--folder")) {
            const std::string option = args[next];
            if (next + 1 >= args.size()) {
                throw UsageError(option + " needs a folder");
            }
            folder = args[next + 1];
            // Only --folder gets the programs' common check, which ends with exit 1; --dir just
            // has to be an existing folder, and otherwise exits with 2.
            if (option == "--folder") {
                // The rule of every program's --folder: missing or unwritable is exit 1.
                const std::string problem = folderProblem(folder);
                if (!problem.empty()) {
                    throw std::runtime_error("--folder: " + problem);
                }
            }
            std::error_code error;
            // The error_code overload keeps a failed check from throwing, so it counts as not a
            // folder.
            if (!std::filesystem::is_directory(folder, error)) {
                throw UsageError(option + ": '" + folder + "' is not a folder");
            }
            next += 2;
        } else if (installed) {
            // The installed folder is checked only when no option replaces it.
            const std::string problem = folderProblem(folder);
            if (!problem.empty()) {
                throw std::runtime_error("the data folder named in " + programFolder() +
                                         kInstalledDataFolderFile + ": " + problem);
            }
        }
        if (next >= args.size()) {
            throw UsageError("no command given");
        }
        const std::string command = args[next];
        // Help is recognised only in the command position, so it may also follow --folder DIR.
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        run(EncoderStore(folder), command,
            std::vector<std::string>(args.begin() + static_cast<long>(next) + 1, args.end()));
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "encoder-sim: %s\n(encoder-sim --help lists the commands)\n",
                     e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "encoder-sim: %s\n", e.what());
        return 1;
    }
}
