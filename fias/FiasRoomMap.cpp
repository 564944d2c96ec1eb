/*
 * Builds the map from FIAS room numbers to building, floor and room codes out of profile text.
 * Load reads the file and converts it from GBK, and LoadText walks the lines section by section
 * into a local map. It checks that every room is complete and only then replaces m_rooms, so a
 * failed load leaves the previous map in place. Find and RoomOfLockCode only read m_rooms.
 */
#include "FiasRoomMap.h"

#include "FiasProfileLines.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Gbk.h"
#include "platform/Text.h"

#include <optional>
#include <vector>

void FiasRoomMap::Load(const std::string& fileName) {
    const std::optional<std::string> bytes = readWholeFile(fileName);
    if (!bytes) {
        throw RoomMapError("FIAS房间对照表无法读取：" + fileName);
    }
    LoadText(gbkToUtf8(*bytes), fileName);
}

void FiasRoomMap::LoadText(const std::string& text, const std::string& origin) {
    std::map<std::string, FiasRoom> rooms;
    // Records which of the three required keys each room has set so far, and the line of its
    // section header, which a missing-key error names.
    struct Seen {
        bool building = false, floor = false, room = false;
        int line = 0;
    };
    std::map<std::string, Seen> seen;
    std::string current;
    // Every fault throws at once, so the first bad line ends the load; the message names the
    // origin and the line.
    const auto fail = [&](const std::string& what, int line) {
        throw RoomMapError("FIAS房间对照表错误：" + origin + " 第" + std::to_string(line) + "行：" +
                           what);
    };

    forEachProfileLine(text, fail, [&](const FiasProfileLine& line) {
        const int lineNo = line.Number;
        if (line.IsSection) {
            current = line.Name;
            if (current.empty()) {
                fail("房号为空", lineNo);
            }
            if (rooms.count(current) != 0) {
                fail("房号 " + current + " 重复", lineNo);
            }
            rooms[current] = FiasRoom{};
            // Registering the section in seen makes a section with no keys still fail the
            // completeness check below.
            seen[current].line = lineNo;
            return;
        }
        if (current.empty()) {
            fail("键不在任何房号之下", lineNo);
        }
        const std::string& key = line.Name;
        const std::string& value = line.Value;
        FiasRoom& room = rooms[current];
        Seen& flags = seen[current];
        // A required key set twice or given an empty value is an error, so each stored code is
        // non-empty.
        const auto assign = [&](bool& flag, std::string& target) {
            if (flag) {
                fail("房号 " + current + " 的 " + key + " 重复", lineNo);
            }
            if (value.empty()) {
                fail("房号 " + current + " 的 " + key + " 为空", lineNo);
            }
            flag = true;
            target = value;
        };
        // Key names match without regard to case, so BuildingCode and buildingcode set the same
        // field and count as a repeat.
        if (equalsIgnoringCase(key, "BuildingCode")) {
            assign(flags.building, room.BuildingCode);
        } else if (equalsIgnoringCase(key, "FloorCode")) {
            assign(flags.floor, room.FloorCode);
        } else if (equalsIgnoringCase(key, "RoomCode")) {
            assign(flags.room, room.RoomCode);
        }
        // Other keys (a description of the room) are the site's own business.
    });
    // The check runs after all lines, so the keys may come in any order within a section; an empty
    // section fails on BuildingCode first.
    for (const auto& [number, flags] : seen) {
        if (!flags.building) {
            fail("房号 " + number + " 缺少 BuildingCode", flags.line);
        }
        if (!flags.floor) {
            fail("房号 " + number + " 缺少 FloorCode", flags.line);
        }
        if (!flags.room) {
            fail("房号 " + number + " 缺少 RoomCode", flags.line);
        }
    }
    m_rooms = std::move(rooms);
}

bool FiasRoomMap::Find(const std::string& roomNumber, FiasRoom& room) const {
    const auto found = m_rooms.find(roomNumber);
    if (found == m_rooms.end()) {
        return false;
    }
    room = found->second;
    return true;
}

std::string FiasRoomMap::RoomOfLockCode(const std::string& lockCode) const {
    std::string number;
    for (const auto& [key, room] : m_rooms) {
        // A lock code shared by two rooms is ambiguous, so the second match returns empty instead
        // of either room.
        if (room.RoomCode == lockCode) {
            if (!number.empty()) {
                return {};
            }
            number = key;
        }
    }
    return number;
}
