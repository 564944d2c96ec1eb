/*
 * Checks UTF-8 to GBK conversion both ways: Chinese text survives a round trip, and anything
 * without a counterpart becomes a question mark.
 */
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
