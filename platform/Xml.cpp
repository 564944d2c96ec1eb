/*
 * Wraps a pugixml tree behind XmlDocument and XmlNode and applies the module's own rules for text
 * values. pugixml parses without entity conversion, so values keep their references as written.
 * resolveReferences then turns the five named entities and numeric references up to 254 into UTF-8
 * and leaves every other reference untouched. Counting and indexing both go through takesPosition,
 * which skips whitespace-only text, so childCount, child and childValue agree on positions.
 */
#include "platform/Xml.h"
#include "platform/Text.h"

#include <pugixml.hpp>

namespace {

// Entities are resolved by our own rules below, so pugixml keeps every reference as written.
// Whitespace-only text is kept too, because inside an element it can sit next to CDATA.
constexpr unsigned ParseOptions = pugi::parse_cdata | pugi::parse_comments |
                                  pugi::parse_wconv_attribute | pugi::parse_eol |
                                  pugi::parse_ws_pcdata;

// Keeps every resolved value within two UTF-8 bytes; a larger reference such as &#255; stays as
// written.
constexpr unsigned MaxResolvedReference = 254;

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (!isXmlSpace(c)) {
            return false;
        }
    }
    return true;
}

void appendUtf8(std::string& out, unsigned codePoint) {
    // For &#233;: 233 >> 6 = 3 gives 0xC3, and 233 & 0x3F = 0x29 gives 0xA9.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else {
        // Only values up to 254 are resolved, so two bytes always suffice.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The reference starting at text[0] == '&', resolved into out; false when it is not one that
// the system resolves (it then stays as written).
bool resolveReference(std::string_view text, std::string& out, std::size_t& length) {
    // The first ';' after the '&' ends the reference wherever it is; in "&a b;" the body "a b"
    // matches nothing, so the '&' is kept.
    std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) {
        return false;
    }
    std::string_view body = text.substr(1, semicolon - 1);
    // Set before the body is checked, but callers advance by it only when true is returned.
    length = semicolon + 1;

    static constexpr struct {
        std::string_view name;
        char character;
    } predefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& entity : predefined) {
        if (body == entity.name) {
            out += entity.character;
            return true;
        }
    }

    if (body.size() < 2 || body[0] != '#') {
        return false;
    }
    std::string_view digits = body.substr(1);
    unsigned base = 10;
    // Only a lowercase x marks hexadecimal; in "&#X41;" the 'X' fails as a decimal digit.
    if (digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    // "&#x;" has no digits and stays as written.
    if (digits.empty()) {
        return false;
    }
    unsigned value = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * base + digit;
        // Checked after every digit, so a long digit string stops before value can overflow;
        // "&#x41;" gives 65, while "&#0255;" stops at 255.
        if (value > MaxResolvedReference) {
            return false;
        }
    }
    appendUtf8(out, value);
    return true;
}

std::string resolveReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        // A '&' that starts no resolvable reference is copied and scanning resumes at the next
        // character: "&amp;&#65;&x;" becomes "&A&x;".
        if (text[i] == '&' && resolveReference(text.substr(i), out, length)) {
            i += length;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

bool takesPosition(const pugi::xml_node& node) {
    switch (node.type()) {
    case pugi::node_element:
    case pugi::node_comment:
    case pugi::node_cdata:
        return true;
    case pugi::node_pcdata:
        return !isBlank(node.value());
    default:
        return false;
    }
}

pugi::xml_attribute findAttribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attribute : node.attributes()) {
        // The first attribute in document order whose name matches regardless of ASCII case is the
        // one used.
        if (equalsIgnoringCase(attribute.name(), name)) {
            return attribute;
        }
    }
    return {};
}

} // namespace

std::string XmlNode::name() const {
    pugi::xml_node node(m_node);
    return node.type() == pugi::node_element ? node.name() : "";
}

std::string XmlNode::attribute(std::string_view name) const {
    pugi::xml_attribute attribute = findAttribute(pugi::xml_node(m_node), name);
    return attribute ? resolveReferences(attribute.value()) : std::string();
}

bool XmlNode::hasAttribute(std::string_view name) const {
    return static_cast<bool>(findAttribute(pugi::xml_node(m_node), name));
}

std::size_t XmlNode::childCount() const {
    std::size_t count = 0;
    for (pugi::xml_node child : pugi::xml_node(m_node).children()) {
        if (takesPosition(child)) {
            ++count;
        }
    }
    return count;
}

XmlNode XmlNode::child(std::size_t index) const {
    for (pugi::xml_node child : pugi::xml_node(m_node).children()) {
        // The post-decrement counts positioned children down: for index 1, the first child leaves
        // index at 0 and the second is returned.
        if (takesPosition(child) && index-- == 0) {
            return XmlNode(child.internal_object());
        }
    }
    // Out of range gives a null node, whose value is empty, so childValue needs no check of its
    // own.
    return {};
}

std::string XmlNode::childValue(std::size_t index) const {
    return child(index).value();
}

std::string XmlNode::value() const {
    pugi::xml_node node(m_node);
    switch (node.type()) {
    case pugi::node_pcdata:
        return isBlank(node.value()) ? std::string() : resolveReferences(node.value());
    case pugi::node_cdata:
    case pugi::node_comment:
        return isBlank(node.value()) ? std::string() : std::string(node.value());
    case pugi::node_element: {
        std::string raw;
        std::string resolved;
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_pcdata) {
                raw += child.value();
                resolved += resolveReferences(child.value());
            } else if (child.type() == pugi::node_cdata) {
                raw += child.value();
                resolved += child.value();
            }
        }
        // Blankness is judged on the raw text, so an element whose only text is &#32; is not blank
        // and yields a space.
        return isBlank(raw) ? std::string() : resolved;
    }
    default:
        return {};
    }
}

XmlDocument::XmlDocument() : m_document(std::make_unique<pugi::xml_document>()) {}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::parse(std::string_view utf8) {
    pugi::xml_parse_result result =
        m_document->load_buffer(utf8.data(), utf8.size(), ParseOptions, pugi::encoding_utf8);
    // Text without a root element also counts as a failure; the reset leaves the document empty.
    if (!result || !m_document->document_element()) {
        m_document->reset();
        return false;
    }
    return true;
}

XmlNode XmlDocument::root() const {
    // On an empty document the element is pugixml's null node, so the XmlNode is null too.
    return XmlNode(m_document->document_element().internal_object());
}
