// Tables and structured references. A table names a rectangle of a sheet and its
// columns; a structured reference such as Sales[Qty], Sales[[#Headers],[Qty]:[Price]]
// or [@Qty] names a part of it. This module reads the text between a structured
// reference's outer brackets and resolves it against a table into a rectangle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/addr.h"
#include "engine/base/value.h"

namespace kelvo {

// A table as read from a file. Positions are zero-based corners as written (not
// reordered); the data rows run from first_row + header_rows to last_row - totals_rows.
struct TableRecord {
    std::string name;
    std::vector<std::string> columns;
    std::uint32_t sheet = 0;
    std::uint32_t first_row = 0;
    std::uint32_t first_col = 0;
    std::uint32_t last_row = 0;
    std::uint32_t last_col = 0;
    std::uint32_t header_rows = 1;
    std::uint32_t totals_rows = 0;
    std::string part;  // the package part the table was read from, for saving it back
    bool operator==(const TableRecord&) const = default;
};

using StructuredResult = std::variant<Area, ErrorKind>;

// Resolves the bracket text of a structured reference (empty for a bare table name)
// against a table, for a formula on (sheet, row): the rectangle, #REF! (an unknown
// column, a part the table lacks, an empty row span) or #VALUE! ("#This Row" outside
// the table's data rows).
StructuredResult resolve_structured(const TableRecord& table, std::string_view bracket_text, std::uint32_t sheet,
                                    std::uint32_t row);

// The first and last column names of a column specification ("Qty", "[Qty]:[Price]").
std::pair<std::string, std::string> split_column_spec(std::string_view spec);

}  // namespace kelvo
