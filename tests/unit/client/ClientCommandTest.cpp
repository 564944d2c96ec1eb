/*
 * Tests ClientCommand::parse on argument lists that have no program name. For accepted lines it
 * checks the kind, the fields filled and their defaults. For refused lines it checks that a
 * UsageError is thrown whose text contains a given fragment. Stay holds the options every issue
 * command needs, and issueWith puts "issue" and Stay before any extra options.
 */
#include "client/ClientCommand.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// The check-out time has no seconds, yet it is accepted and stored as given.
const Args Stay = {
    "--building",          "A",          "--floor",         "03", "--room", "05", "--checkin",
    "2024-05-01 14:00:00", "--checkout", "2024-05-03 12:00"};

// Extra options come after Stay. So the refused "--checkin 2024-05-01" case follows a valid
// --checkin, which shows that a repeated option is checked again, not skipped.
Args issueWith(Args extra) {
    Args args = {"issue"};
    args.insert(args.end(), Stay.begin(), Stay.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(ClientCommand, readsAnIssueCommandLine) {
    // Both "--host=value" and "--port value" forms are read. A timeout of 0 is accepted; only
    // negative timeouts are refused.
    ClientCommand command = ClientCommand::parse(
        issueWith({"--host=pms.local", "--port", "9001", "--guest", "\xE5\xBC\xA0\xE4\xB8\x89",
                   "--register", "R1", "--copy", "--keep-connection", "--timeout", "0"}));
    EXPECT_EQ(command.kind, ClientCommand::Kind::Issue);
    EXPECT_EQ(command.host, "pms.local");
    EXPECT_EQ(command.port, 9001);
    EXPECT_EQ(command.timeoutSeconds, 0);
    EXPECT_EQ(command.issue.buildingCode, "A");
    EXPECT_EQ(command.issue.floorCode, "03");
    EXPECT_EQ(command.issue.roomCode, "05");
    EXPECT_EQ(command.issue.checkIn, "2024-05-01 14:00:00");
    EXPECT_EQ(command.issue.checkOut, "2024-05-03 12:00");
    EXPECT_EQ(command.issue.guestName, "\xE5\xBC\xA0\xE4\xB8\x89");
    EXPECT_EQ(command.issue.registerId, "R1");
    EXPECT_TRUE(command.issue.isCopy);
    // keepConnection has three states: true with --keep-connection, false with --close-connection,
    // nullopt with neither.
    EXPECT_EQ(command.issue.keepConnection, true);

    command = ClientCommand::parse(issueWith({"--close-connection"}));
    EXPECT_EQ(command.issue.keepConnection, false);
    EXPECT_FALSE(command.issue.isCopy);
    EXPECT_EQ(ClientCommand::parse(issueWith({})).issue.keepConnection, std::nullopt);

    command = ClientCommand::parse({"read"});
    EXPECT_EQ(command.kind, ClientCommand::Kind::Read);
    EXPECT_EQ(command.host, "127.0.0.1");
    EXPECT_EQ(command.port, 8886);
    command = ClientCommand::parse({"send", "request.xml", "--port", "1"});
    EXPECT_EQ(command.kind, ClientCommand::Kind::Send);
    EXPECT_EQ(command.file, "request.xml");
    // --help after any command turns the whole line into Help.
    EXPECT_EQ(ClientCommand::parse({"erase", "--help"}).kind, ClientCommand::Kind::Help);
    // command is still the send line here, so TLS is off unless --tls is given.
    EXPECT_FALSE(command.tls);

    // A file name containing a blank is kept whole, and the TLS options do not disturb the issue
    // fields.
    command = ClientCommand::parse(issueWith(
        {"--tls", "--ca", "ca.pem", "--cert=pms.pem", "--key", "pms key.pem", "--port", "8887"}));
    EXPECT_TRUE(command.tls);
    EXPECT_FALSE(command.insecure);
    EXPECT_EQ(command.caFile, "ca.pem");
    EXPECT_EQ(command.certFile, "pms.pem");
    EXPECT_EQ(command.keyFile, "pms key.pem");
    EXPECT_EQ(command.issue.roomCode, "05");
    // --insecure with --tls needs no --ca, and caFile stays empty.
    command = ClientCommand::parse({"read", "--tls", "--insecure"});
    EXPECT_TRUE(command.tls);
    EXPECT_TRUE(command.insecure);
    EXPECT_EQ(command.caFile, "");
}

// Among the cases: --port must be from 1 to 65535, --timeout must not be negative, issue-only
// options are refused on other commands, guest names must be UTF-8 within U+FFFF, and the TLS
// options each require --tls. --cert and --key must come as a pair, and --insecure contradicts
// --ca.
TEST(ClientCommand, refusesBadCommandLinesSayingWhy) {
    const struct {
        Args args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{"format"}, "unknown command"},
        {{"read", "--verbose"}, "unknown option --verbose"},
        {{"read", "--port"}, "--port needs a value"},
        {{"read", "--port", "0"}, "--port wants a number from 1 to 65535"},
        {{"read", "--port", "65536"}, "--port wants a number"},
        {{"read", "--port", "88x"}, "--port wants a number"},
        {{"read", "--timeout", "-1"}, "--timeout wants a number"},
        {{"read", "--host="}, "--host wants"},
        {{"read", "extra"}, "unexpected argument"},
        {{"send"}, "send wants exactly one file"},
        {{"send", "a", "b"}, "send wants exactly one file"},
        {{"read", "--room", "05"}, "--room belongs to the issue command"},
        {{"erase", "--copy"}, "belong to the issue command"},
        {{"issue", "--room", "05"}, "issue needs --building"},
        {issueWith({"--checkin", "2024-05-01"}), "--checkin wants \"yyyy-mm-dd hh:nn:ss\""},
        {issueWith({"--checkout", "tomorrow noon"}), "--checkout wants"},
        {issueWith({"--guest", "\xD5\xC5"}), "--guest is not UTF-8"}, // GBK bytes
        {issueWith({"--guest", "\xF0\x9F\x98\x80"}), "beyond U+FFFF"},
        {issueWith({"--copy=1"}), "--copy takes no value"},
        {{"read", "--ca", "ca.pem"}, "--ca needs --tls"},
        {{"read", "--insecure"}, "--insecure needs --tls"},
        {{"read", "--tls", "--cert", "pms.pem"}, "--cert and --key go together"},
        {{"read", "--tls", "--key", "pms.key"}, "--cert and --key go together"},
        {{"read", "--tls", "--insecure", "--ca", "ca.pem"}, "contradict"},
        {{"read", "--tls=yes"}, "--tls takes no value"},
        {{"read", "--tls", "--ca="}, "--ca wants a file"},
    };
    // Only UsageError is caught: acceptance is reported as a failure, and any other exception ends
    // the test.
    for (const auto& test : cases) {
        try {
            ClientCommand::parse(test.args);
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(test.args);
        } catch (const ClientCommand::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(test.says), std::string::npos)
                << error.what() << " -- wanted: " << test.says;
        }
    }
}

} // namespace
