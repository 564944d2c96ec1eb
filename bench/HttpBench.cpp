/*
 * Prepares a work folder with five program files and an Option.ini that turns on the native
 * database, records and the HTTP listener. It then gets a desk token from doorlock-settings,
 * starts the server and waits until both its listeners answer. For 8 clients and then for 1,
 * RepeatedComparison runs HTTP card loads, with new connections and with kept connections, against
 * the XML load, and each load's server processor time per request is measured from /proc around
 * it. The steps must run in this order, because the token needs the prepared folder and every load
 * needs the running server.
 */
#include "HttpBench.h"

#include "BenchProcess.h"
#include "HttpExchange.h"
#include "ProgramCopy.h"
#include "RepeatedComparison.h"

#include "platform/DateTime.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int Clients = 8;
constexpr double P50Limit = 1.5;

bool prepare(const std::string& programFolder, const std::string& folder, uint16_t xmlPort,
             uint16_t httpPort) {
    fs::create_directories(folder);
    // Copies only these five files from the program folder.
    if (!copyProgramFiles(programFolder, folder,
                          {"QJR7Doorlock", "libQJLOCKSDK_R7.so", "encoder-sim", "Client.mdb",
                           "doorlock-settings"})) {
        return false;
    }
    {
        // The block closes the file, flushing it before encoder-sim and the server read it.
        std::ofstream ini(folder + "Option.ini", std::ios::binary);
        ini << "[SysOption]\r\nDoorlockPortNo=" << xmlPort << "\r\nWriteLog=1\r\n"
            << "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
            << "[HttpOption]\r\nPort=" << httpPort << "\r\n";
    }
    const std::string sim = folder + "encoder-sim --dir " + folder;
    if (std::system((sim + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return false;
    }
    return true;
}

// A token of the desk role, as an integrator makes one; empty when doorlock-settings failed.
std::string makeToken(const std::string& folder) {
    const std::string command = folder + "doorlock-settings --folder " + folder +
                                " token add bench --role desk 2>/dev/null";
    // Reads only the first line of the command's output, with its error output discarded.
    std::FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        return {};
    }
    std::array<char, 256> line{};
    std::string token;
    if (std::fgets(line.data(), static_cast<int>(line.size()), output) != nullptr) {
        token = line.data();
    }
    // A nonzero exit status gives an empty token even if a line was read.
    if (::pclose(output) != 0) {
        return {};
    }
    // Strips the trailing line end, whether \n or \r\n.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    return token;
}

// Both listeners answer (any whole HTTP response will do: the loads check their answers).
bool waitUntilServing(uint16_t xmlPort, uint16_t httpPort, const std::string& token) {
    std::string answer;
    // One client, with keep off, just like a one-client new-connection load.
    HttpExchange http(httpPort, 1, false);
    const std::string status = http.request("GET", "/api/v1/status", token, {});
    // 600 tries 50 ms apart, about 30 seconds. Both listeners must answer in the same try.
    for (int i = 0; i < 600; ++i) {
        if (LoadGenerator::exchange(xmlPort, "<Request type=\"ReadCard\"/>", answer) &&
            http.exchange(0, status, answer)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The JSON body of the same stay as the XML IssueCard's (today to two days on, new cards and
// copies in turn, a room per client).
std::string cardBody(int client, uint64_t n) {
    // Computed once, at the first call, so every body of the run carries the same dates.
    static const std::string begin = formatDateTime("yyyy-mm-dd", now());
    static const std::string end = formatDateTime("yyyy-mm-dd", now() + 2);
    char room[16];
    // Two digits from client % 100: client 7 gives "07", and client 123 gives "23".
    std::snprintf(room, sizeof room, "%02d", client % 100);
    return std::string("{\"building\":\"01\",\"floor\":\"02\",\"room\":\"") + room +
           "\",\"checkIn\":\"" + begin + "T00:00:00\",\"checkOut\":\"" + end +
           "T12:00:00\",\"copy\":" + (n % 2 == 1 ? "true" : "false") +
           ",\"guest\":\"Bench\",\"registerId\":\"H" + std::to_string(client) + "-" +
           std::to_string(n) + "\"}";
}

bool isCardWritten(const std::string& answer) {
    // Checks that the answer begins with "201" and a newline and contains a "cardNo" key.
    return answer.rfind("201\n", 0) == 0 && answer.find("\"cardNo\"") != std::string::npos;
}

} // namespace

bool runHttpBench(const std::string& programFolder, const std::string& work, uint16_t xmlPort,
                  uint16_t httpPort, std::chrono::milliseconds duration, int repetitions,
                  const LoadGenerator::MakeRequest& makeXmlRequest,
                  const LoadGenerator::CheckAnswer& checkXmlAnswer) {
    if (!prepare(programFolder, work, xmlPort, httpPort)) {
        return false;
    }
    const std::string token = makeToken(work);
    if (token.empty()) {
        std::fprintf(stderr, "doorlock-settings could not make a token for the HTTP figures\n");
        return false;
    }
    BenchProcess server(work + "QJR7Doorlock", {});
    if (!waitUntilServing(xmlPort, httpPort, token)) {
        std::fprintf(stderr, "the server for the HTTP figures did not answer\n");
        return false;
    }
    // Microseconds of server processor time per request: 0.5 s over 10,000 requests gives 50 µs.
    // The field is left unset when no request completed.
    const auto measured = [&server](const std::function<LoadGenerator::Result()>& load) {
        const double cpuBefore = server.cpuSeconds();
        LoadGenerator::Result result = load();
        if (result.requests > 0) {
            result.serverCpuUs =
                (server.cpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(result.requests);
        }
        return result;
    };
    const auto http = [&](int clients, bool keep) {
        // Returns a load to run later inside RepeatedComparison. clients and keep are copied, and
        // everything else is captured by reference, so server, token and the ports must outlive
        // the comparison.
        return [&, clients, keep] {
            return measured([&] {
                // Shared so that the request builder and the exchanger use one HttpExchange and
                // keep it alive while run holds them.
                auto exchange = std::make_shared<HttpExchange>(httpPort, clients, keep);
                const std::string target = "/api/v1/encoders/local/cards";
                return LoadGenerator(httpPort, clients, duration)
                    .run(
                        [&, exchange](int client, uint64_t n) {
                            return exchange->request("POST", target, token, cardBody(client, n));
                        },
                        isCardWritten,
                        [exchange](int client, const std::string& request, std::string& answer) {
                            return exchange->exchange(client, request, answer);
                        });
            });
        };
    };
    const auto xml = [&](int clients) {
        return [&, clients] {
            return measured([&] {
                return LoadGenerator(xmlPort, clients, duration)
                    .run(makeXmlRequest, checkXmlAnswer);
            });
        };
    };
    std::printf("\n(h) the HTTP card beside the XML IssueCard on one server (records, journal and "
                "the HTTP listener on); target p50 <= %.1fx the XML one\n",
                P50Limit);
    // Eight clients as a busy front desk with a web PMS; one client alone shows each channel's
    // own cost without the wait for the encoder and the database that the others cause.
    for (const int clients : {Clients, 1}) {
        // The order of the HTTP loads sets the label order below and the indexes 0 and 1 in
        // printP50Ratio.
        const RepeatedComparison compared({http(clients, false), http(clients, true)}, xml(clients),
                                          repetitions);
        const std::string of =
            ", " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
        compared.print(
            stdout, {"    HTTP card, new connection" + of, "    HTTP card, kept connections" + of},
            "    XML IssueCard, new connection" + of);
        compared.printP50Ratio(stdout, 0,
                               "p50 of the HTTP card (new connections) / XML:", P50Limit);
        compared.printP50Ratio(stdout, 1,
                               "p50 of the HTTP card (kept connections) / XML:", P50Limit);
    }
    // Stops the server only after both client counts have been measured.
    server.stop(30);
    return true;
}
