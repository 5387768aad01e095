// Dependency tracking: every formula registers, once, the rectangles it reads; a
// spatial index (1,024-row blocks for small rectangles, columns for tall ones, the
// sheet for wide ones) finds the formulas whose rectangles contain a changed cell.
// Identical rectangles share one entry; retired entries' ids are reused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/addr.h"
#include "engine/base/flat_map.h"
#include "engine/formulas/formula_text.h"
#include "engine/formulas/parser.h"

namespace kelvo {

class Workbook;

// A cell as one 64-bit key: sheet, row and column.
using CellKey = std::uint64_t;
inline CellKey cell_key(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    return (std::uint64_t(sheet) << 34) | (std::uint64_t(row) << 14) | col;
}
inline std::uint32_t key_sheet(CellKey k) { return static_cast<std::uint32_t>(k >> 34); }
inline std::uint32_t key_row(CellKey k) { return static_cast<std::uint32_t>((k >> 14) & 0xFFFFF); }
inline std::uint32_t key_col(CellKey k) { return static_cast<std::uint32_t>(k & 0x3FFF); }

struct AreaHash {
    std::size_t operator()(const Area& a) const {
        // Open addressing uses the low bits: mix everything into them.
        const std::uint64_t rows = (std::uint64_t(a.first_row) << 32) | a.last_row;
        const std::uint64_t rest = (std::uint64_t(a.sheet) << 28) ^ (std::uint64_t(a.first_col) << 14) ^ a.last_col;
        return U64Hash()(rows ^ U64Hash()(rest));
    }
};

// A set of cells with constant-time insertion and removal. Most rectangles have
// one reader, so a single cell is held inline; an index is built once the set grows
// past a few cells.
class CellSet {
public:
    bool insert(CellKey k);  // false when already present
    void erase(CellKey k);
    bool empty() const { return size_ == 0; }
    std::span<const CellKey> items() const {
        return size_ == 1 && more_.empty() ? std::span<const CellKey>(&one_, 1) : std::span<const CellKey>(more_);
    }

private:
    std::uint32_t size_ = 0;
    CellKey one_ = 0;             // the only cell while size_ is 1 and more_ is empty
    std::vector<CellKey> more_;   // all cells once there were two
    std::unique_ptr<FlatMap<CellKey, std::uint32_t>> index_;
};

struct RangeEntry {
    bool in_use = false;
    Area area;
    CellSet dependents;
    std::uint32_t stamp = 0;  // the last marking that pushed this entry's dependents
};

// What a formula reads: its rectangles and whether it must run after every edit.
struct Precedents {
    std::vector<Area> areas;
    bool is_volatile = false;
};
Precedents collect_precedents(const Workbook& wb, std::uint32_t sheet, const Expr& root, std::int32_t row_shift = 0,
                              std::int32_t col_shift = 0);

class DepIndex {
public:
    void register_formula(CellKey cell, const Precedents& p);
    void unregister_formula(CellKey cell);
    // Moves the index through a grid edit instead of building it again: each
    // rectangle maps as the edit maps references (adjust_span; whole columns and rows
    // keep their extent), one deleted whole leaves the index, and rectangles that come
    // to coincide are merged; each formula's key maps through cell_of. The formulas
    // the edit removes must have been unregistered first; those whose references it
    // changes read what their rectangles now are, so they stay registered.
    void remap(const GridEdit& edit, const std::function<CellKey(CellKey)>& cell_of);
    // Every rectangle with its formulas, and the volatile formulas, sorted: two
    // indexes that describe alike answer alike (for tests).
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, CellKey>> describe()
        const;
    // Calls found(entry id) for every entry whose rectangle contains the cell.
    template <class Found>
    void dependents_of(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, Found&& found) const;
    const RangeEntry& entry(std::uint32_t id) const { return entries_[id]; }
    const std::unordered_set<CellKey>& volatile_cells() const { return volatile_; }
    std::size_t entries_in_use() const { return entries_.size() - free_ids_.size(); }
    std::size_t entry_count() const { return entries_.size(); }
    // A fresh stamp for one marking; stamp_entry gives true the first time an entry
    // is stamped with it.
    std::uint32_t next_stamp() { return ++stamp_; }
    bool stamp_entry(std::uint32_t id, std::uint32_t stamp) {
        if (entries_[id].stamp == stamp) return false;
        entries_[id].stamp = stamp;
        return true;
    }
    // The id the area's entry has, if any (for tests).
    std::optional<std::uint32_t> entry_id(const Area& a) const;

private:
    std::uint32_t entry_for(const Area& a);
    // Files an entry's rectangle in the lookup structures.
    void index_area(std::uint32_t id);
    void retire(std::uint32_t id);
    template <class Visit>
    void for_each_bucket(const Area& a, Visit&& visit);

    using SingleCells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The single-cell entries of a block; a marking walk down a column asks for the
    // same block many times in a row, so the last answer is kept until the lists change.
    const SingleCells* single_cells_in(std::uint64_t key) const {
        if (key != last_single_key_) {
            last_single_key_ = key;
            last_single_ = single_cells_.find(key);
        }
        return last_single_;
    }

    std::vector<RangeEntry> entries_;
    std::vector<std::uint32_t> free_ids_;
    FlatMap<Area, std::uint32_t, AreaHash> area_map_;
    FlatMap<CellKey, std::vector<std::uint32_t>> formula_ranges_;
    FlatMap<std::uint64_t, std::vector<std::uint32_t>> block_buckets_;
    // Entries of single cells: per (sheet, column, row block), (row, id) sorted by row.
    FlatMap<std::uint64_t, SingleCells> single_cells_;
    mutable std::uint64_t last_single_key_ = ~std::uint64_t(0);
    mutable const SingleCells* last_single_ = nullptr;
    // Where the last single-cell entry was found in last_single_ (a hint only).
    mutable std::size_t last_single_at_ = 0;
    FlatMap<std::uint64_t, std::vector<std::uint32_t>> column_buckets_;
    FlatMap<std::uint64_t, std::vector<std::uint32_t>> sheet_buckets_;
    std::unordered_set<CellKey> volatile_;
    std::uint32_t stamp_ = 0;
};

inline std::uint64_t block_key(std::uint32_t sheet, std::uint32_t col, std::uint32_t block) {
    return (std::uint64_t(sheet) << 24 | col) << 10 | block;
}
inline std::uint64_t column_key(std::uint32_t sheet, std::uint32_t col) { return std::uint64_t(sheet) << 14 | col; }

template <class Found>
void DepIndex::dependents_of(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, Found&& found) const {
    // Single-cell rectangles are found by position in their block's sorted list: the
    // chains that most workbooks are made of would otherwise scan a whole block
    // bucket per step, and neighbouring cells share one small list.
    if (const auto* cells = single_cells_in(block_key(sheet, col, row / 1024))) {
        // A walk down a chain asks for the row after the one found last: try there first.
        std::size_t at = last_single_at_ + 1;
        if (at >= cells->size() || (*cells)[at].first != row) {
            at = static_cast<std::size_t>(
                std::lower_bound(cells->begin(), cells->end(), row,
                                 [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t r) { return e.first < r; }) -
                cells->begin());
        }
        if (at < cells->size() && (*cells)[at].first == row) {
            last_single_at_ = at;
            found((*cells)[at].second);
        }
    }
    auto scan = [&](const std::vector<std::uint32_t>& ids) {
        for (std::uint32_t id : ids) {
            const RangeEntry& e = entries_[id];
            if (e.in_use && e.area.contains(sheet, row, col)) found(id);
        }
    };
    if (const auto* ids = block_buckets_.find(block_key(sheet, col, row / 1024))) scan(*ids);
    if (const auto* ids = column_buckets_.find(column_key(sheet, col))) scan(*ids);
    if (const auto* ids = sheet_buckets_.find(sheet)) scan(*ids);
}

}  // namespace kelvo
