/*
 * Checks that the request builder's XML reads back through the platform parser with every field
 * intact and in its place. An issue-card request puts each field at a fixed child position and
 * splits check-in and check-out at the space into date and time. It gains a twelfth child only
 * once keepConnection has been given a value, true or false. Read and erase requests carry just
 * their type attribute.
 */
#include "client/RequestBuilder.h"
#include "platform/Xml.h"

#include <gtest/gtest.h>

namespace {

// The server reads what the client writes: each field must come back at its position,
// whatever characters it holds.
TEST(ClientRequest, issueCardFieldsComeBackAtTheirPositions) {
    IssueCardFields fields;
    // Markup characters, quotes, non-ASCII bytes, a line break, a tab and trailing spaces all have
    // to survive escaping and whitespace handling.
    fields.registerId = "R<1>&\"2\"";
    fields.buildingCode = "A";
    fields.floorCode = "03";
    fields.roomCode = "05";
    fields.guestName = "\xE5\xBC\xA0\xE4\xB8\x89 O'Brien\r\n\t& co  ";
    fields.checkIn = "2024-05-01 14:00:00";
    // Unpadded on purpose: the expected halves "2024-5-3" and "12:00" show the builder passes the
    // text through as written and does not reformat it.
    fields.checkOut = "2024-5-3 12:00";
    fields.isCopy = true;

    XmlDocument document;
    ASSERT_TRUE(document.parse(buildIssueCardRequest(fields)));
    XmlNode root = document.root();
    EXPECT_EQ(root.attribute("type"), "IssueCard");
    ASSERT_EQ(root.childCount(), 11u) << "no keep-connection child unless asked for";
    const std::string expected[] = {"",         fields.registerId, "A",          "03",
                                    "05",       fields.guestName,  "2024-05-01", "14:00:00",
                                    "2024-5-3", "12:00",           "true"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(root.childValue(i), expected[i]) << "position " << i;
    }

    for (bool keep : {true, false}) {
        fields.keepConnection = keep;
        ASSERT_TRUE(document.parse(buildIssueCardRequest(fields)));
        ASSERT_EQ(document.root().childCount(), 12u);
        EXPECT_EQ(document.root().childValue(11), keep ? "true" : "false");
    }
}

TEST(ClientRequest, readAndEraseCarryOnlyTheirType) {
    XmlDocument document;
    ASSERT_TRUE(document.parse(buildReadCardRequest()));
    EXPECT_EQ(document.root().attribute("type"), "ReadCard");
    EXPECT_EQ(document.root().childCount(), 0u);
    ASSERT_TRUE(document.parse(buildEraseCardRequest()));
    EXPECT_EQ(document.root().attribute("type"), "EraseCard");
}

} // namespace
