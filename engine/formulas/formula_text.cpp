#include "engine/formulas/formula_text.h"

#include "engine/base/addr.h"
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

}  // namespace

std::optional<std::string> shift_formula_text(std::string_view text, std::int32_t dr, std::int32_t dc) {
    auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    const std::string_view src = tokens->source;
    std::string out;
    out.reserve(src.size() + 8);
    std::size_t copied = 0;
    for (const Token& t : tokens->tokens) {
        if (t.kind != Token::Kind::Ref) continue;
        out.append(src.substr(copied, t.begin - copied));
        const std::string_view whole = src.substr(t.begin, t.end_offset - t.begin);
        // A sheet name ends at the last "!": the reference itself holds none.
        const std::size_t bang = t.has_qualifier ? whole.rfind('!') : std::string_view::npos;
        const std::string_view ref = bang == std::string_view::npos ? whole : whole.substr(bang + 1);
        std::string moved;
        if (shift_reference(ref, dr, dc, moved)) {
            if (bang != std::string_view::npos) out.append(whole.substr(0, bang + 1));
            out.append(moved);
        } else {
            out.append("#REF!");
        }
        copied = t.end_offset;
    }
    out.append(src.substr(copied));
    return out;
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

}  // namespace kelvo
