// Lookup and reference functions: searches down a column or along a row (VLOOKUP,
// HLOOKUP, MATCH, LOOKUP), the selectors that return references (INDEX, OFFSET,
// CHOOSE, and INDIRECT, which reads one from a text), positions and sizes (ROW,
// COLUMN, ROWS, COLUMNS) and TRANSPOSE.
//
// A searched range is read cell by cell where the search needs it rather than copied
// whole: a binary search over a 100,000-row column reads about 17 cells, and an exact
// search down one column is answered from the recalculation's column index. A column
// searched approximately by many formulas is probed in its numbers, which the
// context keeps, instead of through a cell read per probe.
#include <cmath>
#include <string>
#include <unordered_map>

#include "engine/functions/column_index.h"
#include "engine/functions/criteria_match.h"
#include "engine/functions/registry.h"
#include "engine/base/unicode.h"

namespace kelvo {

namespace {

// ---- searched blocks -------------------------------------------------------------

// A block of values to search: a reference clipped to its sheet's used area (read
// through the context, cell by cell) or a grid.
class Block {
public:
    Block(const EvalFrame& f, const Area& a) : f_(&f), area_(clip_to_used(f, a)) {
        rows_ = area_.last_row - area_.first_row + 1;
        cols_ = area_.last_col - area_.first_col + 1;
    }
    explicit Block(Grid g) : grid_(std::move(g)) {
        rows_ = grid_.rows;
        cols_ = grid_.cols;
    }
    std::uint32_t rows() const { return rows_; }
    std::uint32_t cols() const { return cols_; }
    // The clipped reference read, or null for a grid.
    const Area* area() const { return f_ == nullptr ? nullptr : &area_; }
    const EvalFrame* frame() const { return f_; }
    Value at(std::uint32_t r, std::uint32_t c) const {
        if (f_ == nullptr) return grid_.at(r, c);
        return f_->context->read_cell(area_.sheet, area_.first_row + r, area_.first_col + c);
    }

private:
    const EvalFrame* f_ = nullptr;
    Area area_;
    Grid grid_;
    std::uint32_t rows_ = 0;
    std::uint32_t cols_ = 0;
};

// One row or column of a block, or a whole one-row or one-column block.
struct Line {
    const Block* block;
    bool across;          // along a row (true) or down a column (false)
    std::uint32_t fixed;  // the row (across) or column (down)
    std::uint32_t size() const { return across ? block->cols() : block->rows(); }
    Value at(std::uint32_t i) const { return across ? block->at(fixed, i) : block->at(i, fixed); }
};

// The line of a one-row or one-column block; nothing for a two-dimensional one.
std::optional<Line> vector_of(const Block& b) {
    if (b.rows() > 1 && b.cols() > 1) return std::nullopt;
    return Line{&b, b.rows() == 1, 0};
}

// What the lookup value is compared with: a number (after rounding to 15 digits), a
// truth value, or a text (a wildcard pattern when it holds "*", "?" or "~").
struct Needle {
    Value value;
    double rounded = 0;
    std::optional<Pattern> pattern;
};

Needle make_needle(const Value& v) {
    Needle n{v, 0, std::nullopt};
    if (v.is_number()) n.rounded = round_15(v.number());
    if (v.is_text() && has_wildcards(v.text())) n.pattern = compile_pattern(to_lower(v.text()));
    return n;
}

bool lookup_equal(const Needle& n, const Value& c) {
    const Value& v = n.value;
    switch (v.kind()) {
        case ValueKind::Number: return c.is_number() && round_15(c.number()) == n.rounded;
        case ValueKind::Bool: return c.is_bool() && c.boolean() == v.boolean();
        case ValueKind::Text:
            if (!c.is_text()) return false;
            if (n.pattern) return pattern_matches(*n.pattern, to_lower(c.text()));
            return compare_values(v, c) == 0;
        default: return false;
    }
}

std::optional<std::uint32_t> search_exact(const Line& line, const Needle& n) {
    const std::uint32_t size = line.size();
    for (std::uint32_t i = 0; i < size; ++i) {
        if (lookup_equal(n, line.at(i))) return i;
    }
    return std::nullopt;
}

// What the approximate search learns from one position: a value of another kind than
// the looked-for one, or one of its kind that is or is not greater.
enum class Probe : std::uint8_t { OtherKind, NotGreater, Greater };

// The approximate search: a binary search for the last position whose value is not
// greater than v, looking only at candidates of v's kind and stepping down from the
// middle past the others. On unsorted data it gives whatever this procedure yields.
// `probe(i)` tells what position i holds.
template <class ProbeAt>
std::optional<std::uint32_t> binary_search_sorted(std::uint32_t n, ProbeAt&& probe) {
    if (n == 0) return std::nullopt;
    std::int64_t lo = 0, hi = std::int64_t(n) - 1;
    std::optional<std::uint32_t> found;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        std::int64_t p = mid;
        Probe seen = Probe::OtherKind;
        for (; p >= lo; --p) {
            seen = probe(std::uint32_t(p));
            if (seen != Probe::OtherKind) break;
        }
        if (seen == Probe::OtherKind) {
            lo = mid + 1;
            if (mid >= hi) break;
            continue;
        }
        if (seen == Probe::Greater) {
            hi = p - 1;
        } else {
            found = std::uint32_t(p);
            lo = mid + 1;
        }
    }
    return found;
}

std::optional<std::uint32_t> search_sorted(const Line& line, const Value& v) {
    // A column of a reference searched for a number: probed in the column's numbers
    // when the context keeps them.
    const Area* a = line.block->area();
    if (v.is_number() && !line.across && a != nullptr) {
        const std::uint32_t col = a->first_col + line.fixed;
        const std::uint32_t last_row = a->first_row + line.size() - 1;
        if (const auto* numbers = line.block->frame()->context->column_numbers(a->sheet, col, a->first_row, last_row)) {
            const double* x = numbers->data();
            const double needle = v.number();
            return binary_search_sorted(line.size(), [x, needle](std::uint32_t i) {
                const double c = x[i];
                if (std::isnan(c)) return Probe::OtherKind;
                // Rounding keeps the order, so a number not above the needle is not
                // greater after rounding either.
                if (c <= needle) return Probe::NotGreater;
                return compare_numbers(c, needle) > 0 ? Probe::Greater : Probe::NotGreater;
            });
        }
    }
    return binary_search_sorted(line.size(), [&](std::uint32_t i) {
        const Value c = line.at(i);
        if (c.kind() != v.kind()) return Probe::OtherKind;
        return compare_values(c, v) > 0 ? Probe::Greater : Probe::NotGreater;
    });
}

// MATCH with a negative type: the data are taken as descending; the answer is the
// last candidate of v's kind not less than v before the first one that is less.
std::optional<std::uint32_t> search_descending(const Line& line, const Value& v) {
    std::optional<std::uint32_t> found;
    const std::uint32_t n = line.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        const Value c = line.at(i);
        if (c.kind() != v.kind()) continue;
        if (compare_values(c, v) < 0) break;
        found = i;
    }
    return found;
}

// ---- argument helpers -------------------------------------------------------------

std::uint32_t row_count(const Area& a) { return a.last_row - a.first_row + 1; }
std::uint32_t col_count(const Area& a) { return a.last_col - a.first_col + 1; }

// The value argument of the searches: read with implicit intersection.
Value lookup_value(const EvalFrame& f, Args args) { return arg_scalar(f, *args[0]); }

// A number argument truncated toward zero (kept as a double so that no input overflows).
NumberResult truncated_number(const EvalFrame& f, const Expr& node) {
    NumberResult r = arg_number(f, node);
    if (auto* d = std::get_if<double>(&r)) *d = std::trunc(*d);
    return r;
}

// ---- VLOOKUP and HLOOKUP ----------------------------------------------------------

EvalResult table_lookup(const EvalFrame& f, Args args, bool vertical) {
    if (args.empty()) return ErrorKind::Value;
    const Value value = lookup_value(f, args);
    if (value.is_error()) return value;
    if (args.size() < 3) return ErrorKind::Value;
    KELVO_NUM(index, truncated_number(f, *args[2]));
    bool approximate = true;
    if (!is_missing(args, 3)) {
        const BoolResult b = arg_bool(f, *args[3]);
        if (auto* e = std::get_if<ErrorKind>(&b)) return *e;
        approximate = std::get<bool>(b);
    }
    if (index < 1) return ErrorKind::Value;

    const EvalResult table = evaluate(f, *args[1]);
    if (table.is_scalar() && table.scalar().is_error()) return table.scalar();
    if (table.is_reference()) {
        const Area& a = table.area();
        if (index > double(vertical ? col_count(a) : row_count(a))) return ErrorKind::Ref;
    }
    const Block block = table.is_reference() ? Block(f, table.area()) : Block(to_grid(f, table));
    if (!table.is_reference() && index > double(vertical ? block.cols() : block.rows())) return ErrorKind::Ref;
    const auto offset = std::uint32_t(index) - 1;
    const Line line{&block, !vertical, 0};

    std::optional<std::uint32_t> pos;
    if (approximate) {
        pos = search_sorted(line, value);
    } else {
        bool answered = false;
        if (vertical && table.is_reference()) {
            const Area& a = table.area();
            const ColumnLookup l = f.context->find_in_column(a.sheet, a.first_col, a.first_row,
                                                             a.first_row + block.rows() - 1, value);
            if (l.outcome == LookupOutcome::Absent) return ErrorKind::NA;
            if (l.outcome == LookupOutcome::Found) pos = l.row - a.first_row, answered = true;
        }
        if (!answered) pos = search_exact(line, make_needle(value));
    }
    if (!pos) return ErrorKind::NA;
    if (table.is_reference()) {
        const Area& a = table.area();
        return vertical ? f.context->read_cell(a.sheet, a.first_row + *pos, a.first_col + offset)
                        : f.context->read_cell(a.sheet, a.first_row + offset, a.first_col + *pos);
    }
    return vertical ? block.at(*pos, offset) : block.at(offset, *pos);
}

EvalResult fn_vlookup(const EvalFrame& f, Args args) { return table_lookup(f, args, true); }
EvalResult fn_hlookup(const EvalFrame& f, Args args) { return table_lookup(f, args, false); }

// ---- MATCH ------------------------------------------------------------------------

// The match type: 1 when absent, otherwise the number given.
NumberResult match_type(const EvalFrame& f, Args args) {
    if (is_missing(args, 2)) return 1.0;
    return arg_number(f, *args[2]);
}

// The position of value in a lookup array already evaluated, for MATCH.
EvalResult match_in(const EvalFrame& f, const EvalResult& array, const Value& value, double type) {
    if (array.is_scalar() && array.scalar().is_error()) return array.scalar();
    if (type == 0 && array.is_reference() && array.area().first_col == array.area().last_col) {
        const Area& a = array.area();
        const Area clipped = clip_to_used(f, a);
        const ColumnLookup l = f.context->find_in_column(a.sheet, a.first_col, a.first_row, clipped.last_row, value);
        if (l.outcome == LookupOutcome::Found) return double(l.row - a.first_row + 1);
        if (l.outcome == LookupOutcome::Absent) return ErrorKind::NA;
    }
    const Block block = array.is_reference() ? Block(f, array.area()) : Block(to_grid(f, array));
    const auto line = vector_of(block);
    if (!line || line->size() == 0) return ErrorKind::NA;
    std::optional<std::uint32_t> pos;
    if (type == 0) {
        pos = search_exact(*line, make_needle(value));
    } else if (type > 0) {
        pos = search_sorted(*line, value);
    } else {
        pos = search_descending(*line, value);
    }
    if (!pos) return ErrorKind::NA;
    return double(*pos + 1);
}

EvalResult fn_match(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    const Value value = lookup_value(f, args);
    if (value.is_error()) return value;
    KELVO_NUM(type, match_type(f, args));
    const EvalResult array = args.size() > 1 ? evaluate(f, *args[1]) : EvalResult(Value());
    return match_in(f, array, value, type);
}

// MATCH(values, array, 0) over many lookup values at once: the lookup array is read
// once and indexed by its first position of each key; wildcard values scan it. Each
// answer is what MATCH gives for that value alone.
std::optional<Grid> batch_match(const EvalFrame& f, Args args, std::size_t source_position, const Grid& source) {
    if (source_position != 0 || args.size() < 3) return std::nullopt;
    const NumberResult type = match_type(f, args);
    if (!std::holds_alternative<double>(type) || std::get<double>(type) != 0) return std::nullopt;
    const EvalResult array = evaluate(f, *args[1]);
    if (array.is_scalar() && array.scalar().is_error()) return std::nullopt;
    Grid values = to_grid(f, array);
    Grid out;
    out.rows = source.rows;
    out.cols = source.cols;
    out.cells.reserve(source.size());
    const bool flat = values.rows == 1 || values.cols == 1;
    std::unordered_map<LookupKey, std::uint32_t, LookupKeyHash> index;
    index.reserve(flat ? values.size() : 0);
    for (std::uint32_t i = 0; flat && i < values.size(); ++i) {
        if (auto key = lookup_key(values.cells[i])) index.emplace(std::move(*key), i);
    }
    const Block block{std::move(values)};
    const Line line{&block, block.rows() == 1, 0};
    for (const Value& v : source.cells) {
        if (v.is_error()) {
            out.cells.push_back(v);
            continue;
        }
        std::optional<std::uint32_t> pos;
        if (!flat) {
            // A two-dimensional lookup array answers nothing.
        } else if (auto key = lookup_key(v)) {
            if (auto it = index.find(*key); it != index.end()) pos = it->second;
        } else {
            pos = search_exact(line, make_needle(v));
        }
        out.cells.push_back(pos ? Value(double(*pos + 1)) : Value(ErrorKind::NA));
    }
    return out;
}

// ---- LOOKUP -----------------------------------------------------------------------

EvalResult fn_lookup(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    const Value value = lookup_value(f, args);
    if (value.is_error()) return value;
    if (args.size() < 2) return ErrorKind::Value;
    const EvalResult first = evaluate(f, *args[1]);
    if (first.is_scalar() && first.scalar().is_error()) return first.scalar();
    const Block searched = first.is_reference() ? Block(f, first.area()) : Block(to_grid(f, first));

    std::optional<Block> result_block;
    Line search_line{&searched, false, 0};
    Line result_line{&searched, false, 0};
    if (args.size() > 2 && args[2]->kind != Expr::Kind::Missing) {
        const auto s = vector_of(searched);
        if (!s) return ErrorKind::NA;
        search_line = *s;
        const EvalResult third = evaluate(f, *args[2]);
        if (third.is_scalar() && third.scalar().is_error()) return third.scalar();
        result_block.emplace(third.is_reference() ? Block(f, third.area()) : Block(to_grid(f, third)));
        const auto r = vector_of(*result_block);
        if (!r) return ErrorKind::NA;
        result_line = *r;
    } else if (searched.cols() <= searched.rows()) {
        search_line = Line{&searched, false, 0};
        result_line = Line{&searched, false, searched.cols() - 1};
    } else {
        search_line = Line{&searched, true, 0};
        result_line = Line{&searched, true, searched.rows() - 1};
    }
    const auto pos = search_sorted(search_line, value);
    if (!pos || *pos >= result_line.size()) return ErrorKind::NA;
    return result_line.at(*pos);
}

// ---- INDEX, OFFSET, CHOOSE --------------------------------------------------------

// An optional position argument of INDEX: 0 when absent, otherwise truncated.
NumberResult position_argument(const EvalFrame& f, Args args, std::size_t position) {
    if (is_missing(args, position)) return 0.0;
    return truncated_number(f, *args[position]);
}

EvalResult fn_index(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    EvalResult source = evaluate(f, *args[0]);
    if (source.is_scalar() && source.scalar().is_error()) return source;
    KELVO_NUM(row_arg, position_argument(f, args, 1));
    KELVO_NUM(col_arg, position_argument(f, args, 2));
    const bool col_given = !is_missing(args, 2);
    if (row_arg < 0 || col_arg < 0) return ErrorKind::Value;

    double rows = 1, cols = 1;
    if (source.is_reference()) {
        rows = row_count(source.area());
        cols = col_count(source.area());
    } else if (source.is_array()) {
        rows = source.grid().rows;
        cols = source.grid().cols;
    }
    double row = row_arg, col = col_arg;
    if (!col_given && rows == 1) {
        col = row_arg;
        row = 1;
    }
    if (row > rows || col > cols) return ErrorKind::Ref;

    if (source.is_reference()) {
        Area a = source.area();
        if (row != 0) a.first_row = a.last_row = a.first_row + std::uint32_t(row) - 1;
        if (col != 0) a.first_col = a.last_col = a.first_col + std::uint32_t(col) - 1;
        return a;
    }
    if (source.is_array()) {
        const Grid& g = source.grid();
        // A zero over a dimension of one selects that one row or column: INDEX of a
        // column array with a row number gives that row's element.
        if (row == 0 && g.rows == 1) row = 1;
        if (col == 0 && g.cols == 1) col = 1;
        if (row != 0 && col != 0) return g.at(std::uint32_t(row) - 1, std::uint32_t(col) - 1);
        if (g.rows > 1 && g.cols > 1) return ErrorKind::Value;
        return g.cells.empty() ? Value() : g.cells.front();
    }
    return source;
}

EvalResult fn_offset(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    const auto base = reference_argument(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&base)) return *e;
    if (args.size() < 3) return ErrorKind::Value;
    const Area& a = std::get<Area>(base);
    KELVO_NUM(rows, truncated_number(f, *args[1]));
    KELVO_NUM(cols, truncated_number(f, *args[2]));
    KELVO_NUM(height, optional_number(f, args, 3, row_count(a)));
    KELVO_NUM(width, optional_number(f, args, 4, col_count(a)));
    const double h = std::trunc(height), w = std::trunc(width);
    if (h < 1 || w < 1) return ErrorKind::Ref;
    const double first_row = double(a.first_row) + rows;
    const double first_col = double(a.first_col) + cols;
    if (first_row < 0 || first_col < 0) return ErrorKind::Ref;
    if (first_row + h - 1 > double(kMaxRows - 1) || first_col + w - 1 > double(kMaxCols - 1)) return ErrorKind::Ref;
    Area out;
    out.sheet = a.sheet;
    out.first_row = std::uint32_t(first_row);
    out.first_col = std::uint32_t(first_col);
    out.last_row = std::uint32_t(first_row + h - 1);
    out.last_col = std::uint32_t(first_col + w - 1);
    return out;
}

EvalResult fn_choose(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(index, truncated_number(f, *args[0]));
    if (index < 1 || index >= double(args.size())) return ErrorKind::Value;
    return evaluate(f, *args[std::size_t(index)]);
}

// ---- INDIRECT ---------------------------------------------------------------------

// Whether a formula tree names a reference and nothing else: a cell, range, whole
// column or row, a defined name, a structured reference, or a range joining these.
bool names_reference(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::Ref:
        case Expr::Kind::Name:
        case Expr::Kind::Struct: return true;
        case Expr::Kind::Binary:
            return e.binary_op == BinaryOp::Range && names_reference(e.left()) && names_reference(e.right());
        default: return false;
    }
}

// Corners in A1 notation, every part absolute.
std::string absolute_a1(const RangeCorners& c) {
    const auto row = [](std::uint32_t r) { return "$" + std::to_string(std::uint64_t(r) + 1); };
    const auto col = [](std::uint32_t c) { return "$" + column_name(c); };
    if (c.col1 == 0 && c.col2 == kMaxCols - 1) return row(c.row1) + ":" + row(c.row2);
    if (c.row1 == 0 && c.row2 == kMaxRows - 1) return col(c.col1) + ":" + col(c.col2);
    return col(c.col1) + row(c.row1) + ":" + col(c.col2) + row(c.row2);
}

// INDIRECT(ref_text, [a1]): the reference a text names, read by the formula parser
// exactly as a reference written in a formula, so that sheet names, quoting, names
// and tables mean what they mean there. In R1C1 style the address after the last "!"
// is turned into A1 notation first (relative parts counted from the formula's cell);
// a text that is no R1C1 address may still be a name. Anything that is not a
// reference, and a reference that does not resolve, gives #REF!.
EvalResult fn_indirect(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    const TextResult text_r = arg_text(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&text_r)) return *e;
    bool a1 = true;
    if (!is_missing(args, 1)) {
        const BoolResult b = arg_bool(f, *args[1]);
        if (auto* e = std::get_if<ErrorKind>(&b)) return *e;
        a1 = std::get<bool>(b);
    }
    std::string text = std::get<std::string>(text_r);
    bool names_only = false;
    if (!a1) {
        const std::size_t bang = text.rfind('!');
        const std::size_t start = bang == std::string::npos ? 0 : bang + 1;
        if (auto c = parse_r1c1_ref(std::string_view(text).substr(start), f.current_row, f.current_col)) {
            text = text.substr(0, start) + absolute_a1(*c);
        } else {
            names_only = true;
        }
    }
    // The parser would skip a leading "=", which no reference text starts with.
    if (text.empty() || text.front() == '=') return ErrorKind::Ref;
    auto tree = parse_formula(text);
    if (!tree || !names_reference(**tree)) {
        // A formula must quote a sheet name that starts with a digit ('1月'!A1), but
        // reference texts are commonly built as n&"月!A:A": such a name is read as if
        // quoted when a sheet of that name exists. Names with spaces still need quotes.
        const std::size_t bang = text.rfind('!');
        if (bang == std::string::npos || bang == 0 || text.front() < '0' || text.front() > '9') return ErrorKind::Ref;
        const std::string_view sheet_name = std::string_view(text).substr(0, bang);
        if (sheet_name.find_first_of(" '") != std::string_view::npos || !f.context->sheet_index(sheet_name)) {
            return ErrorKind::Ref;
        }
        tree = parse_formula("'" + std::string(sheet_name) + "'" + text.substr(bang));
        if (!tree || !names_reference(**tree)) return ErrorKind::Ref;
    }
    if (names_only && (*tree)->kind != Expr::Kind::Name && (*tree)->kind != Expr::Kind::Struct) return ErrorKind::Ref;
    // The text's references are its own, never shifted like a shared formula's.
    EvalFrame inner = f;
    inner.row_shift = inner.col_shift = 0;
    EvalResult r = evaluate(inner, **tree);
    if (!r.is_reference()) return ErrorKind::Ref;
    return r;
}

// ---- positions and sizes -------------------------------------------------------------

// ROW and COLUMN of a single row or column (the evaluator answers several with an array).
template <bool Row>
EvalResult fn_position(const EvalFrame& f, Args args) {
    if (is_missing(args, 0)) return double(Row ? f.current_row : f.current_col) + 1;
    const auto r = reference_argument(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&r)) return *e;
    const Area& a = std::get<Area>(r);
    return double(Row ? a.first_row : a.first_col) + 1;
}

template <bool Rows>
EvalResult fn_size(const EvalFrame& f, Args args) {
    const EvalResult r = args.empty() ? EvalResult(Value()) : evaluate(f, *args[0]);
    switch (r.kind()) {
        case EvalResult::Kind::Reference: return double(Rows ? row_count(r.area()) : col_count(r.area()));
        case EvalResult::Kind::Array: return double(Rows ? r.grid().rows : r.grid().cols);
        case EvalResult::Kind::Scalar: break;
    }
    if (r.scalar().is_error()) return r.scalar();
    return 1.0;
}

EvalResult fn_transpose(const EvalFrame& f, Args args) {
    const EvalResult r = args.empty() ? EvalResult(Value()) : evaluate(f, *args[0]);
    if (r.is_scalar() && r.scalar().is_error()) return r.scalar();
    const Grid g = to_grid(f, r);
    Grid t;
    t.rows = g.cols;
    t.cols = g.rows;
    t.cells.reserve(g.size());
    for (std::uint32_t i = 0; i < t.rows; ++i) {
        for (std::uint32_t j = 0; j < t.cols; ++j) t.cells.push_back(g.at(j, i));
    }
    return t;
}

const FunctionDef kLookup[] = {
    {"VLOOKUP", fn_vlookup},
    {"HLOOKUP", fn_hlookup},
    {"MATCH", fn_match, batch_match},
    {"LOOKUP", fn_lookup},
    {"INDEX", fn_index},
    {"OFFSET", fn_offset},
    {"INDIRECT", fn_indirect},
    {"CHOOSE", fn_choose},
    {"ROW", fn_position<true>},
    {"COLUMN", fn_position<false>},
    {"ROWS", fn_size<true>},
    {"COLUMNS", fn_size<false>},
    {"TRANSPOSE", fn_transpose},
};

}  // namespace

std::span<const FunctionDef> lookup_functions() { return kLookup; }

}  // namespace kelvo
