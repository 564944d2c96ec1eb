/*
 * Lets the console read and clear the room table T_Room. Get opens a fresh connection and reports
 * the row count. Delete requires the client to send that count back as ?count=N and returns any
 * refusal from the admin journal first. Then, under a process-wide mutex, it recounts and deletes
 * only if the count still matches, recording the clear in the admin journal and the log.
 */
#include "RoomsApi.h"

#include "AdminJournal.h"
#include "DataFiles.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "platform/Database.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <mutex>

namespace {

using nlohmann::json;

// Serializes Delete calls within this process, so one request's recount and delete cannot
// interleave with another's.
std::mutex clearMutex;

// Uses the record manager's file when one is set and named; otherwise it uses Client.mdb in the
// data folder.
std::string databaseFile() {
    return DoorlockRecordManager != nullptr && !DoorlockRecordManager->FileName.empty()
               ? DoorlockRecordManager->FileName
               : DataFiles::Folder() + "Client.mdb";
}

std::string connectionText(const std::string& file) {
    // The connection text the server and Upkeeper hand to the database layer.
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// The number of rooms with a stored time; throws DatabaseError with the database's message.
int64_t roomCount(Database& connection) {
    Database::Query query(connection);
    query.setSql("SELECT COUNT(*) AS Rooms FROM T_Room");
    query.open();
    const int64_t count = query.fieldAsInteger("Rooms");
    query.close();
    return count;
}

// Every database error is logged and answered with a 500 and code "database" that carries the
// database's message.
HttpResponse databaseFailure(const std::exception& error) {
    WriteLog(std::string("控制台无法读写房间表：") + error.what());
    return problemResponse(500, std::string("Client.mdb 无法使用：") + error.what(),
                           {{"code", "database"}});
}

} // namespace

HttpResponse RoomsApi::Get() {
    try {
        Database connection(connectionText(databaseFile()));
        return jsonResponse(200, {{"count", roomCount(connection)}});
    } catch (const std::exception& error) {
        return databaseFailure(error);
    }
}

HttpResponse RoomsApi::Delete(const HttpRequest& request, const HttpCaller& caller) {
    const std::optional<std::string> text = request.queryValue("count");
    // -1 marks a count that is missing or unreadable; text that is not a whole non-negative
    // integer falls into the same 400 as no count at all.
    int64_t confirmed = -1;
    if (text) {
        const char* end = text->data() + text->size();
        const auto [stop, error] = std::from_chars(text->data(), end, confirmed);
        if (error != std::errc() || stop != end || confirmed < 0) {
            confirmed = -1;
        }
    }
    if (confirmed < 0) {
        return problemResponse(400, "清空房间表需要确认房间数：?count=N（先用 GET 读取）",
                               {{"field", "count"}, {"code", "request"}});
    }
    // A refusal from the admin journal is returned before the database is opened or the lock
    // taken.
    if (auto refusal = AdminJournal::RefuseWhileDown()) {
        return *refusal;
    }
    const std::string file = databaseFile();
    std::lock_guard lock(clearMutex);
    try {
        // On a connection of our own, as Upkeeper has.
        Database connection(connectionText(file));
        const int64_t count = roomCount(connection);
        // Example: GET reported 120 and the client sends count=120; if a room was added meanwhile,
        // the recount is 121, the answer is 409 with the current count and nothing is deleted.
        // count=0 only matches an empty table.
        if (count != confirmed) {
            return problemResponse(409,
                                   "房间表现在有 " + std::to_string(count) +
                                       " 个房间，不是确认的 " + std::to_string(confirmed) +
                                       " 个；未清空",
                                   {{"code", "changed"}, {"count", count}});
        }
        // The statement Upkeeper runs.
        const int64_t cleared = connection.execute("DELETE FROM T_Room");
        AdminJournal::Record(caller, "clear-rooms", "T_Room", std::to_string(cleared));
        WriteLog("控制台清空房间表：" + std::to_string(cleared) + "个房间（" + caller.name + "）");
        return jsonResponse(200, {{"cleared", cleared}, {"count", 0}});
    } catch (const std::exception& error) {
        return databaseFailure(error);
    }
}
