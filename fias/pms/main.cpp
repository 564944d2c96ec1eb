// fias-pms: plays a PMS's FIAS interface for the lock system's FIAS link. Integrators use it to
// try the link before the real PMS is connected; the end-to-end tests drive the server with it.

#include "FiasPmsCommand.h"
#include "FiasPmsPeer.h"
#include "FiasText.h"
#include "platform/DateTime.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Status 1 also covers a failed connection or a missing answer, and 64 a usage error; 2 to 6 come
// from statusExit.
constexpr int ExitOk = 0;
constexpr int ExitNoAnswer = 1;
constexpr int ExitUsage = 64;

// Maps an answer's AS to the exit status the usage text lists; anything else gives 6.
int statusExit(const std::string& status) {
    if (status == "OK") {
        return ExitOk;
    }
    if (status == "BY") {
        return 2;
    }
    if (status == "RY") {
        return 3;
    }
    if (status == "UR") {
        return 4;
    }
    if (status == "DN") {
        return 5;
    }
    return 6;
}

struct Arguments {
    int port = 5010;
    bool utf8 = false;
    int waitSeconds = 60;
    int timeoutSeconds = 30;
    std::string script;
    std::vector<std::string> command;
    bool help = false;
};

// Accepts only a whole non-negative decimal: "12x" and "-1" fail, and a value beyond int makes
// stoi throw, which ends in the same UsageError.
int toNumber(const std::string& name, const std::string& text) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) {
            return value;
        }
    } catch (const std::exception&) {
    }
    throw FiasPmsCommand::UsageError(name + " needs a number, not '" + text + "'");
}

Arguments parseArguments(int argc, char* argv[]) {
    Arguments args;
    int i = 1;
    // Options are read only up to the first word that is not one; that word and everything after
    // it, --departure included, form the command.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw FiasPmsCommand::UsageError(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--port") {
            args.port = toNumber(a, next());
            // This bound keeps the cast to uint16_t in run lossless.
            if (args.port > 65535) {
                throw FiasPmsCommand::UsageError("--port must be at most 65535");
            }
        } else if (a == "--encoding") {
            const std::string e = next();
            if (e == "UTF-8" || e == "utf-8" || e == "UTF8" || e == "utf8") {
                args.utf8 = true;
            } else if (e != "GBK" && e != "gbk") {
                throw FiasPmsCommand::UsageError("--encoding is GBK or UTF-8");
            }
        } else if (a == "--wait") {
            args.waitSeconds = toNumber(a, next());
        } else if (a == "--timeout") {
            args.timeoutSeconds = toNumber(a, next());
        } else if (a == "--script") {
            args.script = next();
        } else if (a.rfind("--", 0) == 0) {
            throw FiasPmsCommand::UsageError("unknown option '" + a + "'");
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        args.command.emplace_back(argv[i]);
    }
    // Exactly one of a script and a command is required, unless --help is given.
    if (!args.help && args.script.empty() == args.command.empty()) {
        throw FiasPmsCommand::UsageError("give either --script FILE or one command");
    }
    return args;
}

// Every command is parsed before the peer listens, so a bad script line exits with 64 before any
// connection is made.
std::vector<FiasPmsCommand> loadCommands(const Arguments& args) {
    std::vector<FiasPmsCommand> commands;
    if (args.script.empty()) {
        commands.push_back(FiasPmsCommand::parse(args.command));
        return commands;
    }
    std::ifstream file(args.script);
    if (!file) {
        throw FiasPmsCommand::UsageError("cannot read the script " + args.script);
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        // A "#" inside a record (G#) is data: only a line that starts with it is a comment.
        if (hash != std::string::npos && line.find_first_not_of(" \t") == hash) {
            continue;
        }
        // A blank line, or one of blanks only, splits into no words and is skipped.
        std::vector<std::string> words = FiasPmsCommand::split(line);
        if (words.empty()) {
            continue;
        }
        try {
            commands.push_back(FiasPmsCommand::parse(words));
        } catch (const FiasPmsCommand::UsageError& error) {
            // The message gains the script's name and line number, as in cmds.txt:3: key-new needs
            // a room number.
            throw FiasPmsCommand::UsageError(args.script + ":" + std::to_string(number) + ": " +
                                             error.what());
        }
    }
    return commands;
}

int run(const Arguments& args) {
    const std::vector<FiasPmsCommand> commands = loadCommands(args);
    // Construction throws if the port cannot be bound, which main reports with status 1.
    FiasPmsPeer pms(args.utf8, "127.0.0.1", static_cast<uint16_t>(args.port));
    // Each record is printed with a millisecond time stamp and its direction.
    pms.setTrace([](char direction, const std::string& text) {
        std::cout << formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", now()) << ' ' << direction << ' '
                  << text << std::endl;
    });
    std::cout << "fias-pms: listening on 127.0.0.1:" << pms.port() << std::endl;
    const auto wait = std::chrono::seconds(args.waitSeconds);
    const auto timeout = std::chrono::seconds(args.timeoutSeconds);
    // --wait limits only the wait for the connection; --timeout limits the handshake and each
    // answer.
    if (!pms.accept(wait)) {
        std::cerr << "fias-pms: no connection within " << args.waitSeconds << " s\n";
        return ExitNoAnswer;
    }
    if (!pms.handshake(timeout)) {
        std::cerr << "fias-pms: the link did not answer LS with LD, LR and LA\n";
        return ExitNoAnswer;
    }
    int exitCode = ExitOk;
    for (const FiasPmsCommand& command : commands) {
        // Raw text is sent without waiting for an answer, and it is printed here because sendRaw
        // does not trace.
        if (command.raw) {
            pms.sendRaw(FiasFramer::frame(fiasEncode(command.rawText, args.utf8)));
            std::cout << formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", now()) << " > "
                      << command.rawText << std::endl;
            continue;
        }
        pms.send(command.record);
        const auto answer = pms.receiveOf(command.answerId, timeout);
        if (!answer) {
            std::cerr << "fias-pms: no " << command.answerId << " within " << args.timeoutSeconds
                      << " s\n";
            // A missing answer stops the run: the remaining commands are not sent and no LE goes
            // out.
            return ExitNoAnswer;
        }
        // The first non-OK status is kept, while later commands are still sent and answered.
        if (exitCode == ExitOk) {
            exitCode = statusExit(answer->field("AS"));
        }
    }
    // LE ends the link before the connection is closed.
    pms.send(FiasPmsPeer::stamped("LE"));
    pms.closeConnection();
    return exitCode;
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        const Arguments args = parseArguments(argc, argv);
        if (args.help) {
            std::cout << FiasPmsCommand::usage();
            return ExitOk;
        }
        return run(args);
    } catch (const FiasPmsCommand::UsageError& error) {
        std::cerr << "fias-pms: " << error.what() << "\nTry 'fias-pms --help'.\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "fias-pms: " << error.what() << "\n";
        return ExitNoAnswer;
    }
}
