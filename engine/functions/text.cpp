// Text functions: slicing, searching, case, joining, and numbers rendered as text through the number-format machinery.
//
// Positions and counts are in characters (code points); LEN alone counts UTF-16 code
// units. Texts that a function builds (joins, repetitions, substitutions) are limited
// to kMaxTextUnits UTF-16 units, the limit spreadsheet users know for a cell's text:
// a longer result is #VALUE!, found before the text is built or while it grows, so an
// absurd argument such as REPT("x",1E9) costs neither time nor memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/functions/criteria_match.h"
#include "engine/functions/registry.h"
#include "engine/format/numfmt.h"
#include "engine/base/unicode.h"

namespace kelvo {

namespace {

// A UTF-8 character of n bytes takes at least n / 3 UTF-16 units, so a text longer
// than this many bytes is certainly over the limit.
constexpr std::size_t kMaxTextBytes = 3 * kMaxTextUnits;

// A whole number from a double, truncated toward zero and clamped far beyond any
// text length, so huge counts never overflow.
std::int64_t whole(double x) {
    constexpr double kBound = 9.0e15;
    // The negated comparison also catches NaN, for which every comparison is false, so NaN comes
    // out as the lower bound. Callers that reject negative or too small numbers then answer
    // #VALUE! for it, and the cast below never sees a value it cannot hold.
    if (!(x > -kBound)) return -static_cast<std::int64_t>(kBound);
    if (x > kBound) return static_cast<std::int64_t>(kBound);
    return static_cast<std::int64_t>(std::trunc(x));
}

// A text at a position: an empty text when the call has fewer arguments (the
// single-argument functions read Empty there).
TextResult text_at(const EvalFrame& f, Args args, std::size_t i) {
    if (i >= args.size()) return std::string();
    return arg_text(f, *args[i]);
}

// Unwraps a TextResult inside a function that returns EvalResult: an error returns from that
// function at once, otherwise var names the string held in var_r. The reference is not const, so
// callers may move the text out. It expands to several statements, so it needs a braced scope and
// a name not yet used there.
#define KELVO_TEXT(var, expr)                                                \
    TextResult var##_r = (expr);                                             \
    if (auto* var##_e = std::get_if<ErrorKind>(&var##_r)) return *var##_e;   \
    std::string& var = std::get<std::string>(var##_r)

// Byte offset after the first n characters of text (its size when it has fewer).
std::size_t offset_of(std::string_view text, std::int64_t n) {
    std::size_t pos = 0;
    // decode_utf8 moves pos past one character. A negative or zero n gives offset 0, and a huge n
    // stops at the end of the text, so callers can pass clamped counts without comparing them with
    // the length.
    for (std::int64_t i = 0; i < n && pos < text.size(); ++i) decode_utf8(text, pos);
    return pos;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // The body advances pos and the loop header counts, so n rises once per character, not once
    // per byte.
    for (std::size_t pos = 0; pos < text.size(); ++n) decode_utf8(text, pos);
    return n;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    // The byte count is an upper bound for the number of characters, so the vector does not grow
    // while it is filled.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8(text, pos));
    return out;
}

// A built text within the limit, or #VALUE!.
EvalResult limited(std::string text) {
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so a text whose byte size is within
    // the limit passes without being counted. Only longer ones pay for utf16_length.
    if (text.size() > kMaxTextUnits && utf16_length(text) > kMaxTextUnits) return ErrorKind::Value;
    return Value(std::move(text));
}

// Gathers a text piece by piece and gives up once it is surely over the limit.
struct TextBuilder {
    std::string out;
    // Once set it stays set: later pieces are ignored and result() gives #VALUE!.
    bool over = false;
    void append(std::string_view piece) {
        if (over) return;
        // The min keeps the unsigned subtraction from wrapping. This is a coarse test in bytes; a
        // text that passes it may still have too many UTF-16 units, which limited() decides in
        // result().
        if (piece.size() > kMaxTextBytes - std::min(out.size(), kMaxTextBytes)) {
            over = true;
            return;
        }
        out.append(piece);
    }
    // Moves the text out, so it is to be called once, after the last append.
    EvalResult result() {
        if (over) return ErrorKind::Value;
        return limited(std::move(out));
    }
};

// ---- joining ------------------------------------------------------------------

EvalResult fn_concatenate(const EvalFrame& f, Args args) {
    TextBuilder b;
    for (const Expr* node : args) {
        // An error in a later argument is still returned even when the builder is already over the
        // limit, because the loop goes on and the limit is only reported by result().
        KELVO_TEXT(t, arg_text(f, *node));
        b.append(t);
    }
    return b.result();
}

// Every element of every argument, row by row, as text; empty cells give an empty
// text. Stops at the first error element (returned) or when visit returns false.
template <class Visit>
std::optional<ErrorKind> each_text(const EvalFrame& f, Args args, Visit visit) {
    for (const Expr* node : args) {
        // A scalar, an array and a reference all become a grid here, so the callers need no cases
        // of their own.
        const Grid g = to_grid(f, evaluate(f, *node));
        for (const Value& v : g.cells) {
            if (v.is_error()) return v.error();
            TextOrError t = to_text(v);
            if (auto* e = std::get_if<ErrorKind>(&t)) return *e;
            if (!visit(std::get<std::string>(t))) return std::nullopt;
        }
    }
    return std::nullopt;
}

EvalResult fn_concat(const EvalFrame& f, Args args) {
    TextBuilder b;
    // The visitor goes on even after the builder is over the limit, so an error element further on
    // takes precedence over the #VALUE! for length.
    if (auto e = each_text(f, args, [&](const std::string& t) {
            b.append(t);
            return true;
        }))
        return *e;
    return b.result();
}

EvalResult fn_textjoin(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_TEXT(delimiter, arg_text(f, *args[0]));
    const BoolResult ignore = arg_bool(f, *args[1]);
    if (auto* e = std::get_if<ErrorKind>(&ignore)) return *e;
    const bool skip_empty = std::get<bool>(ignore);
    TextBuilder b;
    // Tracks whether an element was written, which an empty builder could not tell:
    // TEXTJOIN(",",FALSE,"","a") must give ",a", since the empty first element still counts. With
    // TRUE the empty one is skipped before the flag changes, and the result is "a".
    bool first = true;
    if (auto e = each_text(f, args.subspan(2), [&](const std::string& t) {
            if (skip_empty && t.empty()) return true;
            if (!first) b.append(delimiter);
            first = false;
            b.append(t);
            return true;
        }))
        return *e;
    return b.result();
}

EvalResult fn_rept(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    KELVO_NUM(times_d, arg_number(f, *args[1]));
    const std::int64_t times = whole(times_d);
    if (times < 0) return ErrorKind::Value;
    // Leaves early so that units below is at least 1 and can be divided by.
    if (t.empty() || times == 0) return Value(std::string());
    const std::size_t units = utf16_length(t);
    // Dividing the limit avoids the overflow that times * units could have with a clamped count. A
    // text of 2 units may be repeated kMaxTextUnits / 2 times, rounded down. The check must come
    // before the reserve, which would otherwise ask for an absurd amount of memory; it is exact,
    // so the result needs no limited().
    if (static_cast<std::uint64_t>(times) > kMaxTextUnits / units) return ErrorKind::Value;
    std::string out;
    out.reserve(t.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) out += t;
    return Value(std::move(out));
}

// ---- lengths and slices ---------------------------------------------------------

EvalResult fn_len(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    return static_cast<double>(utf16_length(t));
}

// Shared by LEFT and RIGHT. The count is 1 when it is left out, zero gives an empty text and a
// negative one #VALUE!. A slice cannot be longer than its source, so no length limit is applied.
EvalResult left_right(const EvalFrame& f, Args args, bool left) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    KELVO_NUM(count_d, optional_number(f, args, 1, 1));
    const std::int64_t count = whole(count_d);
    if (count < 0) return ErrorKind::Value;
    if (left) return Value(t.substr(0, offset_of(t, count)));
    const std::int64_t n = static_cast<std::int64_t>(char_count(t));
    if (count >= n) return Value(std::move(t));
    // The last count characters start after the first n - count: for RIGHT("abcde",2) n is 5, the
    // offset is taken after 3 characters and "de" remains.
    return Value(t.substr(offset_of(t, n - count)));
}

EvalResult fn_left(const EvalFrame& f, Args a) { return left_right(f, a, true); }
EvalResult fn_right(const EvalFrame& f, Args a) { return left_right(f, a, false); }

EvalResult fn_mid(const EvalFrame& f, Args args) {
    if (args.size() < 3) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    KELVO_NUM(start_d, arg_number(f, *args[1]));
    KELVO_NUM(count_d, arg_number(f, *args[2]));
    const std::int64_t start = whole(start_d), count = whole(count_d);
    if (start < 1 || count < 0) return ErrorKind::Value;
    // Start is 1-based, so start - 1 characters are skipped. A start beyond the end gives the size
    // of the text, which substr accepts, and the result is then empty.
    const std::size_t from = offset_of(t, start - 1);
    const std::string_view rest = std::string_view(t).substr(from);
    // The count is measured from the start of rest, so start and count are never added together.
    // MID("abcdef",2,3) skips "a", leaves rest as "bcdef" and takes "bcd".
    return Value(std::string(rest.substr(0, offset_of(rest, count))));
}

EvalResult fn_replace(const EvalFrame& f, Args args) {
    if (args.size() < 4) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    KELVO_NUM(start_d, arg_number(f, *args[1]));
    KELVO_NUM(count_d, arg_number(f, *args[2]));
    KELVO_TEXT(replacement, arg_text(f, *args[3]));
    const std::int64_t start = whole(start_d), count = whole(count_d);
    if (start < 1 || count < 0) return ErrorKind::Value;
    const std::size_t from = offset_of(t, start - 1);
    const std::string_view rest = std::string_view(t).substr(from);
    // Joins what stands before the start, the replacement, and what follows the removed
    // characters: REPLACE("abcdef",2,3,"X") gives "a", "X" and "ef". With a start past the end,
    // the first part is the whole text and the replacement is appended. The result can outgrow its
    // source, hence the builder.
    TextBuilder b;
    b.append(std::string_view(t).substr(0, from));
    b.append(replacement);
    b.append(rest.substr(offset_of(rest, count)));
    return b.result();
}

// ---- case and cleaning ----------------------------------------------------------

EvalResult fn_upper(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    std::string out;
    out.reserve(t.size());
    for (std::size_t pos = 0; pos < t.size();) append_upper(out, decode_utf8(t, pos));
    return Value(std::move(out));
}

EvalResult fn_lower(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    return Value(to_lower(t));
}

EvalResult fn_proper(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    std::string out;
    out.reserve(t.size());
    // Whether the character just before was a letter. Any other character resets it, so the next
    // letter is a capital even inside a word: "it's 2nd" becomes "It'S 2Nd".
    bool after_letter = false;
    for (std::size_t pos = 0; pos < t.size();) {
        const char32_t cp = decode_utf8(t, pos);
        const bool letter = is_letter(cp);
        if (!letter) {
            append_utf8(out, cp);
        } else if (after_letter) {
            append_lower(out, cp);
        } else {
            append_upper(out, cp);
        }
        after_letter = letter;
    }
    return Value(std::move(out));
}

EvalResult fn_trim(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    std::string out;
    out.reserve(t.size());
    bool pending_space = false;
    for (char c : t) {
        if (c == ' ') {
            // A space is only remembered, and written when another character follows. Leading
            // spaces are dropped because out is still empty, runs collapse to one, and trailing
            // ones are never written: "  a   b " gives "a b". Working on bytes cannot split a
            // character, since the byte of a space never occurs inside a longer UTF-8 sequence.
            // Tabs and no-break spaces are kept.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(c);
    }
    return Value(std::move(out));
}

EvalResult fn_clean(const EvalFrame& f, Args args) {
    KELVO_TEXT(t, text_at(f, args, 0));
    std::string out;
    out.reserve(t.size());
    for (char c : t) {
        // The cast matters where char is signed: the bytes of non-ASCII characters would be
        // negative there and be dropped. Only codes 0 to 31 are removed; 127 stays.
        if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
    }
    return Value(std::move(out));
}

// ---- values -----------------------------------------------------------------------

Value scalar_at(const EvalFrame& f, Args args, std::size_t i) {
    // A missing argument reads as Empty, which VALUE and N turn into 0 and T into an empty text.
    if (i >= args.size()) return Value();
    return arg_scalar(f, *args[i]);
}

// Unlike N, it parses texts and rejects truth values. An empty cell gives 0, but an empty text is
// #VALUE!, as is a text that parse_number cannot read.
EvalResult fn_value(const EvalFrame& f, Args args) {
    const Value v = scalar_at(f, args, 0);
    switch (v.kind()) {
        case ValueKind::Empty: return 0.0;
        case ValueKind::Number: return v.number();
        case ValueKind::Bool: return ErrorKind::Value;
        case ValueKind::Error: return v.error();
        case ValueKind::Text:
            if (v.text().empty()) return ErrorKind::Value;
            if (auto n = parse_number(v.text())) return number_result(*n);
            return ErrorKind::Value;
    }
    return ErrorKind::Value;
}

EvalResult fn_t(const EvalFrame& f, Args args) {
    const Value v = scalar_at(f, args, 0);
    // Errors pass through unchanged; numbers, truth values and empty cells all give an empty text.
    if (v.is_text() || v.is_error()) return v;
    return Value(std::string());
}

// Does not parse texts: N("7") is 0, where VALUE("7") is 7.
EvalResult fn_n(const EvalFrame& f, Args args) {
    const Value v = scalar_at(f, args, 0);
    switch (v.kind()) {
        case ValueKind::Number: return v.number();
        case ValueKind::Bool: return v.boolean() ? 1.0 : 0.0;
        case ValueKind::Error: return v.error();
        case ValueKind::Empty:
        case ValueKind::Text: return 0.0;
    }
    return 0.0;
}

EvalResult fn_exact(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_TEXT(a, arg_text(f, *args[0]));
    KELVO_TEXT(b, arg_text(f, *args[1]));
    // Compares the UTF-8 bytes, so case matters, and so does the way an accented letter is
    // composed. Numbers take part through their text form.
    return Value(a == b);
}

// Windows-1252 positions 128 to 159; the five unassigned ones stand for the C1
// control characters of the same number.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

EvalResult fn_char(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(x, arg_number(f, *args[0]));
    const std::int64_t n = whole(x);
    if (n < 1 || n > 255) return ErrorKind::Value;
    std::string out;
    // Only 128 to 159 need the table; the other codes of Windows-1252 equal their Unicode code
    // points. CHAR(128) takes entry 0, U+20AC, while CHAR(65.9) is truncated to 65 and gives "A".
    append_utf8(out, n >= 128 && n < 160 ? kCp1252High[n - 128] : static_cast<char32_t>(n));
    return Value(std::move(out));
}

// The reverse of CHAR, for the first character only.
EvalResult fn_code(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    if (t.empty()) return ErrorKind::Value;
    std::size_t pos = 0;
    const char32_t cp = decode_utf8(t, pos);
    if (cp < 128 || (cp >= 160 && cp <= 255)) return static_cast<double>(cp);
    // Finds the table position that CHAR would have used: U+20AC is entry 0 and gives 128.
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == cp) return static_cast<double>(128 + i);
    }
    // The code of "?", for a character that has no place in the code page.
    return 63.0;
}

// ---- substitution and search ------------------------------------------------------

EvalResult fn_substitute(const EvalFrame& f, Args args) {
    if (args.size() < 3) return ErrorKind::Value;
    KELVO_TEXT(t, arg_text(f, *args[0]));
    KELVO_TEXT(old_text, arg_text(f, *args[1]));
    KELVO_TEXT(new_text, arg_text(f, *args[2]));
    std::int64_t instance = 0;  // 0: every occurrence
    if (!is_missing(args, 3)) {
        KELVO_NUM(k, arg_number(f, *args[3]));
        instance = whole(k);
        // Checked before the empty old_text below, so a bad instance number fails even when there
        // is nothing to replace.
        if (instance < 1) return ErrorKind::Value;
    }
    // An empty needle would be found at pos again and again without moving it, so the loop below
    // could not end.
    if (old_text.empty()) return Value(std::move(t));
    TextBuilder b;
    // Everything before pos has been handed to the builder already. The search goes on behind each
    // match, so matches do not overlap and inserted text is never searched: replacing "aa" by "b"
    // in "aaa" gives "ba".
    std::size_t pos = 0;
    std::int64_t seen = 0;
    for (;;) {
        const std::size_t at = t.find(old_text, pos);
        if (at == std::string::npos) break;
        ++seen;
        if (instance == 0 || seen == instance) {
            b.append(std::string_view(t).substr(pos, at - pos));
            b.append(new_text);
            pos = at + old_text.size();
            // A chosen instance needs no further search, and a builder over the limit cannot
            // recover.
            if (instance != 0 || b.over) break;
        } else {
            // Not the wanted instance, so the gap and the match are copied as they are. For
            // instance 2 of "a" in "banana" with "o", this copies "ba", the next round adds "n"
            // and "o", and the tail "na" completes "banona".
            b.append(std::string_view(t).substr(pos, at + old_text.size() - pos));
            pos = at + old_text.size();
        }
    }
    // The tail after the last match handled, or the whole text when nothing was found.
    b.append(std::string_view(t).substr(pos));
    return b.result();
}

// The start position of FIND and SEARCH: from 1 to the length plus 1.
struct SearchArgs {
    std::string needle, haystack;
    std::int64_t start = 1;
    std::size_t length = 0;  // characters in haystack
};

// Reads the arguments in order, so the first error among needle, haystack and start is the one
// returned. Both callers may then rely on start being in range.
std::variant<SearchArgs, ErrorKind> search_args(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    SearchArgs s;
    TextResult needle = arg_text(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&needle)) return *e;
    TextResult haystack = arg_text(f, *args[1]);
    if (auto* e = std::get_if<ErrorKind>(&haystack)) return *e;
    const NumberResult start = optional_number(f, args, 2, 1);
    if (auto* e = std::get_if<ErrorKind>(&start)) return *e;
    s.needle = std::move(std::get<std::string>(needle));
    s.haystack = std::move(std::get<std::string>(haystack));
    s.start = whole(std::get<double>(start));
    s.length = char_count(s.haystack);
    // The position just after the last character is allowed: with "abc" a start of 4 passes and 5
    // is #VALUE!.
    if (s.start < 1 || s.start > static_cast<std::int64_t>(s.length) + 1) return ErrorKind::Value;
    return s;
}

EvalResult fn_find(const EvalFrame& f, Args args) {
    auto parsed = search_args(f, args);
    if (auto* e = std::get_if<ErrorKind>(&parsed)) return *e;
    const SearchArgs& s = std::get<SearchArgs>(parsed);
    // An empty needle is found where the search starts.
    if (s.needle.empty()) return static_cast<double>(s.start);
    const std::size_t from = offset_of(s.haystack, s.start - 1);
    // The search is on bytes, case-sensitive and without wildcards. In UTF-8 one character's bytes
    // never match in the middle of another, so a hit begins on a character boundary.
    const std::size_t at = s.haystack.find(s.needle, from);
    if (at == std::string::npos) return ErrorKind::Value;
    // Turns the byte offset back into a 1-based character position. For "c" in "éc" the offset is
    // 2, one character stands before it, and the result is 2.
    return static_cast<double>(char_count(std::string_view(s.haystack).substr(0, at)) + 1);
}

// A search pattern as runs of characters (kAnyOne for ?) separated by stars:
// segments[0] is the run before the first star.
constexpr char32_t kAnyOne = 0xFFFFFFFF;

// Holds at least one run, since splitting starts with one, and a run may be empty. "a*b?c" becomes
// {a} and {b, kAnyOne, c}; "*" alone becomes two empty runs.
struct Segments {
    std::vector<std::vector<char32_t>> segments;
};

Segments split_at_stars(const Pattern& pattern) {
    Segments out;
    out.segments.emplace_back();
    for (const PatternToken& t : pattern) {
        switch (t.kind) {
            case PatternToken::Kind::AnyRun: out.segments.emplace_back(); break;
            // kAnyOne lies above the highest Unicode code point, so no literal character can be
            // mistaken for it.
            case PatternToken::Kind::AnyChar: out.segments.back().push_back(kAnyOne); break;
            case PatternToken::Kind::Literal: out.segments.back().push_back(t.ch); break;
        }
    }
    return out;
}

// Each character by the simple lower-case mapping (so U+00DF stays one character).
std::string simple_lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, simple_lower(decode_utf8(text, pos)));
    return out;
}

bool segment_at(const std::vector<char32_t>& seg, const std::vector<char32_t>& text, std::size_t at) {
    // The min keeps the subtraction from wrapping when at is past the end, and the test keeps
    // text[at + i] in bounds. An empty run matches at any position.
    if (seg.size() > text.size() - std::min(at, text.size())) return false;
    for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] != kAnyOne && seg[i] != text[at + i]) return false;
    }
    return true;
}

// Whether the segments after the first can be found in order from position at:
// leftmost placement is enough because a star follows every segment.
bool rest_found(const Segments& p, const std::vector<char32_t>& text, std::size_t at) {
    for (std::size_t s = 1; s < p.segments.size(); ++s) {
        const auto& seg = p.segments[s];
        for (;;) {
            // Fewer characters are left than the run needs. An empty run, as after a trailing
            // star, passes here and matches at once without moving at.
            if (at + seg.size() > text.size()) return false;
            if (segment_at(seg, text, at)) break;
            ++at;
        }
        at += seg.size();
    }
    return true;
}

EvalResult fn_search(const EvalFrame& f, Args args) {
    auto parsed = search_args(f, args);
    if (auto* e = std::get_if<ErrorKind>(&parsed)) return *e;
    const SearchArgs& s = std::get<SearchArgs>(parsed);
    if (s.needle.empty()) return static_cast<double>(s.start);
    std::vector<char32_t> text = code_points(s.haystack);
    // Needle and haystack go through the same one-to-one mapping, so case is ignored while an
    // index into text is still a character position in the original haystack.
    for (char32_t& c : text) c = simple_lower(c);
    const Segments pattern = split_at_stars(compile_pattern(simple_lower_text(s.needle)));
    const auto& first = pattern.segments[0];
    // The end of the text is included so that an empty first run can match there:
    // SEARCH("*","abc",4) gives 4.
    for (std::size_t p = static_cast<std::size_t>(s.start - 1); p <= text.size(); ++p) {
        if (!segment_at(first, text, p)) continue;
        // When the rest cannot be placed after this start it cannot after a later one.
        if (!rest_found(pattern, text, p + first.size())) return ErrorKind::Value;
        // The position is that of the first run. For SEARCH("b*d","abcde") the run {b} fits at
        // index 1, {d} is found from index 2 on at index 3, and the result is 2. A pattern that
        // begins with a star has an empty first run and so matches at the start position itself,
        // provided the rest is found.
        return static_cast<double>(p + 1);
    }
    return ErrorKind::Value;
}

// ---- numbers as text --------------------------------------------------------------

// Removes every fill marker and the character it repeats.
std::string without_fill(const std::string& text) {
    if (text.find(kFillMarker) == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == kFillMarker) {
            ++pos;
            // The repeated character may take several bytes, so it is decoded to skip it whole. A
            // marker at the very end has nothing after it.
            if (pos < text.size()) decode_utf8(text, pos);
            continue;
        }
        out.push_back(text[pos++]);
    }
    return out;
}

EvalResult fn_text(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    const Value v = arg_scalar(f, *args[0]);
    // Returned before the format argument is read, so the value's own error takes precedence.
    if (v.is_error()) return v.error();
    KELVO_TEXT(code_text, arg_text(f, *args[1]));
    const FormatCode code = compile_format(code_text);
    auto rendered = render_value(v, code, f.context->date1904());
    if (auto* e = std::get_if<ErrorKind>(&rendered)) return *e;
    return Value(without_fill(std::get<std::string>(rendered)));
}

// The most decimals FIXED and DOLLAR show; more is #VALUE!.
constexpr double kMaxDecimals = 127;

// Builds a number format from the number of decimals and lets the format machinery render the
// rounded number. Two decimals are the default.
EvalResult fixed_or_dollar(const EvalFrame& f, Args args, bool dollar) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(x, arg_number(f, *args[0]));
    KELVO_NUM(decimals, optional_number(f, args, 1, 2));
    bool no_commas = false;
    // Only FIXED has the third argument; DOLLAR does not evaluate one, so an error there goes
    // unnoticed.
    if (!dollar && !is_missing(args, 2)) {
        const BoolResult b = arg_bool(f, *args[2]);
        if (auto* e = std::get_if<ErrorKind>(&b)) return *e;
        no_commas = std::get<bool>(b);
    }
    const std::int64_t d = whole(decimals);
    if (d > kMaxDecimals) return ErrorKind::Value;
    // The lower clamp makes the narrowing to int fit, as d can be as low as whole's bound. It
    // changes no result: a double has at most 309 digits before the point, so rounding further
    // left than that gives 0 anyway.
    const int digits = static_cast<int>(std::max<std::int64_t>(d, -400));
    // Rounding comes first because the format code can only express decimals, not places left of
    // the point: FIXED(1234.5,-2) is rounded to 1200 and shown as "1,200".
    const double r = round_decimal(x, digits, RoundMode::Nearest);
    std::string number_code = no_commas ? "0" : "#,##0";
    if (digits > 0) {
        number_code += '.';
        number_code.append(static_cast<std::size_t>(digits), '0');
    }
    // With 2 decimals DOLLAR uses "$#,##0.00_);($#,##0.00)". The second section shows negatives in
    // parentheses, and "_)" pads the others by the width of one.
    const std::string code_text = dollar ? "$" + number_code + "_);($" + number_code + ")" : number_code;
    auto rendered = render_number(r, compile_format(code_text), f.context->date1904());
    if (auto* e = std::get_if<ErrorKind>(&rendered)) return *e;
    // The padding from "_)" would leave a space at the end of positive amounts, so trailing spaces
    // are removed below.
    std::string out = without_fill(std::get<std::string>(rendered));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return Value(std::move(out));
}

EvalResult fn_fixed(const EvalFrame& f, Args a) { return fixed_or_dollar(f, a, false); }
EvalResult fn_dollar(const EvalFrame& f, Args a) { return fixed_or_dollar(f, a, true); }

// An entry carries no argument count, so each function has to check args.size() itself before it
// indexes args.
constexpr FunctionDef kText[] = {
    {"CONCATENATE", fn_concatenate},
    {"CONCAT", fn_concat},
    {"TEXTJOIN", fn_textjoin},
    {"LEN", fn_len},
    {"LEFT", fn_left},
    {"RIGHT", fn_right},
    {"MID", fn_mid},
    {"UPPER", fn_upper},
    {"LOWER", fn_lower},
    {"PROPER", fn_proper},
    {"TRIM", fn_trim},
    {"VALUE", fn_value},
    {"REPT", fn_rept},
    {"SUBSTITUTE", fn_substitute},
    {"FIND", fn_find},
    {"SEARCH", fn_search},
    {"EXACT", fn_exact},
    {"CHAR", fn_char},
    {"CODE", fn_code},
    {"T", fn_t},
    {"N", fn_n},
    {"CLEAN", fn_clean},
    {"REPLACE", fn_replace},
    {"TEXT", fn_text},
    {"FIXED", fn_fixed},
    {"DOLLAR", fn_dollar},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so it can be kept without
// copying.
std::span<const FunctionDef> text_functions() { return kText; }

}  // namespace kelvo
