#pragma once
// Thread-safety: one document and its nodes are used by one thread at a time; separate
// documents may be used on separate threads at once.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
} // namespace pugi

// A node of an XmlDocument: an element, a comment, a CDATA section or a text. A handle that
// is valid as long as its document lives; a null node answers every question with "nothing".
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(pugi::xml_node_struct* node) : m_node(node) {}

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    // The element's name; empty for other nodes.
    std::string name() const;

    // The attribute's value (with the value rules below, whitespace kept), the name matched
    // regardless of ASCII letter case; empty when the attribute is missing.
    std::string attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;

    // Children by position in document order. Whitespace-only text between children does not
    // take a position; elements, comments, CDATA sections and other text do.
    std::size_t childCount() const;
    XmlNode child(std::size_t index) const;          // null when out of range
    std::string childValue(std::size_t index) const; // empty when out of range

    // The node's value: for an element its own text (its text and CDATA children joined), for
    // a comment, CDATA section or text the node's text. In text, &amp; &lt; &gt; &apos; &quot;
    // and numeric character references of values 0-254 are resolved (to UTF-8); every other
    // reference stays as written. CDATA and comments are taken literally. Content written only
    // of whitespace (blank, tab, CR, LF) is empty; any other content is kept as it is, not
    // trimmed.
    std::string value() const;

private:
    pugi::xml_node_struct* m_node = nullptr;
};

// A request document. The text is always taken as UTF-8; an encoding label in the
// declaration is not used.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // False when the text is not a well-formed document with a root element (the empty text
    // included); the document is then empty.
    bool parse(std::string_view utf8);

    // The root element; null when nothing was parsed.
    XmlNode root() const;

private:
    std::unique_ptr<pugi::xml_document> m_document;
};
