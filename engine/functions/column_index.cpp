// The exact-match column indexes and the column numbers kept between recalculations.
#include "engine/functions/column_index.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "engine/base/unicode.h"

namespace kelvo {

namespace {

// Bounds on what the indexes may hold: about 100 MB of indexed values, and the
// number of ranges remembered (a column of running ranges A$1:A1, A$1:A2, ... asks
// about a new range in every row).
constexpr std::size_t kMaxIndexedValues = 1'500'000;
constexpr std::size_t kMaxEntries = 100'000;
// Numbers kept for the approximate searches: 16 MB of them, two columns of the
// largest sheet.
constexpr std::size_t kMaxKeptNumbers = std::size_t(2) << 20;
// A range's numbers are read once it has been searched this many times per this many
// rows: a binary search reads about 17 cells, reading the range reads all of them.
constexpr std::uint32_t kRowsPerSearch = 256;

}  // namespace

std::size_t LookupKeyHash::operator()(const LookupKey& k) const {
    if (k.kind == 2) return std::hash<std::string>()(k.text) ^ 0x51;
    if (k.kind == 1) return std::hash<double>()(k.number);
    return k.number != 0 ? 0x1234 : 0x4321;
}

std::optional<LookupKey> lookup_key(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Number: {
            const double n = round_15(v.number());
            return LookupKey{1, n == 0 ? 0.0 : n, {}};
        }
        case ValueKind::Bool: return LookupKey{3, v.boolean() ? 1.0 : 0.0, {}};
        case ValueKind::Text:
            if (v.text().find_first_of("*?~") != std::string::npos) return std::nullopt;
            return LookupKey{2, 0, to_lower(v.text())};
        default: return std::nullopt;
    }
}

ColumnIndexes::Entry& ColumnIndexes::entry(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                           std::uint32_t last_row) {
    const std::uint64_t column = column_id(sheet, col), range = std::uint64_t(first_row) << 32 | last_row;
    if (last_entry_ != nullptr && column == last_column_ && range == last_range_) return *last_entry_;
    if (entries_ >= kMaxEntries) clear();
    auto& ranges = columns_[column];
    auto [it, inserted] = ranges.try_emplace(range);
    if (inserted) ++entries_;
    last_column_ = column;
    last_range_ = range;
    last_entry_ = &it->second;
    return it->second;
}

const ColumnIndex* ColumnIndexes::ask(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                      std::uint32_t last_row, bool& build_now) {
    build_now = false;
    Entry& e = entry(sheet, col, first_row, last_row);
    if (e.index) return &*e.index;
    build_now = !e.unindexable && ++e.asks >= 2;
    return nullptr;
}

const ColumnIndex* ColumnIndexes::store(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                        std::uint32_t last_row, std::optional<ColumnIndex> built) {
    Entry& e = columns_[column_id(sheet, col)][std::uint64_t(first_row) << 32 | last_row];
    if (!built || built->size() > kMaxIndexedValues) {
        e.unindexable = true;
        return nullptr;
    }
    if (indexed_values_ + built->size() > kMaxIndexedValues) {
        // Start afresh rather than track ages: the newest index is the one in use.
        clear();
        Entry& fresh = columns_[column_id(sheet, col)][std::uint64_t(first_row) << 32 | last_row];
        entries_ = 1;
        indexed_values_ = built->size();
        fresh.index = std::move(built);
        return &*fresh.index;
    }
    indexed_values_ += built->size();
    e.index = std::move(built);
    return &*e.index;
}

const ColumnNumbers* ColumnIndexes::ask_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                                std::uint32_t last_row, bool& build_now) {
    build_now = false;
    Entry& e = entry(sheet, col, first_row, last_row);
    if (e.numbers) return &*e.numbers;
    const std::uint32_t rows = last_row - first_row + 1;
    build_now = !e.no_numbers && ++e.number_asks >= std::max<std::uint32_t>(2, rows / kRowsPerSearch);
    return nullptr;
}

const ColumnNumbers* ColumnIndexes::store_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                                  std::uint32_t last_row, std::optional<ColumnNumbers> built) {
    Entry& e = entry(sheet, col, first_row, last_row);
    if (!built) {
        e.no_numbers = true;
        return nullptr;
    }
    // The newest numbers are the ones in use: older ones make room for them.
    if (kept_numbers_ + built->size() > kMaxKeptNumbers) drop_numbers();
    kept_numbers_ += built->size();
    e.numbers = std::move(built);
    return &*e.numbers;
}

void ColumnIndexes::drop_numbers() {
    for (auto& [column, ranges] : columns_) {
        for (auto& [range, e] : ranges) e.numbers.reset();
    }
    kept_numbers_ = 0;
}

void ColumnIndexes::update(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Value& before,
                           const Value& after) {
    if (columns_.empty()) return;
    auto it = columns_.find(column_id(sheet, col));
    if (it == columns_.end()) return;
    const std::optional<LookupKey> old_key = lookup_key(before), new_key = lookup_key(after);
    const bool same_key = old_key == new_key;
    if (same_key && kept_numbers_ == 0) return;
    for (auto& [range, e] : it->second) {
        const auto first_row = static_cast<std::uint32_t>(range >> 32);
        if (row < first_row || row > (range & 0xFFFFFFFFu)) continue;
        if (e.numbers) {
            (*e.numbers)[row - first_row] =
                after.is_number() ? after.number() : std::numeric_limits<double>::quiet_NaN();
        }
        if (!e.index || same_key) continue;
        ColumnIndex& index = *e.index;
        if (old_key) {
            auto found = index.find(*old_key);
            if (found != index.end()) {
                if (found->second.count <= 1) {
                    index.erase(found);
                    --indexed_values_;
                } else if (found->second.first_row == row) {
                    // The next row holding this value is not known: build afresh when asked.
                    indexed_values_ -= index.size();
                    e.index.reset();
                    continue;
                } else {
                    --found->second.count;
                }
            }
        }
        if (new_key) {
            auto [slot, inserted] = index.try_emplace(*new_key, KeyRows{row, 0});
            if (inserted) ++indexed_values_;
            slot->second.first_row = std::min(slot->second.first_row, row);
            ++slot->second.count;
        }
    }
}

void ColumnIndexes::invalidate(std::uint32_t sheet, std::uint32_t col) {
    if (columns_.empty()) return;
    auto it = columns_.find(column_id(sheet, col));
    if (it == columns_.end()) return;
    for (const auto& [range, e] : it->second) {
        if (e.index) indexed_values_ -= e.index->size();
        if (e.numbers) kept_numbers_ -= e.numbers->size();
    }
    entries_ -= it->second.size();
    columns_.erase(it);
    last_entry_ = nullptr;
}

void ColumnIndexes::clear() {
    columns_.clear();
    last_entry_ = nullptr;
    indexed_values_ = 0;
    kept_numbers_ = 0;
    entries_ = 0;
}

}  // namespace kelvo
