// The encoder file: which encoder each request goes to, and every malformed file refused with
// the line that is wrong.

#include "FiasEncoderMap.h"

#include <gtest/gtest.h>

namespace {

// Tests FiasEncoderMap, which parses an INI-style text of [Encoders] and [Workstations] sections
// and routes a request to an encoder. The shared Sample covers a local encoder, a plain host:port,
// a TLS address with a hostname, and a bracketed IPv6 address. It also has CRLF line ends, a ';'
// comment line, spaces around '=' and a lowercase section name. Every malformed text must raise
// EncoderMapError whose message starts with the fixed prefix and the file name given to LoadText,
// and names the faulty line where one applies.
const std::string Sample = "; three desks\r\n"
                           "[Encoders]\r\n"
                           "1=local\r\n"
                           "2 = 192.168.1.22:8890\r\n"
                           "3=TLS://desk3.hotel.lan:8890\r\n"
                           "4=[fe80::1]:8890\r\n"
                           "[workstations]\r\n"
                           "FO1=1\r\n"
                           "FO3=3\r\n";

} // namespace

TEST(FiasEncoderMap, readsEveryKindOfEncoder) {
    FiasEncoderMap map;
    map.LoadText(Sample, "Encoders.ini");
    const auto& encoders = map.Encoders();
    // Encoders come back in file order, so an index matches the line order in Sample.
    ASSERT_EQ(encoders.size(), 4u);
    EXPECT_TRUE(encoders[0].Local);
    EXPECT_EQ(encoders[1].Name, "2");
    EXPECT_EQ(encoders[1].Host, "192.168.1.22");
    EXPECT_EQ(encoders[1].Port, 8890);
    EXPECT_FALSE(encoders[1].Tls);
    EXPECT_TRUE(encoders[2].Tls);
    EXPECT_EQ(encoders[2].Host, "desk3.hotel.lan");
    // The brackets around an IPv6 address are removed from Host.
    EXPECT_EQ(encoders[3].Host, "fe80::1");
}

TEST(FiasEncoderMap, routesByKcElseByWorkstation) {
    FiasEncoderMap map;
    map.LoadText(Sample, "Encoders.ini");
    const struct {
        std::string kc, ws;
        FiasEncoderMap::Route route;
        std::string encoder;
    } cases[] = {
        {"2", "FO1", FiasEncoderMap::Route::Found, "2"}, // KC wins over WS
        {"3", "", FiasEncoderMap::Route::Found, "3"},
        {"", "FO3", FiasEncoderMap::Route::Found, "3"},
        {"", "fo1", FiasEncoderMap::Route::Found, "1"},
        {"5", "FO1", FiasEncoderMap::Route::UnknownEncoder, ""},
        {"", "FO2", FiasEncoderMap::Route::UnknownWorkstation, ""},
        {"", "", FiasEncoderMap::Route::UnknownWorkstation, ""},
    };
    for (const auto& c : cases) {
        const FiasEncoder* encoder = nullptr;
        EXPECT_EQ(map.Find(c.kc, c.ws, encoder), c.route) << c.kc << "/" << c.ws;
        // A null encoder is compared as "", so failed lookups must leave it null.
        EXPECT_EQ(encoder != nullptr ? encoder->Name : "", c.encoder) << c.kc << "/" << c.ws;
    }
}

TEST(FiasEncoderMap, refusesMalformedFilesWithTheLine) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "：[Encoders] 中没有发卡器"},
        {"[Workstations]\nFO1=1\n", "：[Encoders] 中没有发卡器"},
        {"1=local\n", " 第1行：键不在 [Encoders] 或 [Workstations] 之下"},
        {"[Encoders\n1=local\n", " 第1行：节名没有 ]"},
        {"[Stations]\n", " 第1行：未知的节 [Stations]"},
        {"[Encoders]\n1 local\n", " 第2行：不是 键=值 的格式"},
        {"[Encoders]\n=local\n", " 第2行：名称为空"},
        {"[Encoders]\n1=local\n1=10.0.0.2:8890\n", " 第3行：发卡器 1 重复"},
        {"[Encoders]\n1=10.0.0.2\n", " 第2行：发卡器 1 的地址 10.0.0.2 不是"},
        {"[Encoders]\n1=10.0.0.2:0\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=10.0.0.2:65536\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=10.0.0.2:88a\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=:8890\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=fe80::1:8890\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=http://10.0.0.2:8890\n", "第2行：发卡器 1 的地址"},
        {"[Encoders]\n1=tls://\n", "第2行：发卡器 1 的地址 tls:// 不是"},
        {"[Encoders]\n1=tls://10.0.0.2\n",
         "第2行：发卡器 1 的地址 tls://10.0.0.2 不是 tls://主机:端口"},
        {"[Encoders]\n1=\n", "第2行：发卡器 1 的地址  不是"},
        {"[Encoders]\n1=local\n[Workstations]\nFO1=2\n",
         " 第4行：工作站 FO1 的发卡器 2 不在 [Encoders] 中"},
        {"[Encoders]\n1=local\n[Workstations]\nFO1=1\nfo1=1\n", " 第5行：工作站 fo1 重复"},
        {"[Encoders]\n1=local\n[Workstations]\nFO1=\n", " 第4行：工作站 FO1 没有发卡器"},
        {"[Encoders]\nA|B=local\n", " 第2行：名称 A|B 含有 |"},
    };
    for (const auto& c : cases) {
        FiasEncoderMap map;
        try {
            map.LoadText(c.text, "Encoders.ini");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EncoderMapError& error) {
            const std::string message = error.what();
            // rfind(..., 0) == 0 checks that the message begins with the prefix and the file name.
            EXPECT_EQ(message.rfind("FIAS发卡器表错误：Encoders.ini", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " gave: " << message;
        }
    }
}

TEST(FiasEncoderMap, aMissingFileIsNamed) {
    FiasEncoderMap map;
    try {
        map.Load("/nonexistent/Encoders.ini");
        FAIL() << "a missing file was accepted";
    } catch (const EncoderMapError& error) {
        // When the file cannot be read, the message names the path as given.
        EXPECT_STREQ(error.what(), "FIAS发卡器表无法读取：/nonexistent/Encoders.ini");
    }
}
