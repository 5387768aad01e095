// The XML pull parser: a single forward scan over the document. Bytes are
// classified by a 256-entry table, runs of text and attribute values are found with
// memchr-like searches, and every name, value and text is handed out as a view into
// the document; references are decoded only when a caller asks for a value. The
// stack of open elements lives in a vector, so nesting depth costs no recursion.
#include "io-xlsx/xml.h"

#include <array>
#include <cctype>
#include <cstring>

#include "engine/base/unicode.h"

namespace kelvo::xml {
namespace {

enum : std::uint8_t {
    kSpace = 1,    // the four XML white-space characters
    kNameEnd = 2,  // ends an element or attribute name
    kColon = 4,    // ends a name's prefix
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\r', '\n'}) t[c] = kSpace | kNameEnd;
    for (unsigned char c : {'>', '/', '=', '<', '"', '\''}) t[c] = kNameEnd;
    t[':'] = kColon;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

// Names are short: comparing them in line beats a call to memcmp.
inline bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline bool is_space(char c) { return kClass[static_cast<unsigned char>(c)] & kSpace; }


int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the reference that starts at raw[i] == '&' into out; returns the index
// after its ';', or 0 when it is not a valid reference.
std::size_t decode_reference(std::string_view raw, std::size_t i, std::string& out) {
    const std::string_view rest = raw.substr(i + 1);
    struct Named {
        std::string_view text;
        char c;
    };
    static constexpr Named kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    if (rest.empty()) return 0;
    if (rest[0] != '#') {
        for (const Named& e : kNamed) {
            if (rest.starts_with(e.text)) {
                out.push_back(e.c);
                return i + 1 + e.text.size();
            }
        }
        return 0;
    }
    std::size_t p = 1;
    const bool hex = p < rest.size() && rest[p] == 'x';
    if (hex) ++p;
    const std::size_t digits = p;
    std::uint32_t value = 0;
    bool too_big = false;
    for (; p < rest.size(); ++p) {
        const int d = hex ? hex_digit(rest[p]) : (rest[p] >= '0' && rest[p] <= '9' ? rest[p] - '0' : -1);
        if (d < 0) break;
        // Leading zeros are allowed, so keep reading digits but stop growing.
        if (!too_big) {
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            too_big = value > 0x10FFFF;
        }
    }
    if (p == digits || p >= rest.size() || rest[p] != ';') return 0;
    if (too_big || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    append_utf8(out, static_cast<char32_t>(value));
    return i + 1 + p + 1;
}

// Appends literal character data with its line ends normalised as XML reads them:
// a carriage return and line feed, or a lone carriage return, become one line feed.
void append_line_ends_normalised(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out.push_back(s[i]);
        } else {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
    }
}

bool decode(std::string_view raw, std::string& out, bool normalise_line_ends) {
    auto literal = [&](std::string_view s) {
        if (normalise_line_ends) {
            append_line_ends_normalised(s, out);
        } else {
            out.append(s);
        }
    };
    const std::size_t old_size = out.size();
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            literal(raw.substr(i));
            break;
        }
        literal(raw.substr(i, amp - i));
        i = decode_reference(raw, amp, out);
        if (i == 0) {
            out.resize(old_size);
            return false;
        }
    }
    return true;
}

}  // namespace

bool decode_entities(std::string_view raw, std::string& out) { return decode(raw, out, false); }

Reader::Reader(std::string_view document) : doc_(document) {
    // A UTF-8 byte order mark before the declaration is not content.
    if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

Event Reader::fail() {
    malformed_ = true;
    return finish();
}

Event Reader::finish() {
    done_ = true;
    event_ = Event::Eof;
    attrs_.clear();
    name_ = {};
    raw_ = {};
    return Event::Eof;
}

Event Reader::next() {
    if (done_) return Event::Eof;
    const std::size_t n = doc_.size();
    const char* const d = doc_.data();
    for (;;) {
        if (pos_ >= n) {
            // The document ended with elements still open.
            if (!open_.empty()) return fail();
            return finish();
        }
        if (d[pos_] != '<') {
            const void* lt = std::memchr(d + pos_, '<', n - pos_);
            const std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - d) : n;
            if (open_.empty()) {
                // Only white space may stand outside the root element.
                for (std::size_t p = pos_; p < end; ++p)
                    if (!is_space(d[p])) return fail();
                pos_ = end;
                continue;
            }
            raw_ = std::string_view(d + pos_, end - pos_);
            pos_ = end;
            event_ = Event::Text;
            return event_;
        }
        if (pos_ + 1 >= n) return fail();
        const char c = d[pos_ + 1];
        if (c == '/') return end_tag();
        if (c == '?') {
            // The XML declaration and processing instructions.
            const std::size_t end = doc_.find("?>", pos_ + 2);
            if (end == std::string_view::npos) return fail();
            pos_ = end + 2;
            continue;
        }
        if (c == '!') {
            const std::string_view rest = doc_.substr(pos_);
            if (rest.starts_with("<!--")) {
                const std::size_t end = doc_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return fail();
                pos_ = end + 3;
                continue;
            }
            if (rest.starts_with("<![CDATA[")) {
                if (open_.empty()) return fail();
                const std::size_t start = pos_ + 9;
                const std::size_t end = doc_.find("]]>", start);
                if (end == std::string_view::npos) return fail();
                raw_ = doc_.substr(start, end - start);
                pos_ = end + 3;
                event_ = Event::CData;
                return event_;
            }
            if (rest.starts_with("<!DOCTYPE")) {
                if (!open_.empty() || !skip_doctype()) return fail();
                continue;
            }
            return fail();
        }
        return start_tag();
    }
}

// Skips a document type declaration without interpreting it: quoted literals,
// and inside the internal subset also comments and processing instructions, may
// hold '>' or ']' that do not end anything.
bool Reader::skip_doctype() {
    const std::size_t n = doc_.size();
    std::size_t p = pos_ + 9;
    bool in_subset = false;
    while (p < n) {
        const char c = doc_[p];
        if (c == '"' || c == '\'') {
            const std::size_t close = doc_.find(c, p + 1);
            if (close == std::string_view::npos) return false;
            p = close + 1;
        } else if (in_subset && doc_.substr(p).starts_with("<!--")) {
            const std::size_t close = doc_.find("-->", p + 4);
            if (close == std::string_view::npos) return false;
            p = close + 3;
        } else if (in_subset && doc_.substr(p).starts_with("<?")) {
            const std::size_t close = doc_.find("?>", p + 2);
            if (close == std::string_view::npos) return false;
            p = close + 2;
        } else if (c == '[' && !in_subset) {
            in_subset = true;
            ++p;
        } else if (c == ']' && in_subset) {
            in_subset = false;
            ++p;
        } else if (c == '>' && !in_subset) {
            pos_ = p + 1;
            return true;
        } else {
            ++p;
        }
    }
    return false;
}

// Reads the name that starts at p, up to the first character that ends names. Its
// local part is what follows the first colon (everything before is a prefix, which
// plays no part). Returns the position after the name.
std::size_t Reader::scan_name(std::size_t p, std::string_view& qname, std::string_view& local) const {
    const std::size_t n = doc_.size();
    const char* const d = doc_.data();
    const std::size_t start = p;
    std::size_t local_start = p;
    for (; p < n; ++p) {
        const std::uint8_t cls = kClass[static_cast<unsigned char>(d[p])];
        if (cls & kNameEnd) break;
        if ((cls & kColon) && local_start == start) local_start = p + 1;
    }
    qname = std::string_view(d + start, p - start);
    local = std::string_view(d + local_start, p - local_start);
    return p;
}

Event Reader::start_tag() {
    tag_start_ = pos_;
    const std::size_t n = doc_.size();
    const char* const d = doc_.data();
    std::string_view qname, local;
    std::size_t p = scan_name(pos_ + 1, qname, local);
    if (qname.empty() || p >= n) return fail();
    attrs_.clear();
    for (;;) {
        // p is at the character after the name or after an attribute's value.
        if (p >= n) return fail();
        char c = d[p];
        if (c == '>') {
            pos_ = p + 1;
            open_.push_back(qname);
            name_ = local;
            event_ = Event::Start;
            return event_;
        }
        if (c == '/') {
            if (p + 1 >= n || d[p + 1] != '>') return fail();
            pos_ = p + 2;
            name_ = local;
            event_ = Event::Empty;
            return event_;
        }
        // Attributes are separated from the name and from each other by white space.
        if (!is_space(c)) return fail();
        while (p < n && is_space(d[p])) ++p;
        if (p >= n) return fail();
        c = d[p];
        if (c == '>' || c == '/') continue;
        std::string_view attr_name, attr_local;
        p = scan_name(p, attr_name, attr_local);
        if (attr_name.empty()) return fail();
        while (p < n && is_space(d[p])) ++p;
        if (p >= n || d[p] != '=') return fail();
        ++p;
        while (p < n && is_space(d[p])) ++p;
        if (p >= n || (d[p] != '"' && d[p] != '\'')) return fail();
        const char quote = d[p++];
        const std::size_t value_start = p;
        bool reference = false;
        for (; p < n; ++p) {
            const char v = d[p];
            if (v == quote || v == '<') break;
            reference |= v == '&';
        }
        if (p >= n || d[p] != quote) return fail();
        attrs_.push_back(Attr{attr_local, std::string_view(d + value_start, p - value_start), reference});
        ++p;
    }
}

Event Reader::end_tag() {
    tag_start_ = pos_;
    const std::size_t n = doc_.size();
    const char* const d = doc_.data();
    std::string_view qname, local;
    std::size_t p = scan_name(pos_ + 2, qname, local);
    while (p < n && is_space(d[p])) ++p;
    if (p >= n || d[p] != '>') return fail();
    if (open_.empty() || !same(open_.back(), qname)) return fail();
    open_.pop_back();
    attrs_.clear();
    name_ = local;
    pos_ = p + 1;
    event_ = Event::End;
    return event_;
}

std::optional<std::string_view> Reader::attribute(std::string_view local_name, std::string& scratch) const {
    if (event_ != Event::Start && event_ != Event::Empty) return std::nullopt;
    for (const Attr& a : attrs_) {
        if (!same(a.local_name, local_name)) continue;
        if (!a.has_reference) return a.raw_value;
        scratch.clear();
        if (!decode_entities(a.raw_value, scratch)) return std::nullopt;
        return std::string_view(scratch);
    }
    return std::nullopt;
}

std::optional<std::string> Reader::attribute(std::string_view local_name) const {
    std::string scratch;
    auto value = attribute(local_name, scratch);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::optional<std::string_view> Reader::text(std::string& scratch) const {
    if (event_ != Event::Text && event_ != Event::CData) return std::nullopt;
    // Line ends in the document's own text are normalised (a file written on Windows
    // may carry CR LF inside a formula or a shared string); a character reference
    // such as &#13; still gives a carriage return.
    const bool carriage_return = raw_.find('\r') != std::string_view::npos;
    if (event_ == Event::CData) {
        if (!carriage_return) return raw_;
        scratch.clear();
        append_line_ends_normalised(raw_, scratch);
        return std::string_view(scratch);
    }
    if (!carriage_return && raw_.find('&') == std::string_view::npos) return raw_;
    scratch.clear();
    if (!decode(raw_, scratch, true)) return std::nullopt;
    return std::string_view(scratch);
}

// ---- writing ------------------------------------------------------------------------

namespace {

bool xml_char_allowed(char32_t cp) {
    return cp == 0x9 || cp == 0xA || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
}

void append_hex4(std::string& out, std::uint32_t v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// Whether text[i..] starts "_xHHHH_", which a reader would take for an escape.
bool looks_like_escape(std::string_view text, std::size_t i) {
    if (i + 7 > text.size() || text[i] != '_' || (text[i + 1] != 'x' && text[i + 1] != 'X') || text[i + 6] != '_') {
        return false;
    }
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    }
    return true;
}

// `package_escapes`: a literal "_xHHHH_" gets its underscore escaped, for texts that
// readers decode those escapes in.
void append_escaped(std::string& out, std::string_view text, bool attribute, bool package_escapes) {
    out.reserve(out.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Multi-byte sequences pass through; only U+FFFE and U+FFFF (EF BF BE/BF)
            // cannot stand in XML.
            if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
                out.append("_x");
                append_hex4(out, 0xFF00u | static_cast<unsigned char>(text[i + 2]) | 0x40u);
                out.push_back('_');
                i += 3;
                continue;
            }
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"':
                if (attribute) {
                    out.append("&quot;");
                } else {
                    out.push_back('"');
                }
                break;
            case '\n':
            case '\t':
                if (attribute) {
                    out.append(c == '\n' ? "&#10;" : "&#9;");
                } else {
                    out.push_back(static_cast<char>(c));
                }
                break;
            case '_':
                // A literal "_x0041_" would read back as "A": its underscore is escaped.
                if (package_escapes && looks_like_escape(text, i)) {
                    out.append("_x005F_");
                } else {
                    out.push_back('_');
                }
                break;
            default:
                if (!xml_char_allowed(c)) {
                    // Control characters (carriage return included, which XML would
                    // fold into a line feed) travel as the package's own escape.
                    out.append("_x");
                    append_hex4(out, c);
                    out.push_back('_');
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
}

}  // namespace

void append_text(std::string& out, std::string_view text) { append_escaped(out, text, false, false); }
void append_package_text(std::string& out, std::string_view text) { append_escaped(out, text, false, true); }
void append_attribute_value(std::string& out, std::string_view text) { append_escaped(out, text, true, false); }

}  // namespace kelvo::xml
