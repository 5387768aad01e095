/*
 * Exercises the sparse cell store and the workbook built around it. The store is compared with
 * standard containers holding the same cells, through lookups, full walks and rectangle walks,
 * while cells come and go. The workbook tests then follow what setting inputs and formats does to
 * a cell's presence, the sheet's extent, the list of changes and the format table. The last ones
 * cover sheet lookup, the random sequence seeded from the clock and the visibility of rows.
 */
#include "engine/book/workbook.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace kelvo {
namespace {

TEST(CellStore, AgreesWithAReferenceMapUnderRandomEdits) {
    // Inserts and erases at random positions, comparing with std::map after each step,
    // so that blocks are created, grown, emptied and freed, and the cells moved within
    // a block stay findable and keep their values (texts and formulas owned by cells
    // move with them: the sanitizer build catches a double free or a leak).
    CellStore store;
    // Maps a position to the number of the step that last wrote it, from which the expected
    // content is worked out.
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> reference;
    // The number itself tells how it was stored: multiples of 3 went in as text, the others as
    // numbers, so 9 is expected as "9" and 10 as 10.0. An ASSERT in here leaves only the lambda,
    // and the test goes on to the next cell.
    auto check_value = [](const Cell& cell, double v) {
        if (static_cast<std::int64_t>(v) % 3 == 0) {
            ASSERT_EQ(cell.text(), std::to_string(static_cast<std::int64_t>(v)));
        } else {
            ASSERT_EQ(cell.number(), v);
        }
    };
    // The fixed seed makes a failure repeatable with the same standard library. There are 301 * 41
    // = 12341 positions for 40000 steps, so many steps meet an occupied cell.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> row(0, 300), col(0, 40), op(0, 2);
    for (int step = 0; step < 40000; ++step) {
        const std::uint32_t r = row(rng), c = col(rng);
        if (op(rng) == 0) {
            // The position is often empty, and erasing must then do nothing, as it does in the
            // map.
            store.erase(r, c);
            reference.erase({r, c});
        } else {
            const double v = step;
            Cell& cell = store.get_or_create(r, c);
            // The formula has no tree because it is never evaluated; it only gives the cell
            // something to own. It goes in before the value, so that the cell ends with this
            // step's value.
            if (step % 5 == 0) cell.set_input(make_formula(nullptr, "A1"));
            if (step % 3 == 0) {
                cell.set_value(Value::text(std::to_string(step)));
            } else {
                cell.set_value(v);
            }
            reference[{r, c}] = v;
        }
        // Full comparisons run at step 0 and at each multiple of 997, up to 39880.
        if (step % 997 == 0) {
            ASSERT_EQ(store.size(), reference.size());
            for (const auto& [pos, v] : reference) {
                const Cell* cell = store.find(pos.first, pos.second);
                ASSERT_NE(cell, nullptr);
                check_value(*cell, v);
            }
        }
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> walked;
    store.for_each([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
        EXPECT_EQ(&cell, store.find(r, c));
        // A cell the reference lacks is recorded as -1, which no step writes, so the maps then
        // differ.
        walked[{r, c}] = reference.count({r, c}) ? reference[{r, c}] : -1;
    });
    ASSERT_EQ(walked, reference);
    ASSERT_EQ(store.size(), reference.size());
    for (std::uint32_t r = 0; r <= 300; ++r) {
        for (std::uint32_t c = 0; c <= 40; ++c) {
            ASSERT_EQ(store.find(r, c) != nullptr, reference.count({r, c}) == 1) << r << "," << c;
        }
    }
    // Emptying whole columns frees their blocks; cells stored afterwards reuse them.
    for (std::uint32_t c = 0; c <= 20; ++c) {
        for (std::uint32_t r = 0; r <= 300; ++r) {
            store.erase(r, c);
            reference.erase({r, c});
        }
    }
    // New rows start at 5000, clear of the erased ones. Values of the form 3r + 1 are never
    // multiples of 3, so check_value expects numbers.
    for (std::uint32_t r = 0; r <= 300; r += 7) {
        store.get_or_create(r + 5000, 3).set_value(double(3 * r + 1));
        reference[{r + 5000, 3}] = double(3 * r + 1);
    }
    ASSERT_EQ(store.size(), reference.size());
    for (const auto& [pos, v] : reference) {
        const Cell* cell = store.find(pos.first, pos.second);
        ASSERT_NE(cell, nullptr);
        check_value(*cell, v);
    }
    // The old rows of column 3 must stay empty although the column holds cells again further down.
    for (std::uint32_t r = 0; r <= 300; ++r) EXPECT_EQ(store.find(r, 3), nullptr);
}

TEST(CellStore, RectangleWalkGivesExactlyTheCellsInside) {
    // Sparse and full blocks; rectangles that start and end inside a block, on its
    // edges, within one block, and cover everything.
    CellStore store;
    std::set<std::pair<std::uint32_t, std::uint32_t>> stored;
    std::mt19937 rng(7);
    for (std::uint32_t r = 0; r < 256; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Column 1 is full and the others hold about a third of their rows. The random number
            // is drawn only for those others.
            if (c == 1 || rng() % 3 == 0) {
                store.get_or_create(r, c).set_value(double(r * 10 + c));
                stored.insert({r, c});
            }
        }
    }
    // Each rectangle is first row, first column, last row, last column, both ends included. The
    // stored rows end at 255, so {0, 2, 1000, 2} runs past them and {300, 0, 400, 3} must find
    // nothing.
    const std::uint32_t rects[][4] = {{0, 0, 255, 3},  {5, 1, 200, 2},   {64, 0, 127, 3}, {63, 1, 64, 1},
                                      {70, 0, 75, 3},  {100, 3, 100, 3}, {0, 2, 1000, 2}, {300, 0, 400, 3}};
    for (const auto& q : rects) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> walked, expected;
        store.for_each_in(q[0], q[1], q[2], q[3], [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
            EXPECT_EQ(cell.number(), double(r * 10 + c));
            // The insertion fails on a position already seen, which catches a cell visited twice.
            EXPECT_TRUE(walked.insert({r, c}).second);
        });
        for (const auto& p : stored) {
            if (p.first >= q[0] && p.first <= q[2] && p.second >= q[1] && p.second <= q[3]) expected.insert(p);
        }
        EXPECT_EQ(walked, expected) << q[0] << "," << q[1] << "," << q[2] << "," << q[3];
    }
}

TEST(CellStore, CompactCells) {
    // A type's size is a multiple of its alignment, so at 14 bytes a Cell is aligned to 2 at most,
    // and wider data inside it cannot count on its natural alignment.
    EXPECT_EQ(sizeof(Cell), 14u);
    // A dense column of numbers costs its cells and little more: the blocks' headers
    // and the table of blocks.
    {
        CellStore column;
        constexpr std::uint32_t kRows = 100000;
        for (std::uint32_t r = 0; r < kRows; ++r) column.get_or_create(r, 2).set_value(double(r));
        // The cells alone take 100000 * 14 = 1400000 bytes, which leaves 200000 for everything
        // else.
        EXPECT_LE(column.memory_bytes(), kRows * 16u);
        EXPECT_EQ(column.find(kRows - 1, 2)->number(), double(kRows - 1));
    }
    CellStore store;
    // The last row and column of the grid, counted from 0.
    store.get_or_create(1048575, 16383).set_value(Value::text("last"));
    ASSERT_NE(store.find(1048575, 16383), nullptr);
    EXPECT_EQ(store.find(1048575, 16383)->text(), "last");
    EXPECT_EQ(store.find(1048575, 16382), nullptr);
}

TEST(Workbook, PresenceFollowsInputFormatAndStyle) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.set_cell(0, 9, 3, CellInput{5.0});
    // The extent counts rows and columns, so a cell at row 9, column 3 gives 10 and 4. It does not
    // shrink when that cell is cleared below.
    EXPECT_EQ(wb.extent(0), std::make_pair(10u, 4u));
    wb.set_cell(0, 9, 3, CellInput{Empty{}});
    EXPECT_EQ(wb.cell(0, 9, 3), nullptr);
    EXPECT_EQ(wb.extent(0), std::make_pair(10u, 4u));

    wb.set_format(0, 0, 0, "0.00");
    ASSERT_NE(wb.cell(0, 0, 0), nullptr);
    EXPECT_EQ(wb.extent(0), std::make_pair(10u, 4u));
    wb.set_format(0, 0, 0, "General");
    EXPECT_NE(wb.cell(0, 0, 0), nullptr);  // stays until its input is cleared
    wb.set_cell(0, 0, 0, CellInput{Empty{}});
    EXPECT_EQ(wb.cell(0, 0, 0), nullptr);

    // Every store is a change, removal included.
    EXPECT_EQ(wb.changed_cells().size(), 3u);
    // The three set_cell calls make up the count; the two set_format calls add nothing to it.
    EXPECT_EQ(wb.changed_cells().back(), (CellPos{0, 0, 0}));
}

TEST(Workbook, ReplacingInputKeepsFormatAndDropsText) {
    Workbook wb;
    wb.add_sheet("S");
    wb.set_format(0, 1, 1, "0%");
    wb.set_cell(0, 1, 1, CellInput{std::string("abc")});
    wb.set_cell(0, 1, 1, CellInput{true});
    const Cell* c = wb.cell(0, 1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->input_kind(), InputKind::Bool);
    // The value follows a constant input at once, without a recalculation.
    EXPECT_EQ(c->value(), Value(true));
    EXPECT_EQ(wb.format_code(0, 1, 1), "0%");
}

TEST(Workbook, FormatsAreInternedOnce) {
    Workbook wb;
    wb.add_sheet("S");
    // General is in the table from the start at index 0, so "0.00" brings the count to 2.
    EXPECT_EQ(wb.intern_format("General"), 0u);
    const std::uint32_t a = wb.intern_format("0.00");
    wb.set_format(0, 0, 0, "0.00");
    wb.set_format(0, 5, 5, "0.00");
    EXPECT_EQ(wb.format_count(), 2u);
    EXPECT_EQ(wb.cell(0, 5, 5)->format, a);
    EXPECT_NE(wb.intern_format("0.00 "), a);  // exact text, spaces count
    wb.set_format(0, 7, 7, "general");        // case counts too: a new entry, cell created
    EXPECT_EQ(wb.format_count(), 4u);
}

TEST(Workbook, SheetIndexIgnoresAsciiCaseAndFindsTheFirst) {
    Workbook wb;
    wb.add_sheet("Data");
    wb.add_sheet("data");
    wb.add_sheet("");
    EXPECT_EQ(wb.sheet_index("DATA"), 0u);
    EXPECT_EQ(wb.sheet_index(""), 2u);
    EXPECT_FALSE(wb.sheet_index("Other").has_value());
    // A sheet index out of range gives an empty extent and the default format rather than failing.
    EXPECT_EQ(wb.extent(9), std::make_pair(0u, 0u));
    EXPECT_EQ(wb.format_code(9, 0, 0), "General");
}

TEST(Workbook, RandomIsSeededFromTheClock) {
    Workbook a, b;
    a.set_clock(46000.5);
    // Seven milliseconds later, as a fraction of a day.
    b.set_clock(46000.5 + 1.0 / 86400000.0 * 7);
    a.seed_random_from_clock();
    b.seed_random_from_clock();
    std::set<double> seen;
    for (int i = 0; i < 1000; ++i) {
        const double x = a.random();
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
        seen.insert(x);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // Fresh workbooks are needed here, since a has already drawn 1000 numbers and moved on.
    Workbook a2;
    a2.set_clock(46000.5);
    a2.seed_random_from_clock();
    Workbook a3;
    a3.set_clock(46000.5);
    a3.seed_random_from_clock();
    EXPECT_EQ(a2.random(), a3.random());  // same millisecond, same sequence
    EXPECT_NE(a2.random(), b.random());
}

TEST(Workbook, RandomFollowsTheXorshiftRecipe) {
    // State 1 (clock 0): one step by hand.
    Workbook wb;
    wb.set_clock(0);
    wb.seed_random_from_clock();
    // A xorshift state of 0 would stay 0 for good, so clock 0 must give a nonzero seed.
    std::uint64_t s = 1;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // The product wraps at 64 bits. Dropping 11 bits leaves 53, as many as a double holds exactly,
    // and dividing by 2^53 keeps the result below 1.
    const double expected = static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    EXPECT_EQ(wb.random(), expected);
}

TEST(Workbook, RowStates) {
    Workbook wb;
    wb.add_sheet("S");
    Sheet& s = *wb.sheet(0);
    s.hidden_rows = {3, 10};
    s.filter_ranges.push_back(FilterRange{0, 0, 5, 2});
    // Row 0 lies in the filter range but is not hidden, so it is visible. Rows 3 and 10 are both
    // hidden, and only row 3 counts as filtered, being inside the range. Sheet 4 does not exist
    // and reports visible.
    EXPECT_EQ(wb.row_state(0, 0), RowState::Visible);
    EXPECT_EQ(wb.row_state(0, 3), RowState::Filtered);
    EXPECT_EQ(wb.row_state(0, 10), RowState::Hidden);
    EXPECT_EQ(wb.row_state(4, 3), RowState::Visible);
}

}  // namespace
}  // namespace kelvo
