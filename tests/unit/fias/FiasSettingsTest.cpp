/*
 * Tests the FIAS settings and the room map. TFiasOption reads the fiasoption section of Option.ini
 * and keeps its defaults when the file is absent. It resolves relative file names against the
 * folder of Option.ini, and Problem reports a bad setting with text that names the key.
 * FiasRoomMap reads a GBK-encoded INI with one section per room holding its building, floor and
 * room codes. It looks rooms up by name and back by room code, and throws RoomMapError naming the
 * file when a map is malformed.
 */
#include "FiasOptionUnit.h"
#include "FiasRoomMap.h"
#include "TempFolder.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

TEST(FiasOption, defaultsWithoutFileAndReadsTheSection) {
    TempFolder folder;
    // Option.ini does not exist yet, so Load leaves every default in place.
    TFiasOption defaults(folder.file("Option.ini"));
    defaults.Load();
    EXPECT_FALSE(defaults.Enabled());
    EXPECT_EQ(defaults.Host, "");
    EXPECT_EQ(defaults.Encoding, "GBK");
    EXPECT_FALSE(defaults.Utf8());
    EXPECT_EQ(defaults.KeepAliveMinutes, 5);
    EXPECT_EQ(defaults.CheckOutHour, 12);
    // With no RoomMap setting the map is Rooms.ini beside Option.ini.
    EXPECT_EQ(defaults.RoomMapPath(), folder.file("Rooms.ini"));
    EXPECT_EQ(defaults.Encoders, "");
    EXPECT_EQ(defaults.StationTimeoutSeconds, 30);

    writeFile(folder.file("Option.ini"), "[fiasoption]\r\nHost=127.0.0.1\r\nPort=5010\r\n"
                                         "Encoding=utf-8\r\nKeepAliveMinutes=2\r\n"
                                         "CheckOutHour=11\r\nRoomMap=Map.ini\r\n"
                                         "Encoders=Desks.ini\r\nStationCA=/etc/ca.pem\r\n"
                                         "StationTimeoutSeconds=9\r\n");
    TFiasOption option(folder.file("Option.ini"));
    option.Load();
    EXPECT_TRUE(option.Enabled());
    EXPECT_EQ(option.Port, 5010);
    // Encoding is matched without regard to case: utf-8 turns Utf8 on.
    EXPECT_TRUE(option.Utf8());
    EXPECT_EQ(option.KeepAliveMinutes, 2);
    EXPECT_EQ(option.CheckOutHour, 11);
    EXPECT_EQ(option.RoomMapPath(), folder.file("Map.ini"));
    // A relative name is taken from the folder of Option.ini; an absolute one is kept as it is.
    EXPECT_EQ(option.PathOf(option.Encoders), folder.file("Desks.ini"));
    EXPECT_EQ(option.PathOf(option.StationCA), "/etc/ca.pem");
    EXPECT_EQ(option.StationTimeoutSeconds, 9);
    EXPECT_EQ(option.Problem(), "");
}

TEST(FiasOption, namesWhatIsWrong) {
    const std::pair<const char*, std::function<void(TFiasOption&)>> cases[] = {
        {"Port", [](TFiasOption& o) { o.Port = 70000; }},
        {"Host", [](TFiasOption& o) { o.Host.clear(); }},
        {"Encoding", [](TFiasOption& o) { o.Encoding = "Big5"; }},
        {"KeepAliveMinutes", [](TFiasOption& o) { o.KeepAliveMinutes = 0; }},
        {"CheckOutHour", [](TFiasOption& o) { o.CheckOutHour = 24; }},
        {"RoomMap", [](TFiasOption& o) { o.RoomMap.clear(); }},
        {"StationTimeoutSeconds", [](TFiasOption& o) { o.StationTimeoutSeconds = 0; }},
        {"StationPrivateKey", [](TFiasOption& o) { o.StationCertificate = "hub.pem"; }},
    };
    for (const auto& [key, spoil] : cases) {
        // The path is never read, since Load is not called; Host and Port get valid values so that
        // the one spoiled setting is what Problem names.
        TFiasOption option("unused");
        option.Host = "pms";
        option.Port = 5010;
        spoil(option);
        EXPECT_NE(option.Problem().find(key), std::string::npos) << key << option.Problem();
    }
}

TEST(FiasRoomMap, readsAGbkFileAndLooksUpBothWays) {
    TempFolder folder;
    // Keys are matched without case and are trimmed with their values, so FloorCode = 01 gives 01;
    // comment lines, blank lines and extra keys such as Name are passed over.
    writeFile(folder.file("Rooms.ini"),
              utf8ToGbk("; the rooms of the main building\r\n[101]\r\nBuildingCode=00\r\n"
                        "FloorCode = 01 \r\nRoomCode=01\r\nName=湖景房\r\n\r\n[贵宾1]\r\n"
                        "buildingcode=01\r\nfloorcode=09\r\nroomcode=V1\r\n"
                        "[201]\r\nBuildingCode=00\r\nFloorCode=02\r\nRoomCode=01\r\n"));
    FiasRoomMap map;
    map.Load(folder.file("Rooms.ini"));
    EXPECT_EQ(map.Count(), 3U);
    FiasRoom room;
    ASSERT_TRUE(map.Find("101", room));
    EXPECT_EQ(room.BuildingCode, "00");
    EXPECT_EQ(room.FloorCode, "01");
    EXPECT_EQ(room.RoomCode, "01");
    ASSERT_TRUE(map.Find("贵宾1", room));
    EXPECT_EQ(room.RoomCode, "V1");
    EXPECT_FALSE(map.Find("999", room));
    EXPECT_FALSE(map.Find("10", room));
    EXPECT_EQ(map.RoomOfLockCode("V1"), "贵宾1");
    // The reverse lookup goes by RoomCode alone: 101 and 201 both have RoomCode 01, so the code
    // names no single room and the answer is empty.
    EXPECT_EQ(map.RoomOfLockCode("01"), ""); // two rooms share the code: unknown
    EXPECT_EQ(map.RoomOfLockCode("77"), "");
}

TEST(FiasRoomMap, refusesAMalformedMap) {
    struct Case {
        const char* text;
        const char* names;
    } cases[] = {
        {"[101]\nBuildingCode=0\nFloorCode=1\nRoomCode=1\n[101]\nBuildingCode=0\nFloorCode=1\n"
         "RoomCode=2\n",
         "101 重复"},
        {"[101]\nBuildingCode=0\nFloorCode=1\n", "缺少 RoomCode"},
        {"[101]\nBuildingCode=0\nFloorCode=1\nRoomCode=\n", "为空"},
        {"[101]\nBuildingCode=0\nBuildingCode=1\nFloorCode=1\nRoomCode=1\n", "重复"},
        {"BuildingCode=0\n", "不在任何房号之下"},
        {"[101\n", "]"},
        {"[101]\nRoomCode\n", "键=值"},
    };
    // The cases are a duplicate room section, a missing RoomCode, an empty RoomCode, a key given
    // twice, a key before any section, an unclosed bracket and a line without =. Each message must
    // name both the fault and the file.
    for (const Case& c : cases) {
        FiasRoomMap map;
        try {
            map.LoadText(c.text, "Rooms.ini");
            ADD_FAILURE() << c.text;
        } catch (const RoomMapError& error) {
            EXPECT_NE(std::string(error.what()).find(c.names), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("Rooms.ini"), std::string::npos);
        }
    }
    FiasRoomMap map;
    // A missing file is an error here, unlike Option.ini, whose absence means defaults.
    EXPECT_THROW(map.Load("/nonexistent/Rooms.ini"), RoomMapError);
}
