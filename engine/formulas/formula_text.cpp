#include "engine/formulas/formula_text.h"

#include <algorithm>

#include "engine/base/addr.h"
#include "engine/base/unicode.h"
#include "engine/formulas/parser.h"

namespace kelvo {

namespace {

// Moves one part of a reference: the value read, whether it was absolute, the shift
// and the grid's size. False when it leaves the grid.
bool move_part(std::uint32_t& value, bool abs, std::int32_t by, std::uint32_t limit) {
    if (abs || by == 0) return true;
    const std::int64_t moved = std::int64_t(value) + by;
    if (moved < 0 || moved >= limit) return false;
    value = static_cast<std::uint32_t>(moved);
    return true;
}

// Rewrites the reference text (without its sheet name) into out, each corner's parts
// read and written back in the form they had. False when a part leaves the grid.
bool shift_reference(std::string_view ref, std::int32_t dr, std::int32_t dc, std::string& out) {
    std::size_t pos = 0;
    while (pos <= ref.size()) {
        std::uint32_t col = 0, row = 0;
        bool col_abs = false, row_abs = false;
        if (read_column_part(ref, pos, col, col_abs)) {
            if (!move_part(col, col_abs, dc, kMaxCols)) return false;
            if (col_abs) out.push_back('$');
            out.append(column_name(col));
        }
        if (read_row_part(ref, pos, row, row_abs)) {
            if (!move_part(row, row_abs, dr, kMaxRows)) return false;
            if (row_abs) out.push_back('$');
            out.append(std::to_string(row + 1));
        }
        if (pos < ref.size() && ref[pos] == ':') {
            out.push_back(':');
            ++pos;
            continue;
        }
        // Anything the parts did not take is copied (there is nothing in a reference
        // the tokenizer accepted, but the text is never lost).
        out.append(ref.substr(pos));
        return true;
    }
    return true;
}

// The formula text with each reference token replaced by what rewrite(token,
// qualifier, reference) gives: the qualifier is the sheet name as written with its
// "!" (empty for none), the reference the rest; nothing leaves the token as written.
// Nothing when the text does not tokenize.
template <class Rewrite>
std::optional<std::string> rewrite_references(std::string_view text, Rewrite&& rewrite) {
    auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    const std::string_view src = tokens->source;
    std::string out;
    out.reserve(src.size() + 8);
    std::size_t copied = 0;
    for (const Token& t : tokens->tokens) {
        if (t.kind != Token::Kind::Ref) continue;
        const std::string_view whole = src.substr(t.begin, t.end_offset - t.begin);
        // A sheet name ends at the last "!": the reference itself holds none.
        const std::size_t bang = t.has_qualifier ? whole.rfind('!') : std::string_view::npos;
        const std::string_view qualifier = bang == std::string_view::npos ? std::string_view() : whole.substr(0, bang + 1);
        std::optional<std::string> replaced = rewrite(t, qualifier, whole.substr(qualifier.size()));
        if (!replaced) continue;
        out.append(src.substr(copied, t.begin - copied)).append(*replaced);
        copied = t.end_offset;
    }
    out.append(src.substr(copied));
    return out;
}

}  // namespace

std::optional<std::string> shift_formula_text(std::string_view text, std::int32_t dr, std::int32_t dc) {
    return rewrite_references(text, [&](const Token&, std::string_view qualifier, std::string_view ref) {
        std::string moved(qualifier);
        if (!shift_reference(ref, dr, dc, moved)) return std::optional<std::string>("#REF!");
        return std::optional<std::string>(std::move(moved));
    });
}

std::string formula_without_prefixes(std::string_view text) {
    // Most formulas have no prefix: those cost one scan.
    bool any = false;
    for (std::size_t i = 0; i + 6 <= text.size() && !any; ++i) {
        any = text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    }
    if (!any) return std::string(text);
    auto tokens = tokenize(text);
    if (!tokens || tokens->source.data() != text.data()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    for (const Token& t : tokens->tokens) {
        if (t.kind != Token::Kind::Ident || t.text.size() <= 6) continue;
        std::string prefix(t.text.substr(0, 6));
        for (char& c : prefix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (prefix != "_xlfn." && prefix != "_xlws.") continue;
        if (t.text.data() != text.data() + t.begin) continue;  // a name the tokenizer rewrote
        out.append(text.substr(copied, t.begin - copied));
        copied = t.begin + 6;
    }
    out.append(text.substr(copied));
    return out;
}


namespace {

// One axis [lo, hi] of a reference under an insertion or deletion on that axis; false
// when what it named is gone.
bool adjust_axis(bool insert, std::uint32_t at, std::uint32_t count, std::uint32_t limit, std::uint32_t& lo,
                 std::uint32_t& hi) {
    if (insert) {
        if (lo >= at) {
            if (std::uint64_t(lo) + count >= limit) return false;  // pushed off the grid
            lo += count;
            hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(hi) + count, limit - 1));
        } else if (hi >= at) {
            hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(hi) + count, limit - 1));
        }
        return true;
    }
    const std::uint64_t last = std::uint64_t(at) + count - 1;  // the last row or column deleted
    if (lo >= at && hi <= last) return false;
    const std::uint32_t new_lo = lo < at ? lo : (lo > last ? lo - count : at);
    const std::uint32_t new_hi = hi < at ? hi : (hi > last ? hi - count : at - 1);
    lo = new_lo;
    hi = new_hi;
    return true;
}

bool inside(const ReferenceSpan& s, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
    return s.first_row >= r1 && s.last_row <= r2 && s.first_col >= c1 && s.last_col <= c2;
}

// One corner of a reference as written: its parts and whether each was written.
struct WrittenCorner {
    bool has_col = false, has_row = false;
    std::uint32_t col = 0, row = 0;
    bool col_abs = false, row_abs = false;
};

void write_corner(const WrittenCorner& c, std::string& out) {
    if (c.has_col) {
        if (c.col_abs) out.push_back('$');
        out.append(column_name(c.col));
    }
    if (c.has_row) {
        if (c.row_abs) out.push_back('$');
        out.append(std::to_string(c.row + 1));
    }
}

// Puts an ordered pair back on the corners, each keeping the end it had (a reference
// written B5:B1 stays written upwards).
void put_back(std::uint32_t lo, std::uint32_t hi, std::uint32_t& a, std::uint32_t& b) {
    if (a <= b) {
        a = lo;
        b = hi;
    } else {
        a = hi;
        b = lo;
    }
}

}  // namespace

SpanChange adjust_span(const GridEdit& edit, ReferenceSpan& span) {
    if (edit.kind == GridEdit::Kind::Move) {
        if (span.sheet == edit.sheet && inside(span, edit.first_row, edit.first_col, edit.last_row, edit.last_col)) {
            if (edit.dr == 0 && edit.dc == 0 && edit.to_sheet == edit.sheet) return SpanChange::Same;
            span.sheet = edit.to_sheet;
            if (span.has_rows) {
                span.first_row = static_cast<std::uint32_t>(std::int64_t(span.first_row) + edit.dr);
                span.last_row = static_cast<std::uint32_t>(std::int64_t(span.last_row) + edit.dr);
            }
            if (span.has_cols) {
                span.first_col = static_cast<std::uint32_t>(std::int64_t(span.first_col) + edit.dc);
                span.last_col = static_cast<std::uint32_t>(std::int64_t(span.last_col) + edit.dc);
            }
            return SpanChange::Moved;
        }
        const auto r1 = static_cast<std::uint32_t>(std::int64_t(edit.first_row) + edit.dr);
        const auto c1 = static_cast<std::uint32_t>(std::int64_t(edit.first_col) + edit.dc);
        const auto r2 = static_cast<std::uint32_t>(std::int64_t(edit.last_row) + edit.dr);
        const auto c2 = static_cast<std::uint32_t>(std::int64_t(edit.last_col) + edit.dc);
        if (span.sheet == edit.to_sheet && inside(span, r1, c1, r2, c2)) return SpanChange::Gone;
        return SpanChange::Same;
    }
    if (span.sheet != edit.sheet) return SpanChange::Same;
    const bool rows = edit.on_rows();
    if (rows ? !span.has_rows : !span.has_cols) return SpanChange::Same;
    std::uint32_t& lo = rows ? span.first_row : span.first_col;
    std::uint32_t& hi = rows ? span.last_row : span.last_col;
    const std::uint32_t was_lo = lo, was_hi = hi;
    if (!adjust_axis(edit.is_insert(), edit.at, edit.count, rows ? kMaxRows : kMaxCols, lo, hi)) return SpanChange::Gone;
    return lo == was_lo && hi == was_hi ? SpanChange::Same : SpanChange::Moved;
}

std::optional<std::uint32_t> moved_line(const GridEdit& edit, std::uint32_t i) {
    if (i < edit.at) return i;
    if (edit.is_insert()) {
        const std::uint64_t moved = std::uint64_t(i) + edit.count;
        if (moved >= (edit.on_rows() ? kMaxRows : kMaxCols)) return std::nullopt;
        return static_cast<std::uint32_t>(moved);
    }
    if (i < std::uint64_t(edit.at) + edit.count) return std::nullopt;
    return i - edit.count;
}

bool moved_lines(const GridEdit& edit, std::uint32_t& lo, std::uint32_t& hi) {
    return adjust_axis(edit.is_insert(), edit.at, edit.count, edit.on_rows() ? kMaxRows : kMaxCols, lo, hi);
}

std::string quoted_sheet_name(std::string_view name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char ch : name) {
        const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        plain = plain && (letter || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.');
    }
    // A name that reads as a cell (A1, XFD10) or a truth value would be taken for one.
    if (plain) {
        std::size_t pos = 0;
        std::uint32_t col = 0, row = 0;
        bool abs = false;
        if (read_column_part(name, pos, col, abs) && read_row_part(name, pos, row, abs) && pos == name.size()) plain = false;
        if (equal_ascii_ci(name, "TRUE") || equal_ascii_ci(name, "FALSE")) plain = false;
        // R1C1-looking names (R, C, R2C3) are read as references by some programs.
        if (name.size() >= 1 && (name[0] == 'R' || name[0] == 'r' || name[0] == 'C' || name[0] == 'c')) {
            bool rc = true;
            for (std::size_t i = 1; i < name.size(); ++i) {
                const char ch = name[i];
                rc = rc && ((ch >= '0' && ch <= '9') || ch == 'C' || ch == 'c' || ch == 'R' || ch == 'r');
            }
            if (rc) plain = false;
        }
    }
    if (plain) return std::string(name);
    std::string out = "'";
    for (char ch : name) {
        if (ch == '\'') out.push_back('\'');
        out.push_back(ch);
    }
    out.push_back('\'');
    return out;
}

std::optional<std::string> adjust_formula_text(std::string_view text, std::uint32_t own_sheet, const GridEdit& edit,
                                               std::span<const std::string> sheet_names) {
    return rewrite_references(text, [&](const Token& t, std::string_view qualifier,
                                        std::string_view ref) -> std::optional<std::string> {
        std::uint32_t sheet = own_sheet;
        if (t.has_qualifier) {
            const auto named = std::find_if(sheet_names.begin(), sheet_names.end(),
                                            [&](const std::string& n) { return equal_ascii_ci(n, t.qualifier); });
            if (named == sheet_names.end()) return std::nullopt;  // a sheet that does not exist: nothing moves it
            sheet = static_cast<std::uint32_t>(named - sheet_names.begin());
        }
        // The corners as written.
        WrittenCorner corners[2];
        int n = 0;
        std::size_t pos = 0;
        while (n < 2) {
            WrittenCorner& c = corners[n++];
            c.has_col = read_column_part(ref, pos, c.col, c.col_abs);
            c.has_row = read_row_part(ref, pos, c.row, c.row_abs);
            if (pos < ref.size() && ref[pos] == ':') {
                ++pos;
                continue;
            }
            break;
        }
        if (pos != ref.size()) return std::nullopt;  // not a form this rewrite knows: left as written
        const WrittenCorner& a = corners[0];
        const WrittenCorner& b = corners[n - 1];
        ReferenceSpan span;
        span.sheet = sheet;
        span.has_rows = a.has_row;
        span.has_cols = a.has_col;
        span.first_row = span.has_rows ? std::min(a.row, b.row) : 0;
        span.last_row = span.has_rows ? std::max(a.row, b.row) : kMaxRows - 1;
        span.first_col = span.has_cols ? std::min(a.col, b.col) : 0;
        span.last_col = span.has_cols ? std::max(a.col, b.col) : kMaxCols - 1;
        const SpanChange change = adjust_span(edit, span);
        if (change == SpanChange::Same) return std::nullopt;
        if (change == SpanChange::Gone) return std::string("#REF!");
        WrittenCorner moved[2] = {corners[0], corners[n - 1]};
        put_back(span.first_row, span.last_row, moved[0].row, moved[1].row);
        put_back(span.first_col, span.last_col, moved[0].col, moved[1].col);
        std::string out;
        if (span.sheet != sheet || (span.sheet != own_sheet && !t.has_qualifier)) {
            out.append(quoted_sheet_name(span.sheet < sheet_names.size() ? sheet_names[span.sheet] : std::string()));
            out.push_back('!');
        } else {
            out.append(qualifier);
        }
        write_corner(moved[0], out);
        if (n == 2) {
            out.push_back(':');
            write_corner(moved[1], out);
        }
        return out;
    });
}

std::optional<std::string> qualify_references(std::string_view text, std::string_view sheet_name) {
    const std::string prefix = quoted_sheet_name(sheet_name) + "!";
    return rewrite_references(text, [&](const Token& t, std::string_view, std::string_view ref) -> std::optional<std::string> {
        if (t.has_qualifier) return std::nullopt;
        return prefix + std::string(ref);
    });
}

}  // namespace kelvo
