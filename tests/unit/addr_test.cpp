/*
 * Checks the conversion between cell addresses as text and zero-based row and column numbers, in
 * both directions. Tables of accepted and rejected texts fix the limits of 1048576 rows and 16384
 * columns, and every column name is read back through the cell parser. Ranges keep their corners
 * as written, and only area_of puts them in order.
 */
#include "engine/base/addr.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(ParseCellRef, Accepted) {
    struct Case {
        const char* text;
        CellRef ref;
    };
    // Fields are row, column, row fixed, column fixed: $A1 fixes the column and so sets the last
    // flag. Letters may be lower case, and leading zeros in the row are accepted.
    const Case cases[] = {
        {"B3", {2, 1, false, false}},
        {"$c$10", {9, 2, true, true}},
        {"a1", {0, 0, false, false}},
        {"$A1", {0, 0, false, true}},
        {"A$1", {0, 0, true, false}},
        {"XFD1", {0, 16383, false, false}},
        {"XFD1048576", {1048575, 16383, false, false}},
        {"A01", {0, 0, false, false}},
        {"A1048576", {1048575, 0, false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_cell_ref(c.text), c.ref) << c.text;
}

TEST(ParseCellRef, Rejected) {
    // A4294967297 is 2^32 + 1, which would wrap round to row 1 in 32-bit arithmetic.
    const char* cases[] = {"A0",  "A1048577", "XFE1",  "AAAA1", "ABCD1", "A",   "1",   "A1 ",
                           "+A1", "A+1",      "A1:B2", "",      "$",     "A$",  "$$A1", "A99999999999",
                           "A4294967297"};
    for (const char* c : cases) EXPECT_FALSE(parse_cell_ref(c).has_value()) << c;
}

TEST(ParseRangeRef, CornersAsWritten) {
    EXPECT_EQ(parse_range_ref("C3:A1"), (RangeCorners{2, 2, 0, 0}));
    EXPECT_EQ(parse_range_ref("A1"), (RangeCorners{0, 0, 0, 0}));
    EXPECT_EQ(parse_range_ref("$A$1:$B$2"), (RangeCorners{0, 0, 1, 1}));
    EXPECT_FALSE(parse_range_ref("A1:").has_value());
    EXPECT_FALSE(parse_range_ref("A1:B").has_value());
    EXPECT_FALSE(parse_range_ref(":A1").has_value());
}

TEST(ColumnName, Bijective) {
    struct Case {
        std::uint32_t col;
        const char* name;
    };
    // The names have no zero digit: after Z (25) comes AA (26), and after ZZ (26 + 676 - 1 = 701)
    // comes AAA.
    const Case cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const Case& c : cases) EXPECT_EQ(column_name(c.col), c.name);
    // Every column reads back through parse_cell_ref.
    for (std::uint32_t col = 0; col < kMaxCols; ++col) {
        auto r = parse_cell_ref(column_name(col) + "1");
        ASSERT_TRUE(r.has_value()) << col;
        ASSERT_EQ(r->col, col);
    }
}

TEST(CellName, Writes) {
    EXPECT_EQ(cell_name(0, 0), "A1");
    EXPECT_EQ(cell_name(2, 1), "B3");
    EXPECT_EQ(cell_name(1048575, 16383), "XFD1048576");
}

TEST(AreaOf, Normalises) {
    const Area a = area_of(1, CellRef{5, 1}, CellRef{2, 3});
    EXPECT_EQ(a, (Area{1, 2, 1, 5, 3}));
    EXPECT_TRUE(a.contains(1, 3, 2));
    EXPECT_FALSE(a.contains(0, 3, 2));
    // Both corners count: rows 2 to 5 and columns 1 to 3 make 4 * 3 = 12 cells.
    EXPECT_EQ(a.cell_count(), 12u);
}

}  // namespace
}  // namespace kelvo
