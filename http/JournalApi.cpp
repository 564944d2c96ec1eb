/*
 * Serves the key journal to HTTP clients. Handle first rejects any query key outside a fixed list,
 * then turns room, from, to, channel, operation, limit and after into a JournalFilter, refusing
 * each bad value with a 400 that names the field. When Accept asks for text/csv, it returns a
 * response whose stream callback reads every matching row and sends CSV in pieces. Otherwise it
 * reads one page of rows plus one, converts them with entryOf, and adds a next cursor and, on the
 * first page only, a total. Read failures become a logged 500, and a disabled journal is a 503.
 */
#include "JournalApi.h"

#include "ApiTime.h"
#include "JournalOutput.h"
#include "KeyJournal.h"
#include "KeyJournalReader.h"
#include "LogFileUnit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <memory>

namespace {

using nlohmann::json;

// The export goes out in pieces of about this size: few writes, little memory.
constexpr std::size_t CsvPieceBytes = 64 * 1024;

// Every parameter refusal has the same shape: status 400, the field's name, and code "request".
HttpResponse badParameter(const std::string& field, const std::string& detail) {
    return problemResponse(400, detail, {{"field", field}, {"code", "request"}});
}

// Accepts only a whole non-negative decimal. from_chars must consume the entire text, so " 12",
// "12x" and an empty text fail, and a parsed "-3" fails the value check. It is used for limit and
// for both halves of a cursor.
bool parseNumber(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end && value >= 0;
}

// The cursor is the last entry's place in the order, "UTCMS.ID"; clients pass it back as it is.
std::string cursorOf(const JournalRow& row) {
    return std::to_string(row.UtcMs) + "." + std::to_string(row.Id);
}

// Splits at the first dot. "1000.42" gives UtcMs 1000 and Id 42. "1000.4.2" fails because "4.2" is
// not wholly a number, and text without a dot fails outright.
bool parseCursor(const std::string& text, JournalFilter::Position& position) {
    const std::size_t dot = text.find('.');
    return dot != std::string::npos && parseNumber(text.substr(0, dot), position.UtcMs) &&
           parseNumber(text.substr(dot + 1), position.Id);
}

// Empty text becomes JSON null, so an absent card number, check-in, check-out or lock code reads
// as null rather than as an empty string.
json textOrNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

json entryOf(const JournalRow& row) {
    return {{"time", ApiTime::FromStored(row.Time)},
            {"channel", row.Channel},
            {"who", row.Who},
            {"encoder", row.Encoder},
            {"operation", row.Operation},
            {"room", row.Room},
            {"cardNo", textOrNull(row.CardNo)},
            {"checkIn", textOrNull(ApiTime::FromStored(row.CheckIn))},
            {"checkOut", textOrNull(ApiTime::FromStored(row.CheckOut))},
            {"outcome", row.Outcome},
            {"code", row.Code},
            {"message", row.Message},
            {"lockCode", textOrNull(row.LockCode)}};
}

bool oneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const char* candidate) { return value == candidate; });
}

} // namespace

HttpResponse JournalApi::Handle(const HttpRequest& request) {
    // A misspelt parameter is refused: "rom=305" must not answer with every room's keys.
    static const char* const Known[] = {"room",      "from",  "to",   "channel",
                                        "operation", "limit", "after"};
    std::string_view rest = request.query;
    // Splits the raw query at each '&' and checks only the part before '='. An empty key, as from
    // "a=1&&b=2" or a trailing '&', is passed over.
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::string key(pair.substr(0, pair.find('=')));
        if (!key.empty() && std::find(std::begin(Known), std::end(Known), key) == std::end(Known)) {
            return badParameter(key, "未知的参数：" + key);
        }
    }

    JournalFilter filter;
    filter.Room = request.queryValue("room");
    // from and to share one loop. Each tuple names the parameter, gives the endOfDay flag handed
    // to parseLocalMoment (true only for to), and points at the filter field that receives the
    // result.
    for (const auto& [name, endOfDay, out] :
         {std::tuple<const char*, bool, std::optional<int64_t>*>{"from", false, &filter.FromUtcMs},
          {"to", true, &filter.ToUtcMs}}) {
        if (const auto text = request.queryValue(name)) {
            int64_t utcMs = 0;
            if (!parseLocalMoment(*text, endOfDay, utcMs)) {
                return badParameter(name,
                                    std::string("参数") + name +
                                        "不是有效的日期或日期时间（YYYY-MM-DD[THH:MM[:SS]]）");
            }
            *out = utcMs;
        }
    }
    filter.Channel = request.queryValue("channel");
    // Channel and operation are compared exactly against fixed lists, so any other spelling or
    // case is a 400.
    if (filter.Channel && !oneOf(*filter.Channel, {"xml", "fias", "http", "dialog"})) {
        return badParameter("channel", "参数channel应为xml、fias、http或dialog");
    }
    filter.Operation = request.queryValue("operation");
    if (filter.Operation &&
        !oneOf(*filter.Operation, {"issue", "duplicate", "read", "erase", "signin", "settings",
                                   "clear-rooms", "account"})) {
        return badParameter("operation", "参数operation应为issue、duplicate、read、erase、signin、"
                                         "settings、clear-rooms或account");
    }
    std::size_t limit = DefaultLimit;
    if (const auto text = request.queryValue("limit")) {
        int64_t value = 0;
        // parseNumber already refuses negatives; the bounds add 0 and anything above MaxLimit, so
        // limit=0 and limit=501 both get a 400.
        if (!parseNumber(*text, value) || value < 1 || value > static_cast<int64_t>(MaxLimit)) {
            return badParameter("limit", "参数limit应为1到" + std::to_string(MaxLimit) + "的整数");
        }
        limit = static_cast<std::size_t>(value);
    }
    if (const auto text = request.queryValue("after")) {
        JournalFilter::Position position;
        if (!parseCursor(*text, position)) {
            return badParameter("after", "参数after不是上一页给出的next");
        }
        filter.After = position;
    }
    // The format is chosen only by the Accept header containing text/csv; the CSV path then
    // ignores limit and the after cursor.
    const bool csv = request.header("Accept").find("text/csv") != std::string::npos;

    // This is checked after the parameters, so a bad query gets its 400 even while the journal is
    // disabled.
    if (TheKeyJournal == nullptr) {
        return problemResponse(503, "卡片日志未启用", {{"code", "journal"}});
    }
    try {
        if (csv) {
            // Every matching entry: the security officer's export, not one screen of it. Sent as
            // it is read, so that the whole journal's export holds a piece of it in memory, not
            // all of it. The file is opened here, so that a journal that cannot be read is
            // still a 500 of its own.
            filter.After.reset();
            // The reader is shared so that the stream callback, which holds a copy of the pointer
            // and of the filter, keeps it alive after Handle has returned the response.
            auto reader = std::make_shared<const KeyJournalReader>(TheKeyJournal->FileName());
            HttpResponse response;
            response.contentType = "text/csv; charset=utf-8";
            response.headers.emplace_back("Content-Disposition",
                                          "attachment; filename=\"KeyJournal.csv\"");
            response.stream = [reader, filter](const HttpResponse::Sender& send) {
                // The header line goes out on its own before any row is read.
                std::string piece = JournalOutput::CsvHeader();
                send(piece);
                piece.clear();
                try {
                    reader->Each(filter, [&](const JournalRow& row) {
                        piece += JournalOutput::CsvLine(row);
                        // Rows accumulate until a piece reaches CsvPieceBytes, so a piece can
                        // exceed 64 KiB by up to one line.
                        if (piece.size() >= CsvPieceBytes) {
                            send(piece);
                            piece.clear();
                        }
                        return true;
                    });
                } catch (const JournalReadError& error) {
                    WriteLog(std::string("卡片日志无法读取：") + error.what());
                    // The outer catch below does not surround this callback, which runs after
                    // Handle returns, possibly after bytes have been sent. The error is logged
                    // here and rethrown to whatever runs the stream.
                    throw;
                }
                // Sends what is left after the last full piece, which may be empty.
                send(piece);
            };
            return response;
        }
        const KeyJournalReader reader(TheKeyJournal->FileName());
        // One more than asked tells whether another page follows.
        filter.Limit = limit + 1;
        std::vector<JournalRow> rows = reader.Rows(filter);
        json next = nullptr;
        // Example: limit 50 asks for 51 rows. If 51 come back, the page keeps 50 and next is the
        // 50th row's cursor; exactly 50 rows leave next null, marking the last page.
        if (rows.size() > limit) {
            rows.resize(limit);
            next = cursorOf(rows.back());
        }
        json entries = json::array();
        for (const JournalRow& row : rows) {
            entries.push_back(entryOf(row));
        }
        json page = {{"entries", entries}, {"next", next}};
        // The first page says how many entries match, for the console's "N of M".
        if (!filter.After) {
            // Count gets the same filter as Rows, so total follows room, time, channel and
            // operation.
            page["total"] = reader.Count(filter);
        }
        return jsonResponse(200, page);
    } catch (const JournalReadError& error) {
        // The file's path stays in the log, for the administrator; the caller learns the fault.
        WriteLog(std::string("卡片日志无法读取：") + error.what());
        return problemResponse(500, "卡片日志无法读取", {{"code", "journal"}});
    }
}
