#pragma once
// Thread-safety: Handle runs on the link's workers: one request at a time per encoder, requests
// for different encoders at once (the service itself keeps no state that changes); the
// encoders' drivers and the records have their own locks, so XML requests on connection threads
// run beside them.

#include "FiasRecord.h"
#include "KeyJournal.h"

#include <cstdint>
#include <map>
#include <string>

class FiasEncoderMap;
class FiasRoomMap;
class TBaseDoorlock;
class TFiasOption;
class TRemoteDoorlock;

// Carries out the PMS's key requests on the encoder, the way an XML request is carried out:
// KR (KT N, O: a new card; D: a copy) through the same card issue as IssueCard, KD erases the
// card on the encoder, KZ reads it. Each request is logged like an XML request (the record's
// text, the outcome, the answer) and answered with KA (KZ for a read).
//
// With an encoder map each request goes to the encoder its KC (or its WS) names: this server's
// own, or a station's through its remote driver. The card's times, the room's stored start and
// the issue record stay this server's whichever encoder writes the card, and the answer is the
// same as for the same encoder state here.
//
// With the key journal on, every key request becomes one entry at this server (the hub), whichever
// encoder did the work, before Handle returns its answer; a station that went silent after the
// write was sent gives the outcome "unknown". While the journal cannot be written, no request
// reaches an encoder: the answer is BY, so that the PMS tries again later.
class FiasKeyService {
public:
    // `encoders` null: every request goes to this server's own encoder. `stations` holds the
    // remote driver of every encoder in the map that is not local, by its name in the map.
    FiasKeyService(const TFiasOption& option, const FiasRoomMap& rooms,
                   const FiasEncoderMap* encoders = nullptr,
                   std::map<std::string, TRemoteDoorlock*> stations = {});

    FiasRecord Handle(const FiasRecord& request, const std::string& text);

    // The name of the encoder a request goes to ("" for an unknown one, and without a map):
    // the link's queue for it.
    std::string EncoderOf(const FiasRecord& request) const;

    // The answer status for an encoder result code: OK, BY (no encoder), RY (no card or a card
    // that cannot be read back: the clerk may try again), UR (data the encoder refuses).
    static std::string AnswerStatus(int32_t code);

    // Where one request goes: the driver, and for a station's encoder its remote driver.
    struct Target {
        std::string Encoder; // the name in the map; "" without a map
        TBaseDoorlock* Doorlock = nullptr;
        TRemoteDoorlock* Remote = nullptr;
    };

private:
    // Each fills in the key journal's entry what it learnt of the card.
    FiasRecord issue(const FiasRecord& request, const Target& target, KeyJournalEntry& entry);
    FiasRecord erase(const FiasRecord& request, const Target& target, KeyJournalEntry& entry);
    FiasRecord read(const FiasRecord& request, const Target& target, KeyJournalEntry& entry);
    // The encoder for the request, or the answer that refuses it (unknown encoder: UR; a station
    // that cannot be reached: BY).
    FiasRecord route(const FiasRecord& request, Target& target);
    // The journal's room key (building + floor + room) of a FIAS room number; the number as sent
    // when the map lacks it.
    std::string roomKeyOf(const std::string& roomNumber) const;

    const TFiasOption& m_option;
    const FiasRoomMap& m_rooms;
    const FiasEncoderMap* m_encoders;
    std::map<std::string, TRemoteDoorlock*> m_stations;
};
