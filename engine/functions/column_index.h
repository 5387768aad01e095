// What the lookups keep about a column range between recalculations: the
// exact-match index behind find_in_column (the first row holding each normalised
// value, a number rounded to 15 digits, a truth value or a lower-cased text without
// wildcards, and how many rows hold it), and the range's numbers in row order behind
// column_numbers, which the approximate searches probe instead of reading cells.
// Both outlive a recalculation and follow the edits of their column, so formulas
// entered one after another over the same column share them and an edit costs no
// rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/value.h"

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

struct KeyRows {
    std::uint32_t first_row = 0;
    std::uint32_t count = 0;
};
using ColumnIndex = std::unordered_map<LookupKey, KeyRows, LookupKeyHash>;
// The values of a column range in row order as the approximate searches see them:
// each number as it is, NaN for a row holding anything else (no cell, a text, a
// truth value, an error), which a number never is.
using ColumnNumbers = std::vector<double>;

class ColumnIndexes {
public:
    // What an index would answer for this range, building it when the range has been
    // asked about before (a range asked once is cheaper to scan than to index).
    // `build` reads the range: the index, or nothing when the range cannot be indexed.
    // Gives nothing when the caller must scan.
    template <typename Build>
    const ColumnIndex* find(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row,
                            Build&& build) {
        bool build_now = false;
        if (const ColumnIndex* ready = ask(sheet, col, first_row, last_row, build_now)) return ready;
        return build_now ? store(sheet, col, first_row, last_row, build()) : nullptr;
    }
    // The same for the range's numbers, built once the range has been searched often
    // enough to repay reading it whole.
    template <typename Build>
    const ColumnNumbers* numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                 std::uint32_t last_row, Build&& build) {
        bool build_now = false;
        if (const ColumnNumbers* ready = ask_numbers(sheet, col, first_row, last_row, build_now)) return ready;
        return build_now ? store_numbers(sheet, col, first_row, last_row, build()) : nullptr;
    }
    // Whether any range of this column has been asked about.
    bool has_column(std::uint32_t sheet, std::uint32_t col) const {
        return !columns_.empty() && columns_.count(column_id(sheet, col)) != 0;
    }
    // A cell's value changed from `before` to `after`: the indexes and numbers whose
    // range holds the cell follow it (an index that loses the first row of a repeated
    // value is dropped, to be rebuilt when asked again).
    void update(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Value& before, const Value& after);
    // Forgets every index and all numbers of a column (an array formula's members changed).
    void invalidate(std::uint32_t sheet, std::uint32_t col);
    void clear();

private:
    static std::uint64_t column_id(std::uint32_t sheet, std::uint32_t col) { return std::uint64_t(sheet) << 32 | col; }
    // The range's index when it has one; otherwise counts the question and says
    // whether the caller should build the index now.
    const ColumnIndex* ask(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row,
                           bool& build_now);
    // Keeps a built index (nothing: the range cannot be indexed) within the bounds.
    const ColumnIndex* store(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row,
                             std::optional<ColumnIndex> built);
    const ColumnNumbers* ask_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                     std::uint32_t last_row, bool& build_now);
    const ColumnNumbers* store_numbers(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                       std::uint32_t last_row, std::optional<ColumnNumbers> built);
    struct Entry {
        std::uint32_t asks = 0;
        std::uint32_t number_asks = 0;
        bool unindexable = false;
        bool no_numbers = false;  // the range holds an array formula's member
        std::optional<ColumnIndex> index;
        std::optional<ColumnNumbers> numbers;
    };
    // The entry of a range, counted when new (all are forgotten past kMaxEntries).
    Entry& entry(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row);
    // Forgets every range's numbers (the indexes stay).
    void drop_numbers();
    // Column (sheet and column) -> row range -> entry.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, Entry>> columns_;
    std::size_t indexed_values_ = 0;
    std::size_t kept_numbers_ = 0;
    std::size_t entries_ = 0;
    // The entry asked for last (entries stay in place until erased), as the formulas
    // of a recalculation mostly ask about one range.
    std::uint64_t last_column_ = 0, last_range_ = 0;
    Entry* last_entry_ = nullptr;
};

}  // namespace kelvo
