// The hub-station protocol's text: what goes out reads back as it was, and every malformed
// message is refused with a reason.

#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"

#include <gtest/gtest.h>

namespace {

// Fields packed with every character the text format must escape: a literal backslash-n, real line
// breaks, a carriage return, a backslash, non-ASCII text, a NUL, '=' and '|'.
EncoderServiceRequest awkwardWrite() {
    EncoderServiceRequest request;
    request.operation = EncoderServiceRequest::Operation::WriteCard;
    request.RegisterId = "5001\\n";
    request.BuildingCode = "00";
    request.FloorCode = "01";
    request.RoomCode = "01";
    request.GuestName = std::string("Doe\nJane\r\\ 张三 ") + '\0' + "end=|";
    request.BeginDate = 45413.5625000001; // not a round number of seconds
    request.BeginTime = request.BeginDate;
    request.EndDate = 45415.541666666664;
    request.EndTime = request.EndDate;
    request.IsCopy = true;
    return request;
}

} // namespace

TEST(EncoderServiceProtocol, writeRequestReadsBackExactly) {
    const EncoderServiceRequest sent = awkwardWrite();
    const std::string text = sent.encode();
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL would end the frame";
    EncoderServiceRequest got;
    std::string error;
    // decode fills got and returns true, or it returns false with the reason in error.
    ASSERT_TRUE(EncoderServiceRequest::decode(text, got, error)) << error;
    EXPECT_EQ(got.operation, sent.operation);
    EXPECT_EQ(got.RegisterId, sent.RegisterId);
    EXPECT_EQ(got.GuestName, sent.GuestName);
    EXPECT_EQ(got.RoomCode, sent.RoomCode);
    EXPECT_EQ(got.BeginDate, sent.BeginDate); // bit for bit: the hub chose the card's times
    EXPECT_EQ(got.EndTime, sent.EndTime);
    EXPECT_TRUE(got.IsCopy);
}

TEST(EncoderServiceProtocol, answersReadBackWithEveryField) {
    EncoderServiceAnswer sent;
    sent.outcome = EncoderServiceAnswer::Outcome::Ok;
    sent.CardNo = -2; // sixteen hex digits with the top bit set
    sent.Code = 0;
    sent.HasCard = true;
    sent.Card.LockCode = "0101";
    sent.Card.StartDate = "24050113";
    sent.Card.TimeUnit = 1;
    sent.Card.TimeLength = 2;
    sent.Card.StopFlag = 1;
    EncoderServiceAnswer got;
    std::string error;
    ASSERT_TRUE(EncoderServiceAnswer::decode(sent.encode(), got, error)) << error;
    EXPECT_EQ(got.CardNo, -2);
    ASSERT_TRUE(got.HasCard);
    EXPECT_EQ(got.Card.LockCode, "0101");
    EXPECT_EQ(got.Card.StartDate, "24050113");
    EXPECT_EQ(got.Card.TimeLength, 2);
    // Card.CardNo is never set on the sent answer, yet it reads back as -2, so decoding takes it
    // from the answer's CardNo.
    EXPECT_EQ(got.Card.CardNo, -2);

    // got is reused here: decoding the failure must clear the card it held before.
    EncoderServiceAnswer failed;
    failed.outcome = EncoderServiceAnswer::Outcome::Failed;
    failed.Code = 22;
    failed.Text = "没有找到可用的卡片";
    ASSERT_TRUE(EncoderServiceAnswer::decode(failed.encode(), got, error)) << error;
    EXPECT_EQ(got.outcome, EncoderServiceAnswer::Outcome::Failed);
    EXPECT_EQ(got.Code, 22);
    EXPECT_EQ(got.Text, "没有找到可用的卡片");
    EXPECT_FALSE(got.HasCard);
}

TEST(EncoderServiceProtocol, helloCarriesTheVersionAndLaterFieldsAreSkipped) {
    EncoderServiceRequest got;
    std::string error;
    // Hello's Version is read and the unknown later field is skipped. EraseCard needs no fields at
    // all.
    ASSERT_TRUE(EncoderServiceRequest::decode("Hello\nVersion=7\nCompression=none", got, error))
        << error;
    EXPECT_EQ(got.operation, EncoderServiceRequest::Operation::Hello);
    EXPECT_EQ(got.Version, 7);
    ASSERT_TRUE(EncoderServiceRequest::decode("EraseCard", got, error)) << error;
    EXPECT_EQ(got.operation, EncoderServiceRequest::Operation::EraseCard);
}

TEST(EncoderServiceProtocol, refusesMalformedRequestsWithTheReason) {
    // Ends at "IsCopy=" so a case can append the value. Cutting before GuestName drops that field
    // and every field after it.
    const std::string write = "WriteCard\nRegisterId=1\nBuildingCode=00\nFloorCode=01\n"
                              "RoomCode=01\nGuestName=G\nBeginDate=45413\nBeginTime=45413\n"
                              "EndDate=45415\nEndTime=45415\nIsCopy=";
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "does not begin with its kind"},
        {"<DoorRequest type=\"ReadCard\"/>", "does not begin with its kind"},
        {"Format", "unknown operation Format"},
        {"hello\nVersion=1", "unknown operation hello"},
        {"Hello", "Version is missing"},
        {"Hello\nVersion=one", "Version is not an integer"},
        {"Hello\nVersion=1 ", "Version is not an integer"},
        {"Hello\nVersion=-1", "Version is out of range"},
        {"Hello\nVersion=1\nVersion=1", "Version appears twice"},
        {"Hello\nVersion=1\nno equals sign", "line 3 is not NAME=VALUE"},
        {"Hello\nVersion=1\n=1", "line 3 is not NAME=VALUE"},
        {"Hello\nVersion=1\n", "line 3 is not NAME=VALUE"},
        {"Hello\nVersion=1\nNote=a\\qb", "Note holds a bad escape"},
        {"Hello\nVersion=1\nNote=ends\\", "Note holds a bad escape"},
        {write + "2", "IsCopy is neither 0 nor 1"},
        {write.substr(0, write.find("\nGuestName")), "GuestName is missing"},
        {"WriteCard\nRegisterId=1\nBuildingCode=00\nFloorCode=01\nRoomCode=01\nGuestName=G\n"
         "BeginDate=nan\nBeginTime=45413\nEndDate=45415\nEndTime=45415\nIsCopy=0",
         "BeginDate is not a date-time"},
        {"WriteCard\nRegisterId=1\nBuildingCode=00\nFloorCode=01\nRoomCode=01\nGuestName=G\n"
         "BeginDate=1e999\nBeginTime=45413\nEndDate=45415\nEndTime=45415\nIsCopy=0",
         "BeginDate is not a date-time"},
    };
    // Kinds are case-sensitive. A Version must be a plain non-negative decimal given once. Every
    // later line needs a name before '=', and a trailing newline counts as an empty line. A
    // backslash must start a known escape. Date-times refuse nan and values that overflow a
    // double. Each reason is matched as a substring of the error.
    for (const auto& c : cases) {
        EncoderServiceRequest got;
        std::string error;
        EXPECT_FALSE(EncoderServiceRequest::decode(c.text, got, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(EncoderServiceProtocol, refusesMalformedAnswers) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"Hello\nVersion=1", "not an answer"},
        {"Answer\nOutcome=MAYBE\nCardNo=0\nCode=0\nText=", "unknown outcome MAYBE"},
        {"Answer\nOutcome=OK\nCode=0\nText=", "CardNo is missing"},
        {"Answer\nOutcome=OK\nCardNo=99999999999999999999\nCode=0\nText=", "CardNo is not"},
        {"Answer\nOutcome=OK\nCardNo=0\nCode=4294967296\nText=", "Code is out of range"},
        {"Answer\nOutcome=OK\nCardNo=0\nCode=0\nText=\nLockCode=01", "StartDate is missing"},
    };
    // Outcome must be known and CardNo present and in range. Code must fit below 2^32. A card
    // field such as LockCode requires the others, StartDate included.
    for (const auto& c : cases) {
        EncoderServiceAnswer got;
        std::string error;
        EXPECT_FALSE(EncoderServiceAnswer::decode(c.text, got, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    }
}
