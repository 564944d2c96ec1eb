#pragma once
// Thread-safety: Handle runs on the link's worker thread, one request at a time; the encoder and
// the records have their own locks, so XML requests on connection threads run beside it.

#include "FiasRecord.h"

#include <cstdint>
#include <string>

class FiasRoomMap;
class TFiasOption;

// Carries out the PMS's key requests on the encoder, the way an XML request is carried out:
// KR (KT N, O: a new card; D: a copy) through the same card issue as IssueCard, KD erases the
// card on the encoder, KZ reads it. Each request is logged like an XML request (the record's
// text, the outcome, the answer) and answered with KA (KZ for a read).
class FiasKeyService {
public:
    FiasKeyService(const TFiasOption& option, const FiasRoomMap& rooms);

    FiasRecord Handle(const FiasRecord& request, const std::string& text);

    // The answer status for an encoder result code: OK, BY (no encoder), RY (no card or a card
    // that cannot be read back: the clerk may try again), UR (data the encoder refuses).
    static std::string AnswerStatus(int32_t code);

private:
    FiasRecord issue(const FiasRecord& request);
    FiasRecord erase(const FiasRecord& request);
    FiasRecord read(const FiasRecord& request);

    const TFiasOption& m_option;
    const FiasRoomMap& m_rooms;
};
