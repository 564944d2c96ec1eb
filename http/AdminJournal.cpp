/*
 * Gates and records the console's administrative changes: RefuseWhileDown is asked before a change
 * and gives a logged 503 while the key journal is not ready, and Record afterwards writes one
 * entry of channel http with outcome ok and code 200.
 */
#include "AdminJournal.h"

#include "KeyJournal.h"
#include "LogFileUnit.h"

#include <nlohmann/json.hpp>

std::optional<HttpResponse> AdminJournal::RefuseWhileDown() {
    if (KeyJournalReady()) {
        return std::nullopt;
    }
    WriteLog("卡片日志无法写入，设置未更改");
    HttpResponse response = problemResponse(503, "卡片日志无法写入", {{"code", "journal"}});
    response.headers.emplace_back("Retry-After", "30");
    return response;
}

void AdminJournal::Record(const HttpCaller& caller, const std::string& operation,
                          const std::string& subject, const std::string& message) {
    KeyJournalEntry entry;
    entry.Channel = "http";
    entry.Who = caller.name;
    entry.Operation = operation;
    entry.Outcome = "ok";
    entry.Code = "200";
    entry.Message = message.empty() ? subject : subject + "：" + message;
    KeyJournalRecord(entry);
}
