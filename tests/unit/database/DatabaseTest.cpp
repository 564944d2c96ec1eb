/*
 * Exercises the Database layer on real SQLite files. The file name comes from the Data Source
 * entry of a connection text. Opening refuses a missing or non-SQLite file with a message naming
 * it, and never creates the file. Every statement or query opens a closed connection first.
 * Parameters bind by name without regard to case, date-times are stored as ISO text, and failures
 * carry either the database's own message or the layer's. rawText reads past the layer through the
 * plain SQLite API to report the stored text and its storage class.
 */
#include "platform/Database.h"

#include "TempFolder.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Builds a connection text in the shape the layer parses. The space before the semicolon after the
// path has to be trimmed, since the expected file name has none.
std::string jetText(const std::string& path) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// Reads one value straight from the file, past the layer, to see what it really stored.
std::string rawText(const std::string& path, const std::string& sql) {
    // Opens read-only so a check cannot change the file. It answers "<no row>" when the statement
    // fails to prepare or yields nothing.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    std::string result = "<no row>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        result = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
        // The suffix is the storage class from sqlite3_column_type, 1 for integer and 3 for text,
        // so "...|3" proves the value was stored as text.
        result += "|" + std::to_string(sqlite3_column_type(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// A database file with one table. An empty file is an empty SQLite database, so the layer
// itself, which never creates a file, can make the table.
class DatabaseFile : public ::testing::Test {
protected:
    // The layer opens the empty file as a database on the first statement, and the table is
    // created in it.
    void SetUp() override {
        writeFile(path, "");
        Database db(jetText(path));
        db.execute("create table T(K text, D text, I integer, B boolean)");
    }

    TempFolder folder;
    // Must stay declared after folder: members initialize in declaration order, and the path is
    // taken from the folder.
    const std::string path = folder.file("Client.mdb");
};

} // namespace

TEST(Database, takesTheFileFromDataSource) {
    struct Case {
        std::string text;
        std::string file;
    };
    // Keys match without regard to case, and spaces and tabs around the value are dropped while
    // inner ones stay. Double quotes let a path hold a semicolon.
    const Case cases[] = {
        {jetText("/opt/hotel/Client.mdb"), "/opt/hotel/Client.mdb"},
        {"Data Source=  /a b/c.mdb\t", "/a b/c.mdb"},
        {"provider=x; data source = /x/y.mdb ; Mode=Share Deny None", "/x/y.mdb"},
        {"Data Source=\"/a;b/Client.mdb\";Persist Security Info=False", "/a;b/Client.mdb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Database::dataSourceOf(c.text), c.file) << c.text;
    }
    // A missing key, a blank value and empty text all throw rather than yield an empty file name.
    for (const std::string text : {"Provider=Microsoft.Jet.OLEDB.4.0;", "Data Source= ;x=y", ""}) {
        EXPECT_THROW(Database::dataSourceOf(text), DatabaseError) << text;
    }
}

TEST(Database, refusesAFileItCannotUseAndNamesIt) {
    TempFolder folder;
    const std::string missing = folder.file("Client.mdb");
    const std::string jet = folder.file("jet.mdb");
    const std::string ace = folder.file("ace.mdb");
    const std::string text = folder.file("text.mdb");
    // Two files begin with different fixed headers and the third holds only text, so each refusal
    // message is reached.
    writeFile(jet, std::string("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00", 23) +
                       std::string(2000, '\x5a'));
    writeFile(ace, std::string("\x00\x01\x00\x00Standard ACE DB\x00", 20) + std::string(2000, 'x'));
    writeFile(text, std::string(4096, 'x'));

    struct Case {
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {missing, "Could not find file '" + missing + "'."},
        {jet, "'" + jet + "' is a Microsoft Access database, which this build cannot open"},
        {ace, "'" + ace + "' is a Microsoft Access database"},
        {text, "'" + text + "': file is not a database"},
    };
    for (const Case& c : cases) {
        Database db(jetText(c.file));
        try {
            db.open();
            ADD_FAILURE() << c.file << " opened";
        } catch (const DatabaseError& e) {
            // rfind at position 0 is a prefix test, so the layer may add more text after the
            // expected message.
            EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
        }
        EXPECT_FALSE(db.isOpen());
        // A statement on the closed connection tries to open it again, and fails the same way.
        EXPECT_THROW(db.execute("select 1"), DatabaseError);
    }
    // Checked after every case, including the statement retried on the missing file.
    EXPECT_FALSE(fileExists(missing)) << "the layer must never create the file";
}

TEST_F(DatabaseFile, opensAClosedConnectionForEachOperation) {
    Database db(jetText(path));
    EXPECT_FALSE(db.isOpen());
    // The first statement opens the connection on its own, and execute returns the number of
    // changed rows.
    EXPECT_EQ(db.execute("insert into T(K) values('a')"), 1);
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.fileName(), path);
    db.close();
    EXPECT_FALSE(db.isOpen());

    // A query's open likewise reopens the connection that close shut.
    Database::Query query(db);
    query.setSql("select D from T where K=:K");
    query.setString("K", "a");
    query.open();
    EXPECT_TRUE(db.isOpen());
    EXPECT_FALSE(query.eof());
}

TEST_F(DatabaseFile, storesDateTimesAsIsoTextAndReadsBackTheSameDayCount) {
    // Day counts run from 1899-12-30. 45414 + 8.5/24 is 2024-05-02 08:30, day 0 is the epoch
    // itself, and 2958465 plus 86399.999 seconds is the last millisecond of 9999-12-31. The stored
    // text keeps milliseconds.
    const std::pair<TDateTime, std::string> cases[] = {
        {45414.0 + 8.5 / 24, "2024-05-02 08:30:00.000"},
        {45414.0 + (8.5 * 3600 + 1.234) / 86400, "2024-05-02 08:30:01.234"},
        {0, "1899-12-30 00:00:00.000"},
        {2958465.0 + 86399.999 / 86400, "9999-12-31 23:59:59.999"},
    };
    Database db(jetText(path));
    Database::Query query(db);
    for (const auto& [value, iso] : cases) {
        // The table is emptied each round, so rawText's unfiltered select sees only this case's
        // row.
        db.execute("delete from T");
        query.setSql("insert into T(K, D)\n Values(:K, :D)");
        query.setString("K", "k");
        query.setDateTime("D", value);
        EXPECT_EQ(query.execSql(), 1);
        EXPECT_EQ(rawText(path, "select D from T"), iso + "|3");

        query.setSql("select D from T where K=:K");
        query.setString("k", "k"); // names match without regard to case
        query.open();
        // The tolerance is half a millisecond expressed in days, within the precision the stored
        // text keeps.
        EXPECT_NEAR(query.fieldAsDateTime("d"), value, 0.5 / 86400000) << iso;
        query.close();
    }
}

TEST_F(DatabaseFile, readsZeroForNoRowOrNoValueAndRefusesOtherText) {
    Database db(jetText(path));
    // One row per kind of stored value: null, empty, blank, a bare day number, and text that is no
    // date.
    db.execute("insert into T(K, D) values('null', null), ('empty', ''), ('blank', '  '), "
               "('days', 45414.5), ('junk', 'tomorrow')");
    Database::Query query(db);
    // "none" matches no row. It reads as zero, and so do null, empty and blank.
    for (const std::string key : {"none", "null", "empty", "blank"}) {
        query.setSql("select D from T where K=:K");
        query.setString("K", key);
        query.open();
        EXPECT_EQ(query.fieldAsDateTime("D"), 0) << key;
    }
    // Only ISO text converts: a number stored as a number is refused just as the word is.
    for (const std::string key : {"days", "junk"}) {
        query.setSql("select D from T where K=:K");
        query.setString("K", key);
        query.open();
        EXPECT_THROW(query.fieldAsDateTime("D"), DatabaseError) << key;
    }
    // The query is still open here, so this fails on the unknown field name alone.
    EXPECT_THROW(query.fieldAsDateTime("Nope"), DatabaseError);
    query.close();
    EXPECT_THROW(query.fieldAsDateTime("D"), DatabaseError) << "a closed query has no row";
}

TEST_F(DatabaseFile, bindsEveryKindOfValueAsDataNeverAsSql) {
    Database db(jetText(path));
    Database::Query query(db);
    // Holds a quote, a semicolon, a comment marker, LIKE wildcards, double quotes and non-ASCII
    // text. Bound as data, it is stored byte for byte and the table survives.
    const std::string nasty = "00'01; drop table T; --%_\"房间\"";
    query.setSql("insert into T(K, I, B) values(:K, :I, :B)");
    query.setString("K", nasty);
    // Written as -2147483647 - 1 so the literal stays an int. The smallest 32-bit value must come
    // back unchanged.
    query.setInteger("I", -2147483647 - 1);
    query.setBoolean("B", true);
    EXPECT_EQ(query.execSql(), 1);
    query.setString("K", "second"); // the text and other values stay bound
    query.setBoolean("B", false);
    EXPECT_EQ(query.execSql(), 1);

    EXPECT_EQ(rawText(path, "select K from T where rowid=1"), nasty + "|3");
    EXPECT_EQ(rawText(path, "select I from T where rowid=1"), "-2147483648|1");
    // A boolean is stored as the integer 1 or 0.
    EXPECT_EQ(rawText(path, "select B from T where rowid=1"), "1|1");
    EXPECT_EQ(rawText(path, "select B from T where rowid=2"), "0|1");
}

TEST_F(DatabaseFile, countsTheRowsAStatementChanged) {
    Database db(jetText(path));
    db.execute("insert into T(K) values('a'), ('a'), ('b')");
    // Two rows match 'a', so two change. A select changes none and returns 0.
    EXPECT_EQ(db.execute("update T set D='x' where K='a'"), 2);
    EXPECT_EQ(db.execute("update T set D='x' where K='none'"), 0);
    EXPECT_EQ(db.execute("select * from T"), 0) << "a query changes nothing";
    EXPECT_EQ(db.execute("DELETE FROM T"), 3);
}

TEST_F(DatabaseFile, failsWithTheDatabaseMessage) {
    Database db(jetText(path));
    Database::Query query(db);
    struct Case {
        std::string sql;
        std::vector<std::string> parameters;
        std::string message;
    };
    // The first two messages come from SQLite. The rest come from the layer's own checks of
    // parameter names, statement count and blank text.
    const Case cases[] = {
        {"select D from T_Room where K=:K", {"K"}, "no such table: T_Room"},
        {"insert into T(Nope) values(:K)", {"K"}, "table T has no column named Nope"},
        {"select D from T where K=:K", {}, "Parameter K has no value."},
        {"select D from T", {"K"}, "Parameter K is not in the statement."},
        {"delete from T; drop table T", {}, "The statement text holds more than one statement."},
        {"select D from T where K=?", {}, "The statement has a parameter without a name."},
        {"  ", {}, "The statement text is empty."},
    };
    for (const Case& c : cases) {
        query.setSql(c.sql);
        for (const std::string& name : c.parameters) {
            query.setString(name, "x");
        }
        try {
            query.execSql();
            ADD_FAILURE() << c.sql;
        } catch (const DatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
        }
    }
    // The drop after the semicolon never ran, so the table is still there.
    EXPECT_EQ(rawText(path, "select count(*) from sqlite_master where name='T'"), "1|1");
}

TEST_F(DatabaseFile, refusesWritesToAReadOnlyFileEvenForRoot) {
    // A temporary Database writes the row and is destroyed before chmod, so no connection holds
    // the file open for writing.
    Database(jetText(path)).execute("insert into T(K, D) values('a', '2024-05-02 08:30:00.000')");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    Database db(jetText(path));
    Database::Query query(db);
    query.setSql("select D from T where K='a'");
    query.open();
    // 2024-05-02 08:30 is day 45414.35, so reading the read-only file still works.
    EXPECT_GT(query.fieldAsDateTime("D"), 45414.0);
    query.close();
    try {
        db.execute("insert into T(K) values('b')");
        ADD_FAILURE() << "a read-only file took a write";
    } catch (const DatabaseError& e) {
        // The write must fail with SQLite's read-only message even when the tests run as root,
        // whom file mode bits do not stop.
        EXPECT_EQ(std::string(e.what()), "attempt to write a readonly database");
    }
}

TEST_F(DatabaseFile, waitsForAnotherWriterInsteadOfFailing) {
    Database blocker(jetText(path));
    // begin immediate takes the write lock and holds it until the other thread commits 500 ms
    // later.
    blocker.execute("begin immediate");
    blocker.execute("insert into T(K) values('first')");
    std::thread release([&blocker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        blocker.execute("commit");
    });
    Database db(jetText(path));
    // The second writer has to wait out the lock instead of failing on it. The rows then appear in
    // commit order.
    EXPECT_NO_THROW(db.execute("insert into T(K) values('second')"));
    release.join();
    EXPECT_EQ(rawText(path, "select group_concat(K) from T"), "first,second|3");
}
