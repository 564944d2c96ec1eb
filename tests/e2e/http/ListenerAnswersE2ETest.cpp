// The answers the listener gives before any route, each from its real cause over a real socket,
// against what the served API document says of them: every route lists each, and the example
// is what the server sends.

#include "HttpE2ESupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;
using Response = HttpClient::Response;

// The response a reference names, or the response itself.
const json& resolved(const json& document, const json& response) {
    if (!response.contains("$ref")) {
        return response;
    }
    const std::string ref = response["$ref"];
    return document["components"]["responses"][ref.substr(ref.rfind('/') + 1)];
}

} // namespace

TEST(ListenerAnswers, areDocumentedOnEveryRouteAndAnsweredAsTheDocumentShows) {
    HttpServer server;
    server.start();
    HttpClient reader = server.client();
    const Response served = reader.get("/api/v1/openapi.json");
    ASSERT_EQ(served.status, 200);
    const json document = json::parse(served.body);

    const std::string bigHeader(17 * 1024, 'x');
    struct Case {
        const char* name; // of the document's shared response
        std::string request;
        bool closes;
        int waitSeconds = 3;
    };
    const Case cases[] = {
        {"RequestNotFramed", "GET /api/v1/about HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", true},
        {"RequestNotFramed",
         "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         true},
        {"RequestTimeout", "GET /api/v1/status HTTP/1.1\r\nHost: a\r\n", true, 20},
        {"ContentTooLarge",
         "POST /api/v1/encoders/local/cards HTTP/1.1\r\nHost: a\r\nContent-Length: 70000\r\n\r\n",
         true},
        {"HeadersTooLarge", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-Big: " + bigHeader + "\r\n\r\n",
         true},
        {"CodingNotImplemented",
         "POST /api/v1/rooms HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "0\r\n\r\n",
         true},
        {"NotJson",
         "GET /api/v1/journal HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
         "Content-Length: 2\r\n\r\n{}",
         false},
    };
    for (const Case& c : cases) {
        const json& documented = document["components"]["responses"][c.name];
        ASSERT_TRUE(documented.is_object()) << c.name << " is not in the document";
        EXPECT_EQ(documented.value("x-answered-by", ""), "listener") << c.name;
        const json& example = documented["content"]["application/problem+json"]["example"];
        ASSERT_TRUE(example.is_object()) << c.name << " has no example";

        HttpClient::Options options;
        options.timeout = std::chrono::seconds(c.waitSeconds);
        HttpClient client = server.client(options);
        client.sendRaw(c.request);
        const Response answer = client.readResponse();
        EXPECT_EQ(answer.status, example["status"].get<int>()) << c.name;
        EXPECT_EQ(answer.header("Content-Type"), "application/problem+json; charset=utf-8")
            << c.name;
        EXPECT_EQ(json::parse(answer.body, nullptr, false), example) << c.name << "\n"
                                                                     << answer.body;
        if (c.closes) {
            EXPECT_EQ(answer.header("Connection"), "close") << c.name;
            EXPECT_EQ(documented["headers"]["Connection"]["example"], "close") << c.name;
            EXPECT_TRUE(client.closedByServer()) << c.name;
        }

        // Every route lists this status: the listener answers it whichever route was asked.
        const std::string status = std::to_string(example["status"].get<int>());
        for (const auto& [path, operations] : document["paths"].items()) {
            if (c.name == std::string("NotJson") && path == "/api/v1/session") {
                continue; // the sign-in refuses its own bodies, and documents that itself
            }
            for (const auto& [method, operation] : operations.items()) {
                const json& responses = operation["responses"];
                ASSERT_TRUE(responses.contains(status)) << method << " " << path << " " << status;
                // Where the route has an answer of its own with this status, it names ours.
                const json& listed = resolved(document, responses[status]);
                if (listed != documented) {
                    EXPECT_NE(listed.value("description", "").find(c.name), std::string::npos)
                        << method << " " << path << " " << status;
                }
            }
        }
    }
}
