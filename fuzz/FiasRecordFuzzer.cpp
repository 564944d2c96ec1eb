// Fuzz target: bytes as they arrive on a FIAS connection. They are fed to the framer in two
// reads (split where the first byte says), each record is decoded in both code pages and parsed,
// and the same bytes are read as a room map. Checked: no record holds STX or ETX or exceeds the
// greatest length; whatever parses writes back to exactly its own text; feeding in two reads
// gives the same records as feeding at once.
//
// Thread-safety: libFuzzer calls the entry point on one thread.

#include "FiasFramer.h"
#include "FiasRecord.h"
#include "FiasRoomMap.h"
#include "FiasText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fias_record_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);

    FiasFramer whole;
    FiasFramer::Output once;
    whole.feed(bytes, once);
    FiasFramer pieces;
    FiasFramer::Output twice;
    pieces.feed(bytes.substr(0, split), twice);
    pieces.feed(bytes.substr(split), twice);
    if (once.records != twice.records) {
        fail("records depend on where the reads end", bytes);
    }

    for (const std::string& raw : once.records) {
        if (raw.size() > FiasFramer::MaxRecordLength) {
            fail("overlong record", raw);
        }
        if (raw.find(FiasFramer::Stx) != std::string::npos ||
            raw.find(FiasFramer::Etx) != std::string::npos) {
            fail("framing byte inside a record", raw);
        }
        for (const bool utf8 : {false, true}) {
            const std::string text = fiasDecode(raw, utf8);
            FiasRecord record;
            std::string error;
            if (FiasRecord::parse(text, record, error)) {
                if (record.toText() != text) {
                    fail("record does not write back to its text", text);
                }
            } else if (error.empty()) {
                fail("refused without a reason", text);
            }
        }
    }

    FiasRoomMap map;
    try {
        map.LoadText(fiasDecode(bytes, false), "fuzz");
        FiasRoom room;
        map.Find("101", room);
        map.RoomOfLockCode("01");
    } catch (const RoomMapError&) {
    }
    return 0;
}
