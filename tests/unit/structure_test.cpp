// Properties of the structural edits on random books: deleting what was inserted
// gives the book back, undoing any sequence of edits gives the book back, and the
// dependency index each edit keeps answers as one built anew.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "binding/book.h"
#include "engine/base/addr.h"

namespace kelvo {
namespace {

// Each sheet holds values in its first kValueCols columns and formulas reading them in
// the next ones, so that no book has a circular reference.
constexpr std::uint32_t kRows = 12, kCols = 6, kValueCols = 4;

// A random reference text into the values, sometimes absolute in a part, sometimes a
// range or whole columns, sometimes on the other sheet.
std::string random_reference(std::mt19937& rng) {
    auto part = [&](bool row) {
        const bool abs = rng() % 4 == 0;
        std::string s = abs ? "$" : "";
        if (row) return s + std::to_string(1 + rng() % kRows);
        return s + column_name(rng() % kValueCols);
    };
    auto cell = [&] { return part(false) + part(true); };
    std::string ref;
    switch (rng() % 5) {
        case 0: ref = cell() + ":" + cell(); break;
        case 1: ref = part(false) + ":" + part(false); break;  // whole columns
        default: ref = cell(); break;
    }
    if (rng() % 5 == 0) ref = "Other!" + ref;
    return ref;
}

std::unique_ptr<Book> random_book(std::mt19937& rng) {
    auto book = std::make_unique<Book>();
    book->addSheet("Other");
    for (std::uint32_t sheet = 0; sheet < 2; ++sheet) {
        for (std::uint32_t row = 0; row < kRows; ++row) {
            for (std::uint32_t col = 0; col < kCols; ++col) {
                switch (col < kValueCols ? rng() % 3 : 3 + rng() % 2) {
                    case 0:
                    case 3: break;
                    case 1: (void)book->setInput(sheet, row, col, std::to_string(rng() % 100)); break;
                    case 2: (void)book->setInput(sheet, row, col, "t" + std::to_string(rng() % 10)); break;
                    default: {
                        const std::string f = "=SUM(" + random_reference(rng) + ")+COUNT(" + random_reference(rng) + ")";
                        (void)book->setInput(sheet, row, col, f);
                    }
                }
            }
        }
    }
    return book;
}

// Every input (and displayed value) of both sheets over an area larger than any edit
// moves the cells to.
std::vector<std::string> snapshot(const Book& book, bool values = true) {
    std::vector<std::string> out;
    for (std::uint32_t sheet = 0; sheet < 2; ++sheet) {
        for (std::uint32_t row = 0; row < 3 * kRows; ++row) {
            for (std::uint32_t col = 0; col < 3 * kCols; ++col) {
                const std::string input = book.inputText(sheet, row, col);
                if (input.empty()) continue;
                out.push_back(std::to_string(sheet) + "!" + cell_name(row, col) + " " + input +
                              (values ? " -> " + book.display(sheet, row, col) : std::string()));
            }
        }
    }
    return out;
}

// The dependency index the edits keep answers as one built from every formula.
void expect_dependencies_as_rebuilt(const Book& book, int trial) {
    ASSERT_EQ(book.workbook().dependencies().describe(), book.workbook().dependencies_rebuilt().describe())
        << "trial " << trial;
}

struct Edit {
    std::uint32_t sheet;
    bool rows;
    std::uint32_t at, count;
};

TEST(StructureProperty, DeletingWhatWasInsertedGivesTheBookBack) {
    std::mt19937 rng(20261215);
    for (int trial = 0; trial < 400; ++trial) {
        auto book = random_book(rng);
        const auto before = snapshot(*book);
        std::vector<Edit> inserted;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            Edit e{static_cast<std::uint32_t>(rng() % 2), rng() % 2 == 0, 0, 1 + static_cast<std::uint32_t>(rng() % 3)};
            e.at = static_cast<std::uint32_t>(rng() % ((e.rows ? kRows : kCols) + 2));
            auto done = e.rows ? book->insertRows(e.sheet, e.at, e.count) : book->insertColumns(e.sheet, e.at, e.count);
            ASSERT_TRUE(done.has_value()) << done.error();
            expect_dependencies_as_rebuilt(*book, trial);
            inserted.push_back(e);
        }
        for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
            auto done = it->rows ? book->deleteRows(it->sheet, it->at, it->count)
                                 : book->deleteColumns(it->sheet, it->at, it->count);
            ASSERT_TRUE(done.has_value()) << done.error();
            expect_dependencies_as_rebuilt(*book, trial);
        }
        ASSERT_EQ(snapshot(*book), before) << "trial " << trial;
    }
}

TEST(StructureProperty, UndoingAnySequenceGivesTheBookBack) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        auto book = random_book(rng);
        const auto before = snapshot(*book);
        int done_count = 0;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            const std::uint32_t sheet = rng() % 2;
            const std::uint32_t r = rng() % kRows, c = rng() % kCols;
            std::expected<void, std::string> done;
            switch (rng() % 7) {
                case 0: done = book->insertRows(sheet, r, 1 + rng() % 3); break;
                case 1: done = book->deleteRows(sheet, r, 1 + rng() % 3); break;
                case 2: done = book->insertColumns(sheet, c, 1 + rng() % 2); break;
                case 3: done = book->deleteColumns(sheet, c, 1 + rng() % 2); break;
                case 4: done = book->copyRange(sheet, r, c, r + rng() % 3, c + rng() % 2, rng() % 2, rng() % kRows, rng() % kCols); break;
                case 5: done = book->moveRange(sheet, r, c, r + rng() % 3, c + rng() % 2, rng() % 2, rng() % kRows, rng() % kCols); break;
                default: {
                    const SortKey key{c, rng() % 2 == 0};
                    done = book->sortRange(sheet, 0, 0, kRows - 1, kCols - 1, std::span(&key, 1));
                }
            }
            if (done) ++done_count;
            expect_dependencies_as_rebuilt(*book, trial);
        }
        // Copies and moves may have made circular references, whose values depend on
        // the order of evaluation: the edits' inputs are compared.
        const auto after = snapshot(*book, false);
        for (int i = 0; i < done_count; ++i) ASSERT_TRUE(book->undoStructuralEdit());
        EXPECT_FALSE(book->undoStructuralEdit());
        ASSERT_EQ(snapshot(*book), before) << "trial " << trial;
        for (int i = 0; i < done_count; ++i) {
            ASSERT_TRUE(book->redoStructuralEdit());
            expect_dependencies_as_rebuilt(*book, trial);
        }
        ASSERT_EQ(snapshot(*book, false), after) << "trial " << trial << " (redo)";
    }
}

}  // namespace
}  // namespace kelvo
