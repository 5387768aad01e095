// A streaming XML pull parser over a document held in memory. It hands out start,
// end, empty-element, text and CDATA events in document order, with names matched
// by local name (everything up to the first ":" ignored), attribute lookup, and the
// decoding of the five predefined entities and numeric character references.
// Comments, processing instructions and the XML declaration are skipped; a DOCTYPE
// is skipped and never expanded. Beside the reader, the escaping of texts for the
// parts a writer makes.
//
// Contract: views point into the document (keep it alive) or into a caller's scratch
// string; nothing is allocated per event beyond the reused attribute and open-element
// lists, whose size the document bounds. There is no recursion. A syntax error
// (including an end tag that does not match its start tag) ends the stream: next()
// gives End from then on and malformed() is true. Never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::xml {

enum class Event : std::uint8_t { Start, End, Empty, Text, CData, Eof };

class Reader {
public:
    explicit Reader(std::string_view document);

    // The next event; Eof at the end of the document or after a syntax error.
    Event next();
    bool malformed() const { return malformed_; }

    // Start, Empty, End: the element's local name.
    std::string_view name() const { return name_; }

    // Start, Empty: the attribute with this local name. The value is decoded; it is
    // a view into the document when it holds no reference, otherwise into scratch.
    // Absent, or present but failing to decode, gives nothing.
    std::optional<std::string_view> attribute(std::string_view local_name, std::string& scratch) const;
    // The same, copied.
    std::optional<std::string> attribute(std::string_view local_name) const;

    // Text: the decoded text, a view into the document or into scratch; nothing when
    // it fails to decode. CData: the section's content as written.
    std::optional<std::string_view> text(std::string& scratch) const;

    // Start, Empty, End: the offset of the tag's "<" in the document. After any event,
    // position() is the offset just past it, so a tag's text is [tag_start(), position()).
    std::size_t tag_start() const { return tag_start_; }
    std::size_t position() const { return pos_; }

private:
    Event start_tag();
    Event end_tag();
    std::size_t scan_name(std::size_t p, std::string_view& qname, std::string_view& local) const;
    bool skip_doctype();
    Event fail();    // a syntax error: the stream ends, malformed
    Event finish();  // the stream ends

    struct Attr {
        std::string_view local_name;
        std::string_view raw_value;
        bool has_reference = false;  // raw_value holds an '&'
    };
    std::string_view doc_;
    std::size_t pos_ = 0;
    std::size_t tag_start_ = 0;
    Event event_ = Event::Eof;
    std::string_view name_;
    std::string_view raw_;  // Text and CData content as written
    std::vector<Attr> attrs_;
    std::vector<std::string_view> open_;  // qualified names of the open elements
    bool malformed_ = false;
    bool done_ = false;
};

// Decodes entity and numeric character references into out (appended). False when a
// reference is unknown, unterminated or names no Unicode scalar value (out is then
// left as it was).
bool decode_entities(std::string_view raw, std::string& out);

// Appends a text as element content: & < > as entities, and characters XML cannot
// hold (control characters, carriage return included) as the package's _xHHHH_
// escape, the only form they have there.
void append_text(std::string& out, std::string_view text);
// The same for the texts that readers decode _xHHHH_ escapes in (shared strings,
// inline strings, formula results): the underscore of a literal "_xHHHH_" is escaped
// too, so that the text reads back as it was.
void append_package_text(std::string& out, std::string_view text);
// The same for an attribute value between double quotes: also " as &quot;, and tab and
// line feed as character references (which attribute normalisation would otherwise
// turn into spaces).
void append_attribute_value(std::string& out, std::string_view text);

}  // namespace kelvo::xml
