// The Book operations that give the views a file's look: cell style indexes of a
// rectangle, the style records and the sheet's layout, against look.xlsx (made by
// tools/gen_xlsx_fixtures.py) and a new book.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

#include "../../binding/book.h"

namespace kelvo {
namespace {

std::unique_ptr<Book> open_look() {
    const auto path = std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / "xlsx" / "look.xlsx";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto book = Book::openXlsx(bytes);
    if (!book) ADD_FAILURE() << book.error();
    return book ? std::move(*book) : nullptr;
}

TEST(BookLook, RangeStylesGivesEachPositionsStyleIndex) {
    auto book = open_look();
    ASSERT_TRUE(book);
    // A1 and C4 have the titled style, B1 the right-aligned one; A3 has no s, every
    // other position holds no cell.
    EXPECT_EQ(book->rangeStyles(0, 0, 0, 3, 2), (std::vector<std::uint32_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(book->rangeStyles(0, 3, 2, 3, 2), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(book->rangeStyles(0, 3, 2, 0, 0).empty());
    EXPECT_EQ(book->rangeStyles(7, 0, 0, 1, 1), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST(BookLook, StyleRecordsCarryFontFillBordersAndAlignment) {
    auto book = open_look();
    ASSERT_TRUE(book);
    ASSERT_EQ(book->styleCount(), 3u);
    const CellStyle& title = book->style(1);
    EXPECT_EQ(title.font.name, "Arial");
    EXPECT_EQ(title.font.size, 1400u);
    EXPECT_TRUE(title.font.bold && title.font.italic && title.font.strike);
    EXPECT_EQ(title.font.underline, 1);
    EXPECT_EQ(title.font.colour, 0xFFC00000u);
    EXPECT_EQ(title.fill, 0xFFFFFF00u);
    EXPECT_EQ(title.border.left, (BorderSide{0, 0xFF000000u}));
    EXPECT_EQ(title.border.right, (BorderSide{6, 0xFF00FF00u}));
    EXPECT_EQ(title.border.top, (BorderSide{3, 0xFF4472C4u}));
    EXPECT_EQ(title.border.bottom, (BorderSide{2, 0xFF0000FFu}));
    EXPECT_EQ(title.alignment, (Alignment{2, 0, true, 2, 0}));

    const CellStyle& number = book->style(2);
    EXPECT_EQ(number.font.name, "Calibri");
    EXPECT_FALSE(number.fill.has_value());
    EXPECT_EQ(number.border.bottom.style, kNoBorderLine);
    EXPECT_EQ(number.alignment, (Alignment{3, 2, false, 0, 0}));
    // Beyond the table: the default style.
    EXPECT_EQ(book->style(99), book->style(0));
}

TEST(BookLook, SheetLayoutAsTheFileGaveIt) {
    auto book = open_look();
    ASSERT_TRUE(book);
    const SheetLayout l = book->sheetLayout(0);
    EXPECT_DOUBLE_EQ(l.default_column_width, 11.42578125);  // from baseColWidth 10
    EXPECT_DOUBLE_EQ(l.default_row_height, 18);
    EXPECT_EQ(l.frozen_rows, 2u);
    EXPECT_EQ(l.frozen_cols, 1u);
    EXPECT_FALSE(l.show_grid_lines);
    ASSERT_EQ(l.columns.size(), 3u);
    EXPECT_EQ(l.columns[0].first_col, 1u);
    EXPECT_EQ(l.columns[0].last_col, 1u);
    EXPECT_DOUBLE_EQ(l.columns[0].width, 27.42578125);
    EXPECT_FALSE(l.columns[0].hidden);
    EXPECT_EQ(l.columns[1].first_col, 3u);
    EXPECT_EQ(l.columns[1].last_col, 4u);
    EXPECT_TRUE(l.columns[1].hidden);
    EXPECT_EQ(l.columns[2].first_col, 2u);
    EXPECT_DOUBLE_EQ(l.columns[2].width, 12);
    // Row 1 is 30 points; rows 3 and 5 are hidden at the default height; row 8 was
    // written twice and its later height counts.
    ASSERT_EQ(l.rows.size(), 4u);
    const std::vector<std::tuple<std::uint32_t, double, bool>> rows = {{0, 30, false}, {2, 18, true}, {4, 18, true}, {7, 25, false}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::tuple(l.rows[i].row, l.rows[i].height, l.rows[i].hidden), rows[i]) << "row record " << i;
    }
    // C7:B6 comes back with its corners ordered.
    ASSERT_EQ(l.merged.size(), 2u);
    EXPECT_EQ(std::tuple(l.merged[0].first_row, l.merged[0].first_col, l.merged[0].last_row, l.merged[0].last_col),
              std::tuple(0u, 0u, 0u, 3u));
    EXPECT_EQ(std::tuple(l.merged[1].first_row, l.merged[1].first_col, l.merged[1].last_row, l.merged[1].last_col),
              std::tuple(5u, 1u, 6u, 2u));
}

TEST(BookLook, NewBookHasTheDefaultLook) {
    Book book;
    ASSERT_TRUE(book.setInput(0, 0, 0, "5"));
    EXPECT_EQ(book.styleCount(), 1u);
    EXPECT_EQ(book.style(0), new_workbook_style());
    EXPECT_EQ(book.rangeStyles(0, 0, 0, 1, 0), (std::vector<std::uint32_t>{0, 0}));
    // A new book's sheets carry the window's geometry (100 px columns, 24 px rows); a
    // sheet that does not exist, the file format's defaults.
    for (const auto& [sheet, width, height] : {std::tuple{0u, 14.28125, 18.0}, std::tuple{5u, 9.140625, 15.0}}) {
        const SheetLayout l = book.sheetLayout(sheet);
        EXPECT_DOUBLE_EQ(l.default_column_width, width);
        EXPECT_DOUBLE_EQ(l.default_row_height, height);
        EXPECT_EQ(l.frozen_rows + l.frozen_cols, 0u);
        EXPECT_TRUE(l.show_grid_lines);
        EXPECT_TRUE(l.columns.empty() && l.rows.empty() && l.merged.empty());
    }
}

}  // namespace
}  // namespace kelvo
