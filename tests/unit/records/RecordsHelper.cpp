// A second process for the record tests:
//   records_helper insert <folder>          inserts issue records 1, 2, 3 ... through the record
//                                           manager on <folder>Client.mdb, printing each number
//                                           once its insert has returned, until it is killed;
//   records_helper empty <file> <stopfile>  empties T_Room in a loop, as the maintenance tool
//                                           does, until <stopfile> exists; prints the rounds.
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "platform/Database.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

int insertUntilKilled(const std::string& folder) {
    TLogFile log(folder + "helper.LOG");
    LogFile = &log;
    OpenDoorlockRecordManager(folder);
    for (long i = 1; i < 10000000; ++i) {
        const std::string id = std::to_string(i);
        DoorlockRecordManager->InsertIssueCardRecord(id, id, "000101", 1, 45414.5, 45414.5, 45415.5,
                                                     false, "Test", 45414.5);
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
    return 0;
}

int emptyUntilStopped(const std::string& file, const std::string& stopFile) {
    Database db("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + " ;");
    long rounds = 0;
    struct stat st {};
    try {
        while (::stat(stopFile.c_str(), &st) != 0) {
            db.execute("DELETE FROM T_Room");
            ++rounds;
        }
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "round %ld: %s\n", rounds, e.what());
        return 1;
    }
    std::printf("%ld\n", rounds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "insert" && argc == 3) {
        return insertUntilKilled(argv[2]);
    }
    if (mode == "empty" && argc == 4) {
        return emptyUntilStopped(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: records_helper insert <folder> | empty <file> <stopfile>\n");
    return 2;
}
