/*
 * Evaluates a formula by recursing over its syntax tree: evaluate bounds the nesting,
 * evaluate_node picks the handler for the node's kind, and the handlers call evaluate again on
 * their operands. A reference travels upward as an unread Area until to_scalar reduces it to one
 * value or to_grid copies its cells, so operators and functions that need the rectangle itself
 * still get it. Where an operand holds several elements, the operation runs once per position of a
 * broadcast shape and yields a Grid. The frame carries the formula's cell, the array mode and the
 * shared-formula shift by constant reference, while the depth counter, the shared results and all
 * cell reads go through its context. Failures travel as ErrorKind values in the results.
 */
#include "engine/formulas/eval.h"

#include <algorithm>
#include <cmath>

#include "engine/functions/registry.h"

namespace kelvo {

namespace {

using Kind = Expr::Kind;

// Decides between element-wise and single-value treatment. A reference counts in array mode alone,
// because elsewhere to_scalar picks one of its cells; an array of one element, or of none, is
// handled as a single value.
bool is_multi(const EvalResult& r, bool array_mode) {
    if (r.is_array()) return r.grid().size() > 1;
    if (r.is_reference()) return array_mode && r.area().cell_count() > 1;
    return false;
}

// ---- scalar operations ------------------------------------------------------------

}  // namespace

Value arithmetic(BinaryOp op, double a, double b) {
    // Pow has to branch off first: finite_arithmetic returns false for it, which below would turn
    // every power into #NUM!.
    if (op == BinaryOp::Pow) return power_value(a, b).scalar();
    double r;
    if (finite_arithmetic(op, a, b, r)) return r;
    // A false return covers both a zero divisor and a result that is not finite: 1/0 gives
    // #DIV/0!, 1e308*10 gives #NUM!.
    return op == BinaryOp::Div && b == 0 ? ErrorKind::Div0 : ErrorKind::Num;
}

// The shortcut's test op <= Pow depends on BinaryOp declaring the arithmetic operators ahead of
// Concat, the comparisons and Range; keep that order when adding an operator.
Value scalar_binary(BinaryOp op, const Value& a, const Value& b) {
    // Arithmetic on two numbers, the common case, needs no conversion.
    if (a.is_number() && b.is_number() && op <= BinaryOp::Pow) return arithmetic(op, a.number(), b.number());
    // The left error wins, so #N/A+#REF! is #N/A. Testing here also keeps errors out of
    // compare_values, whose result could not report one.
    if (a.is_error()) return a;
    if (b.is_error()) return b;
    switch (op) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::Pow: {
            // Conversion goes left to right and stops at the first failure, so when neither
            // operand converts the left one's error is the result.
            const NumberOrError x = to_number(a);
            if (auto* e = std::get_if<ErrorKind>(&x)) return *e;
            const NumberOrError y = to_number(b);
            if (auto* e = std::get_if<ErrorKind>(&y)) return *e;
            return arithmetic(op, std::get<double>(x), std::get<double>(y));
        }
        case BinaryOp::Concat: {
            TextOrError x = to_text(a);
            if (auto* e = std::get_if<ErrorKind>(&x)) return *e;
            TextOrError y = to_text(b);
            if (auto* e = std::get_if<ErrorKind>(&y)) return *e;
            return std::get<std::string>(x) + std::get<std::string>(y);
        }
        case BinaryOp::Eq: return compare_values(a, b) == 0;
        case BinaryOp::Ne: return compare_values(a, b) != 0;
        case BinaryOp::Lt: return compare_values(a, b) < 0;
        case BinaryOp::Le: return compare_values(a, b) <= 0;
        case BinaryOp::Gt: return compare_values(a, b) > 0;
        case BinaryOp::Ge: return compare_values(a, b) >= 0;
        // The range operator works on references, which eval_binary handles before values are
        // read; on two values it ends in #VALUE!.
        case BinaryOp::Range: break;
    }
    return ErrorKind::Value;
}

namespace {

// Brings the unary operators and the percent node, which are different node kinds, onto one code
// path.
enum class UnaryStep { Plus, Neg, Percent };

// Even Plus goes through to_number, so the result is a number or an error, never the operand's
// text or boolean. Percent divides by 100: 50% gives 0.5.
Value scalar_unary(UnaryStep step, const Value& v) {
    const NumberOrError n = to_number(v);
    if (auto* e = std::get_if<ErrorKind>(&n)) return *e;
    const double x = std::get<double>(n);
    const double r = step == UnaryStep::Neg ? -x : (step == UnaryStep::Percent ? x / 100 : x);
    if (!std::isfinite(r)) return ErrorKind::Num;
    return r;
}

// The broadcast shape of element sources: one row (column) repeats along that
// dimension; otherwise the larger count.
std::pair<std::uint32_t, std::uint32_t> broadcast_shape(std::uint32_t rows, std::uint32_t cols, const Grid& g,
                                                        bool first) {
    // The first source sets the shape alone. Merged with the callers' initial 0 x 0 instead, a
    // one-row source would count as repeating over 0 rows and the result would be empty.
    if (first) return {g.rows, g.cols};
    // A 3x1 and a 1x4 source give 3x4. Counts that differ with neither being 1 take the larger
    // one, so 2 rows against 3 give 3, and element_at fills the third row of the shorter source
    // with #N/A.
    const std::uint32_t r = rows == 1 ? g.rows : (g.rows == 1 ? rows : std::max(rows, g.rows));
    const std::uint32_t c = cols == 1 ? g.cols : (g.cols == 1 ? cols : std::max(cols, g.cols));
    return {r, c};
}

// The element a source supplies at (i, j): repeated along a single row or column,
// #N/A outside.
const Value& element_at(const Grid& g, std::uint32_t i, std::uint32_t j) {
    // Static because the function returns a reference, which must outlive the call.
    static const Value kNA(ErrorKind::NA);
    // A 2x1 grid asked for (1, 3) supplies its cell (1, 0), since its only column repeats; asked
    // for (2, 3) it has no such row and supplies #N/A.
    const std::uint32_t r = g.rows == 1 ? 0 : i;
    const std::uint32_t c = g.cols == 1 ? 0 : j;
    if (r >= g.rows || c >= g.cols) return kNA;
    return g.at(r, c);
}

// A rows x cols grid whose element (i, j) is at(i, j), filled row by row.
template <class At>
Grid grid_of(std::uint32_t rows, std::uint32_t cols, At&& at) {
    Grid out;
    out.rows = rows;
    out.cols = cols;
    // The cast comes before the multiplication so that the product is not computed in 32 bits.
    out.cells.reserve(std::size_t(rows) * cols);
    for (std::uint32_t i = 0; i < rows; ++i) {
        // Each result is stored before the next call of at. Callers rely on this: they refill the
        // same argument nodes for every element.
        for (std::uint32_t j = 0; j < cols; ++j) out.cells.push_back(at(i, j));
    }
    return out;
}

EvalResult eval_unary(const EvalFrame& f, UnaryStep step, const Expr& operand) {
    EvalResult r = evaluate(f, operand);
    if (is_multi(r, f.array_mode)) {
        // to_grid gives a copy cut to the sheet's used area, so the loop can overwrite its values
        // in place, and -A:A in an array formula covers just the used rows.
        Grid g = to_grid(f, r);
        for (Value& v : g.cells) v = scalar_unary(step, v);
        return g;
    }
    return scalar_unary(step, to_scalar(f, r));
}

// For operands that is_multi has turned down: an array here has one cell or none, and an empty one
// becomes #VALUE!.
Value single_value(const EvalFrame& f, const EvalResult& r) {
    if (r.is_array()) {
        if (r.grid().size() == 0) return ErrorKind::Value;
        return r.grid().cells[0];
    }
    return to_scalar(f, r);
}

EvalResult eval_range_op(const EvalFrame& f, const Expr& node) {
    const EvalResult a = evaluate(f, node.left());
    const EvalResult b = evaluate(f, node.right());
    // Both operands must still be references, and on the same sheet, for one rectangle to cover
    // them.
    if (a.is_reference() && b.is_reference() && a.area().sheet == b.area().sheet) {
        const Area& x = a.area();
        const Area& y = b.area();
        // The smallest rectangle around both: B2:C3 and A5 give A2:C5.
        return Area{x.sheet, std::min(x.first_row, y.first_row), std::min(x.first_col, y.first_col),
                    std::max(x.last_row, y.last_row), std::max(x.last_col, y.last_col)};
    }
    // An operand that failed passes its own error on, the left one first; any other mix, including
    // references on two sheets, is #VALUE!.
    if (a.is_scalar() && a.scalar().is_error()) return a;
    if (b.is_scalar() && b.scalar().is_error()) return b;
    return ErrorKind::Value;
}

// A reference with a sheet name is excluded because direct_operand_value reads from the frame's
// own sheet.
bool is_direct_operand(const Expr& e) {
    return e.kind == Kind::Num || (e.kind == Kind::Ref && e.ref.start == e.ref.end && !e.sheet());
}

// The value of an operand that is a literal number or a reference to one cell of the
// formula's own sheet, read without building an intermediate result (the operands of
// most arithmetic, such as A1+1 down a column). `direct` says whether the operand was
// one of those; for any other operand nothing is read.
Value direct_operand(const EvalFrame& f, const Expr& e, bool& direct) {
    direct = is_direct_operand(e);
    return direct ? direct_operand_value(f, e) : Value();
}

// Kept out of evaluate_node, so that the frames of deep chains of other nodes do not
// carry its locals.
[[gnu::noinline]] EvalResult eval_binary(const EvalFrame& f, const Expr& node) {
    // Must come before the operands are reduced below, since the range operator needs their
    // rectangles and not the values in them.
    if (node.binary_op == BinaryOp::Range) return eval_range_op(f, node);
    // In scalar use each reference operand is reduced as soon as it is evaluated,
    // so the left operand's cell is read before the right operand is evaluated.
    EvalResult a;
    bool direct = false;
    Value direct_a = f.array_mode ? Value() : direct_operand(f, node.left(), direct);
    if (direct) {
        // The flag now answers for the right operand. If that one is not direct, the left value
        // already read moves into a, so its cell is not read a second time.
        const Value direct_b = direct_operand(f, node.right(), direct);
        if (direct) return scalar_binary(node.binary_op, direct_a, direct_b);
        a = std::move(direct_a);
    } else {
        a = evaluate(f, node.left());
        if (!f.array_mode && a.is_reference()) a = to_scalar(f, a);
    }
    EvalResult b = evaluate(f, node.right());
    // After this, no reference is left outside array mode: in row 2, A1:A3+1 has become A2+1. An
    // array operand such as {1,2} can still make the operation element-wise.
    if (!f.array_mode && b.is_reference()) b = to_scalar(f, b);
    if (!is_multi(a, f.array_mode) && !is_multi(b, f.array_mode)) {
        return scalar_binary(node.binary_op, single_value(f, a), single_value(f, b));
    }
    const Grid ga = to_grid(f, a);
    const Grid gb = to_grid(f, b);
    // {1,2,3}+{10;20} combines 1x3 with 2x1 into 2x3; its element (1, 2) is 3+20 = 23.
    const auto [rows, cols] = broadcast_shape(ga.rows, ga.cols, gb, false);
    return grid_of(rows, cols, [&](std::uint32_t i, std::uint32_t j) {
        return scalar_binary(node.binary_op, element_at(ga, i, j), element_at(gb, i, j));
    });
}

EvalResult eval_array(const EvalFrame& f, const Expr& node) {
    Grid g;
    const auto rows = node.rows();
    g.rows = static_cast<std::uint32_t>(rows.size());
    // Reading rows[0] requires the node to have at least one row.
    g.cols = static_cast<std::uint32_t>(rows[0].size());
    for (const auto& row : rows) {
        // Rows of unequal length cannot fill a rectangle. They give #VALUE! before any element is
        // evaluated, which keeps cells.size() equal to rows * cols as Grid::at needs.
        if (row.size() != g.cols) return ErrorKind::Value;
    }
    g.cells.reserve(std::size_t(g.rows) * g.cols);
    for (const auto& row : rows) {
        for (const auto& element : row) g.cells.push_back(to_scalar(f, evaluate(f, *element)));
    }
    return g;
}

EvalResult eval_ref(const EvalFrame& f, const Expr& node) {
    // A reference without a sheet name belongs to the frame's sheet; a name the context does not
    // know gives #REF!.
    std::uint32_t sheet = f.sheet;
    if (const auto name = node.sheet()) {
        auto found = f.context->sheet_index(*name);
        if (!found) return ErrorKind::Ref;
        sheet = *found;
    }
    const RefCorners& ref = node.ref;
    if (f.row_shift == 0 && f.col_shift == 0) return area_of(sheet, ref.start, ref.end);
    // The corners are copied because shift_cell_ref changes its argument, and the tree also serves
    // the other formulas that share it. If either corner cannot be shifted, the whole reference is
    // #REF!.
    CellRef a = ref.start, b = ref.end;
    if (!shift_cell_ref(a, f.row_shift, f.col_shift) || !shift_cell_ref(b, f.row_shift, f.col_shift)) {
        return ErrorKind::Ref;
    }
    return area_of(sheet, a, b);
}

EvalResult eval_struct(const EvalFrame& f, const TableRecord* table, std::string_view bracket_text) {
    // The callers pass the outcome of their table lookup unchecked, so a table that was not found
    // becomes #REF! here.
    if (table == nullptr) return ErrorKind::Ref;
    const StructuredResult r = resolve_structured(*table, bracket_text, f.sheet, f.current_row);
    if (const auto* e = std::get_if<ErrorKind>(&r)) return *e;
    return std::get<Area>(r);
}

EvalResult eval_name(const EvalFrame& f, const Expr& node) {
    // Stops names that lead back to themselves: depths 0 to 63 are evaluated, and a name met at
    // depth 64 gives #REF!.
    if (f.name_depth > 63) return ErrorKind::Ref;
    // Defined names are tried before tables, so a defined name hides a table of the same name.
    if (const Expr* def = f.context->defined_name(node.text(), f.sheet)) {
        // The copy leaves the caller's frame untouched and keeps the formula's cell, so a range
        // inside the name still intersects with the row or column of the formula using it.
        EvalFrame inner = f;
        inner.name_depth += 1;
        // A name's references are its own, not the shifted ones of a shared formula.
        inner.row_shift = inner.col_shift = 0;
        return evaluate(inner, *def);
    }
    if (const TableRecord* t = f.context->table_by_name(node.text())) return eval_struct(f, t, {});
    return ErrorKind::Name;
}

// Makes a node the literal standing for a value in an element-wise call (an Empty
// value becomes a Missing node).
void set_literal(Expr& e, const Value& v) {
    // Nodes are refilled with one element after another, so every case must set the kind; it
    // decides which of the payload fields counts.
    switch (v.kind()) {
        case ValueKind::Empty: e.kind = Kind::Missing; break;
        case ValueKind::Number: e.kind = Kind::Num; e.number = v.number(); break;
        case ValueKind::Text: e.kind = Kind::Str; e.set_text(v.text()); break;
        case ValueKind::Bool: e.kind = Kind::Bool; e.boolean = v.boolean(); break;
        case ValueKind::Error: e.kind = Kind::Err; e.error = v.error(); break;
    }
}

// Judged by syntax, without evaluating: a name counts even if it turns out to stand for a single
// value.
bool is_range_operand(const Expr& a) {
    return a.kind == Kind::Name || a.kind == Kind::Struct ||
           (a.kind == Kind::Binary && a.binary_op == BinaryOp::Range);
}

// ROW and COLUMN of a multi-row (multi-column) reference give the numbers as an array;
// of a reference with one row (column) they give that number, in array formulas and
// SUMPRODUCT too: the reference is their argument, never a source of elements, so
// SUMPRODUCT(ROW(A1:C1)) is 1, not three calls of ROW on the cells' values.
std::optional<EvalResult> row_or_column_array(const EvalFrame& f, const Expr& node) {
    const bool row = node.text() == "ROW";
    const auto args = node.args();
    // Without an argument there is no reference to number, so the ordinary call path takes over,
    // as it does below for an argument that is not a reference.
    if ((!row && node.text() != "COLUMN") || args.empty() || args[0]->kind == Kind::Missing) {
        return std::nullopt;
    }
    const EvalResult r = evaluate(f, *args[0]);
    if (!r.is_reference()) return std::nullopt;
    const Area& a = r.area();
    Grid g;
    // Area counts rows from 0 and the result from 1: ROW(A3:B5) has rows 2 to 4 and gives the 3x1
    // array {3;4;5}. The reference is not clipped to the used area, since its numbers do not
    // depend on what the cells hold.
    if (row && a.last_row > a.first_row) {
        g.rows = a.last_row - a.first_row + 1;
        g.cols = 1;
        for (std::uint32_t i = a.first_row; i <= a.last_row; ++i) g.cells.emplace_back(double(i) + 1);
        return g;
    }
    if (!row && a.last_col > a.first_col) {
        g.rows = 1;
        g.cols = a.last_col - a.first_col + 1;
        for (std::uint32_t j = a.first_col; j <= a.last_col; ++j) g.cells.emplace_back(double(j) + 1);
        return g;
    }
    return EvalResult(Value(double(row ? a.first_row : a.first_col) + 1));
}

// Hands over the argument nodes unevaluated, so the function itself decides how to read each one.
// Up to eight pointers stay on the stack, sparing the usual call an allocation; the nodes remain
// owned by the tree.
EvalResult call_direct(const EvalFrame& f, const Expr& node) {
    constexpr std::size_t kInline = 8;
    const auto args = node.args();
    const std::size_t n = args.size();
    if (n <= kInline) {
        const Expr* ptrs[kInline];
        for (std::size_t i = 0; i < n; ++i) ptrs[i] = args[i].get();
        return call_function(f, node.text(), Args(ptrs, n));
    }
    std::vector<const Expr*> ptrs(n);
    for (std::size_t i = 0; i < n; ++i) ptrs[i] = args[i].get();
    return call_function(f, node.text(), Args(ptrs));
}

// Calls whose result depends only on the values of the rectangles they are given,
// every argument taken whole: one computation serves every formula that makes the
// same call. (Functions that read some argument through implicit intersection, such
// as LARGE's k, depend on the formula's cell and are not shared.)
bool is_shareable(const Expr& node) {
    static constexpr std::string_view kWhole[] = {
        "SUM",    "PRODUCT", "SUMSQ",   "SUMPRODUCT", "AVERAGE", "AVERAGEA",  "MIN",   "MAX",   "MINA",
        "MAXA",   "MEDIAN",  "COUNT",   "COUNTA",     "COUNTBLANK", "AND",    "OR",    "XOR",   "STDEV",
        "STDEV.S", "STDEVP", "STDEV.P", "VAR",        "VAR.S",   "VARP",      "VAR.P", "MODE",  "MODE.SNGL",
        "AVEDEV", "DEVSQ"};
    if (node.args().empty()) return false;
    // The key built by call_range_function holds rectangles and nothing else, so a literal or a
    // nested call among the arguments rules sharing out.
    for (const auto& a : node.args()) {
        if (a->kind != Kind::Ref) return false;
    }
    return std::find(std::begin(kWhole), std::end(kWhole), node.text()) != std::end(kWhole);
}

// Builds a key from the function name and the resolved rectangles, then computes the result or
// takes the one already stored under that key.
EvalResult call_range_function(const EvalFrame& f, const Expr& node) {
    if (!is_shareable(node)) return call_direct(f, node);
    std::string& key = f.context->shared_key;
    key.assign(node.text());
    // Ends the name, so that its characters cannot run into the bytes of the first rectangle.
    key.push_back('\0');
    for (const auto& a : node.args()) {
        // Resolving first puts the sheet and the shared-formula shift into the key: A1:A3 on two
        // sheets, or shifted down by one row, makes different keys.
        const EvalResult r = eval_ref(f, *a);
        if (!r.is_reference()) return call_direct(f, node);
        const Area& area = r.area();
        // The key compares raw bytes, so Area must stay a plain struct without padding or
        // pointers; otherwise equal rectangles could get different keys.
        key.append(reinterpret_cast<const char*>(&area), sizeof area);
    }
    // Holds a result that may not be kept. The reference returned by shared_result may name it,
    // which works because this function returns a copy made before local goes away.
    EvalResult local;
    return shared_result(*f.context, key, local, [&] { return call_direct(f, node); });
}

// A range argument written as INDIRECT of several texts, in array formulas and
// SUMPRODUCT, stands for one reference per text: SUMIF(INDIRECT({"A1:A3","B1:B3"}),">1")
// is the array of the two SUMIFs. The function is called once per element, its range
// arguments each an INDIRECT of that element's text; the elements of several such
// arguments pair up as element-wise calls do. Nothing when no range argument is one.
std::optional<EvalResult> call_over_references(const EvalFrame& f, const Expr& node) {
    const auto args = node.args();
    std::vector<std::optional<Grid>> texts(args.size());
    std::optional<Value> a1_flag;
    bool any = false;
    std::uint32_t rows = 0, cols = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr& arg = *args[i];
        if (!is_range_argument(node.text(), i) || arg.kind != Kind::Call || arg.text() != "INDIRECT" ||
            arg.args().empty() || arg.args().size() > 2) {
            continue;
        }
        const EvalResult r = evaluate(f, *arg.args()[0]);
        // An INDIRECT of a single text is left for the function to read in the ordinary way.
        if (!is_multi(r, f.array_mode)) continue;
        Grid g = to_grid(f, r);
        std::tie(rows, cols) = broadcast_shape(rows, cols, g, !any);
        texts[i] = std::move(g);
        any = true;
        if (arg.args().size() == 2) a1_flag = to_scalar(f, evaluate(f, *arg.args()[1]));
    }
    if (!any) return std::nullopt;
    // Per argument an INDIRECT node whose text (and a1 flag) are refilled per element.
    std::vector<ExprPtr> calls(args.size());
    std::vector<const Expr*> ptrs(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        ptrs[i] = args[i].get();
        if (!texts[i]) continue;
        // A copy, because the text is rewritten for each element and the formula's own tree must
        // not change.
        calls[i] = args[i]->copy_without_children();
        ExprPtr operands[2] = {std::make_unique<Expr>(), std::make_unique<Expr>()};
        if (a1_flag) set_literal(*operands[1], *a1_flag);
        calls[i]->set_args(std::span(operands, a1_flag ? 2 : 1));
        ptrs[i] = calls[i].get();
    }
    return EvalResult(grid_of(rows, cols, [&](std::uint32_t i, std::uint32_t j) {
        for (std::size_t k = 0; k < args.size(); ++k) {
            // Refilling in place keeps ptrs valid from one element to the next. With lists of 2
            // and 3 texts, the third call gets #N/A as the shorter list's text.
            if (texts[k]) set_literal(*calls[k]->args()[0], element_at(*texts[k], i, j));
        }
        return to_scalar(f, call_function(f, node.text(), Args(ptrs)));
    }));
}

// Tries the special forms first, then functions that take their arguments whole, and last
// element-wise application. The order matters: ROW and COLUMN must see their reference before
// anything treats it as a source of elements.
EvalResult eval_call(const EvalFrame& f, const Expr& node) {
    const auto args = node.args();
    if (auto rc = row_or_column_array(f, node)) return std::move(*rc);
    if (f.array_mode && !is_range_function(node.text())) {
        if (auto over = call_over_references(f, node)) return std::move(*over);
    }
    if (is_range_function(node.text())) return call_range_function(f, node);
    // A look at the syntax alone spares the usual call the evaluation of its arguments here, since
    // call_function gets them unevaluated. Range arguments are skipped because they take an array
    // whole.
    bool any_array = false;
    for (std::size_t i = 0; i < args.size() && !any_array; ++i) {
        any_array = !is_range_argument(node.text(), i) && is_array_valued(*args[i], f.array_mode);
    }
    if (!any_array) return call_direct(f, node);

    // Prepare the arguments: kept nodes, fixed values and element sources.
    struct Prepared {
        // Passed on as written: a range argument, or an omitted one, which the function must still
        // see as omitted.
        const Expr* kept = nullptr;
        // A single value, computed once and repeated at every position.
        std::optional<Value> fixed;
        // Several elements, supplied one per position.
        std::optional<Grid> source;
    };
    std::vector<Prepared> prepared(args.size());
    bool any_source = false;
    std::uint32_t rows = 0, cols = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr& arg = *args[i];
        if (is_range_argument(node.text(), i) || arg.kind == Kind::Missing) {
            prepared[i].kept = &arg;
            continue;
        }
        EvalResult r = evaluate(f, arg);
        if (is_multi(r, f.array_mode)) {
            Grid g = to_grid(f, r);
            std::tie(rows, cols) = broadcast_shape(rows, cols, g, !any_source);
            prepared[i].source = std::move(g);
            any_source = true;
        } else {
            prepared[i].fixed = to_scalar(f, r);
        }
    }
    // The syntax check can promise more than evaluation delivers, for instance a name that refers
    // to one cell. The prepared values are then dropped and the original nodes passed on.
    if (!any_source) return call_direct(f, node);

    // Fixed values become literal nodes once; source elements per position.
    std::vector<ExprPtr> fixed_nodes(args.size());
    std::size_t sources = 0, source_position = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (prepared[i].fixed) set_literal(*(fixed_nodes[i] = std::make_unique<Expr>()), *prepared[i].fixed);
        // The position is used below only when there is exactly one source, so overwriting it for
        // several does no harm.
        if (prepared[i].source) ++sources, source_position = i;
    }
    // A batch implementation answers for all elements in one call but handles one varying
    // argument. It may decline by returning nothing, and the calls per element below then do the
    // work.
    if (BatchImpl batch = find_batch(node.text()); batch != nullptr && sources == 1) {
        std::vector<const Expr*> ptrs(args.size());
        for (std::size_t k = 0; k < args.size(); ++k) {
            // The source's slot gets the original node; its elements reach the batch through the
            // separate grid argument.
            ptrs[k] = prepared[k].kept ? prepared[k].kept : (prepared[k].source ? args[k].get() : fixed_nodes[k].get());
        }
        if (auto answered = batch(f, Args(ptrs), source_position, *prepared[source_position].source)) {
            return std::move(*answered);
        }
    }
    // One node per source, refilled with each position's element.
    std::vector<const Expr*> ptrs(args.size());
    // Created at full size because ptrs holds addresses into it; growing it later would leave them
    // dangling.
    std::vector<Expr> element_nodes(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) {
        ptrs[k] = prepared[k].kept ? prepared[k].kept : (prepared[k].source ? &element_nodes[k] : fixed_nodes[k].get());
    }
    // Sources of 1x2 and 2x1 give a 2x2 result from four calls, each reduced to one value even if
    // the function returns an array or a reference.
    return grid_of(rows, cols, [&](std::uint32_t i, std::uint32_t j) {
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (prepared[k].source) set_literal(element_nodes[k], element_at(*prepared[k].source, i, j));
        }
        return to_scalar(f, call_function(f, node.text(), Args(ptrs)));
    });
}

}  // namespace

namespace {
EvalResult evaluate_node(const EvalFrame& f, const Expr& node) {
    switch (node.kind) {
        // A literal too large for a finite double gives #NUM!, the same as direct_operand_value
        // does.
        case Kind::Num: return std::isfinite(node.number) ? EvalResult(node.number) : EvalResult(ErrorKind::Num);
        case Kind::Str: return Value::text(node.text());
        case Kind::Bool: return Value(node.boolean);
        case Kind::Err: return node.error;
        case Kind::Missing: return Value();
        case Kind::Unsupported: return ErrorKind::Name;
        case Kind::Ref: return eval_ref(f, node);
        case Kind::Name: return eval_name(f, node);
        case Kind::Struct:
            if (const auto table = node.table()) return eval_struct(f, f.context->table_by_name(*table), node.text());
            // Brackets without a table name mean the table around the formula's own cell; outside
            // any table the lookup gives null and eval_struct answers #REF!.
            return eval_struct(f, f.context->table_at(f.sheet, f.current_row, f.current_col), node.text());
        case Kind::Unary:
            return eval_unary(f, node.unary_op == UnaryOp::Neg ? UnaryStep::Neg : UnaryStep::Plus, node.operand());
        case Kind::Percent: return eval_unary(f, UnaryStep::Percent, node.operand());
        case Kind::Binary: return eval_binary(f, node);
        case Kind::Call: return eval_call(f, node);
        case Kind::Array: return eval_array(f, node);
    }
    return ErrorKind::Value;
}
}  // namespace

// The leaf shortcut depends on Kind declaring the kinds without operands up to Ref; a kind that
// recurses must come after it, or its nesting goes uncounted.
EvalResult evaluate(const EvalFrame& f, const Expr& node) {
    // Leaves need no stack of their own.
    if (node.kind <= Kind::Ref) return evaluate_node(f, node);
    EvalContext& ctx = *f.context;
    // The counter sits in the context rather than the frame, so it bounds the nesting across all
    // frames in use, such as the copies made for names.
    if (ctx.eval_depth >= kMaxEvalDepth) return ErrorKind::Ref;
    ++ctx.eval_depth;
    EvalResult r = evaluate_node(f, node);
    // Has to run for every increment: a return added between the two would leave the count too
    // high and make later formulas reach the limit early.
    --ctx.eval_depth;
    return r;
}

Value to_scalar(const EvalFrame& f, const EvalResult& r) {
    switch (r.kind()) {
        case EvalResult::Kind::Scalar: return r.scalar();
        case EvalResult::Kind::Array:
            if (r.grid().size() == 0) return ErrorKind::Value;
            return r.grid().cells[0];
        case EvalResult::Kind::Reference: break;
    }
    const Area& a = r.area();
    // In array mode a larger reference gives its top-left cell, without intersecting.
    if ((a.first_row == a.last_row && a.first_col == a.last_col) || f.array_mode) {
        return f.context->read_cell(a.sheet, a.first_row, a.first_col);
    }
    // Implicit intersection: a formula in row 5 reading A1:A10 gets A5, while one in row 12 lies
    // outside and gets #VALUE!. A single row works the same way with the formula's column.
    if (a.first_col == a.last_col) {
        if (f.current_row < a.first_row || f.current_row > a.last_row) return ErrorKind::Value;
        return f.context->read_cell(a.sheet, f.current_row, a.first_col);
    }
    if (a.first_row == a.last_row) {
        if (f.current_col < a.first_col || f.current_col > a.last_col) return ErrorKind::Value;
        return f.context->read_cell(a.sheet, a.first_row, f.current_col);
    }
    // Several rows and several columns leave no single cell to choose.
    return ErrorKind::Value;
}

Area clip_to_used(const EvalFrame& f, const Area& a) {
    const auto [rows, cols] = f.context->used_extent(a.sheet);
    Area c = a;
    // An extent of 0 must not have 1 subtracted, as the unsigned result would wrap to a huge row.
    const std::uint32_t max_row = rows == 0 ? 0 : rows - 1;
    const std::uint32_t max_col = cols == 0 ? 0 : cols - 1;
    // With 10 used rows, rows 0 to 1048575 shrink to 0 to 9. A reference starting at row 20 keeps
    // that one row, so last_row never falls below first_row and to_grid's subtraction cannot wrap.
    c.last_row = std::min(a.last_row, std::max(a.first_row, max_row));
    c.last_col = std::min(a.last_col, std::max(a.first_col, max_col));
    return c;
}

Grid to_grid(const EvalFrame& f, const EvalResult& r) {
    switch (r.kind()) {
        case EvalResult::Kind::Scalar: {
            Grid g;
            g.rows = g.cols = 1;
            g.cells.push_back(r.scalar());
            return g;
        }
        case EvalResult::Kind::Array: return r.grid();
        case EvalResult::Kind::Reference: break;
    }
    // Clipping changes the shape, not just the cost: a whole column becomes as many rows as the
    // sheet uses.
    const Area a = clip_to_used(f, r.area());
    Grid g;
    g.rows = a.last_row - a.first_row + 1;
    g.cols = a.last_col - a.first_col + 1;
    g.cells.reserve(std::size_t(g.rows) * g.cols);
    // read_area visits row by row, the order Grid::at indexes. Returning true keeps it going;
    // stopping early would leave fewer cells than rows * cols.
    f.context->read_area(a, [&g](const Value& v) {
        g.cells.push_back(v);
        return true;
    });
    return g;
}

// Predicts from syntax whether a node may give several elements. eval_call relies on it: a wrong
// yes costs some preparation, but a wrong no would skip element-wise application.
bool is_array_valued(const Expr& node, bool m) {
    switch (node.kind) {
        case Kind::Ref:
            return m && (node.ref.start.row != node.ref.end.row || node.ref.start.col != node.ref.end.col);
        case Kind::Name:
        // What these refer to is unknown before evaluation, so array mode assumes several cells.
        case Kind::Struct: return m;
        case Kind::Binary:
            if (node.binary_op == BinaryOp::Range) return m;
            return is_array_valued(node.left(), m) || is_array_valued(node.right(), m);
        case Kind::Unary:
        case Kind::Percent: return is_array_valued(node.operand(), m);
        case Kind::Array: {
            // Counts elements, so {5} is treated as a single value.
            std::size_t n = 0;
            for (const auto& row : node.rows()) n += row.size();
            return n > 1;
        }
        case Kind::Call: {
            const std::string_view name = node.text();
            const auto args = node.args();
            // The array mode plays no part here because row_or_column_array gives arrays outside
            // it too. ROW(A1:C1) is also reported, though it evaluates to one number.
            if (name == "ROW" || name == "COLUMN") {
                if (args.empty()) return false;
                const Expr& a = *args[0];
                if (a.kind == Kind::Ref) return a.ref.start.row != a.ref.end.row || a.ref.start.col != a.ref.end.col;
                return is_range_operand(a);
            }
            // These can hand back a whole reference, so array mode counts them as arrays;
            // otherwise an array among their arguments decides.
            if (name == "INDEX" || name == "OFFSET" || name == "CHOOSE" || name == "INDIRECT") {
                if (m) return true;
                for (const auto& a : args) {
                    if (is_array_valued(*a, false)) return true;
                }
                return false;
            }
            if (name == "MMULT" || name == "MINVERSE" || name == "FREQUENCY" || name == "TRANSPOSE") return true;
            // Tested before the arguments, because a range function takes its arrays whole instead
            // of being applied to each element.
            if (is_range_function(name)) return false;
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (!is_range_argument(name, i) && is_array_valued(*args[i], m)) return true;
            }
            return false;
        }
        default: return false;
    }
}

// A leaf has height 1 and {1,2} has 2. Defined names are not followed, so a name's own tree adds
// nothing.
std::uint32_t expression_height(const Expr& e) {
    std::uint32_t h = 0;
    for (const auto& a : e.args()) h = std::max(h, expression_height(*a));
    for (const auto& row : e.rows()) {
        for (const auto& x : row) h = std::max(h, expression_height(*x));
    }
    return h + 1;
}

// Uses the same operand test as the short path in eval_binary, so the two agree on which nodes
// qualify.
bool is_direct_binary(const Expr& node) {
    return node.kind == Kind::Binary && node.binary_op != BinaryOp::Range && is_direct_operand(node.left()) &&
           is_direct_operand(node.right());
}

// Expects an operand accepted by is_direct_operand, since anything but a number is taken for a
// one-cell reference. Its results must match those of evaluate followed by to_scalar, because
// eval_binary uses either way.
Value direct_operand_value(const EvalFrame& f, const Expr& e) {
    if (e.kind == Kind::Num) return std::isfinite(e.number) ? Value(e.number) : Value(ErrorKind::Num);
    CellRef at = e.ref.start;
    if ((f.row_shift != 0 || f.col_shift != 0) && !shift_cell_ref(at, f.row_shift, f.col_shift)) {
        return ErrorKind::Ref;
    }
    return f.context->read_cell(f.sheet, at.row, at.col);
}

}  // namespace kelvo
