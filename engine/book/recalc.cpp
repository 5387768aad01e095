// Recalculation: evaluates a set of pending formula cells, each at most once, in
// (sheet, row, column) order, computing precedents on demand; detects circular
// references; and serves the evaluation context, including the exact-match column
// index behind find_in_column and the column numbers behind column_numbers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/flat_map.h"
#include "engine/base/unicode.h"
#include "engine/book/workbook.h"

namespace kelvo {

namespace {

constexpr std::uint32_t kMaxCellDepth = 400;

// The value a formula cell stores, and for an array formula the values of the other
// cells of its area, row-major over rows x cols (position 0 is the anchor itself).
struct FormulaResult {
    Value value;
    std::vector<Value> area_values;
};
FormulaResult evaluate_formula(EvalContext& context, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                               const Formula& formula) {
    EvalFrame frame{&context, sheet, row, col, 0, false, formula.row_shift, formula.col_shift};
    FormulaResult out;
    if (!formula.array_extent) {
        EvalResult r = evaluate(frame, *formula.expression());
        out.value = r.is_scalar() ? std::move(r.scalar()) : to_scalar(frame, r);
        if (out.value.is_empty()) out.value = 0.0;
        return out;
    }
    frame.array_mode = true;
    const Grid g = to_grid(frame, evaluate(frame, *formula.expression()));
    const auto [area_rows, area_cols] = *formula.array_extent;
    out.value = g.size() == 0 ? Value(ErrorKind::NA) : g.cells[0];
    if (out.value.is_empty()) out.value = 0.0;
    out.area_values.reserve(std::size_t(area_rows) * area_cols);
    for (std::uint32_t i = 0; i < area_rows; ++i) {
        for (std::uint32_t j = 0; j < area_cols; ++j) {
            const std::uint32_t gi = g.rows == 1 ? 0 : i;
            const std::uint32_t gj = g.cols == 1 ? 0 : j;
            if (gi >= g.rows || gj >= g.cols) {
                out.area_values.emplace_back(ErrorKind::NA);
            } else {
                out.area_values.push_back(g.at(gi, gj));
            }
        }
    }
    if (!out.area_values.empty()) out.area_values[0] = out.value;
    return out;
}

}  // namespace

// One recalculation: the pending cells, the values computed so far, and the
// evaluation context the formulas see. Each pending formula carries this
// recalculation's stamp and its position in `order_`, so finding a pending cell's
// state costs no lookup beyond the cell itself.
class Recalc final : public EvalContext {
public:
    // The pending cells come with their cells, which stay in place while the store is
    // not changed. `marked`: the stamp with which the marking walk stamped the pending
    // formulas, giving each its position in `pending` as its slot.
    Recalc(Workbook& wb, std::vector<PendingCell> pending, std::optional<std::uint32_t> marked)
        : wb_(wb), order_(std::move(pending)) {
        buffers = &wb.value_buffers_;
        // A marking walk down a chain already finds the cells in order, and then its
        // stamps and slots stand.
        const auto by_key = [](const PendingCell& a, const PendingCell& b) { return a.key < b.key; };
        const bool sorted = std::is_sorted(order_.begin(), order_.end(), by_key);
        states_.resize(order_.size());
        if (sorted && marked) {
            stamp_ = *marked;
            return;
        }
        if (!sorted) std::sort(order_.begin(), order_.end(), by_key);
        stamp_ = ++wb.recalc_stamp_;
        for (std::uint32_t i = 0; i < order_.size(); ++i) {
            const Formula* f = order_[i].cell->formula();
            f->recalc_stamp = stamp_;
            f->recalc_slot = i;
        }
    }

    void run() {
        for (std::uint32_t i = 0; i < order_.size(); ++i) evaluate_slot(i);
        member_values_.for_each([this](CellKey k, Value& v) {
            Sheet* s = wb_.sheet(key_sheet(k));
            Cell* c = s == nullptr ? nullptr : s->cells.find(key_row(k), key_col(k));
            if (c != nullptr) c->set_value(v);
            wb_.column_indexes_.invalidate(key_sheet(k), key_col(k));
        });
        std::sort(circular_.begin(), circular_.end());
        circular_.erase(std::unique(circular_.begin(), circular_.end()), circular_.end());
        wb_.circular_.clear();
        for (CellKey k : circular_) wb_.circular_.push_back(CellPos{key_sheet(k), key_row(k), key_col(k)});
    }

    // The pending cells, for reuse once the recalculation is over.
    std::vector<PendingCell> take_order() { return std::move(order_); }

    // ---- EvalContext ----
    std::optional<std::uint32_t> sheet_index(std::string_view name) const override { return wb_.sheet_index(name); }
    std::pair<std::uint32_t, std::uint32_t> used_extent(std::uint32_t sheet) const override { return wb_.extent(sheet); }
    const Expr* defined_name(std::string_view name, std::uint32_t sheet) const override {
        return wb_.defined_name(name, sheet);
    }
    bool date1904() const override { return wb_.date1904; }
    RowState row_state(std::uint32_t sheet, std::uint32_t row) const override { return wb_.row_state(sheet, row); }
    const TableRecord* table_by_name(std::string_view name) const override { return wb_.table_by_name(name); }
    const TableRecord* table_at(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override {
        return wb_.table_at(sheet, row, col);
    }
    std::optional<double> now() const override { return wb_.now(); }
    double random() override { return wb_.random(); }

    bool has_subtotal_formula(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override {
        const Cell* c = wb_.cell(sheet, row, col);
        const Formula* f = c == nullptr ? nullptr : c->formula();
        if (f == nullptr) return false;
        std::string upper = f->source();
        for (char& ch : upper) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        }
        return upper.find("SUBTOTAL(") != std::string::npos || upper.find("AGGREGATE(") != std::string::npos;
    }

    Value read_cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) override {
        return value_of(wb_.cell(sheet, row, col), sheet, row, col);
    }

    // The value of the cell found at (sheet, row, col), or of no cell (null), as
    // read_cell gives it: a literal is its own value; a pending formula is computed
    // first, and an array member waits for its anchor.
    Value value_of(const Cell* c, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
        if (c == nullptr) return Value();
        if (c->input_is_literal()) return c->value();
        if (const auto slot = pending_slot(c)) {
            if (!evaluate_slot(*slot)) ++provisional_reads;
            return c->value();
        }
        if (c->is_array_member()) {
            const Cell* anchor = wb_.cell(sheet, c->anchor().row, c->anchor().col);
            if (const auto slot = anchor == nullptr ? std::nullopt : pending_slot(anchor)) {
                if (!evaluate_slot(*slot)) ++provisional_reads;
                if (const Value* mine = member_values_.find(cell_key(sheet, row, col))) return *mine;
            }
        }
        return c->value();
    }

    void read_area(const Area& a, FunctionRef<bool(const Value&)> visit) override {
        const Sheet* s = wb_.sheet(a.sheet);
        if (s != nullptr && a.first_col == a.last_col && a.first_col < kMaxCols) {
            // One column (the usual range): walked block by block.
            s->cells.scan_column(a.first_col, a.first_row, a.last_row, [&](std::uint32_t row, const Cell* c) {
                return visit(value_of(c, a.sheet, row, a.first_col));
            });
            return;
        }
        for (std::uint32_t row = a.first_row; row <= a.last_row; ++row) {
            for (std::uint32_t col = a.first_col; col <= a.last_col; ++col) {
                const Cell* c = s == nullptr || col >= kMaxCols ? nullptr : s->cells.find(row, col);
                if (!visit(value_of(c, a.sheet, row, col))) return;
            }
        }
    }

    void read_area_numbers(const Area& a, FunctionRef<void(std::span<const double>)> numbers,
                           FunctionRef<void(const Value&)> other) override {
        const Sheet* s = wb_.sheet(a.sheet);
        if (s == nullptr || a.first_col != a.last_col || a.first_col >= kMaxCols) {
            EvalContext::read_area_numbers(a, numbers, other);
            return;
        }
        // Numbers gather in a run, handed on whenever anything else comes between.
        double run[64];
        std::size_t size = 0;
        auto flush = [&] {
            if (size != 0) numbers(std::span<const double>(run, size));
            size = 0;
        };
        s->cells.scan_column(a.first_col, a.first_row, a.last_row, [&](std::uint32_t row, const Cell* c) {
            if (c == nullptr) return true;
            if (c->input_is_literal() && c->value_kind() == ValueKind::Number) {
                run[size++] = c->number();
                if (size == std::size(run)) flush();
                return true;
            }
            flush();
            const Value v = value_of(c, a.sheet, row, a.first_col);
            if (v.is_number()) {
                run[size++] = v.number();
            } else if (!v.is_empty()) {
                other(v);
            }
            return true;
        });
        flush();
    }

    ColumnLookup find_in_column(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                std::uint32_t last_row, const Value& v) override {
        const auto key = lookup_key(v);
        if (!key || range_has_pending(sheet, col, first_row, last_row)) return {};
        const ColumnIndex* index =
            wb_.column_indexes_.find(sheet, col, first_row, last_row, [&] { return build_index(sheet, col, first_row, last_row); });
        if (index == nullptr) return {};
        auto found = index->find(*key);
        if (found == index->end()) return {LookupOutcome::Absent, 0};
        return {LookupOutcome::Found, found->second.first_row};
    }

    const std::vector<double>* column_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                              std::uint32_t last_row) override {
        if (range_has_pending(sheet, col, first_row, last_row)) return nullptr;
        return wb_.column_indexes_.numbers(sheet, col, first_row, last_row,
                                           [&] { return read_numbers(sheet, col, first_row, last_row); });
    }

private:
    // Where a pending cell stands; once computed, its value is the cell's.
    enum class State : std::uint8_t { Waiting, InProgress, Computed };

    static std::uint64_t column_of(CellKey k) { return (k >> 34) << 14 | (k & 0x3FFF); }  // sheet and column

    // The cell's position in this recalculation's order when it is pending.
    std::optional<std::uint32_t> pending_slot(const Cell* c) const {
        const Formula* f = c->formula();
        if (f == nullptr || f->recalc_stamp != stamp_) return std::nullopt;
        return f->recalc_slot;
    }

    // A direct operand's value as arithmetic takes it (an empty cell is 0), when it is a
    // number or an empty cell; false for anything else, which is then read in full (a
    // pending cell read here has been computed by then, so a second read costs little).
    bool number_operand(std::uint32_t sheet, const Formula* f, const Expr& e, double& out) {
        if (e.kind == Expr::Kind::Num) {
            out = e.number;
            return std::isfinite(out);
        }
        CellRef at = e.ref.start;
        if ((f->row_shift != 0 || f->col_shift != 0) && !shift_cell_ref(at, f->row_shift, f->col_shift)) return false;
        const Cell* c = wb_.cell(sheet, at.row, at.col);
        if (c == nullptr) {
            out = 0;
            return true;
        }
        // An array member's value may wait for its anchor: read in full.
        if (c->is_array_member()) return false;
        // A pending cell is computed first (the check spares a call for the usual
        // precedent, computed just before).
        if (const auto slot = pending_slot(c); slot && states_[*slot] != State::Computed && !evaluate_slot(*slot)) {
            return false;
        }
        if (c->value_kind() == ValueKind::Number) {
            out = c->number();
            return true;
        }
        out = 0;
        return c->value_kind() == ValueKind::Empty;
    }

    // Computes the pending cell at `slot` unless it has been; false when it cannot be
    // computed now (a circular reference or the depth limit).
    bool evaluate_slot(std::uint32_t slot) {
        State& st = states_[slot];
        if (st == State::Computed) return true;
        const CellKey k = order_[slot].key;
        if (st == State::InProgress) {
            circular_.push_back(k);
            return false;
        }
        Cell* cell = order_[slot].cell;
        const Formula* f = cell->formula();
        if (depth_ >= kMaxCellDepth || f->keep_cached || eval_depth + f->height() + 2 > kMaxEvalDepth) {
            return false;
        }
        const std::uint32_t sheet = key_sheet(k), row = key_row(k), col = key_col(k);
        st = State::InProgress;
        ++depth_;
        ++eval_depth;
        bool stored = false;  // the value is a number the cell already holds
        Value value;
        if (f->tree->direct_binary && !f->array_extent) {
            // One operator on numbers or cells (A1+1): no tree walk, but the same depth
            // as the walk would take, so that deep references stop where they did.
            const Expr& node = *f->expression();
            ++eval_depth;
            double x, y, r;
            if (node.binary_op <= BinaryOp::Pow && number_operand(sheet, f, node.left(), x) &&
                number_operand(sheet, f, node.right(), y)) {
                if (finite_arithmetic(node.binary_op, x, y, r) && !wb_.column_indexes_.has_column(sheet, col)) {
                    cell->set_number(r);
                    stored = true;
                } else {
                    value = arithmetic(node.binary_op, x, y);
                }
            } else {
                const EvalFrame frame{this, sheet, row, col, 0, false, f->row_shift, f->col_shift};
                const Value a = direct_operand_value(frame, node.left());
                value = scalar_binary(node.binary_op, a, direct_operand_value(frame, node.right()));
            }
            --eval_depth;
        } else {
            FormulaResult r = evaluate_formula(*this, sheet, row, col, *f);
            if (f->array_extent) store_area_values(sheet, row, col, *f, r.area_values);
            value = std::move(r.value);
        }
        --eval_depth;
        --depth_;
        st = State::Computed;
        if (stored) return true;
        // The cell takes its value now: readers in this recalculation read it from the
        // cell, and cells that cannot be computed keep their old values.
        if (wb_.column_indexes_.has_column(sheet, col)) {
            wb_.column_indexes_.update(sheet, row, col, cell->value(), value);
        }
        cell->set_value(value);
        return true;
    }

    void store_area_values(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Formula& f,
                           std::vector<Value>& values) {
        const auto [rows, cols] = *f.array_extent;
        for (std::uint32_t i = 0; i < rows; ++i) {
            for (std::uint32_t j = 0; j < cols; ++j) {
                if (i == 0 && j == 0) continue;
                const Cell* member = wb_.cell(sheet, row + i, col + j);
                if (member == nullptr || member->input_kind() != InputKind::ArrayMember) continue;
                member_values_[cell_key(sheet, row + i, col + j)] = std::move(values[std::size_t(i) * cols + j]);
            }
        }
    }

    // Whether a cell of the range is computed in this recalculation (its value is not
    // known yet, so no index may hold it).
    bool range_has_pending(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row) {
        if (pending_rows_.empty()) {
            // Made on the first lookup only: most recalculations make none.
            for (const PendingCell& p : order_) pending_rows_[column_of(p.key)].push_back(key_row(p.key));  // keys are sorted
        }
        // The formulas of a recalculation mostly search one column: its rows are remembered.
        const std::uint64_t column = column_of(cell_key(sheet, 0, col));
        if (column != last_pending_column_) {
            auto it = pending_rows_.find(column);
            last_pending_column_ = column;
            last_pending_rows_ = it == pending_rows_.end() ? nullptr : &it->second;
        }
        if (last_pending_rows_ == nullptr) return false;
        const auto& rows = *last_pending_rows_;
        auto lo = std::lower_bound(rows.begin(), rows.end(), first_row);
        return lo != rows.end() && *lo <= last_row;
    }

    std::optional<ColumnIndex> build_index(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                           std::uint32_t last_row) const {
        ColumnIndex index;
        const Sheet* s = wb_.sheet(sheet);
        if (s == nullptr || s->used_rows == 0) return index;
        const std::uint32_t last = std::min(last_row, s->used_rows - 1);
        for (std::uint32_t row = first_row; row <= last; ++row) {
            const Cell* c = s->cells.find(row, col);
            if (c == nullptr) continue;
            if (c->input_kind() == InputKind::ArrayMember) return std::nullopt;
            if (auto key = lookup_key(c->value())) ++index.try_emplace(std::move(*key), KeyRows{row, 0}).first->second.count;
        }
        return index;
    }

    // The stored numbers of a column range (no cell of it is pending), or nothing when
    // it holds an array formula's member, whose value may wait for its anchor.
    std::optional<ColumnNumbers> read_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                              std::uint32_t last_row) const {
        ColumnNumbers numbers(std::size_t(last_row - first_row) + 1, std::numeric_limits<double>::quiet_NaN());
        const Sheet* s = wb_.sheet(sheet);
        if (s == nullptr || s->used_rows <= first_row) return numbers;
        bool member = false;
        s->cells.scan_column(col, first_row, std::min(last_row, s->used_rows - 1), [&](std::uint32_t row, const Cell* c) {
            if (c == nullptr) return true;
            if (c->is_array_member()) {
                member = true;
                return false;
            }
            if (c->value_kind() == ValueKind::Number) numbers[row - first_row] = c->number();
            return true;
        });
        if (member) return std::nullopt;
        return numbers;
    }

    Workbook& wb_;
    std::vector<PendingCell> order_;
    std::vector<State> states_;
    std::uint32_t stamp_ = 0;
    FlatMap<CellKey, Value> member_values_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> pending_rows_;
    std::uint64_t last_pending_column_ = ~std::uint64_t(0);
    const std::vector<std::uint32_t>* last_pending_rows_ = nullptr;
    std::vector<CellKey> circular_;
    std::uint32_t depth_ = 0;
};

void Workbook::recalculate(std::vector<PendingCell> pending, std::optional<std::uint32_t> marked) {
    Recalc r(*this, std::move(pending), marked);
    r.run();
    // The list is kept for the next marking, so that an edit that recalculates many
    // cells neither grows a new one step by step nor maps fresh pages for it.
    std::vector<PendingCell> spare = r.take_order();
    if (spare.capacity() <= kSparePending) pending_spare_ = std::move(spare);
}

void Workbook::mark_after_edit() {
    std::vector<CellKey> stack;
    stack.reserve(changed_.size() + deps_.volatile_cells().size());
    for (const CellPos& p : changed_) stack.push_back(cell_key(p.sheet, p.row, p.col));
    changed_.clear();
    for (CellKey k : deps_.volatile_cells()) stack.push_back(k);

    std::vector<PendingCell> pending = std::move(pending_spare_);
    pending.clear();
    const std::uint32_t mark = ++recalc_stamp_;
    const std::uint32_t stamp = deps_.next_stamp();
    auto push_dependents = [&](std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
        deps_.dependents_of(sheet, row, col, [&](std::uint32_t id) {
            // Each entry's dependents are pushed once per marking.
            if (!deps_.stamp_entry(id, stamp)) return;
            for (CellKey d : deps_.entry(id).dependents.items()) stack.push_back(d);
        });
    };
    while (!stack.empty()) {
        const CellKey x = stack.back();
        stack.pop_back();
        const std::uint32_t sheet = key_sheet(x), row = key_row(x), col = key_col(x);
        Sheet* s = this->sheet(sheet);
        Cell* c = s == nullptr ? nullptr : s->cells.find(row, col);
        const Formula* f = c == nullptr ? nullptr : c->formula();
        if (f != nullptr && !f->keep_cached) {
            if (f->recalc_stamp == mark) continue;  // already pending
            f->recalc_stamp = mark;
            f->recalc_slot = static_cast<std::uint32_t>(pending.size());
            pending.push_back(PendingCell{x, c});
        }
        if (c != nullptr && c->is_array_member()) {
            stack.push_back(cell_key(sheet, c->anchor().row, c->anchor().col));
        }
        push_dependents(sheet, row, col);
        if (f != nullptr && f->array_extent) {
            const auto [rows, cols] = *f->array_extent;
            for (std::uint32_t i = 0; i < rows; ++i) {
                for (std::uint32_t j = 0; j < cols; ++j) {
                    if (i != 0 || j != 0) push_dependents(sheet, row + i, col + j);
                }
            }
        }
    }
    recalculate(std::move(pending), mark);
}

void Workbook::recalculate_all() {
    changed_.clear();
    std::vector<PendingCell> pending;
    for (std::uint32_t s = 0; s < sheets_.size(); ++s) {
        sheets_[s].cells.for_each([&](std::uint32_t row, std::uint32_t col, Cell& c) {
            const Formula* f = c.formula();
            if (f != nullptr && !f->keep_cached) pending.push_back(PendingCell{cell_key(s, row, col), &c});
        });
    }
    recalculate(std::move(pending), std::nullopt);
}

}  // namespace kelvo
