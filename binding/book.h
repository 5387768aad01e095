// Book: the one way into the engine. It owns a workbook and offers the operations
// the interface uses on sheets, cells and rectangles of cells. Every operation runs
// to completion (recalculation included) before it returns. Only setInput (a
// formula that does not parse), openXlsx (a file the reader refuses) and saveXlsx (a
// workbook the writer cannot write) fail; each reports the message as a value here,
// and the WebAssembly binding throws it. A book opened from a file keeps the file's
// bytes, so that saving writes back every part of it that the book does not model.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/book/navigate.h"
#include "engine/book/workbook.h"

namespace kelvo {

namespace xlsx {
struct SourcePackage;
}

using SortKey = Workbook::SortKey;

// A sheet's layout as the views need it, made from what the file gave: column
// ranges in the file's order (where two overlap, the later one counts), one record
// per row with a height or hidden (ascending rows), and merged ranges with their
// corners ordered. Widths are in characters and heights in points, as in the file.
struct SheetLayout {
    double default_column_width = 9.140625;
    double default_row_height = 15;
    std::uint32_t frozen_rows = 0;
    std::uint32_t frozen_cols = 0;
    bool show_grid_lines = true;
    std::vector<ColumnRange> columns;
    std::vector<RowRecord> rows;
    std::vector<MergedRange> merged;
};

// Texts packed for the binding: the UTF-8 bytes of all texts one after another, and
// for each text the UTF-16 offset at which it ends in the decoded whole.
struct PackedTexts {
    std::vector<std::uint32_t> utf16_ends;
    std::string bytes;
};

// The cells of a sheet whose text contains a searched text: row and column pairs in
// row-major order, at most kMaxFindMatches of them; capped tells that there were more.
struct FindMatches {
    std::vector<std::uint32_t> cells;
    bool capped = false;
};
inline constexpr std::size_t kMaxFindMatches = 100000;

class Book {
public:
    Book();
    // `clock`: as for fromImport.
    static std::expected<std::unique_ptr<Book>, std::string> openXlsx(std::span<const std::uint8_t> bytes,
                                                                      std::optional<double> clock = std::nullopt);
    // The last step of opening a file: a workbook the reader built becomes a Book with
    // the clock and random state of a new one, at least one sheet, and every formula
    // recalculated.
    // `clock`: the moment the book opens at (a serial day number, which also seeds its
    // random draws), for reproducible comparisons; the host's clock when none.
    static std::unique_ptr<Book> fromImport(Workbook wb, std::shared_ptr<const xlsx::SourcePackage> source = nullptr,
                                            std::optional<double> clock = std::nullopt);

    // The book as a spreadsheet package: written over the package it was opened from,
    // keeping every part and element it does not model; a new book as a new package.
    // Changes nothing in the book.
    std::expected<std::vector<std::uint8_t>, std::string> saveXlsx() const;
    // A book of one sheet from comma- or tab-separated text: the separator is sniffed
    // from the first lines unless given ('\t' for a .tsv file), and each field is
    // read as if typed (a field that would be refused as a formula stays text).
    // Fails with the reader's message, making no book.
    static std::expected<std::unique_ptr<Book>, std::string> openCsv(std::span<const std::uint8_t> bytes,
                                                                      std::optional<char> separator = std::nullopt);
    // A sheet's displayed values as CSV (RFC 4180, CRLF line ends, UTF-8), rows and
    // columns up to its extent.
    std::string saveCsv(std::uint32_t sheet) const;
    // Whether anything was entered, formatted or added since the book was made or
    // opened.
    bool edited() const { return edited_; }

    std::uint32_t sheetCount() const;
    std::string sheetName(std::uint32_t sheet) const;
    std::uint32_t addSheet(std::string_view name);
    std::array<std::uint32_t, 2> extent(std::uint32_t sheet) const;

    std::expected<void, std::string> setInput(std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                                              std::string_view text);
    std::string inputText(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;
    std::string display(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;
    std::string formatCode(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;
    void setFormat(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::string_view code);

    // Rectangles: (sheet, r1, c1, r2, c2) with both corners included, row by row.
    std::vector<std::string> rangeDisplay(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                          std::uint32_t c2) const;
    void rangeDisplayPacked(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                            std::uint32_t c2, PackedTexts& out) const;
    std::vector<std::uint8_t> rangeKinds(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                         std::uint32_t c2) const;
    std::array<double, 3> rangeStats(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                     std::uint32_t c2) const;
    std::vector<std::uint32_t> circular() const;

    // Moving and finding by the data (engine/navigate.h): direction 0 up, 1 down,
    // 2 left, 3 right; the row or column of the nearest filled or empty cell beyond
    // the position, kNoCell when there is none (or the direction is not one of these).
    std::uint32_t nextFilled(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::uint32_t direction) const;
    std::uint32_t nextEmpty(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::uint32_t direction) const;
    // The cells whose display text (or, with inFormulas, whose inputText) contains the
    // text, ignoring case; an empty text finds nothing.
    FindMatches findText(std::uint32_t sheet, std::string_view text, bool inFormulas) const;
    // The rectangle a typed reference stands for, as the name box reads it: a cell, a
    // range, a whole column or row, any of these qualified by a sheet name, or a
    // defined name standing for one of these; sheet is the sheet on screen. None for
    // anything else (a sheet that does not exist included).
    std::optional<Area> resolveReference(std::uint32_t sheet, std::string_view text) const;

    // What a paint needs to show cells as a file laid them out: the style index of
    // every position of a rectangle (0, the default style, where no cell is stored),
    // the style records by index, and the sheet's layout.
    std::vector<std::uint32_t> rangeStyles(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                           std::uint32_t c2) const;
    std::uint32_t styleCount() const;
    // The record at an index; the default style for an index beyond the table.
    const CellStyle& style(std::uint32_t index) const;
    SheetLayout sheetLayout(std::uint32_t sheet) const;
    // Sets a column's width in characters, as a file gives it (the window turns pixels
    // into this); a width that is not a positive number gives the sheet's default
    // width back. The column keeps whether it is hidden. A sheet or column that does
    // not exist changes nothing.
    void setColumnWidth(std::uint32_t sheet, std::uint32_t col, double width);

    // Structural edits: rows and columns counted from 0, rectangles (sheet, r1, c1,
    // r2, c2) with both corners included. Each moves what is tied to the cells and
    // adjusts every reference to them (engine/book/workbook.h), then recalculates; a
    // refusal changes nothing and gives the message.
    std::expected<void, std::string> insertRows(std::uint32_t sheet, std::uint32_t row, std::uint32_t count);
    std::expected<void, std::string> deleteRows(std::uint32_t sheet, std::uint32_t row, std::uint32_t count);
    std::expected<void, std::string> insertColumns(std::uint32_t sheet, std::uint32_t col, std::uint32_t count);
    std::expected<void, std::string> deleteColumns(std::uint32_t sheet, std::uint32_t col, std::uint32_t count);
    // Copies a block (inputs, formats, styles) to (toSheet, toRow, toCol); given a last
    // row and column, onto that rectangle, the block repeated as many whole times as fit.
    std::expected<void, std::string> copyRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                               std::uint32_t c2, std::uint32_t toSheet, std::uint32_t toRow,
                                               std::uint32_t toCol, std::optional<std::uint32_t> toLastRow = std::nullopt,
                                               std::optional<std::uint32_t> toLastCol = std::nullopt);
    // Cut and paste: the cells move and references to them follow.
    std::expected<void, std::string> moveRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                               std::uint32_t c2, std::uint32_t toSheet, std::uint32_t toRow,
                                               std::uint32_t toCol);
    // Fills the area (toR1, toC1)-(toR2, toC2), which holds the block and extends it in
    // one direction: with copies of the block, or with `series` simple series continued.
    std::expected<void, std::string> fillRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                               std::uint32_t c2, std::uint32_t toR1, std::uint32_t toC1,
                                               std::uint32_t toR2, std::uint32_t toC2, bool series);
    std::expected<void, std::string> sortRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                               std::uint32_t c2, std::span<const SortKey> keys);
    // Takes back the last of the edits above / does the last one taken back again;
    // false when there is none.
    bool undoStructuralEdit();
    bool redoStructuralEdit();
    // The data region around a cell: the rectangle of filled cells connected to it
    // (diagonals included); the cell itself when nothing around it is filled.
    std::array<std::uint32_t, 4> currentRegion(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;

    const Workbook& workbook() const { return wb_; }

private:
    explicit Book(Workbook wb);
    void set_clock_from_host();
    // Marks the book edited and sets the clock, as every edit does.
    void note_edit();
    std::string display_of(const Cell* cell) const;
    // Calls visit(cell, offset) for every stored cell inside the rectangle, where
    // offset is its row-major position; probes each position or scans the stored
    // cells, whichever is fewer.
    template <class Visit>
    void for_each_in(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2,
                     Visit&& visit) const;

    Workbook wb_;
    std::shared_ptr<const xlsx::SourcePackage> source_;
    bool edited_ = false;
};

// Number of positions in a rectangle, 0 when it is inverted.
std::uint64_t rect_size(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2);

}  // namespace kelvo
