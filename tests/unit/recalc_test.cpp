// Recalculation cases that need the workbook's own operations: array formulas as
// file import stores them, defined names, shared dependency entries and deep
// formulas.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "engine/book/workbook.h"

namespace kelvo {
namespace {

FormulaPtr formula(std::string_view text, std::optional<std::pair<std::uint32_t, std::uint32_t>> extent = {}) {
    auto tree = parse_formula(text);
    if (!tree) throw std::runtime_error("does not parse: " + tree.error());
    auto f = make_formula(std::move(*tree), std::string(text));
    f->array_extent = extent;
    return f;
}

// Stores a typed input and recalculates, as an edit does.
void edit(Workbook& wb, std::uint32_t row, std::uint32_t col, CellInput input) {
    wb.set_cell(0, row, col, std::move(input));
    wb.mark_after_edit();
}

Value value_at(const Workbook& wb, std::uint32_t row, std::uint32_t col, std::uint32_t sheet = 0) {
    const Cell* c = wb.cell(sheet, row, col);
    return c == nullptr ? Value() : c->value();
}

TEST(Recalc, ArrayFormulaMembersAndOverwrittenMember) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    for (std::uint32_t r = 0; r < 3; ++r) wb.set_cell(0, r, 0, CellInput{double(r + 1)});
    wb.set_cell(0, 0, 1, CellInput{formula("A1:A3*2", std::make_pair(3u, 1u))});
    wb.set_cell(0, 1, 1, CellInput{ArrayMember{0, 1}});
    wb.set_cell(0, 2, 1, CellInput{ArrayMember{0, 1}});
    wb.recalculate_all();
    EXPECT_EQ(value_at(wb, 0, 1), Value(2.0));
    EXPECT_EQ(value_at(wb, 1, 1), Value(4.0));
    EXPECT_EQ(value_at(wb, 2, 1), Value(6.0));

    // A formula reading a member follows the array formula.
    edit(wb, 0, 3, CellInput{formula("B3+1")});
    EXPECT_EQ(value_at(wb, 0, 3), Value(7.0));

    edit(wb, 1, 1, CellInput{55.0});
    EXPECT_EQ(value_at(wb, 1, 1), Value(55.0));
    edit(wb, 0, 0, CellInput{10.0});
    EXPECT_EQ(value_at(wb, 0, 1), Value(20.0));
    EXPECT_EQ(value_at(wb, 1, 1), Value(55.0));  // no longer a member: keeps its own value
    EXPECT_EQ(value_at(wb, 2, 1), Value(6.0));
    edit(wb, 2, 0, CellInput{5.0});
    EXPECT_EQ(value_at(wb, 2, 1), Value(10.0));
    EXPECT_EQ(value_at(wb, 0, 3), Value(11.0));
}

TEST(Recalc, RepeatedApproximateSearchesSeeArrayMembersComputedFirst) {
    // Members in D1:D3 of an array formula anchored in another column: their new
    // values come with the anchor's evaluation, which the searches over D1:D3 must
    // wait for, however often they search that column.
    Workbook wb;
    wb.add_sheet("Sheet1");
    for (std::uint32_t r = 0; r < 3; ++r) wb.set_cell(0, r, 1, CellInput{double(r + 1)});
    wb.set_cell(0, 0, 2, CellInput{formula("B1:B3*{1,2}", std::make_pair(3u, 2u))});
    for (std::uint32_t r = 0; r < 3; ++r) {
        for (std::uint32_t c = 2; c < 4; ++c) {
            if (r != 0 || c != 2) wb.set_cell(0, r, c, CellInput{ArrayMember{0, 2}});
        }
    }
    const char* searches[] = {"MATCH(1,D1:D3)", "MATCH(3,D1:D3)", "MATCH(4.5,D1:D3)", "MATCH(7,D1:D3)"};
    for (std::uint32_t r = 0; r < 4; ++r) wb.set_cell(0, r, 4, CellInput{formula(searches[r])});
    wb.recalculate_all();
    EXPECT_EQ(value_at(wb, 0, 4), Value(ErrorKind::NA));
    EXPECT_EQ(value_at(wb, 1, 4), Value(1.0));
    EXPECT_EQ(value_at(wb, 2, 4), Value(2.0));
    EXPECT_EQ(value_at(wb, 3, 4), Value(3.0));
    edit(wb, 1, 1, CellInput{2.5});  // D2 becomes 5
    EXPECT_EQ(value_at(wb, 1, 3), Value(5.0));
    EXPECT_EQ(value_at(wb, 1, 4), Value(1.0));
    EXPECT_EQ(value_at(wb, 2, 4), Value(1.0));
    EXPECT_EQ(value_at(wb, 3, 4), Value(3.0));
}

TEST(Recalc, RepeatedApproximateSearchesAgreeWithSearchesOfArrays) {
    // Searches that ask about one column again and again are answered from numbers
    // the workbook keeps for it across edits; after every edit each must give what the
    // same search gives over an array of the column's values. The column holds numbers
    // mostly ascending, with repeats, texts, truth values, errors, empty cells and
    // formulas, some computed in the same recalculation as the searches.
    Workbook wb;
    wb.add_sheet("Sheet1");
    std::mt19937 rng(20261214);
    constexpr std::uint32_t kRows = 40, kSearches = 12;
    std::vector<std::string> shown(kRows, "\"\"");  // each row as an array element
    auto put = [&](std::uint32_t row) {
        const double x = double(row) / 2 + double(rng() % 5) - 2;
        const std::string number = std::to_string(x);
        switch (rng() % 10) {
            case 0: wb.set_cell(0, row, 0, CellInput{std::string("t")}); shown[row] = "\"t\""; break;
            case 1: wb.set_cell(0, row, 0, CellInput{true}); shown[row] = "TRUE"; break;
            case 2: wb.set_cell(0, row, 0, CellInput{ErrorKind::NA}); shown[row] = "#N/A"; break;
            case 3: wb.set_cell(0, row, 0, CellInput{Empty{}}); shown[row] = "\"\""; break;
            case 4: wb.set_cell(0, row, 0, CellInput{formula(number + "+0")}); shown[row] = number; break;
            default: wb.set_cell(0, row, 0, CellInput{x}); shown[row] = number; break;
        }
    };
    for (std::uint32_t r = 0; r < kRows; ++r) put(r);
    wb.set_cell(0, kRows - 1, 1, CellInput{0.0});  // the used area keeps all rows, as the arrays do
    for (std::uint32_t round = 0; round < 60; ++round) {
        std::string array = "{";
        for (std::uint32_t r = 0; r < kRows; ++r) array += (r == 0 ? "" : ";") + shown[r];
        array += "}";
        for (std::uint32_t i = 0; i < kSearches; ++i) {
            const std::string needle = std::to_string(double(i) * 1.75 - 1);
            const bool match = i % 2 == 0;
            const std::string range = match ? "A1:A40" : "A1:B40";
            const std::string head = match ? "MATCH(" : "VLOOKUP(";
            const std::string tail = match ? ",1)" : ",1,TRUE)";
            if (round == 0) wb.set_cell(0, i, 2, CellInput{formula(head + needle + "," + range + tail)});
            wb.set_cell(0, i, 3, CellInput{formula(head + needle + "," + array + tail)});
        }
        wb.mark_after_edit();
        for (std::uint32_t i = 0; i < kSearches; ++i) {
            EXPECT_EQ(value_at(wb, i, 2), value_at(wb, i, 3)) << "round " << round << ", search " << i;
        }
        put(rng() % kRows);
    }
}

TEST(Recalc, ArrayFormulaLargerThanItsResult) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.set_cell(0, 0, 0, CellInput{formula("{1,2}", std::make_pair(2u, 3u))});
    for (std::uint32_t r = 0; r < 2; ++r) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (r != 0 || c != 0) wb.set_cell(0, r, c, CellInput{ArrayMember{0, 0}});
        }
    }
    wb.recalculate_all();
    EXPECT_EQ(value_at(wb, 0, 1), Value(2.0));
    EXPECT_EQ(value_at(wb, 1, 0), Value(1.0));  // a single row repeats down
    EXPECT_EQ(value_at(wb, 0, 2), Value(ErrorKind::NA));
}

TEST(Recalc, ArrayFormulaWithAnEmptyArea) {
    // An area of no rows or no columns still gives the formula's own cell its value.
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.set_cell(0, 0, 0, CellInput{formula("{7,8}", std::make_pair(0u, 0u))});
    wb.set_cell(0, 0, 1, CellInput{formula("{7,8}", std::make_pair(0u, 2u))});
    wb.recalculate_all();
    EXPECT_EQ(value_at(wb, 0, 0), Value(7.0));
    EXPECT_EQ(value_at(wb, 0, 1), Value(7.0));
}

TEST(Recalc, DefinedNamesScopedAndNested) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.add_sheet("Sheet2");
    wb.add_defined_name("Rate", std::nullopt, *parse_formula("0.5"));
    wb.add_defined_name("rate", 1u, *parse_formula("0.25"));
    wb.add_defined_name("Loop", std::nullopt, *parse_formula("Loop+1"));
    wb.add_defined_name("Cells", std::nullopt, *parse_formula("Sheet1!$A$1:$A$2"));
    edit(wb, 0, 0, CellInput{3.0});
    edit(wb, 1, 0, CellInput{4.0});
    edit(wb, 0, 1, CellInput{formula("RATE*2")});
    edit(wb, 1, 1, CellInput{formula("Sheet2!Rate*2")});
    edit(wb, 2, 1, CellInput{formula("Loop")});
    edit(wb, 3, 1, CellInput{formula("SUM(Cells)")});
    edit(wb, 4, 1, CellInput{formula("NoSuchName")});
    EXPECT_EQ(value_at(wb, 0, 1), Value(1.0));
    EXPECT_EQ(value_at(wb, 1, 1), Value(0.5));
    EXPECT_EQ(value_at(wb, 2, 1), Value(ErrorKind::Ref));
    EXPECT_EQ(value_at(wb, 3, 1), Value(7.0));
    EXPECT_EQ(value_at(wb, 4, 1), Value(ErrorKind::Name));
    // The name's cells are precedents of the formula that uses it.
    edit(wb, 1, 0, CellInput{10.0});
    EXPECT_EQ(value_at(wb, 3, 1), Value(13.0));
}

TEST(Recalc, SharedEntriesAreRetiredAndReused) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    edit(wb, 0, 5, CellInput{formula("SUM(A1:B2)")});
    edit(wb, 1, 5, CellInput{formula("COUNT(A1:B2)")});
    const Area ab{0, 0, 0, 1, 1};
    const auto id = wb.dependencies().entry_id(ab);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(wb.dependencies().entry(*id).dependents.items().size(), 2u);
    edit(wb, 0, 5, CellInput{Empty{}});
    EXPECT_TRUE(wb.dependencies().entry_id(ab).has_value());
    edit(wb, 1, 5, CellInput{Empty{}});
    EXPECT_FALSE(wb.dependencies().entry_id(ab).has_value());
    edit(wb, 2, 5, CellInput{formula("SUM(C1:D9)")});
    EXPECT_EQ(wb.dependencies().entry_id(Area{0, 0, 2, 8, 3}), id);
}

TEST(Recalc, VolatileFormulasFollowEveryEditOnly) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.set_clock(46000);
    wb.seed_random_from_clock();
    edit(wb, 0, 0, CellInput{formula("RAND()")});
    const Value first = value_at(wb, 0, 0);
    wb.set_format(0, 0, 0, "0.00");
    wb.add_sheet("More");
    EXPECT_EQ(value_at(wb, 0, 0), first);
    edit(wb, 5, 5, CellInput{1.0});
    EXPECT_NE(value_at(wb, 0, 0), first);
}

TEST(Recalc, DeepFormulasAndDeepChainsStayWithinTheStack) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    // Formulas 900 levels deep in a chain of 60 cells: far more nesting than one
    // evaluation may use, so part of the chain is read with previous values.
    std::string deep;
    for (int i = 0; i < 450; ++i) deep += "-(";
    std::string tail;
    for (int i = 0; i < 450; ++i) tail += ")";
    edit(wb, 60, 0, CellInput{1.0});
    for (std::uint32_t r = 60; r-- > 0;) {
        edit(wb, r, 0, CellInput{formula(deep + "A" + std::to_string(r + 2) + tail)});
    }
    edit(wb, 60, 0, CellInput{2.0});
    // Every cell computes or keeps a finite number; nothing overflows.
    for (std::uint32_t r = 0; r < 60; ++r) ASSERT_TRUE(value_at(wb, r, 0).is_number()) << r;
    EXPECT_EQ(value_at(wb, 59, 0), Value(2.0));
}

TEST(Recalc, NameExpandingIntoItselfThroughDeepTrees) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    std::string deep;
    for (int i = 0; i < 450; ++i) deep += "-(";
    deep += "Self";
    for (int i = 0; i < 450; ++i) deep += ")";
    auto self = parse_formula(deep);
    ASSERT_TRUE(self.has_value()) << self.error();
    wb.add_defined_name("Self", std::nullopt, std::move(*self));
    edit(wb, 0, 0, CellInput{formula("Self")});
    EXPECT_EQ(value_at(wb, 0, 0), Value(ErrorKind::Ref));
}

}  // namespace
}  // namespace kelvo
