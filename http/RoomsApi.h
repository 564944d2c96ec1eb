#pragma once
// Thread-safety: any number of connection threads at once (each call opens its own connection to
// the file; the database's busy wait lets them and the record store share it).

#include "HttpMessage.h"

// /api/v1/rooms: the room table of Client.mdb, where the server keeps each room's last card
// start time (so that an extra card of a stay starts when the first did). GET tells how many
// rooms it holds; DELETE empties it as Upkeeper's clearing does, only when the caller names the
// count it was shown (?count=N), so that a confirmation given for 3 rooms cannot forget 300.
// The issued-card records stay. Journaled (clear-rooms, with the count).
class RoomsApi {
public:
    static HttpResponse Get();
    static HttpResponse Delete(const HttpRequest& request, const HttpCaller& caller);
};
