// The exact-match column indexes kept between recalculations.
#include "column_index.h"

#include <algorithm>
#include <functional>

#include "unicode.h"

namespace kelvo {

namespace {

// Bounds on what the indexes may hold: about 100 MB of indexed values, and the
// number of ranges remembered (a column of running ranges A$1:A1, A$1:A2, ... asks
// about a new range in every row).
constexpr std::size_t kMaxIndexedValues = 1'500'000;
constexpr std::size_t kMaxEntries = 100'000;

}  // namespace

// Equal keys must hash equally, so only the field that carries the kind's value is hashed; a text
// key's number is 0 in lookup_key.
std::size_t LookupKeyHash::operator()(const LookupKey& k) const {
    if (k.kind == 2) return std::hash<std::string>()(k.text) ^ 0x51;
    if (k.kind == 1) return std::hash<double>()(k.number);
    return k.number != 0 ? 0x1234 : 0x4321;
}

std::optional<LookupKey> lookup_key(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Number: {
            const double n = round_15(v.number());
            // Folds -0.0 into 0.0, so both zeros share one key.
            return LookupKey{1, n == 0 ? 0.0 : n, {}};
        }
        case ValueKind::Bool: return LookupKey{3, v.boolean() ? 1.0 : 0.0, {}};
        case ValueKind::Text:
            if (v.text().find_first_of("*?~") != std::string::npos) return std::nullopt;
            return LookupKey{2, 0, to_lower(v.text())};
        default: return std::nullopt;
    }
}

// The returned pointer belongs to the entry and dangles once the index is dropped, which a later
// ask can also do by clearing.
const ColumnIndex* ColumnIndexes::ask(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                      std::uint32_t last_row, bool& build_now) {
    build_now = false;
    // Clearing has to come before the column lookup, or the reference to its ranges would dangle.
    if (entries_ >= kMaxEntries) clear();
    auto& ranges = columns_[column_id(sheet, col)];
    // Both rows share one 64-bit key, the first in the high half: rows 2 to 9 give
    // 0x0000000200000009.
    auto [it, inserted] = ranges.try_emplace(std::uint64_t(first_row) << 32 | last_row);
    if (inserted) ++entries_;
    Entry& e = it->second;
    if (e.index) return &*e.index;
    // The first ask counts 1 and scans, the second requests a build. The count survives when
    // update drops an index, so the next ask requests a rebuild at once.
    build_now = !e.unindexable && ++e.asks >= 2;
    return nullptr;
}

const ColumnIndex* ColumnIndexes::store(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                        std::uint32_t last_row, std::optional<ColumnIndex> built) {
    Entry& e = columns_[column_id(sheet, col)][std::uint64_t(first_row) << 32 | last_row];
    if (!built || built->size() > kMaxIndexedValues) {
        // The mark stays until invalidate or clear removes the entry, so ask stops requesting
        // builds for this range.
        e.unindexable = true;
        return nullptr;
    }
    if (indexed_values_ + built->size() > kMaxIndexedValues) {
        // Start afresh rather than track ages: the newest index is the one in use.
        clear();
        // clear destroyed the entry behind e, so the slot is made again and the totals restart
        // from it alone.
        Entry& fresh = columns_[column_id(sheet, col)][std::uint64_t(first_row) << 32 | last_row];
        entries_ = 1;
        indexed_values_ = built->size();
        fresh.index = std::move(built);
        return &*fresh.index;
    }
    // The size is read before the move empties the source.
    indexed_values_ += built->size();
    e.index = std::move(built);
    return &*e.index;
}

void ColumnIndexes::update(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Value& before,
                           const Value& after) {
    if (columns_.empty()) return;
    auto it = columns_.find(column_id(sheet, col));
    if (it == columns_.end()) return;
    const std::optional<LookupKey> old_key = lookup_key(before), new_key = lookup_key(after);
    // Equal keys leave the index as it is: "Abc" changed to "ABC", or an empty cell to an error,
    // where neither has a key.
    if (old_key == new_key) return;
    for (auto& [range, e] : it->second) {
        if (!e.index || row < (range >> 32) || row > (range & 0xFFFFFFFFu)) continue;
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
                    // The index reference is dead after the reset, so the new key must not be
                    // added.
                    continue;
                } else {
                    // With a value in rows 3, 7 and 9, changing row 7 leaves first row 3 and count
                    // 2, while changing row 3 drops the index.
                    --found->second.count;
                }
            }
        }
        if (new_key) {
            // A new key starts at count 0 because the shared increment below brings it to 1.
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
    // The sizes must be subtracted before the erase destroys the indexes.
    for (const auto& [range, e] : it->second) {
        if (e.index) indexed_values_ -= e.index->size();
    }
    entries_ -= it->second.size();
    columns_.erase(it);
}

void ColumnIndexes::clear() {
    columns_.clear();
    indexed_values_ = 0;
    entries_ = 0;
}

}  // namespace kelvo
