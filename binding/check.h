// Comparing a file's stored formula values with the recalculated ones: what
// kelvo-calc --check prints, and what the WebAssembly build reports for the same
// file, so that both builds are held to one list of known differences.
//
// The stored values are taken from the workbook the reader built, before the
// recalculation that opening runs; the recalculated ones from the Book afterwards.
// A formula cell that reads the clock or random draws (NOW, TODAY, RAND,
// RANDBETWEEN, directly, through a defined name or through any cell it reads) holds
// the value of the moment the file was saved, which no program can reproduce later:
// such cells are counted apart and not compared.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "book.h"

namespace kelvo {

struct StoredFormulaValue {
    std::uint32_t sheet, row, col;
    Value stored;
};

struct StoredValues {
    std::vector<StoredFormulaValue> cells;  // by sheet, row and column
    std::size_t kept = 0;                   // formulas the engine does not compute (kept as stored)
    std::size_t without_value = 0;          // formulas the file stored no value for
};

// The formula cells (and members of array formulas) that the recalculation will
// compute, with the value the file stored for each. Call before recalculating.
StoredValues collect_stored_values(const Workbook& wb);

// One line per differing cell, "sheet \t cell \t input \t stored \t ours \t note"
// (note "clock" for cells that read the clock or random draws, else empty), then the
// summary line:
//   formula cells: N compared, E equal, D different; C reading the clock or random
//   draws; K kept as stored, W without a stored value
std::string compare_stored_values(const Book& book, const StoredValues& stored);

// Appends text as one field of a tab-separated line: tabs, line breaks and
// backslashes written as \t, \n, \r and \\, the grid's fill marker dropped.
void append_field(std::string& out, std::string_view text);

// Both steps for a file's bytes; the reader's message when it refuses the file.
std::expected<std::string, std::string> check_stored_values(std::span<const std::uint8_t> bytes);

// Opens a file, saves it, opens what was saved, and compares the two books as of the
// same moment (so that clock and random cells agree): sheet names and extents, every
// displayed value, every cell's input (but a shared formula's follower, which the
// saved file writes with its own text), number format and style, and each sheet's
// layout. One line per difference, "sheet \t cell \t what \t before \t after", then
//   round trip: N cells compared, D different
// The reader's message when it refuses the file; the writer's or the second
// reading's, prefixed, when those fail. `saved` receives the saved package.
std::expected<std::string, std::string> check_round_trip(std::span<const std::uint8_t> bytes,
                                                         std::vector<std::uint8_t>* saved = nullptr);

}  // namespace kelvo
