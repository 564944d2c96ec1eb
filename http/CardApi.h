#pragma once
// Thread-safety: any number of connection threads at once (each driver takes one operation at a
// time and tells each thread the outcome of its own).

#include "EncoderDirectory.h"
#include "HttpMessage.h"

#include <string>

// The card routes of the JSON API on one encoder: issue a card (the same rules as an XML
// IssueCard), read the card on the pad, erase it. Each operation is one key-journal entry
// (channel http, who asked = the account or token), committed before the answer; while the
// journal cannot be written no encoder is touched.
class CardApi {
public:
    // POST .../cards with {"building","floor","room","checkIn","checkOut","copy","guest",
    // "registerId"}: 201 with the card number and the times written.
    static HttpResponse Issue(const EncoderDirectory::Encoder& encoder, const std::string& body,
                              const HttpCaller& caller);
    // The same with the request's Idempotency-Key, when it has one: the same key from the same
    // caller with the same encoder and body within 24 hours answers the first answer again
    // without touching the encoder or the journal; with another request 422; while the first is
    // still being handled 409 with Retry-After. An answer that did nothing (503: the encoder,
    // the station or the journal could not be used) is not kept, so that the retry it asks for
    // is carried out. Without the header: Issue.
    static HttpResponse Issue(const EncoderDirectory::Encoder& encoder, const HttpRequest& request,
                              const HttpCaller& caller);
    // GET .../card: what the card on the pad holds.
    static HttpResponse Read(const EncoderDirectory::Encoder& encoder, const HttpCaller& caller);
    // DELETE .../card: 204 once erased.
    static HttpResponse Erase(const EncoderDirectory::Encoder& encoder, const HttpCaller& caller);
};
