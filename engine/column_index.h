// The exact-match index behind find_in_column: for a column range, the first row
// holding each normalised value (a number rounded to 15 digits, a truth value, a
// lower-cased text without wildcards). Indexes outlive a recalculation and are
// dropped when any cell of their column changes, so formulas entered one after
// another over the same column share one index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "value.h"

namespace kelvo {

struct LookupKey {
    std::uint8_t kind = 0;  // 1 number, 2 text, 3 bool
    double number = 0;
    std::string text;
    bool operator==(const LookupKey&) const = default;
};
struct LookupKeyHash {
    std::size_t operator()(const LookupKey& k) const;
};
// The key a value is compared by, or nothing for values an exact index cannot answer
// (empties, errors, texts holding wildcards).
std::optional<LookupKey> lookup_key(const Value& v);

using ColumnIndex = std::unordered_map<LookupKey, std::uint32_t, LookupKeyHash>;

class ColumnIndexes {
public:
    // What an index would answer for this range, building it when the range has been
    // asked about before (a range asked once is cheaper to scan than to index).
    // `build` reads the range: the index, or nothing when the range cannot be indexed.
    // Gives nothing when the caller must scan.
    const ColumnIndex* find(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row,
                            const std::function<std::optional<ColumnIndex>()>& build);
    // Forgets every index of a column whose cells changed.
    void invalidate(std::uint32_t sheet, std::uint32_t col);
    void clear();

private:
    struct Entry {
        std::uint32_t asks = 0;
        bool unindexable = false;
        std::optional<ColumnIndex> index;
    };
    // Column (sheet and column) -> row range -> entry.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, Entry>> columns_;
    std::size_t indexed_values_ = 0;
    std::size_t entries_ = 0;
};

}  // namespace kelvo
