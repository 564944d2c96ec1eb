// The simulated encoder library through its seven C functions, in a folder of its own.

#include "EncoderSimTool.h"
#include "QJLOCKSDK_R7.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The return code and the six outputs of one QJSDK_ReadGuestCard call, copied out of the fixed
// buffers that read() passes in.
struct ReadResult {
    int code = -1;
    std::string lockId;
    std::string startDate;
    int timeUnit = 0;
    int timeLength = 0;
    int stopFlag = 0;
    std::string cardNo;
};

// A 21-byte buffer inside a larger one, so that a write past its end shows.
struct GuardedBuffer {
    // Fills all 40 bytes with '#' and then copies the preset with its terminator, so every byte
    // after the preset stays '#' until something writes there.
    explicit GuardedBuffer(const char* preset) {
        std::memset(bytes, '#', sizeof bytes);
        std::strcpy(bytes, preset);
    }
    char bytes[40];

    // True when a terminator lies within the first 21 bytes, meaning the string handed back fits
    // the buffer the library was given.
    bool terminatedInside() const { return std::memchr(bytes, '\0', 21) != nullptr; }
    // True when bytes 21 to 39 are still '#', meaning nothing was written past the 21-byte area.
    bool tailUntouched() const {
        for (size_t i = 21; i < sizeof bytes; ++i) {
            if (bytes[i] != '#') {
                return false;
            }
        }
        return true;
    }
};

class SdkLibrary : public ::testing::Test {
protected:
    // The library finds its state folder through ENCODER_SIM_DIR; overwriting the variable for
    // each test points every call at this test's own TempFolder.
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        // The port is the process's: an earlier test may have left it open.
        QJSDK_ClosePort();
        // Each test's journal then begins with the test's own first call rather than with the
        // ClosePort above.
        std::remove(m_folder.file("EncoderSim.log").c_str());
    }

    // Closes the port so the next test in this process starts with nothing open, and drops the
    // variable so later code does not point at this folder.
    void TearDown() override {
        QJSDK_ClosePort();
        ::unsetenv("ENCODER_SIM_DIR");
    }

    const std::string& folder() const { return m_folder.path(); }

    // Opens whatever port the library reports; if the lookup fails, the preset 2 stays in place
    // and the ASSERT ends only this helper.
    void openPort() {
        int port = 2;
        int reserved = 0;
        ASSERT_EQ(QJSDK_GetReaderPort(&port, &reserved), 0);
        ASSERT_EQ(QJSDK_OpenPort(port), 0);
    }

    // Calls SetLockVer(0,0,0) before the write, so each write journals two lines; the buffer
    // starts with ten dummy characters and receives the new card number.
    static int write(const char* lockId, const char* startDate, int unit, int length, int stop,
                     std::string* cardNo = nullptr) {
        char buffer[21] = "FFFFFFFFFF";
        QJSDK_SetLockVer(0, 0, 0);
        const int code = QJSDK_WriteGuestCard(lockId, startDate, unit, length, stop, buffer, 1);
        if (cardNo != nullptr) {
            *cardNo = buffer;
        }
        return code;
    }

    // Reads into 21-byte buffers preset to dummy text; the strings are copied whatever the code
    // is, so on failure they hold whatever the buffers then contain.
    static ReadResult read() {
        char lockId[21] = "FFFFFFFFFFFF";
        char startDate[21] = "FFFFFFFF";
        char cardNo[21] = "FFFFFFFFFF";
        ReadResult r;
        QJSDK_SetLockVer(0, 0, 0);
        r.code = QJSDK_ReadGuestCard(lockId, startDate, &r.timeUnit, &r.timeLength, &r.stopFlag,
                                     cardNo, 1);
        r.lockId = lockId;
        r.startDate = startDate;
        r.cardNo = cardNo;
        return r;
    }

    // Clears the card after the same SetLockVer(0,0,0) that write() and read() use.
    static int clear() {
        QJSDK_SetLockVer(0, 0, 0);
        return QJSDK_ClearGuestCard(1);
    }

private:
    TempFolder m_folder;
};

TEST_F(SdkLibrary, missingStateIsAnEncoderOnPort3WithABlankCard) {
    int port = 2;
    int reserved = 0;
    EXPECT_EQ(QJSDK_GetReaderPort(&port, &reserved), 0);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(QJSDK_OpenPort(port), 0);
    // 31 is the code for a blank card on the pad.
    EXPECT_EQ(read().code, 31);
    EXPECT_EQ(
        journalLines(folder()),
        (std::vector<std::string>{"QJSDK_GetReaderPort() = 0", "QJSDK_OpenPort(3) = 0",
                                  "QJSDK_SetLockVer(0,0,0) = 0", "QJSDK_ReadGuestCard() = 31"}));
}

TEST_F(SdkLibrary, writtenCardReadsBackWithAllSixOutputs) {
    openPort();
    // Set directly rather than through write(), which would reset them to 0,0,0.
    QJSDK_SetLockVer(2, 0, 1);
    char buffer[21] = "FFFFFFFFFF";
    ASSERT_EQ(QJSDK_WriteGuestCard("3A5E08B1D7F2", "24050113", 0, 5, 0, buffer, 1), 0);
    const std::string first = buffer;
    // The card number is ten upper-case hex digits.
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;

    const ReadResult r = read();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lockId, "3A5E08B1D7F2");
    EXPECT_EQ(r.startDate, "24050113");
    EXPECT_EQ(r.timeUnit, 0);
    EXPECT_EQ(r.timeLength, 5);
    EXPECT_EQ(r.stopFlag, 0);
    EXPECT_EQ(r.cardNo, first);
    // Index 3, because GetReaderPort, OpenPort and SetLockVer are journalled first.
    EXPECT_EQ(journalLines(folder())[3], "QJSDK_WriteGuestCard(3A5E08B1D7F2,24050113,0,5,0) = 0");

    // The lock settings of the call before the write went with the card.
    const auto status = encoderStatus(folder());
    EXPECT_EQ(status.at("VerID"), "2");
    EXPECT_EQ(status.at("CardType"), "1");

    std::string second;
    // A second write must produce a new card number, and a read must return the newer one.
    ASSERT_EQ(write("01", "24050113", 1, 2, 1, &second), 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(read().cardNo, second);
}

// One row of the table below: the input to a write and the code expected for it.
struct WriteCase {
    const char* lockId;
    const char* startDate;
    int unit;
    int length;
    int code;
};

TEST_F(SdkLibrary, writeChecksWhatTheEncoderChecks) {
    // Expected codes: 0 accepted, 34 lock id refused, 35 start date refused, 38 time unit out of
    // range, 39 length out of range for its unit. Start dates are yymmddhh, so 24022912 passes
    // (2024 has 29 February) while 23022912 fails, and hour 24 is refused. Lengths by unit: 0
    // takes up to 63, 1 takes 1 to 63, 2 up to 15, 3 up to 3; unit -1 with length 0 is accepted.
    const WriteCase cases[] = {
        {"01", "24050113", 1, 2, 0},
        {"3A5E08B1D7F2", "24050113", 1, 1, 0},
        {"", "24050113", 1, 1, 34},
        {"3A5E08B1D7F2A", "24050113", 1, 1, 34},
        {"01-2", "24050113", 1, 1, 34},
        {"01 ", "24050113", 1, 1, 34},
        {"\xB7\xBF"
         "01",
         "24050113", 1, 1, 34},
        {"01", "2405011", 1, 1, 35},
        {"01", "240501130", 1, 1, 35},
        {"01", "2405a113", 1, 1, 35},
        {"01", "", 1, 1, 35},
        {"01", "24130113", 1, 1, 35},
        {"01", "24000113", 1, 1, 35},
        {"01", "24050013", 1, 1, 35},
        {"01", "24043112", 1, 1, 35},
        {"01", "24023012", 1, 1, 35},
        {"01", "24022912", 1, 1, 0},
        {"01", "23022912", 1, 1, 35},
        {"01", "24123123", 1, 1, 0},
        {"01", "24050124", 1, 1, 35},
        {"01", "24050113", -2, 1, 38},
        {"01", "24050113", 4, 1, 38},
        {"01", "24050113", -1, 0, 0},
        {"01", "24050113", 0, 63, 0},
        {"01", "24050113", 0, 64, 39},
        {"01", "24050113", 1, 0, 39},
        {"01", "24050113", 1, 63, 0},
        {"01", "24050113", 1, 64, 39},
        {"01", "24050113", 2, 15, 0},
        {"01", "24050113", 2, 16, 39},
        {"01", "24050113", 3, 3, 0},
        {"01", "24050113", 3, 4, 39},
        {"01", "24050113", 3, -1, 39},
    };
    openPort();
    for (const WriteCase& c : cases) {
        // The trace names the failing row, which the loop's EXPECTs would not otherwise show.
        SCOPED_TRACE(std::string(c.lockId) + " " + c.startDate + " " + std::to_string(c.unit) +
                     " " + std::to_string(c.length));
        // Removes the state file before each row, so every row starts from a blank card and no
        // row's write carries over to the next.
        std::remove((folder() + "EncoderSim.ini").c_str());
        EXPECT_EQ(write(c.lockId, c.startDate, c.unit, c.length, 1), c.code);
        // A refused write leaves the blank card as it was.
        EXPECT_EQ(read().code, c.code == 0 ? 0 : 31);
    }
}

// The test holds the journal to exactly what was passed, null arguments included.
TEST_F(SdkLibrary, missingArgumentsAreRefusedAndJournalledAsPassed) {
    openPort();
    char buffer[21] = "FFFFFFFFFF";
    // Null arguments get the code of the argument they replace: 34 for the lock id, 35 for the
    // start date, 36 for the output buffer.
    EXPECT_EQ(QJSDK_WriteGuestCard(nullptr, "24050113", 1, 1, 1, buffer, 1), 34);
    EXPECT_EQ(QJSDK_WriteGuestCard("01", nullptr, 1, 1, 1, buffer, 1), 35);
    EXPECT_EQ(QJSDK_WriteGuestCard("01", "24050113", 1, 1, 1, nullptr, 1), 36);
    // A newline inside the lock id is refused like any other bad character; the journal writes it
    // as \x0A, so the entry stays on one line.
    EXPECT_EQ(QJSDK_WriteGuestCard("0\n1", "24050113", 1, 1, 1, buffer, 1), 34);
    int unit = 0;
    EXPECT_EQ(QJSDK_ReadGuestCard(nullptr, nullptr, &unit, &unit, &unit, nullptr, 1), 36);
    EXPECT_EQ(QJSDK_GetReaderPort(nullptr, nullptr), 36);

    const auto lines = journalLines(folder());
    // Eight lines at least: GetReaderPort and OpenPort, four writes (no SetLockVer, since they
    // bypass write()), the read, and the second GetReaderPort.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[2], "QJSDK_WriteGuestCard((null),24050113,1,1,1) = 34");
    EXPECT_EQ(lines[3], "QJSDK_WriteGuestCard(01,(null),1,1,1) = 35");
    EXPECT_EQ(lines[5], "QJSDK_WriteGuestCard(0\\x0A1,24050113,1,1,1) = 34");
    // None of the refused calls changed the blank card.
    EXPECT_EQ(encoderStatus(folder()).at("Card"), "blank");
}

TEST_F(SdkLibrary, cardCallsNeedThePortThisProcessOpened) {
    // Before any port is opened, card calls return 20.
    EXPECT_EQ(read().code, 20);
    // Port 2 is not the encoder's port, so opening it fails and card calls stay refused; only the
    // reported port 3 opens.
    EXPECT_EQ(QJSDK_OpenPort(2), 20);
    EXPECT_EQ(read().code, 20);
    EXPECT_EQ(QJSDK_OpenPort(3), 0);
    EXPECT_EQ(read().code, 31);

    // unplug runs in a separate process; the library picks up the change on its next call.
    encoderSim(folder(), {"unplug"});
    int port = 2;
    int reserved = 0;
    EXPECT_EQ(QJSDK_GetReaderPort(&port, &reserved), 20);
    // A failed lookup leaves the port argument untouched.
    EXPECT_EQ(port, 2);
    EXPECT_EQ(read().code, 20);
    EXPECT_EQ(write("01", "24050113", 1, 1, 1), 20);
    EXPECT_EQ(clear(), 20);
    EXPECT_EQ(QJSDK_OpenPort(3), 20);

    // Plugged in on another port: the port opened before is no longer the encoder's.
    encoderSim(folder(), {"plug", "--port", "5"});
    EXPECT_EQ(QJSDK_GetReaderPort(&port, &reserved), 0);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(read().code, 20);
    EXPECT_EQ(QJSDK_OpenPort(5), 0);
    EXPECT_EQ(read().code, 31);

    // The first close succeeds; a second close, with nothing open, returns 20.
    EXPECT_EQ(QJSDK_ClosePort(), 0);
    EXPECT_EQ(read().code, 20);
    EXPECT_EQ(QJSDK_ClosePort(), 20);
}

TEST_F(SdkLibrary, readAndClearFollowTheCardOnThePad) {
    openPort();
    encoderSim(folder(), {"remove"});
    // With no card on the pad, write, read and clear all return 22.
    EXPECT_EQ(write("01", "24050113", 1, 1, 1), 22);
    EXPECT_EQ(read().code, 22);
    EXPECT_EQ(clear(), 22);

    encoderSim(folder(), {"blank"});
    // Clearing a blank card succeeds and leaves it blank.
    EXPECT_EQ(clear(), 0);
    EXPECT_EQ(read().code, 31);

    encoderSim(folder(), {"card", "--lock", "0808", "--start", "24121822", "--unit", "2",
                          "--length", "3", "--stop", "0", "--number", "00000A1B2C"});
    ReadResult r = read();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lockId, "0808");
    EXPECT_EQ(r.startDate, "24121822");
    EXPECT_EQ(r.timeUnit, 2);
    EXPECT_EQ(r.timeLength, 3);
    EXPECT_EQ(r.stopFlag, 0);
    EXPECT_EQ(r.cardNo, "00000A1B2C");

    EXPECT_EQ(clear(), 0);
    // A cleared guest card reads as 33, which is distinct from blank (31); clearing it again keeps
    // it at 33.
    EXPECT_EQ(read().code, 33);
    EXPECT_EQ(clear(), 0);
    EXPECT_EQ(read().code, 33);

    // An erased card can be written again.
    std::string number;
    EXPECT_EQ(write("0808", "24121822", 1, 1, 1, &number), 0);
    EXPECT_EQ(read().cardNo, number);
    // The final read is the last journal line, after its own SetLockVer.
    EXPECT_EQ(journalLines(folder()).back(), "QJSDK_ReadGuestCard() = 0");
}

TEST_F(SdkLibrary, damagedCardNumbersComeBackAsPlaced) {
    openPort();
    // The pad can hold numbers a write never makes: an empty one, one with a blank and non-hex
    // letters, and one of 20 characters, the most a 21-byte buffer holds; each comes back
    // unchanged.
    for (const std::string number : {"", "XYZ 12", "12345678901234567890"}) {
        encoderSim(folder(), {"card", "--lock", "01", "--start", "24050113", "--number", number});
        EXPECT_EQ(read().cardNo, number);
    }
}

TEST_F(SdkLibrary, injectedFaultHitsTheNextCallsOfItsKind) {
    openPort();
    // Code 40 is armed for the next two read calls only, so the write in between is not hit.
    encoderSim(folder(), {"fail", "40", "--times", "2", "--on", "read"});
    std::string number;
    EXPECT_EQ(write("01", "24050113", 1, 1, 1, &number), 0);
    EXPECT_EQ(read().code, 40);
    EXPECT_EQ(read().code, 40);
    EXPECT_EQ(read().code, 0);
    // FailTimes counts down to 0 as the faults are used.
    EXPECT_EQ(encoderStatus(folder()).at("FailTimes"), "0");

    // A failed write leaves the card on the pad as it was.
    encoderSim(folder(), {"fail", "25", "--on", "write"});
    EXPECT_EQ(write("02", "24050113", 1, 1, 1), 25);
    EXPECT_EQ(read().cardNo, number);

    // Without --on every kind of card call is hit; negative codes pass through.
    encoderSim(folder(), {"fail", "-1", "--times", "3"});
    // The three faults go to the next three card calls in order (clear, write, read), and the
    // fourth call succeeds.
    EXPECT_EQ(clear(), -1);
    EXPECT_EQ(write("02", "24050113", 1, 1, 1), -1);
    EXPECT_EQ(read().code, -1);
    EXPECT_EQ(read().code, 0);

    // fail 0 takes a pending fault away.
    encoderSim(folder(), {"fail", "30", "--times", "5"});
    encoderSim(folder(), {"fail", "0"});
    EXPECT_EQ(read().code, 0);

    const auto lines = journalLines(folder());
    // Index 5 follows GetReaderPort, OpenPort, SetLockVer, the write, and the SetLockVer of the
    // first read.
    EXPECT_EQ(lines[5], "QJSDK_ReadGuestCard() = 40");
}

TEST_F(SdkLibrary, latencyDelaysCardCallsWithoutHoldingTheEncoder) {
    openPort();
    encoderSim(folder(), {"latency", "3000"});
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point readDone;
    int code = -1;
    // The read runs on its own thread, so the main thread can drive the encoder from another
    // process while the read waits.
    std::thread reader([&] {
        code = read().code;
        readDone = Clock::now();
    });
    // The journal line is written before the wait begins.
    const auto journalled = [this] {
        const auto lines = journalLines(folder());
        return !lines.empty() && lines.back() == "QJSDK_ReadGuestCard() = 31";
    };
    // Polls the journal every 5 ms until the read's line appears, giving up after 20 seconds.
    while (!journalled()) {
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // status is a separate process using the same folder; it has to finish while the read is still
    // waiting.
    encoderSim(folder(), {"status"});
    const Clock::time_point statusDone = Clock::now();
    reader.join();
    EXPECT_EQ(code, 31);
    // The read took at least the configured 3000 ms.
    EXPECT_GE(readDone - start, std::chrono::milliseconds(3000));
    // Another process used the encoder while the call was still waiting.
    EXPECT_LT(statusDone, readDone);
}

TEST_F(SdkLibrary, anyStateFileContentIsSurvived) {
    std::string binary;
    // 200000 bytes of non-text content.
    for (int i = 0; i < 200000; ++i) {
        binary += static_cast<char>((i * 7919) & 0xFF);
    }
    // State files an outside process could leave behind: empty, nulls and bare '=' lines, binary
    // data, overlong and out-of-range values, unreadable bytes, and CR LF line ends.
    const std::string contents[] = {
        "",
        std::string("\0\0\0=\0\n=\n==\n[", 13),
        binary,
        "[Encoder]\nAttached=banana\nPort=99999999999999\nCard=guest\nLockID=" +
            std::string(300, 'A') + "\nStartDate=" + std::string(50, '9') + "\nCardNo=" +
            std::string(100, '7') + "\nLatency=-5\nNextNumber=0\nFailTimes=-3\nFailCode=7\n",
        "Card=guest\nLatency=999999999\nTimeUnit=x\nCardNo=\xFF\xFE\n",
        "Card=erased\r\nAttached=0\r\n",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        writeFile(folder() + "EncoderSim.ini", content);
        int port = 2;
        int reserved = 0;
        const int found = QJSDK_GetReaderPort(&port, &reserved);
        // Whatever the content, the port lookup must end in found (0) or no encoder (20), never in
        // another code.
        EXPECT_TRUE(found == 0 || found == 20) << found;
        // The result is not checked, because some contents leave no encoder to open.
        QJSDK_OpenPort(port);
        GuardedBuffer lockId("FFFFFFFFFFFF");
        GuardedBuffer startDate("FFFFFFFF");
        GuardedBuffer cardNo("FFFFFFFFFF");
        int unit = 0;
        int length = 0;
        int stop = 0;
        const int code = QJSDK_ReadGuestCard(lockId.bytes, startDate.bytes, &unit, &length, &stop,
                                             cardNo.bytes, 1);
        // Every output buffer must be terminated within its 21 bytes, and nothing may be written
        // past them.
        for (const GuardedBuffer* b : {&lockId, &startDate, &cardNo}) {
            EXPECT_TRUE(b->terminatedInside());
            EXPECT_TRUE(b->tailUntouched());
        }
        if (code == 0) {
            EXPECT_LE(std::strlen(lockId.bytes), 20u);
        }
        QJSDK_ClosePort();
    }
    // The overlong guest card reads back cut to the buffer.
    writeFile(folder() + "EncoderSim.ini", contents[3]);
    QJSDK_OpenPort(3);
    const ReadResult r = read();
    EXPECT_EQ(r.code, 0);
    // Both come back cut to 20 characters, the buffer minus its terminator.
    EXPECT_EQ(r.lockId, std::string(20, 'A'));
    EXPECT_EQ(r.cardNo, std::string(20, '7'));
}

TEST_F(SdkLibrary, unusableFolderGivesTheEncoderDataError) {
    openPort();
    // A folder standing where the state file belongs makes the state unreadable, and card calls
    // return 26.
    ASSERT_EQ(::mkdir((folder() + "EncoderSim.ini").c_str(), 0755), 0);
    EXPECT_EQ(read().code, 26);

    ::setenv("ENCODER_SIM_DIR", (folder() + "missing").c_str(), 1);
    int port = 2;
    int reserved = 0;
    EXPECT_EQ(QJSDK_GetReaderPort(&port, &reserved), 26);
    EXPECT_EQ(read().code, 26);
}

// Every call sees what another process did to the encoder since the last call, also a change
// that leaves the state file exactly as long as before.
TEST_F(SdkLibrary, changesByAnotherProcessBetweenCallsAreSeen) {
    openPort();
    for (int i = 0; i < 12; ++i) {
        char number[16];
        // Ten hex digits with zero padding; for i = 0 this is 0000A1B2C0.
        std::snprintf(number, sizeof number, "%010X", 0xA1B2C0 + i);
        encoderSim(folder(), {"card", "--lock", "0" + std::to_string(i % 10), "--start", "24050113",
                              "--unit", "1", "--length", "2", "--stop", "1", "--number", number});
        const ReadResult r = read();
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.cardNo, number);
        EXPECT_EQ(r.lockId, "0" + std::to_string(i % 10));
        // In every fourth round the card is taken off, and the read must then see 22.
        if (i % 4 == 3) {
            encoderSim(folder(), {"remove"});
            EXPECT_EQ(read().code, 22);
        }
    }
    // A written card shows in the other process at once, and the pad it changes back here.
    encoderSim(folder(), {"blank"});
    std::string written;
    ASSERT_EQ(write("07", "24050113", 1, 3, 1, &written), 0);
    // The other process's status already shows the number just written.
    EXPECT_EQ(encoderStatus(folder()).at("CardNo"), written);
    encoderSim(folder(), {"card", "--lock", "08", "--start", "24050113", "--unit", "1", "--length",
                          "2", "--stop", "1", "--number", written});
    EXPECT_EQ(read().lockId, "08");
    encoderSim(folder(), {"blank"});
    EXPECT_EQ(read().code, 31);
}

// The journal stays open between calls: moved aside or deleted, the next line goes to a new
// journal of that name, and the moved one keeps its lines whole.
TEST_F(SdkLibrary, journalMovedOrDeletedGoesOnInANewFile) {
    openPort();
    ASSERT_EQ(clear(), 0);
    const std::string journal = folder() + "EncoderSim.log";
    // Moves the journal aside while the library still has it open from the clear.
    ASSERT_EQ(::rename(journal.c_str(), (journal + ".1").c_str()), 0);
    EXPECT_EQ(read().code, 31);
    // The new journal holds only the read's two lines.
    EXPECT_EQ(journalLines(folder()), (std::vector<std::string>{"QJSDK_SetLockVer(0,0,0) = 0",
                                                                "QJSDK_ReadGuestCard() = 31"}));
    // The moved file keeps all four lines written before the rename, each of them whole.
    EXPECT_EQ(readFile(journal + ".1"),
              "QJSDK_GetReaderPort() = 0\nQJSDK_OpenPort(3) = 0\nQJSDK_SetLockVer(0,0,0) = 0\n"
              "QJSDK_ClearGuestCard() = 0\n");
    ASSERT_EQ(::unlink(journal.c_str()), 0);
    EXPECT_EQ(clear(), 0);
    // After the unlink, the next call starts yet another journal of the same name.
    EXPECT_EQ(journalLines(folder()), (std::vector<std::string>{"QJSDK_SetLockVer(0,0,0) = 0",
                                                                "QJSDK_ClearGuestCard() = 0"}));
}

// Processes sharing the folder take turns: no written card is lost to a collision.
TEST_F(SdkLibrary, processesSharingTheEncoderLoseNoWrite) {
    openPort();
    constexpr int Processes = 4;
    constexpr int Writes = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        // Each child inherits the opened port and makes 40 writes, exiting with 1 if any of them
        // failed.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < Writes; ++i) {
                failures += write("01", "24050113", 1, 1, 1) != 0 ? 1 : 0;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each write uses one card number, so after 4 x 40 = 160 writes the next number is 161.
    EXPECT_EQ(encoderStatus(folder()).at("NextNumber"), std::to_string(1 + Processes * Writes));
    const auto lines = journalLines(folder());
    std::set<std::string> distinct(lines.begin(), lines.end());
    // Two lines from openPort, plus SetLockVer and WriteGuestCard for each of the 160 writes: 322
    // lines.
    EXPECT_EQ(lines.size(), 2u + 2u * Processes * Writes);
    // All 160 write lines are the same text, so the set holds it once; together with the line
    // count, this shows no line was torn or merged.
    EXPECT_EQ(distinct.count("QJSDK_WriteGuestCard(01,24050113,1,1,1) = 0"), 1u);
}

} // namespace
