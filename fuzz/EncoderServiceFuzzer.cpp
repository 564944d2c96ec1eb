// Fuzz target: bytes as a hub sends them to a station's encoder service, through the station's
// real session (the protocol's parser, the first exchange, the driver over the simulated encoder
// library, the operation log) as the listener's loop feeds it: NUL-framed messages in order, an
// unfinished or oversized one ending the connection, a refused first exchange closing it.
//
// Every answer must read back as a well-formed answer; a refused message must leave the session
// serving unless it was the first exchange; and a message the parser accepts must say the same
// after being written out again (what the hub sends is what the station reads).
//
// Thread-safety: libFuzzer calls the entry point on one thread.

#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "EncoderServiceSession.h"
#include "FuzzScratch.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    fuzzFinding("encoder_service_fuzzer", what, detail);
}

// The station's process-wide objects over a scratch folder, released at exit.
class StationObjects {
public:
    StationObjects()
        : m_folder(makeScratchFolder("encoder_service_fuzzer", "encoder-service-fuzz")) {
        ::setenv("ENCODER_SIM_DIR", m_folder.c_str(), 1);
        m_option = std::make_unique<TOption>(m_folder + "Option.ini");
        Option = m_option.get();
        m_log = std::make_unique<TLogFile>(m_folder + "fuzz.LOG");
        LogFile = m_log.get();
        m_doorlock = std::make_unique<TQJR7Doorlock>();
        if (!m_doorlock->OpenPort()) {
            fail("the simulated encoder does not open", m_folder);
        }
        Doorlock = m_doorlock.get();
    }
    ~StationObjects() {
        Doorlock = nullptr;
        m_doorlock.reset();
        LogFile = nullptr;
        m_log.reset();
        Option = nullptr;
        m_option.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    StationObjects(const StationObjects&) = delete;
    StationObjects& operator=(const StationObjects&) = delete;

    void reset() {
        std::error_code ignored;
        std::filesystem::remove(m_folder + "EncoderSim.ini", ignored);
        std::filesystem::remove(m_folder + "EncoderSim.log", ignored);
        std::filesystem::remove(m_folder + "fuzz.LOG", ignored);
    }

private:
    std::string m_folder;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TQJR7Doorlock> m_doorlock;
};

void checkRoundTrip(std::string_view message) {
    EncoderServiceRequest first;
    std::string error;
    if (!EncoderServiceRequest::decode(message, first, error)) {
        return;
    }
    const std::string again = first.encode();
    EncoderServiceRequest second;
    if (!EncoderServiceRequest::decode(again, second, error)) {
        fail("a request written out does not read back", again);
    }
    if (second.encode() != again || second.operation != first.operation ||
        second.GuestName != first.GuestName || second.RoomCode != first.RoomCode ||
        std::memcmp(&second.BeginDate, &first.BeginDate, sizeof first.BeginDate) != 0 ||
        second.IsCopy != first.IsCopy || second.Version != first.Version) {
        fail("a request changed on its way through the protocol", again);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StationObjects objects;
    objects.reset();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    EncoderServiceSession session("127.0.0.1:40000");
    bool greeted = false;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', begin);
        if (nul == std::string_view::npos || nul - begin > EncoderServiceMaxBytes) {
            break; // the connection ends: an unfinished or oversized message
        }
        const std::string_view message = input.substr(begin, nul - begin);
        begin = nul + 1;
        checkRoundTrip(message);

        bool close = false;
        const std::string answerText = session.Handle(message, close);
        if (answerText.find('\0') != std::string::npos) {
            fail("an answer holds a NUL", answerText);
        }
        EncoderServiceAnswer answer;
        std::string error;
        if (!EncoderServiceAnswer::decode(answerText, answer, error)) {
            fail("an answer does not read back", answerText);
        }
        if (answer.outcome == EncoderServiceAnswer::Outcome::Refused && answer.Text.empty()) {
            fail("a refusal without a reason", answerText);
        }
        if (close && greeted) {
            fail("the session closed after its first exchange", message);
        }
        if (close) {
            break;
        }
        greeted = true;
    }
    return 0;
}
