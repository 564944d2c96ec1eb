/*
 * Tests XmlDocument and XmlNode. A parameterised suite wraps each case in <r><v>…</v></r> and
 * compares the first child's value. Separate tests cover how children are counted and indexed,
 * case-insensitive attribute lookup, and the declared encoding being ignored. A failed parse
 * leaves root() as a null node that still answers with zero children and empty strings.
 */
#include "platform/Xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ValueCase {
    const char* content; // the only child's content, as written between <v> and </v>
    std::string expected;
};

class XmlValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(XmlValue, followsTheValueRules) {
    XmlDocument document;
    ASSERT_TRUE(document.parse(std::string("<r><v>") + GetParam().content + "</v></r>"));
    EXPECT_EQ(document.root().childValue(0), GetParam().expected);
}

// Only numeric references from 0 to 254 are decoded, and only a lowercase x marks hexadecimal, so
// &#X41; is kept. Larger or overflowing numbers, malformed forms such as &#; or &#12a;, unknown
// names and an & without a semicolon all pass through verbatim.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlValue,
    ::testing::Values(
        // the five predefined entities
        ValueCase{"&amp;&lt;&gt;&apos;&quot;", "&<>'\""},
        ValueCase{"a &amp;amp; b", "a &amp; b"}, // resolved once only
        // numeric references 0-254, decimal and hexadecimal, become the character (UTF-8)
        ValueCase{"&#65;&#x41;&#X41;&#0065;&#x4a;", "AA&#X41;AJ"},
        ValueCase{"&#233;&#254;", "\xC3\xA9\xC3\xBE"}, ValueCase{"x&#0;y", std::string("x\0y", 3)},
        // everything else stays as written
        ValueCase{"&#255;&#8364;&#x20AC;&#99999999999;", "&#255;&#8364;&#x20AC;&#99999999999;"},
        ValueCase{"&nbsp;&copy;&#;&#x;&#12a;&amp", "&nbsp;&copy;&#;&#x;&#12a;&amp"},
        ValueCase{"R&D", "R&D"},
        // whitespace-only content is empty; anything else is kept untrimmed
        ValueCase{"", ""}, ValueCase{"   ", ""}, ValueCase{" \t\n ", ""},
        ValueCase{"  0101  ", "  0101  "}, ValueCase{"&#32;", " "},
        // CDATA is literal and joins the element's text
        ValueCase{"<![CDATA[&amp;<x>]]>", "&amp;<x>"},
        ValueCase{" a <![CDATA[&lt;]]> &lt; ", " a &lt; < "}, ValueCase{"<![CDATA[  ]]>", ""},
        // text inside nested elements is not the element's own text
        ValueCase{"1<b>2</b>3", "13"},
        // UTF-8 passes through untouched
        ValueCase{"\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89"}),
    [](const ::testing::TestParamInfo<ValueCase>& param) {
        return "case" + std::to_string(param.index);
    });

// Elements, comments, non-blank text runs and CDATA each count as a child; processing instructions
// and whitespace-only text do not. Here a, the comment, the loose text, the CDATA and b give 5.
// Index 5 is past the end and yields a null node.
TEST(XmlDocument, countsChildrenByPositionSkippingOnlyBlankText) {
    XmlDocument document;
    ASSERT_TRUE(document.parse("<r>\r\n  <a>1</a>\n  <!-- note -->  loose text \t<![CDATA[ c ]]>\n"
                               "  <b/><?pi ignored?>\n</r>"));
    XmlNode root = document.root();
    ASSERT_EQ(root.childCount(), 5u);
    EXPECT_EQ(root.child(0).name(), "a");
    EXPECT_EQ(root.childValue(0), "1");
    EXPECT_EQ(root.childValue(1), " note ");
    EXPECT_EQ(root.childValue(2), "  loose text \t");
    EXPECT_EQ(root.childValue(3), " c ");
    EXPECT_EQ(root.child(4).name(), "b");
    EXPECT_EQ(root.childValue(4), "");
    EXPECT_TRUE(root.child(5).isNull());
    EXPECT_EQ(root.childValue(5), "");
    EXPECT_EQ(root.child(5).childCount(), 0u);
}

TEST(XmlDocument, findsAttributesRegardlessOfCase) {
    XmlDocument document;
    // Attribute values get entity resolution but no trimming: &#73; becomes I, &#9; a tab, and the
    // leading space stays.
    ASSERT_TRUE(document.parse("<AnyRoot TYPE=\" &#73;ssueCard&#9;\" other='x'/>"));
    XmlNode root = document.root();
    EXPECT_EQ(root.name(), "AnyRoot");
    EXPECT_TRUE(root.hasAttribute("type"));
    EXPECT_EQ(root.attribute("type"), " IssueCard\t");
    EXPECT_EQ(root.attribute("Type"), " IssueCard\t");
    EXPECT_FALSE(root.hasAttribute("typ"));
    EXPECT_EQ(root.attribute("missing"), "");
}

TEST(XmlDocument, ignoresTheDeclaredEncoding) {
    XmlDocument document;
    ASSERT_TRUE(document.parse("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
                               "<r><n>\xE5\xBC\xA0\xE4\xB8\x89</n></r>"));
    EXPECT_EQ(document.root().childValue(0), "\xE5\xBC\xA0\xE4\xB8\x89");
}

// Each text lacks one balanced root: it is blank, plain text, only a declaration or comment, an
// unclosed or mismatched tag (</R> does not close <r>), or has a bare < in content.
TEST(XmlDocument, rejectsTextWithoutAWellFormedRoot) {
    for (const char* text : {"", "   \r\n", "no markup", "<?xml version=\"1.0\"?>", "<!-- only -->",
                             "<r>", "<r><a></r>", "<r></R>", "<r>a < b</r>"}) {
        XmlDocument document;
        EXPECT_FALSE(document.parse(text)) << text;
        EXPECT_TRUE(document.root().isNull()) << text;
        EXPECT_EQ(document.root().childCount(), 0u);
        EXPECT_EQ(document.root().attribute("type"), "");
    }
}

// A failed parse discards the earlier tree rather than leaving it readable.
TEST(XmlDocument, aFailedParseForgetsTheEarlierDocument) {
    XmlDocument document;
    ASSERT_TRUE(document.parse("<r type='ReadCard'/>"));
    EXPECT_FALSE(document.parse("<broken"));
    EXPECT_TRUE(document.root().isNull());
}

} // namespace
