// The file writer: a workbook to a spreadsheet package (.xlsx, .xlsm, .xltx).
//
// A workbook opened from a package is saved over that package: every part the
// writer does not make (charts, drawings, images, comments, pivot tables, external
// links, VBA projects, custom XML, themes, printer settings...) is copied as it was
// stored, relationships included, and within the parts it does make, everything the
// workbook does not model goes back as the file had it: a worksheet's elements
// other than its cells (conditional formats, validations, hyperlinks, page setup,
// drawings, table parts...), its root tag with the namespaces, outline levels of its
// rows and data tables' inputs; the workbook part's names, views and properties; the
// styles part's named styles, differential formats and colours, its cell formats
// keeping their indices. The calculation chain is dropped.
//
// The writer makes: each worksheet's cells (values, formulas with their current
// values, array and shared formulas), dimension, rows, and the columns, panes and
// merged cells when the workbook's differ from what was read; the shared strings
// (the file's own entries first, rich text included, then the new texts); the
// sheet list of the workbook part; new cell formats appended to the styles part;
// the content types and workbook relationships of new parts; the modified date and
// application of the document properties.
//
// Contract: never throws; a workbook that cannot be written (a package past the ZIP
// format's 4 GiB without Zip64) gives the reason instead.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/book/workbook.h"
#include "io-xlsx/read_package.h"

namespace kelvo::xlsx {

// What a save needs of the package a workbook was opened from, beyond the workbook.
struct SourcePackage {
    std::vector<std::uint8_t> bytes;  // the package as opened

    struct SheetSource {
        std::string part;    // the worksheet part, e.g. xl/worksheets/sheet1.xml
        std::string rel_id;  // its relationship in the workbook part
        std::string root_tag;
        std::vector<KeptElement> kept_elements;
        std::vector<std::pair<std::uint32_t, std::string>> row_attributes;
        std::vector<DataTableTag> data_table_tags;
        // Styles of positions without a cell and of whole rows, as cell format indices.
        std::vector<BlankStyle> blank_styles;
        std::vector<RowStyle> row_styles;
        std::vector<ColumnStyle> column_styles;  // in order, a later range winning
        // The layout as read, to tell whether the workbook's still is the file's.
        std::vector<ColumnRange> column_ranges;
        std::vector<MergedRange> merged_ranges;
        std::uint32_t frozen_rows = 0, frozen_cols = 0;
        bool show_gridlines = true;
    };
    std::vector<SheetSource> sheets;  // by sheet index at opening

    // The cell formats (cellXfs) of the styles part: each one's number format code and
    // the workbook style index it became.
    struct CellFormatLook {
        std::string code;
        std::uint32_t style = 0;
    };
    std::vector<CellFormatLook> cell_formats;
};

// The workbook a read model builds (build_workbook), with what a save of the package
// will need: its bytes, what the reader set aside for a save, and the workbook style
// index each cell format became.
struct OpenedPackage {
    Workbook workbook;
    std::shared_ptr<const SourcePackage> source;
};
OpenedPackage build_workbook_for_saving(ImportModel&& model, std::span<const std::uint8_t> bytes);

struct WriteOptions {
    // The moment of saving, as a serial day number (days since 1899-12-30), local
    // time: the package's entries and the document's modified date carry it.
    double now = 0;
    // The workbook was changed since it was opened: formulas it keeps as the file
    // stored them (functions it does not compute) may show stale values, so other
    // programs are asked to recalculate on loading.
    bool edited = false;
};

// The package's bytes. `source` is the package the workbook was opened from, or null
// for a workbook made from nothing.
std::expected<std::vector<std::uint8_t>, std::string> write_package(const Workbook& wb, const SourcePackage* source,
                                                                    const WriteOptions& options);

}  // namespace kelvo::xlsx
