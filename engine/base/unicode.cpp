/*
 * Turns UTF-8 bytes into code points and looks those up in sorted tables to classify, case-map,
 * compare, trim and measure text. Callers walk a text by passing a position to decode_utf8, which
 * moves it forward, so their loops have no increment of their own on that path. ASCII is mostly
 * answered by plain comparisons before any table is searched. The mappings append UTF-8 to a
 * caller's string, and the case-insensitive comparison reads that output back one code point at a
 * time. No function keeps state between calls.
 */
#include "engine/base/unicode.h"

#include <algorithm>

namespace kelvo {
namespace {

struct CodeRange {
    char32_t lo, hi;
};
struct LowerPair {
    char32_t cp, lower;
};

}  // namespace

namespace {
// Lower-case mappings that need more than one code point. A zero in lower marks an unused place,
// which append_lower skips.
struct LowerMulti {
    char32_t cp;
    char32_t lower[2];
};
struct UpperMulti {
    char32_t cp;
    char32_t upper[3];
};
#include "engine/base/unicode_tables.inc"
// The array sizes above must match the widths of the generated tables, so a table with longer
// mappings stops the build here.
static_assert(kLowerMultiWidth == 2, "regenerate LowerMulti for the new width");
static_assert(kUpperMultiWidth == 3, "regenerate UpperMulti for the new width");

// Binary search, so the table must be sorted by cp in ascending order. Gives null when cp has no
// entry.
template <std::size_t N>
const LowerPair* find_pair(const LowerPair (&table)[N], char32_t cp) {
    const LowerPair* end = table + N;
    const LowerPair* it = std::lower_bound(table, end, cp, [](const LowerPair& p, char32_t c) { return p.cp < c; });
    return it != end && it->cp == cp ? it : nullptr;
}

// The ranges must be ascending and must not overlap. The search finds the first range starting
// after cp, so only the range before it can hold cp; if there is none before it, cp lies below the
// whole table.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    const CodeRange* end = table + N;
    const CodeRange* it = std::upper_bound(table, end, cp, [](char32_t c, const CodeRange& r) { return c < r.lo; });
    return it != table && cp <= (it - 1)->hi;
}

}  // namespace

// The caller must ensure pos < s.size(), since the first byte is read unchecked.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It rejects overlong forms: C0 80 yields 0,
    // which is below 0x80.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is read again: E2
            // 41 gives U+FFFD and then 'A'.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Writes the shortest form, six bits per trailing byte: U+20AC becomes E2 82 AC. Surrogates and
// values above 0x10FFFF are not checked for.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return in_ranges(kWhiteSpace, cp);
}

bool is_name_char(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.' ||
               cp == '?' || cp == '\\' || cp == '_';
    }
    return in_ranges(kNameChar, cp);
}

bool is_printable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    return in_ranges(kPrintable, cp);
}

void append_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        return;
    }
    const auto* end = kLowerSingle + std::size(kLowerSingle);
    const auto* it = std::lower_bound(kLowerSingle, end, cp, [](const LowerPair& p, char32_t c) { return p.cp < c; });
    if (it != end && it->cp == cp) {
        append_utf8(out, it->lower);
        return;
    }
    for (const auto& m : kLowerMulti) {
        if (m.cp == cp) {
            for (char32_t l : m.lower) {
                if (l != 0) append_utf8(out, l);
            }
            return;
        }
    }
    append_utf8(out, cp);
}

char32_t simple_lower(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    if (const LowerPair* p = find_pair(kLowerSingle, cp)) return p->lower;
    // Consulted only when the first table has no entry for cp, so kLowerSingle wins if both have
    // one.
    if (const LowerPair* p = find_pair(kLowerSimple, cp)) return p->lower;
    return cp;
}

void append_upper(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
        return;
    }
    // The pair type is shared with the lower-case tables; here its lower field holds the
    // upper-case character.
    if (const LowerPair* p = find_pair(kUpperSingle, cp)) {
        append_utf8(out, p->lower);
        return;
    }
    for (const auto& m : kUpperMulti) {
        if (m.cp == cp) {
            for (char32_t u : m.upper) {
                if (u != 0) append_utf8(out, u);
            }
            return;
        }
    }
    append_utf8(out, cp);
}

bool is_letter(char32_t cp) {
    // Setting bit 32 folds 'A' (0x41) onto 'a' (0x61). The neighbours '@' and '[' become 0x60 and
    // 0x7B, just outside the range.
    if (cp < 0x80) return (cp | 32) >= 'a' && (cp | 32) <= 'z';
    return in_ranges(kLetter, cp);
}

std::string to_lower(std::string_view text) {
    std::string out;
    // Only a first estimate, as a mapping may change the number of bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
        } else {
            append_lower(out, decode_utf8(text, i));
        }
    }
    return out;
}

namespace {

// Streams the lower-cased code points of a text one at a time.
class LowerStream {
public:
    explicit LowerStream(std::string_view t) : text_(t) {}
    // Returns false at the end.
    bool next(char32_t& cp) {
        if (pending_pos_ < pending_.size()) {
            cp = decode_utf8(pending_, pending_pos_);
            return true;
        }
        if (pos_ >= text_.size()) return false;
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b < 0x80) {
            ++pos_;
            cp = (b >= 'A' && b <= 'Z') ? b + 32 : b;
            return true;
        }
        pending_.clear();
        pending_pos_ = 0;
        append_lower(pending_, decode_utf8(text_, pos_));
        // Relies on append_lower having written at least one code point, as decode_utf8 reads a
        // byte at once.
        cp = decode_utf8(pending_, pending_pos_);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string pending_;
    std::size_t pending_pos_ = 0;
};

}  // namespace

// Malformed bytes all decode to U+FFFD, so texts that differ only in which malformed bytes they
// hold compare equal.
int compare_text_ci(std::string_view a, std::string_view b) {
    LowerStream sa(a), sb(b);
    for (;;) {
        char32_t ca = 0, cb = 0;
        const bool ha = sa.next(ca);
        const bool hb = sb.next(cb);
        // If both ended together the texts are equal; otherwise the one that still has characters
        // is greater.
        if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_white(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        // Decodes through a copy of the position, so start stays on the first character that is
        // not white space.
        if (!is_white_space(decode_utf8(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        // The step back covers at most four bytes and may land on a character that ends before
        // end, as with a space followed by a stray 0x80. Then probe differs from end and trimming
        // stops, keeping the stray byte.
        std::size_t probe = begin;
        const char32_t cp = decode_utf8(text, probe);
        if (probe != end || !is_white_space(cp)) break;
        end = begin;
    }
    // The result points into the caller's text and is valid only as long as that is.
    return text.substr(start, end - start);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++n;
            ++i;
            continue;
        }
        const char32_t cp = decode_utf8(text, i);
        // Code points from 0x10000 up take a surrogate pair; a malformed byte counts as one unit,
        // being read as U+FFFD.
        n += cp >= 0x10000 ? 2 : 1;
    }
    return n;
}

}  // namespace kelvo
