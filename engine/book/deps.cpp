/*
 * Turns a formula's expression tree into the rectangles it reads, and keeps the index that leads
 * from those rectangles back to the formulas. collect_precedents walks the tree; register_formula
 * gives each resulting rectangle an entry, adds the formula to that entry's dependents and
 * remembers the entry ids under the formula's key. unregister_formula follows those ids back and
 * retires entries left without readers. The two directions must agree, so a change to an entry's
 * dependents goes with a change to formula_ranges_. After a grid edit, remap rewrites both under
 * the new positions.
 */
#include "engine/book/deps.h"

#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/book/workbook.h"

namespace kelvo {

// ---- CellSet -------------------------------------------------------------------

namespace {
constexpr std::size_t kIndexAbove = 16;
}

// The set has three forms: one cell held inline, a short vector searched in order, and a vector
// with an index from cell to position. The 17th cell builds the index, which later insertions and
// removals must keep in step with more_.
bool CellSet::insert(CellKey k) {
    if (size_ == 0) {
        one_ = k;
        size_ = 1;
        return true;
    }
    if (more_.empty()) {
        if (one_ == k) return false;
        more_ = {one_, k};
        size_ = 2;
        return true;
    }
    if (!index_) {
        if (std::find(more_.begin(), more_.end(), k) != more_.end()) return false;
        more_.push_back(k);
        if (more_.size() > kIndexAbove) {
            index_ = std::make_unique<FlatMap<CellKey, std::uint32_t>>();
            for (std::uint32_t i = 0; i < more_.size(); ++i) (*index_)[more_[i]] = i;
        }
    } else {
        // The stored position is the vector's size before the push, which is where the new cell
        // lands.
        auto [pos, inserted] = index_->try_emplace(k);
        if (!inserted) return false;
        *pos = static_cast<std::uint32_t>(more_.size());
        more_.push_back(k);
    }
    size_ = static_cast<std::uint32_t>(more_.size());
    return true;
}

// Removal fills the gap with the last cell, so the order of items() is not kept. A set that
// shrinks from two cells to one stays in more_, which is why the inline case is told by more_
// being empty and not by size_.
void CellSet::erase(CellKey k) {
    if (size_ == 0) return;
    if (more_.empty()) {
        if (one_ == k) size_ = 0;
        return;
    }
    std::size_t pos;
    if (!index_) {
        auto it = std::find(more_.begin(), more_.end(), k);
        if (it == more_.end()) return;
        pos = static_cast<std::size_t>(it - more_.begin());
    } else {
        const std::uint32_t* found = index_->find(k);
        if (found == nullptr) return;
        pos = *found;
        index_->erase(k);
        // The last cell is about to move into the freed position, so its index record follows;
        // when the erased cell is itself the last, there is nothing to move.
        if (pos + 1 != more_.size()) (*index_)[more_.back()] = static_cast<std::uint32_t>(pos);
    }
    more_[pos] = more_.back();
    more_.pop_back();
    size_ = static_cast<std::uint32_t>(more_.size());
}

// ---- collecting precedents -----------------------------------------------------------

namespace {

using Kind = Expr::Kind;
constexpr int kMaxWalkDepth = 32;

struct Collector {
    const Workbook& wb;
    std::uint32_t sheet;
    Precedents& out;
    std::int32_t row_shift = 0;  // a shared formula's offset; names are walked without it
    std::int32_t col_shift = 0;

    static Area table_area(const TableRecord& t) {
        return Area{t.sheet, std::min(t.first_row, t.last_row), std::min(t.first_col, t.last_col),
                    std::max(t.first_row, t.last_row), std::max(t.first_col, t.last_col)};
    }

    // Appends to the given list rather than straight to out.areas, so that a range operator can
    // gather its operands' rectangles apart. Only the volatile flag goes directly to out.
    void walk(const Expr& e, int depth, std::vector<Area>& areas) {
        // The depth also counts steps through defined names, so names that refer to each other end
        // here. What lies deeper is not collected; marking the formula volatile makes up for the
        // rectangles it lacks.
        if (depth > kMaxWalkDepth) {
            out.is_volatile = true;
            return;
        }
        switch (e.kind) {
            case Kind::Ref: {
                std::uint32_t s = sheet;
                if (const auto name = e.sheet()) {
                    auto found = wb.sheet_index(*name);
                    // A sheet name that finds no sheet adds no rectangle, and neither does a
                    // reference whose corners cannot be shifted.
                    if (!found) return;
                    s = *found;
                }
                CellRef a = e.ref.start, b = e.ref.end;
                if (!shift_cell_ref(a, row_shift, col_shift) || !shift_cell_ref(b, row_shift, col_shift)) return;
                areas.push_back(area_of(s, a, b));
                return;
            }
            case Kind::Name:
                if (const Expr* def = wb.defined_name(e.text(), sheet)) {
                    // The inner collector has zero shifts but shares out and the list, so a
                    // volatile call inside the name marks the formula too. References without a
                    // sheet inside the name resolve against the formula's sheet.
                    Collector inner{wb, sheet, out};
                    inner.walk(*def, depth + 1, areas);
                } else if (const TableRecord* t = wb.table_by_name(e.text())) {
                    areas.push_back(table_area(*t));
                }
                return;
            case Kind::Struct:
                // A named table's parts all lie within its range; a reference without a
                // table name depends on where it is evaluated.
                if (const TableRecord* t = e.table() ? wb.table_by_name(*e.table()) : nullptr) {
                    areas.push_back(table_area(*t));
                } else {
                    out.is_volatile = true;
                }
                return;
            case Kind::Binary:
                if (e.binary_op == BinaryOp::Range) {
                    std::vector<Area> inner;
                    walk(e.left(), depth + 1, inner);
                    walk(e.right(), depth + 1, inner);
                    // One rectangle on each side, on the same sheet, joins into the box around
                    // both: B2 and A5 give rows 1 to 4 and columns 0 to 1, counted from 0.
                    // Otherwise the operands' rectangles are kept separately.
                    if (inner.size() == 2 && inner[0].sheet == inner[1].sheet) {
                        const Area& a = inner[0];
                        const Area& b = inner[1];
                        areas.push_back(Area{a.sheet, std::min(a.first_row, b.first_row), std::min(a.first_col, b.first_col),
                                             std::max(a.last_row, b.last_row), std::max(a.last_col, b.last_col)});
                    } else {
                        areas.insert(areas.end(), inner.begin(), inner.end());
                    }
                    // When an end is not a plain reference, the box may differ from the range that
                    // evaluation reaches, so the formula is also run after every edit.
                    if (e.left().kind != Kind::Ref || e.right().kind != Kind::Ref) out.is_volatile = true;
                    return;
                }
                walk(e.left(), depth + 1, areas);
                walk(e.right(), depth + 1, areas);
                return;
            case Kind::Call:
                if (is_volatile_function(e.text())) out.is_volatile = true;
                for (const auto& a : e.args()) walk(*a, depth + 1, areas);
                return;
            case Kind::Unary:
            case Kind::Percent: walk(e.operand(), depth + 1, areas); return;
            case Kind::Array:
                for (const auto& row : e.rows()) {
                    for (const auto& x : row) walk(*x, depth + 1, areas);
                }
                return;
            default: return;
        }
    }
};

}  // namespace

// The list can hold the same rectangle more than once; register_formula drops the repeats.
Precedents collect_precedents(const Workbook& wb, std::uint32_t sheet, const Expr& root, std::int32_t row_shift,
                              std::int32_t col_shift) {
    Precedents p;
    Collector c{wb, sheet, p, row_shift, col_shift};
    c.walk(root, 1, p.areas);
    return p;
}

// ---- the index ---------------------------------------------------------------------

template <class Visit>
void DepIndex::for_each_bucket(const Area& a, Visit&& visit) {
    if (a.first_row == a.last_row && a.first_col == a.last_col) return;  // kept in single_cells_
    const std::uint32_t first_block = a.first_row / 1024, last_block = a.last_row / 1024;
    const std::uint32_t columns = a.last_col - a.first_col + 1;
    // The choice depends on the rectangle alone, so retire finds the very buckets index_area
    // filled. At most 64 columns by 16 blocks are visited: rows 0 to 2999 of three columns touch
    // blocks 0 to 2, hence 9 buckets, while a full column takes a single column bucket.
    if (columns > 64) {
        visit(sheet_buckets_[a.sheet]);
    } else if (last_block - first_block <= 15) {
        for (std::uint32_t c = a.first_col; c <= a.last_col; ++c) {
            for (std::uint32_t b = first_block; b <= last_block; ++b) visit(block_buckets_[block_key(a.sheet, c, b)]);
        }
    } else {
        for (std::uint32_t c = a.first_col; c <= a.last_col; ++c) visit(column_buckets_[column_key(a.sheet, c)]);
    }
}

// A new entry comes back without dependents; the caller must add one, since only the removal of a
// last dependent retires an entry.
std::uint32_t DepIndex::entry_for(const Area& a) {
    if (const std::uint32_t* found = area_map_.find(a)) return *found;
    std::uint32_t id;
    if (!free_ids_.empty()) {
        id = free_ids_.back();
        free_ids_.pop_back();
    } else {
        id = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
    }
    entries_[id].in_use = true;
    entries_[id].area = a;
    index_area(id);
    return id;
}

void DepIndex::index_area(std::uint32_t id) {
    const Area& a = entries_[id].area;
    area_map_[a] = id;
    if (a.first_row == a.last_row && a.first_col == a.last_col) {
        // Adding to single_cells_ can move its lists or create one that the last lookup did not
        // find, so the remembered answer is dropped first.
        last_single_key_ = ~std::uint64_t(0);
        auto& cells = single_cells_[block_key(a.sheet, a.first_col, a.first_row / 1024)];
        // Pairing the row with id 0 finds the row's place whatever id is stored there. Identical
        // areas share an entry, so a row occurs once in a list.
        const auto at = std::lower_bound(cells.begin(), cells.end(), std::make_pair(a.first_row, 0u));
        cells.insert(at, {a.first_row, id});
    }
    for_each_bucket(a, [id](std::vector<std::uint32_t>& bucket) { bucket.push_back(id); });
}

// Expects an entry with no dependents left. The area must stay unchanged until the end, as it is
// the key to each structure the id is removed from.
void DepIndex::retire(std::uint32_t id) {
    RangeEntry& e = entries_[id];
    area_map_.erase(e.area);
    if (e.area.first_row == e.area.last_row && e.area.first_col == e.area.last_col) {
        last_single_key_ = ~std::uint64_t(0);
        auto& cells = single_cells_[block_key(e.area.sheet, e.area.first_col, e.area.first_row / 1024)];
        const auto at = std::lower_bound(cells.begin(), cells.end(), std::make_pair(e.area.first_row, 0u));
        if (at != cells.end() && at->first == e.area.first_row) cells.erase(at);
    }
    for_each_bucket(e.area, [id](std::vector<std::uint32_t>& bucket) {
        auto it = std::find(bucket.begin(), bucket.end(), id);
        if (it != bucket.end()) {
            *it = bucket.back();
            bucket.pop_back();
        }
    });
    e.in_use = false;
    // A fresh set also drops the vector and index, so a reused id starts in the inline form.
    e.dependents = CellSet();
    free_ids_.push_back(id);
}

// The cell must not be registered already: its id list is replaced, and would then hold only the
// entries new to it.
void DepIndex::register_formula(CellKey cell, const Precedents& p) {
    std::vector<std::uint32_t> ids;
    for (const Area& a : p.areas) {
        const std::uint32_t id = entry_for(a);
        // For =A1+A1 the second insert returns false, so the id is listed once.
        if (entries_[id].dependents.insert(cell)) ids.push_back(id);
    }
    if (!ids.empty()) formula_ranges_[cell] = std::move(ids);
    if (p.is_volatile) volatile_.insert(cell);
}

void DepIndex::unregister_formula(CellKey cell) {
    // Comes before the lookup because a volatile formula that reads no rectangle has no id list
    // and returns early below.
    volatile_.erase(cell);
    std::vector<std::uint32_t>* ids = formula_ranges_.find(cell);
    if (ids == nullptr) return;
    for (std::uint32_t id : *ids) {
        entries_[id].dependents.erase(cell);
        if (entries_[id].dependents.empty()) retire(id);
    }
    // Erased last, since ids points into this map during the loop.
    formula_ranges_.erase(cell);
}

// Works in three steps: take out the formulas' id lists under their new keys, refile every entry
// in use at its new place, then translate the lists through now. Entry ids survive unless their
// rectangle is gone or merged.
void DepIndex::remap(const GridEdit& edit, const std::function<CellKey(CellKey)>& cell_of) {
    // The formulas' rectangle lists and the volatile formulas under their new keys.
    std::vector<std::pair<CellKey, std::vector<std::uint32_t>>> formulas;
    formulas.reserve(formula_ranges_.size());
    formula_ranges_.for_each(
        [&](CellKey k, std::vector<std::uint32_t>& ids) { formulas.emplace_back(cell_of(k), std::move(ids)); });
    std::unordered_set<CellKey> volatile_moved;
    for (CellKey k : volatile_) volatile_moved.insert(cell_of(k));
    volatile_ = std::move(volatile_moved);
    // The rectangles, filed again where they now are.
    area_map_.clear();
    block_buckets_.clear();
    single_cells_.clear();
    column_buckets_.clear();
    sheet_buckets_.clear();
    last_single_key_ = ~std::uint64_t(0);
    area_map_.reserve(entries_.size());
    constexpr std::uint32_t kKept = 0xFFFFFFFF, kGone = 0xFFFFFFFE;
    std::vector<std::uint32_t> now(entries_.size(), kKept);  // an entry's fate: kept, gone, or merged into
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
        RangeEntry& e = entries_[id];
        if (!e.in_use) continue;
        // The last two flags are false for a rectangle that spans all rows or all columns, which
        // keeps its extent in that direction.
        ReferenceSpan span{e.area.sheet, e.area.first_row, e.area.first_col, e.area.last_row, e.area.last_col,
                           !(e.area.first_row == 0 && e.area.last_row == kMaxRows - 1),
                           !(e.area.first_col == 0 && e.area.last_col == kMaxCols - 1)};
        const bool gone = adjust_span(edit, span) == SpanChange::Gone;
        CellSet moved;
        if (!gone) {
            for (CellKey k : e.dependents.items()) moved.insert(cell_of(k));
        }
        e.dependents = CellSet();
        if (gone) {
            e.in_use = false;
            free_ids_.push_back(id);
            now[id] = kGone;
            continue;
        }
        const Area a{span.sheet, span.first_row, span.first_col, span.last_row, span.last_col};
        // area_map_ was cleared and holds only entries already refiled, so the one found here is
        // itself kept, and a single step through now reaches the final id.
        if (const std::uint32_t* other = area_map_.find(a)) {
            for (CellKey k : moved.items()) entries_[*other].dependents.insert(k);
            e.in_use = false;
            free_ids_.push_back(id);
            now[id] = *other;
            continue;
        }
        e.area = a;
        e.dependents = std::move(moved);
        index_area(id);
    }
    formula_ranges_.clear();
    formula_ranges_.reserve(formulas.size());
    for (auto& [key, ids] : formulas) {
        std::size_t kept = 0;
        for (std::uint32_t id : ids) {
            const std::uint32_t to = now[id] == kKept ? id : now[id];
            // Compares with the ids already kept: if 7 was merged into 4, the list 4, 7 becomes
            // just 4. Writing in place is possible because kept never passes the id being read.
            if (to == kGone || std::find(ids.begin(), ids.begin() + kept, to) != ids.begin() + kept) continue;
            ids[kept++] = to;
        }
        ids.resize(kept);
        if (!ids.empty()) formula_ranges_[key] = std::move(ids);
    }
}

std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, CellKey>>
DepIndex::describe() const {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, CellKey>> out;
    for (const RangeEntry& e : entries_) {
        if (!e.in_use) continue;
        for (CellKey k : e.dependents.items()) {
            out.emplace_back(e.area.sheet, e.area.first_row, e.area.first_col, e.area.last_row, e.area.last_col, k);
        }
    }
    // Volatile formulas carry the largest sheet number, which sorts them after the rectangles.
    // Entry ids are left out, so two indexes can match even when they numbered their entries
    // differently.
    for (CellKey k : volatile_) out.emplace_back(~0u, 0, 0, 0, 0, k);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::uint32_t> DepIndex::entry_id(const Area& a) const {
    const std::uint32_t* id = area_map_.find(a);
    if (id == nullptr) return std::nullopt;
    return *id;
}

}  // namespace kelvo
