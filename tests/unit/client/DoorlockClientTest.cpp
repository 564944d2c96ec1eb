/*
 * Runs the built doorlock-client program through the shell against a TcpServer in the same
 * process, and checks the program's exit status, standard output and standard error together with
 * the requests the server received. The fixture's handler reads one NUL-terminated request,
 * records it under the mutex, and answers with the current reply followed by a NUL and extra
 * bytes. Each test sets the reply before running the client, and requests() returns a copy of what
 * arrived.
 */
#include "client/RequestBuilder.h"
#include "platform/TcpServer.h"
#include "platform/Xml.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/wait.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// status stays -1 when the program did not exit normally, for example when a signal ended it.
struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for sh, turning each quote inside it into '\'' (close, escaped
// quote, reopen); for example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the real doorlock-client program.
ClientRun runClient(const Args& args) {
    // Each run gets its own folder; standard output and standard error go to files there and are
    // read back once system returns.
    TempFolder folder;
    std::string command = shellQuoted(DOORLOCK_CLIENT_PROGRAM);
    for (const auto& arg : args) {
        command += " " + shellQuoted(arg);
    }
    command += " >" + shellQuoted(folder.file("out")) + " 2>" + shellQuoted(folder.file("err"));
    int status = std::system(command.c_str());
    ClientRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(folder.file("out"));
    run.err = readFile(folder.file("err"));
    return run;
}

const std::string Answer200 = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                              "<ResultMessage>\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"
                              "</ResultMessage><CardNo>662316</CardNo></DoorResponse>";
const std::string Answer500 = "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                              "<ResultMessage>x</ResultMessage><CardNo>0</CardNo></DoorResponse>";

// A stand-in server: records each request and answers with the reply it is given; no reply
// closes the connection unanswered, a reply of "hang" keeps it open without answering.
class DoorlockClient : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port; localPort() reports the one chosen.
    void SetUp() override {
        m_server.setPort(0);
        m_server.setExecute([this](TcpConnection& connection) {
            std::string request = connection.readUntilNul();
            std::string reply;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                reply = m_reply;
            }
            if (reply == "hang") {
                return; // waits for the next request, which never comes
            }
            if (!reply.empty()) {
                // The bytes after the NUL must not reach the client's output, which is checked as
                // the reply plus a newline.
                connection.write(reply + std::string(1, '\0') + "trailing bytes");
            }
            connection.close();
        });
        m_server.start();
    }

    void reply(std::string text) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(text);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::string port() const { return std::to_string(m_server.localPort()); }

    // Declared before the server, so that they outlive its connection threads.
    std::mutex m_mutex;
    // An empty reply makes the handler close the connection without answering.
    std::string m_reply;
    std::vector<std::string> m_requests;
    TcpServer m_server;
};

// ResultCode 200 exits with 0 and 500 with 1. Any other code, or text that is not a document,
// exits with 3. A connection closed without an answer exits with 2. Standard output repeats the
// reply and a newline only when a reply came.
TEST_F(DoorlockClient, exitStatusFollowsTheResultCode) {
    const struct {
        std::string reply;
        int status;
        const char* stderrSays;
    } cases[] = {
        {Answer200, 0, ""},
        {Answer500, 1, ""},
        {"<DoorResponse><ResultCode>404</ResultCode></DoorResponse>", 3,
         "no result code 200 or 500"},
        {"not a document", 3, "no result code 200 or 500"},
        {"", 2, "closed the connection without answering"},
    };
    for (const auto& test : cases) {
        reply(test.reply);
        ClientRun run = runClient({"--port", port(), "read"});
        EXPECT_EQ(run.status, test.status) << test.reply << "\n" << run.err;
        EXPECT_EQ(run.out, test.reply.empty() ? "" : test.reply + "\n");
        // The empty fragment is found in any text, so the 200 and 500 cases set no condition on
        // standard error.
        EXPECT_NE(run.err.find(test.stderrSays), std::string::npos) << run.err;
    }
    // Each of the five runs sends exactly one request; the first must match buildReadCardRequest
    // byte for byte.
    ASSERT_EQ(requests().size(), std::size(cases));
    EXPECT_EQ(requests()[0], buildReadCardRequest());
}

TEST_F(DoorlockClient, sendsTheIssueRequestAndTheOthers) {
    reply(Answer200);
    ClientRun run =
        runClient({"issue", "--port", port(), "--building", "A", "--floor", "03", "--room", "05",
                   "--checkin", "2024-05-01 14:00:00", "--checkout", "2024-05-03 12:00:00",
                   "--guest", "Tom & Jerry", "--keep-connection"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(runClient({"erase", "--port", port()}).status, 0);
    ASSERT_EQ(requests().size(), 2u);

    XmlDocument document;
    ASSERT_TRUE(document.parse(requests()[0]));
    XmlNode root = document.root();
    EXPECT_EQ(root.attribute("type"), "IssueCard");
    // The request has 12 children. Building, floor and room are children 2 to 4; each date is
    // split over two children, date then time; and the guest name comes back from the parser
    // unchanged.
    ASSERT_EQ(root.childCount(), 12u);
    EXPECT_EQ(root.childValue(2) + root.childValue(3) + root.childValue(4), "A0305");
    EXPECT_EQ(root.childValue(5), "Tom & Jerry");
    EXPECT_EQ(root.childValue(6) + " " + root.childValue(7), "2024-05-01 14:00:00");
    EXPECT_EQ(root.childValue(8) + " " + root.childValue(9), "2024-05-03 12:00:00");
    EXPECT_EQ(root.childValue(10), "false");
    EXPECT_EQ(root.childValue(11), "true");
    EXPECT_EQ(requests()[1], buildEraseCardRequest());
}

TEST_F(DoorlockClient, sendsAFileByteForByte) {
    TempFolder folder;
    // Legacy GBK bytes, CR LF and no markup at all: sent exactly as they are.
    const std::string bytes = "<r type=\"ReadCard\">\xD5\xC5\xC8\xFD</r>\r\n";
    writeFile(folder.file("request.xml"), bytes);
    reply(Answer200);
    ClientRun run = runClient({"send", folder.file("request.xml"), "--port", port()});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], bytes);

    run = runClient({"send", folder.file("missing.xml"), "--port", port()});
    // A missing file and a folder both exit with 64 and send nothing, so only the first request is
    // recorded.
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
    run = runClient({"send", folder.path(), "--port", port()});
    EXPECT_EQ(run.status, 64) << "a folder is not a request";
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DoorlockClient, saysWhyNoResponseCame) {
    // The port is kept while the server runs, so the same port can be named once it has stopped.
    const std::string stoppedPort = port();
    reply("hang");
    // With "hang" the server never answers, so the one-second timeout ends the run.
    ClientRun run = runClient({"read", "--port", port(), "--timeout", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no response from 127.0.0.1:" + port() + " within 1 s"),
              std::string::npos)
        << run.err;

    // Once the server is stopped, the connection is refused; this exits with 2, the same status as
    // no answer, and nothing is printed to standard output.
    m_server.stop();
    run = runClient({"read", "--port", stoppedPort});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("connection refused by 127.0.0.1:" + stoppedPort), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

// --help alone exits with 0 and prints the usage text to standard output. A bad argument exits
// with 64, names the problem and points to --help, and no request reaches the server.
TEST_F(DoorlockClient, helpAndBadArguments) {
    ClientRun run = runClient({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: doorlock-client"), std::string::npos);
    run = runClient({"read", "--port", "eighty"});
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("--port wants a number"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_TRUE(requests().empty());
}

} // namespace
