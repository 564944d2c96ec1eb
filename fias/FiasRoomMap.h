#pragma once
// Thread-safety: Load once before the link starts; afterwards the look-ups from any thread.

#include <map>
#include <stdexcept>
#include <string>

// A room map that cannot be used: a missing file, a room listed twice, a missing key.
class RoomMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The codes that the encoder and the records know a room by.
struct FiasRoom {
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomCode;
};

// Which building, floor and room a FIAS room number stands for: a small INI file in GBK (the
// room map, Rooms.ini beside Option.ini), one section per FIAS room number with the keys
// BuildingCode, FloorCode and RoomCode. Only rooms listed there ever get a card: nothing is
// guessed from a room number's digits.
class FiasRoomMap {
public:
    // Reads the file; throws RoomMapError naming the file and the line of the fault.
    void Load(const std::string& fileName);
    // Reads map text (UTF-8); `origin` names it in errors.
    void LoadText(const std::string& text, const std::string& origin);

    // False for a room number that is not in the map.
    bool Find(const std::string& roomNumber, FiasRoom& room) const;
    // The FIAS room number of a card's lock code (the room code written to the card); "" when no
    // room or more than one room has it.
    std::string RoomOfLockCode(const std::string& lockCode) const;

    std::size_t Count() const { return m_rooms.size(); }

private:
    std::map<std::string, FiasRoom> m_rooms;
};
