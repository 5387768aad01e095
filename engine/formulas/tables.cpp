#include "engine/formulas/tables.h"

#include <algorithm>
#include <optional>

#include "engine/base/unicode.h"

namespace kelvo {

namespace {

enum class Special : std::uint8_t { All, Data, Headers, Totals, ThisRow };

std::optional<Special> special_item(std::string_view text) {
    static constexpr std::pair<std::string_view, Special> kItems[] = {
        {"#All", Special::All},         {"#Data", Special::Data},          {"#Headers", Special::Headers},
        {"#Totals", Special::Totals},   {"#This Row", Special::ThisRow},
    };
    const std::string_view t = trim_white(text);
    for (const auto& [name, kind] : kItems) {
        if (equal_ascii_ci(t, name)) return kind;
    }
    return std::nullopt;
}

// Positions of the commas (or the first colon) outside brackets; an apostrophe makes
// the next character ordinary.
template <class Found>
void scan_outside_brackets(std::string_view text, char separator, Found&& found) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            ++i;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (c == separator && depth == 0) {
            if (!found(i)) return;
        }
    }
}

// Drops one pair of brackets that encloses the whole text: [Qty] loses them, while
// in [Qty]:[Price] the first bracket closes before the end and both stay.
std::string_view strip_brackets(std::string_view t) {
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return t;
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\'') {
            ++i;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            return i + 1 == t.size() ? t.substr(1, t.size() - 2) : t;
        }
    }
    return t;
}

std::string resolve_apostrophes(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\'' && i + 1 < t.size()) ++i;
        else if (t[i] == '\'') continue;
        out.push_back(t[i]);
    }
    return out;
}

struct Span {
    std::int64_t first, last;
};

}  // namespace

namespace {

// The two column names of a specification; trim says whether each part loses its
// surrounding whitespace before its brackets are removed.
std::pair<std::string, std::string> column_spec_parts(std::string_view spec, bool trim) {
    std::optional<std::size_t> colon;
    scan_outside_brackets(spec, ':', [&](std::size_t i) {
        colon = i;
        return false;
    });
    auto part = [trim](std::string_view p) {
        return resolve_apostrophes(strip_brackets(trim ? trim_white(p) : p));
    };
    if (!colon) {
        std::string whole = part(spec);
        return {whole, whole};
    }
    return {part(spec.substr(0, *colon)), part(spec.substr(*colon + 1))};
}

}  // namespace

std::pair<std::string, std::string> split_column_spec(std::string_view spec) { return column_spec_parts(spec, true); }

StructuredResult resolve_structured(const TableRecord& t, std::string_view text, std::uint32_t sheet,
                                    std::uint32_t row) {
    // 1. The special items and the column specification.
    std::vector<Special> specials;
    std::optional<std::string> column_spec;
    bool spec_is_name = false;  // a plain T[Qty]: the text is one column name as written
    const std::string_view trimmed = trim_white(text);
    if (trimmed.empty()) {
        // T[] and a bare T: the data rows of every column.
    } else if (text.front() == '@') {
        specials.push_back(Special::ThisRow);
        const std::string_view rest = trim_white(text.substr(1));
        if (!rest.empty()) column_spec = std::string(rest);
    } else if (text.front() == '[') {
        std::size_t start = 0;
        auto item = [&](std::string_view raw) {
            const std::string_view it = strip_brackets(trim_white(raw));
            if (auto s = special_item(it)) {
                specials.push_back(*s);
            } else {
                column_spec = std::string(it);
            }
        };
        scan_outside_brackets(text, ',', [&](std::size_t i) {
            item(text.substr(start, i - start));
            start = i + 1;
            return true;
        });
        item(text.substr(start));
    } else if (auto s = special_item(trimmed)) {
        specials.push_back(*s);
    } else {
        column_spec = resolve_apostrophes(text);
        spec_is_name = true;
    }

    // 2. Columns.
    std::int64_t col1 = t.first_col, col2 = t.last_col;
    if (column_spec) {
        auto [a, b] = spec_is_name ? std::pair{*column_spec, *column_spec} : split_column_spec(*column_spec);
        auto find = [&](const std::string& name) -> std::optional<std::int64_t> {
            const std::string lower = to_lower(name);
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                if (to_lower(t.columns[i]) == lower) return std::int64_t(t.first_col) + std::int64_t(i);
            }
            return std::nullopt;
        };
        auto ca = find(a);
        auto cb = find(b);
        if ((!ca || !cb) && !spec_is_name) {
            // Columns may be named with leading or trailing spaces (a column named
            // " ", or "Field 4 "), and T[[ ]] names such a column: when the trimmed
            // names find no column, the names as written are tried.
            const auto [wa, wb] = column_spec_parts(*column_spec, false);
            if (!ca) ca = find(wa);
            if (!cb) cb = find(wb);
        }
        if (!ca || !cb) return ErrorKind::Ref;
        col1 = std::min(*ca, *cb);
        col2 = std::max(*ca, *cb);
    }

    // 3. Rows.
    const Span data{std::int64_t(t.first_row) + t.header_rows, std::int64_t(t.last_row) - t.totals_rows};
    std::optional<Span> rows;
    auto join = [&](Span s) {
        if (!rows) {
            rows = s;
        } else {
            rows->first = std::min(rows->first, s.first);
            rows->last = std::max(rows->last, s.last);
        }
    };
    for (Special s : specials) {
        Span span{};
        switch (s) {
            case Special::All: span = {t.first_row, t.last_row}; break;
            case Special::Data: span = data; break;
            case Special::Headers:
                if (t.header_rows == 0) return ErrorKind::Ref;
                span = {t.first_row, t.first_row};
                break;
            case Special::Totals:
                if (t.totals_rows == 0) return ErrorKind::Ref;
                span = {t.last_row, t.last_row};
                break;
            case Special::ThisRow:
                if (sheet != t.sheet || std::int64_t(row) < data.first || std::int64_t(row) > data.last) {
                    return ErrorKind::Value;
                }
                span = {row, row};
                break;
        }
        if (span.first > span.last) return ErrorKind::Ref;
        join(span);
    }
    if (specials.empty()) {
        if (data.first > data.last) return ErrorKind::Ref;
        join(data);
    }

    // 4. The rectangle, on the table's sheet and within the grid.
    if (rows->first < 0 || rows->last >= kMaxRows || col1 < 0 || col2 >= kMaxCols) return ErrorKind::Ref;
    return Area{t.sheet, static_cast<std::uint32_t>(rows->first), static_cast<std::uint32_t>(col1),
                static_cast<std::uint32_t>(rows->last), static_cast<std::uint32_t>(col2)};
}

}  // namespace kelvo
