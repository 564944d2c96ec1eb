// The empty Client.mdb that the build puts in the program folder.
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> column(sqlite3* db, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return values;
}

} // namespace

TEST(RecordDatabase, deliveredClientMdbHasBothTablesInWalMode) {
    // A copy: even a reading connection leaves WAL files beside the file it opened.
    TempFolder folder;
    const std::string copy = folder.file("Client.mdb");
    writeFile(copy, readFile(DELIVERED_CLIENT_MDB));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::pair<std::string, std::vector<std::string>> tables[] = {
        {"T_Room", {"RoomNo", "LastCheckInTime"}},
        {"T_IssueCardRecord",
         {"RegisterId", "CardNo", "RoomNo", "CardType", "LastCheckInTime", "CheckInTime",
          "CheckOutTime", "IsCopy", "GuestName", "OpratingTime"}},
    };
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(column(db, "select name from pragma_table_info('" + table + "')"), columns);
    }
    // Text affinity keeps a card number such as -42 as the text "-42".
    EXPECT_EQ(column(db, "select type from pragma_table_info('T_IssueCardRecord') where "
                         "name='CardNo'"),
              std::vector<std::string>{"TEXT"});
    // Nothing unique on RoomNo: a room may have several rows.
    EXPECT_EQ(column(db, "select count(*) from pragma_index_list('T_Room') where \"unique\""),
              std::vector<std::string>{"0"});
    EXPECT_EQ(column(db, "pragma journal_mode"), std::vector<std::string>{"wal"});
    sqlite3_close(db);
}
