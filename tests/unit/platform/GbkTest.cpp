#include "platform/Gbk.h"

#include <gtest/gtest.h>

TEST(Gbk, roundTripsChineseText) {
    const std::string text = "57卡 P3版 门锁接口";
    const std::string gbk = utf8ToGbk(text);
    EXPECT_EQ(gbk.substr(0, 4), std::string("57\xbf\xa8", 4)); // 卡 is BF A8 in GBK
    EXPECT_EQ(gbkToUtf8(gbk), text);
}

TEST(Gbk, charactersGbkLacksBecomeQuestionMarks) {
    EXPECT_EQ(utf8ToGbk("a😀b"), "a?b");
    EXPECT_EQ(utf8ToGbk("a\xff"
                        "b"),
              "a?b");
    EXPECT_EQ(gbkToUtf8("x\x81"), "x?");
}

// Text mixing ASCII with Chinese, with characters GBK lacks and with broken or cut-off UTF-8
// sequences next to ASCII: every ASCII byte stays, every bad sequence becomes one "?".
TEST(Gbk, mixedTextKeepsAsciiAndMarksEachBadSequenceOnce) {
    struct Case {
        std::string utf8;
        std::string gbk;
    };
    const Case cases[] = {
        {"返回数据:<DoorResponse><ResultCode>200</ResultCode>",
         "\xb7\xb5\xbb\xd8\xca\xfd\xbe\xdd:<DoorResponse><ResultCode>200</ResultCode>"},
        {"卡号：662316 门锁", "\xbf\xa8\xba\xc5\xa3\xba"
                              "662316 \xc3\xc5\xcb\xf8"},
        {"\xe5\x8d"
         "a",
         "?a"},                    // a character cut off before an ASCII byte
        {"a\xe5\x8d", "a?"},       // cut off at the end
        {"\x80\x80x\xbf", "??x?"}, // stray continuation bytes
        {"x\xf0\x9f\x98\x80y卡", "x?y\xbf\xa8"},
        {"\xe5\x8d\xa1\xe5\x8d", "\xbf\xa8?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    }
}
