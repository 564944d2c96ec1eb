-- The record database delivered beside the server (Client.mdb), empty.
-- WAL: a commit is one append and one sync of the log, so that with synchronous=FULL (set by
-- every connection) a record is on disk when its insert returns, at a cost the server can pay
-- for every card. The mode is kept in the file and holds for every program that opens it.
PRAGMA journal_mode = WAL;

-- Date-times are ISO 8601 text to the millisecond, "2024-05-02 08:30:00.000".
-- RoomNo is not unique: a room may hold several rows, and every one is updated.
CREATE TABLE T_Room (
    RoomNo TEXT,
    LastCheckInTime TEXT -- date-time
);
CREATE INDEX IX_Room_RoomNo ON T_Room (RoomNo);

CREATE TABLE T_IssueCardRecord (
    RegisterId TEXT,
    CardNo TEXT, -- decimal text of a signed 64-bit number
    RoomNo TEXT,
    CardType INTEGER,
    LastCheckInTime TEXT, -- date-time
    CheckInTime TEXT, -- date-time
    CheckOutTime TEXT, -- date-time
    IsCopy BOOLEAN, -- 0 or 1
    GuestName TEXT,
    OpratingTime TEXT -- date-time
);
