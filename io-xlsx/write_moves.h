// What the writer copies back from the opened package, moved through the grid edits
// the workbook went through since (rows and columns inserted and deleted, blocks
// moved): the positions the reader set aside (row attributes, blank styles, data
// tables), the ranges and formulas inside the elements and parts copied as they were
// (conditional formats, validations, hyperlinks, filters, table parts) and the
// defined names. Internal to io-xlsx.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/formulas/formula_text.h"
#include "engine/formulas/tables.h"
#include "io-xlsx/write_package.h"

namespace kelvo::xlsx {

struct MoveContext {
    std::span<const GridEdit> edits;
    std::span<const std::string> sheet_names;
};

// A formula text of sheet `own_sheet` (none: ~0) with each edit applied in turn.
std::string moved_formula(std::string_view text, std::uint32_t own_sheet, const MoveContext& moves);

// An XML fragment or part with the ranges in the attributes named (ref, sqref...)
// and the formulas in its formula elements (formula, formula1, formula2, f,
// definedName, calculatedColumnFormula, totalsRowFormula; sqref elements as ranges)
// moved. A range wholly deleted leaves its list; a list that would be left empty is
// kept as it was.
std::string moved_xml(std::string_view xml, std::uint32_t own_sheet, const MoveContext& moves,
                      std::initializer_list<std::string_view> range_attributes);

// The record of a sheet's opened part with the positions it keeps moved.
SourcePackage::SheetSource moved_sheet_source(const SourcePackage::SheetSource& in, std::uint32_t sheet,
                                              const MoveContext& moves);

// A table part with its ranges moved, and its columns made to match the table's
// (columns inserted in the table get elements of their own; deleted ones lose theirs).
std::string moved_table_part(std::string_view part, const TableRecord& table, const MoveContext& moves);

}  // namespace kelvo::xlsx
