// The console's files from the real server: gzip-compressed for a browser that accepts it, each
// with a tag of its content, and 304 for a browser whose copy is still the file on disk.

#include "HttpE2ESupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using Response = HttpClient::Response;

std::string gunzip(const std::string& data) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return "(inflateInit2 failed)";
    }
    std::string out;
    char buffer[4096];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "(not a whole gzip stream)";
}

// A script as long as the console's: lines alike enough to compress well.
std::string script() {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text +=
            "export const value" + std::to_string(i) + " = 'text " + std::to_string(i * 7) + "';\n";
    }
    return text;
}

class ConsoleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_server.process().file("www/big.js"), script());
        writeFile(m_server.process().file("www/tiny.txt"), "a");
        writeFile(m_server.process().file("www/logo.png"), std::string(2000, 'x'));
        m_server.start();
    }

    HttpServer m_server;
};

TEST_F(ConsoleFiles, sendsTextGzippedToABrowserThatAcceptsIt) {
    HttpClient client = m_server.client();
    const std::string original = script();
    struct Case {
        const char* path;
        const char* acceptEncoding;
        bool gzipped;
    };
    const Case cases[] = {
        {"/big.js", "gzip, deflate, br", true},
        {"/big.js", "br;q=1.0, GZIP;q=0.5", true},
        {"/big.js", "*", true},
        {"/big.js", "", false},
        {"/big.js", "gzip;q=0", false},
        {"/big.js", "deflate, gzip;q=0.000", false},
        {"/big.js", "identity", false},
        {"/tiny.txt", "gzip", false}, // gzip would make it longer
        {"/logo.png", "gzip", false}, // compressed already, as images are
    };
    std::string plainTag;
    std::string gzipTag;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.acceptEncoding);
        HttpClient::Headers headers;
        if (*c.acceptEncoding != '\0') {
            headers.emplace_back("Accept-Encoding", c.acceptEncoding);
        }
        const Response answer = client.get(c.path, headers);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Encoding"), c.gzipped ? "gzip" : "");
        EXPECT_EQ(answer.header("Cache-Control"), "no-cache");
        ASSERT_EQ(answer.header("ETag").front(), '"');
        if (std::string(c.path) != "/big.js") {
            continue;
        }
        EXPECT_EQ(answer.header("Vary"), "Accept-Encoding");
        if (c.gzipped) {
            EXPECT_LT(answer.body.size(), original.size() / 4);
            EXPECT_EQ(gunzip(answer.body), original);
            gzipTag = answer.header("ETag");
        } else {
            EXPECT_EQ(answer.body, original);
            plainTag = answer.header("ETag");
        }
    }
    // Each form of the file has a tag of its own, the same at every request.
    EXPECT_NE(plainTag, gzipTag);
    EXPECT_EQ(client.get("/big.js", {{"Accept-Encoding", "gzip"}}).header("ETag"), gzipTag);

    // A HEAD says the length of what a GET would send.
    const Response head = client.request("HEAD", "/big.js", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(head.header("Content-Length"),
              std::to_string(client.get("/big.js", {{"Accept-Encoding", "gzip"}}).body.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(ConsoleFiles, answers304WhileTheBrowsersCopyIsTheFileOnDisk) {
    HttpClient client = m_server.client();
    const Response first = client.get("/big.js", {{"Accept-Encoding", "gzip"}});
    const std::string tag = first.header("ETag");
    const std::string plainTag = client.get("/big.js").header("ETag");
    struct Case {
        std::string ifNoneMatch;
        int status;
    };
    const Case cases[] = {
        {tag, 304},
        {plainTag, 304},
        {"W/" + tag, 304},
        {"\"other\", " + tag, 304},
        {"*", 304},
        {"\"other\"", 200},
        {tag.substr(0, tag.size() - 1), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch);
        const Response answer =
            client.get("/big.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", c.ifNoneMatch}});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("ETag"), tag);
        EXPECT_EQ(answer.body.empty(), c.status == 304);
    }
    // "/" is index.html under both names.
    const std::string indexTag = client.get("/index.html").header("ETag");
    EXPECT_EQ(client.get("/", {{"If-None-Match", indexTag}}).status, 304);

    // A new version on disk (an upgrade) gets a new tag, and the old copy is sent again.
    writeFile(m_server.process().file("www/big.js"), script() + "// 2\n");
    const Response changed =
        client.get("/big.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.header("ETag"), tag);
    EXPECT_EQ(gunzip(changed.body), script() + "// 2\n");
    // The connection still frames the next answer right after a 304.
    EXPECT_EQ(client.get("/big.js", {{"If-None-Match", changed.header("ETag")}}).status, 304);
    EXPECT_EQ(client.get("/tiny.txt").body, "a");
}

} // namespace
