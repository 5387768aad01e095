// The file reader's own helpers: the reading conventions (truth values, unsigned and
// real numbers, _xHHHH_ escapes), part names, and the shift of shared formulas, which
// the workbook applies lazily and shift_references applies to a copy of the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "binding/book.h"
#include "engine/book/workbook.h"
#include "io-xlsx/read_package.h"

namespace kelvo::xlsx {
namespace {

TEST(XlsxConventions, TruthValuesAndUnsigned) {
    for (const char* t : {"1", "true"}) EXPECT_TRUE(xml_true(t)) << t;
    for (const char* t : {"0", "false", "True", "yes", "", " 1"}) EXPECT_FALSE(xml_true(t)) << t;
    EXPECT_EQ(xml_unsigned("42"), 42u);
    EXPECT_EQ(xml_unsigned("+7"), 7u);
    EXPECT_EQ(xml_unsigned("4294967295"), 4294967295u);
    for (const char* t : {"4294967296", "-1", "++1", "+", "", "1.0", " 1", "0x10"}) {
        EXPECT_EQ(xml_unsigned(t), std::nullopt) << t;
    }
}

TEST(XlsxConventions, RealsAreFiniteOrNothing) {
    EXPECT_EQ(xml_real("12.5"), 12.5);
    EXPECT_EQ(xml_real("-0.25e2"), -25.0);
    EXPECT_EQ(xml_real(".5"), 0.5);
    EXPECT_EQ(xml_real("1E-3"), 0.001);
    // Words and magnitudes beyond the double range never become a number.
    for (const char* t : {"INF", "inf", "NaN", "-Infinity", "1e999", "-1e400", "12,5", "1e", "", "0x1p3"}) {
        EXPECT_EQ(xml_real(t), std::nullopt) << t;
    }
}

// The exact fast path for short numbers must give what the general reader gives.
TEST(XlsxConventions, RealsAgreeWithTheGeneralReader) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> magnitude(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::pow(10.0, magnitude(rng)) * (rng() % 2 ? 1 : -1);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", 1 + int(rng() % 17), x);
        const auto ours = xml_real(buf);
        const auto general = read_decimal_literal(buf);
        ASSERT_TRUE(ours.has_value()) << buf;
        ASSERT_EQ(*ours, *general) << buf;
    }
}

TEST(XlsxConventions, XEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"_x0041_", "A"},          {"a_x005F_b", "a_b"},     {"x_x000D_y", "x\ry"}, {"_xD800_", "_xD800_"},
        {"_x41_", "_x41_"},        {"_x+041_", "A"},         {"_x00e9_", "\xC3\xA9"}, {"plain", "plain"},
        {"_x0041", "_x0041"},      {"__x0042_", "_B"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_x_escapes(in), out) << in;
}

TEST(XlsxParts, RelationshipNamesAndTargets) {
    EXPECT_EQ(relationships_part_name("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_EQ(relationships_part_name("sheet.xml"), "/_rels/sheet.xml.rels");
    const char* part = "xl/worksheets/sheet1.xml";
    EXPECT_EQ(resolve_target(part, "../tables/table1.xml"), "xl/tables/table1.xml");
    EXPECT_EQ(resolve_target(part, "./../tables/./table1.xml"), "xl/tables/table1.xml");
    EXPECT_EQ(resolve_target(part, "/xl/tables/table1.xml"), "xl/tables/table1.xml");
    EXPECT_EQ(resolve_target(part, "../../../../t.xml"), "t.xml");
}

TEST(XlsxParts, LaterRelationshipReplacesTheTarget) {
    const Relationships r = read_relationships(
        R"(<Relationships><Relationship Id="a" Target="one"/><Relationship Id="b" Target="two"/>)"
        R"(<Relationship Id="a" Target="three" Type="x"/><Relationship Target="no id"/></Relationships>)");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (std::pair<std::string, std::string>{"a", "three"}));
    EXPECT_EQ(r[1], (std::pair<std::string, std::string>{"b", "two"}));
}

// A follower of a shared formula evaluates the defining cell's tree with its offset.
// The result must equal evaluating the tree that shift_references makes for it.
TEST(XlsxSharedFormulas, LazyShiftEqualsShiftedTree) {
    const char* formulas[] = {"A1*2", "SUM(A1:B2)+$A$1", "A$1+$B2", "SUM(A:A)", "B1-A2", "SUM(1:1)", "A1+Sheet2!B1"};
    const std::pair<int, int> offsets[] = {{0, 0}, {1, 0}, {3, 1}, {-1, 0}, {0, -1}, {2, 2}};
    for (const char* text : formulas) {
        for (auto [dr, dc] : offsets) {
            Workbook wb;
            wb.add_sheet("Sheet1");
            wb.add_sheet("Sheet2");
            for (std::uint32_t r = 0; r < 8; ++r) {
                for (std::uint32_t c = 0; c < 4; ++c) {
                    wb.set_cell(0, r, c, double(r * 10 + c + 1));
                    wb.set_cell(1, r, c, double(100 + r * 10 + c));
                }
            }
            auto tree = parse_formula(text);
            ASSERT_TRUE(tree.has_value()) << text;
            const std::uint32_t row = 4, col = 5;  // the follower; its anchor is (row - dr, col - dc)
            auto lazy = make_formula(std::move(*tree), text);
            lazy->row_shift = dr;
            lazy->col_shift = dc;
            auto copy = make_formula(shift_references(*lazy->expression(), dr, dc), text);
            wb.set_cell(0, row, col, CellInput{std::move(lazy)});
            wb.set_cell(0, row, col + 1, CellInput{std::move(copy)});
            wb.mark_after_edit();
            EXPECT_EQ(wb.cell(0, row, col)->value(), wb.cell(0, row, col + 1)->value())
                << text << " shifted by " << dr << "," << dc;
        }
    }
}

TEST(XlsxSharedFormulas, ReferencesLeavingTheGridBecomeRefErrors) {
    auto tree = parse_formula("A1+$B$2+SUM(C:C)");
    ASSERT_TRUE(tree.has_value());
    Workbook wb;
    wb.add_sheet("S");
    wb.set_cell(0, 5, 5, CellInput{make_formula(shift_references(**tree, -1, 0), "x")});
    wb.mark_after_edit();
    EXPECT_EQ(wb.cell(0, 5, 5)->value(), Value(ErrorKind::Ref));
    // Absolute parts and whole columns do not move up, so only A1 fails.
    auto lazy = make_formula(std::move(*tree), "x");
    lazy->row_shift = -1;
    wb.set_cell(0, 6, 6, CellInput{std::move(lazy)});
    wb.mark_after_edit();
    EXPECT_EQ(wb.cell(0, 6, 6)->value(), Value(ErrorKind::Ref));
}

// Hidden rows as SUBTOTAL and AGGREGATE will see them: inside a filter range or a
// table they are filtered, elsewhere hidden; hidden="True" is no truth value.
TEST(XlsxRowStates, FilteredInsideFiltersAndTablesHiddenElsewhere) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/fixtures/xlsx/hidden_rows.xlsx", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto book = Book::openXlsx(bytes);
    ASSERT_TRUE(book.has_value()) << book.error();
    const Workbook& wb = (*book)->workbook();
    struct Case {
        std::uint32_t sheet, row;
        RowState state;
    };
    const Case cases[] = {
        {0, 0, RowState::Visible}, {0, 2, RowState::Filtered}, {0, 7, RowState::Hidden}, {0, 8, RowState::Visible},
        {1, 3, RowState::Filtered}, {1, 8, RowState::Hidden},  {1, 4, RowState::Visible}, {7, 2, RowState::Visible},
    };
    for (const Case& c : cases) EXPECT_EQ(wb.row_state(c.sheet, c.row), c.state) << c.sheet << " " << c.row;
}

}  // namespace
}  // namespace kelvo::xlsx

namespace kelvo::xlsx {
namespace {

TEST(XlsxDateCells, IsoTextsToSerials) {
    struct Case {
        const char* text;
        std::optional<double> serial;
    };
    const Case cases[] = {
        {"2024-01-31", 45322},
        {"2024-01-31T00:00:00", 45322},
        {"2024-01-31T12:00", 45322.5},
        {"2014-02-14T08:27:48.765Z", 41684 + (8 * 3600 + 27 * 60 + 48.765) / 86400.0},
        {"2024-01-31T06:00:00+02:00", 45322.25},
        {"1900-03-01", 61},
        {"1899-12-30", 0},  // serial 0, as writers of these cells give it
        {"1899-12-29", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-1-31", std::nullopt},
        {"31/01/2024", std::nullopt},
        {"2024-01-31T25:00", std::nullopt},
        {"2024-01-31x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = iso_date_serial(c.text);
        ASSERT_EQ(got.has_value(), c.serial.has_value()) << c.text;
        if (got) EXPECT_NEAR(*got, *c.serial, 1e-9) << c.text;
    }
}

}  // namespace
}  // namespace kelvo::xlsx
