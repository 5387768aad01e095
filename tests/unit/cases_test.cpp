// Runs the behaviour cases of tests/cases against the native Book. The Node test
// tests/node/cases.test.mjs runs the same files against the WebAssembly build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "binding/book.h"
#include "io-xlsx/zip.h"
#include "engine/base/addr.h"
#include "engine/base/unicode.h"

namespace kelvo {
namespace {

struct Step {
    // Counted from 1 within the case file, for the trace that a failing step prints.
    int line;
    // Never empty: load_cases drops lines without arguments, and the runner reads args[0] without
    // a check.
    std::vector<std::string> args;  // args[0] is the command
};

struct Case {
    std::string file;
    std::string name;
    std::vector<Step> steps;
};

// gtest finds this by argument-dependent lookup and prints it as the parameter of a failing test;
// without it the struct would appear as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.name; }

// Splits a step at spaces and tabs. A quote is special only at the start of an argument: a"b stays
// one argument, while "a"b gives two, a and b. Only the quoted form can hold blanks, escapes or an
// empty argument.
std::vector<std::string> split_args(const std::string& line, int line_no, const std::string& file) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string arg;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash that ends the line has nothing to escape and is kept as it is; the
                // quote is then still open, so the line is reported below.
                if (c != '\\' || i >= line.size()) {
                    arg.push_back(c);
                    continue;
                }
                const char e = line[i++];
                if (e == 'n') arg.push_back('\n');
                else if (e == 't') arg.push_back('\t');
                else if (e == 'u' && i < line.size() && line[i] == '{') {
                    const std::size_t close = line.find('}', i);
                    append_utf8(arg, static_cast<char32_t>(std::stoul(line.substr(i + 1, close - i - 1), nullptr, 16)));
                    i = close + 1;
                } else arg.push_back(e);
            }
            if (!closed) throw std::runtime_error(file + ":" + std::to_string(line_no) + ": unclosed quote");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') arg.push_back(line[i++]);
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Called while gtest registers the parametrised tests, before the first one runs. An exception
// from a malformed case file therefore does not count as the failure of a single case.
std::vector<Case> load_cases() {
    std::vector<Case> cases;
    const std::filesystem::path dir = std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "cases";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Files named *_pending.case wait for engine features and are not run yet.
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".case" && !name.ends_with("_pending.case")) files.push_back(entry.path());
    }
    // A directory is listed in no fixed order, and a case's position in the list becomes part of
    // its test name. Sorting keeps the names the same from run to run and from machine to machine.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        int line_no = 0;
        const std::string file = path.filename().string();
        while (std::getline(in, line)) {
            ++line_no;
            // Only a # in the first column starts a comment. A line of nothing but blanks gets
            // past this test, but splits into no arguments and is dropped below.
            if (line.empty() || line[0] == '#') continue;
            // The rest of the line after the three characters is the title, taken as written and
            // without quotes or escapes.
            if (line.rfind("== ", 0) == 0) {
                cases.push_back(Case{file, line.substr(3), {}});
                continue;
            }
            // The list holds the cases of all files read so far. Without comparing the file name,
            // a step ahead of the first title would silently join the last case of the previous
            // file.
            if (cases.empty() || cases.back().file != file) {
                throw std::runtime_error(file + ":" + std::to_string(line_no) + ": step before the first case");
            }
            auto args = split_args(line, line_no, file);
            if (!args.empty()) cases.back().steps.push_back(Step{line_no, std::move(args)});
        }
    }
    return cases;
}

// Throws instead of asserting because it returns a value and fatal gtest assertions work only in
// void functions. By default gtest turns an exception in a test body into a failure of that case.
CellRef cell_arg(const std::string& text) {
    auto ref = parse_cell_ref(text);
    if (!ref) throw std::runtime_error("bad cell " + text);
    return *ref;
}

// The corners come back in the order written, and a single cell gives the same corner twice.
RangeCorners range_arg(const std::string& text) {
    auto r = parse_range_ref(text);
    if (!r) throw std::runtime_error("bad range " + text);
    return *r;
}

// Decimal only. Text that does not start with a number throws, but anything after the digits is
// ignored.
std::uint32_t u32(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text)); }

// The direction code of the word up, down, left or right (anything else is passed
// on as 4, which names no direction).
std::uint32_t direction_arg(const std::string& word) {
    if (word == "up") return 0;
    if (word == "down") return 1;
    if (word == "left") return 2;
    if (word == "right") return 3;
    return 4;
}

// What a next-filled or next-empty step expects: the row or column of the cell
// written (as the direction reads it), or kNoCell for "none".
std::uint32_t line_position_arg(const std::string& text, std::uint32_t direction) {
    if (text == "none") return kNoCell;
    const CellRef r = cell_arg(text);
    // Codes 0 and 1, up and down, move along a column, so the answer is a row; otherwise it is a
    // column. A step still writes a whole cell: for "down" and B7 the expected value is 6.
    return direction <= 1 ? r.row : r.col;
}

// The bytes of a package under tests/fixtures/xlsx (made by tools/gen_xlsx_fixtures.py).
std::vector<std::uint8_t> fixture_bytes(const std::string& name, const char* folder = "xlsx") {
    const auto path = std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / folder / name;
    std::ifstream in(path, std::ios::binary);
    // Without this check a missing fixture would look like an empty file, and a step that expects
    // opening to fail would be testing the wrong thing.
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Carries no state of its own; each case builds its book in the test body, so the cases do not
// depend on their order.
class BehaviourCase : public ::testing::TestWithParam<Case> {};

// Runs a structural-edit step (its command at a[at]); nothing when the command is
// not one.
std::optional<std::expected<void, std::string>> structural_step(Book& book, std::uint32_t sheet,
                                                                const std::vector<std::string>& all, std::size_t at) {
    // Cuts off what stands before the command, so that a[0] is the command for both callers: a
    // plain step passes 0, and a "refused" step passes 2 to skip its own name and the expected
    // message. In the result, the outer optional tells whether the command was known and the inner
    // expected whether the edit went through.
    const std::vector<std::string> a(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    if (a.empty()) return std::nullopt;
    const std::string& cmd = a[0];
    // A missing argument reads as empty text. Where a cell, range or number is required, the
    // parser then throws, and the optional trailing words simply do not match.
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    if (cmd == "insert-rows" || cmd == "delete-rows") {
        // Rows are written as on screen, counted from 1: "3" becomes A3 and so row 2. The column
        // steps below do the same with a letter, where C becomes C1 and column 2.
        const std::uint32_t row = cell_arg("A" + arg(1)).row, count = u32(arg(2));
        return cmd == "insert-rows" ? book.insertRows(sheet, row, count) : book.deleteRows(sheet, row, count);
    }
    if (cmd == "insert-columns" || cmd == "delete-columns") {
        const std::uint32_t col = cell_arg(arg(1) + "1").col, count = u32(arg(2));
        return cmd == "insert-columns" ? book.insertColumns(sheet, col, count) : book.deleteColumns(sheet, col, count);
    }
    if (cmd == "copy" || cmd == "move") {
        const RangeCorners from = range_arg(arg(1));
        const RangeCorners to = range_arg(arg(2));
        // "sheet" and an index after the target name another sheet; without them the edit stays on
        // the current one.
        const std::uint32_t to_sheet = arg(3) == "sheet" ? u32(arg(4)) : sheet;
        if (cmd == "move") return book.moveRange(sheet, from.row1, from.col1, from.row2, from.col2, to_sheet, to.row1, to.col1);
        // range_arg gives equal corners for B2 and for B2:B2, so only the colon shows whether a
        // target rectangle was meant. A single cell passes no far corner to copyRange, whereas a
        // move uses just the first corner in either case.
        const bool rect = arg(2).find(':') != std::string::npos;
        return book.copyRange(sheet, from.row1, from.col1, from.row2, from.col2, to_sheet, to.row1, to.col1,
                              rect ? std::optional(to.row2) : std::nullopt, rect ? std::optional(to.col2) : std::nullopt);
    }
    if (cmd == "fill-range") {
        const RangeCorners from = range_arg(arg(1));
        const RangeCorners to = range_arg(arg(2));
        return book.fillRange(sheet, from.row1, from.col1, from.row2, from.col2, to.row1, to.col1, to.row2, to.col2,
                              arg(3) == "series");
    }
    if (cmd == "sort") {
        const RangeCorners r = range_arg(arg(1));
        std::vector<SortKey> keys;
        // Reads pairs of a column letter and an order, as in "B asc C desc", with the earlier pair
        // first in the list. The keys hold sheet columns, not offsets into the range. Words other
        // than "asc" give false.
        for (std::size_t i = 2; i + 1 < a.size(); i += 2) keys.push_back(SortKey{cell_arg(a[i] + "1").col, a[i + 1] == "asc"});
        return book.sortRange(sheet, r.row1, r.col1, r.row2, r.col2, keys);
    }
    return std::nullopt;
}

// Runs the steps in order against one book and one current sheet index, which together are all the
// state that passes from step to step. Steps either change the book or compare something read from
// it. A failed EXPECT lets the following steps run, while a failed ASSERT in this body ends the
// case.
TEST_P(BehaviourCase, Runs) {
    const Case& c = GetParam();
    // Held by pointer because the steps that open or reopen a package replace the whole book.
    auto book = std::make_unique<Book>();
    std::uint32_t sheet = 0;
    for (const Step& step : c.steps) {
        SCOPED_TRACE(c.file + ":" + std::to_string(step.line));
        const auto& a = step.args;
        const std::string& cmd = a[0];
        auto need = [&](std::size_t n) { ASSERT_GE(a.size(), n) << "too few arguments for " << cmd; };
        if (cmd == "set") {
            need(3);
            const CellRef r = cell_arg(a[1]);
            auto done = book->setInput(sheet, r.row, r.col, a[2]);
            EXPECT_TRUE(done.has_value()) << "threw: " << (done ? "" : done.error());
        } else if (cmd == "set-fails") {
            need(4);
            const CellRef r = cell_arg(a[1]);
            auto done = book->setInput(sheet, r.row, r.col, a[2]);
            // Must come before error(), which may be read only when the result holds no value.
            ASSERT_FALSE(done.has_value()) << "did not throw";
            EXPECT_EQ(done.error(), a[3]);
        } else if (cmd == "open") {
            need(2);
            auto opened = Book::openXlsx(fixture_bytes(a[1]));
            ASSERT_TRUE(opened.has_value()) << "openXlsx failed: " << (opened ? "" : opened.error());
            book = std::move(*opened);
            // The index belonged to the book just replaced, so the new one starts at its first
            // sheet.
            sheet = 0;
        } else if (cmd == "save-reopen") {
            auto saved = book->saveXlsx();
            ASSERT_TRUE(saved.has_value()) << "saveXlsx failed: " << (saved ? "" : saved.error());
            auto opened = Book::openXlsx(*saved);
            ASSERT_TRUE(opened.has_value()) << "the saved package does not open: " << (opened ? "" : opened.error());
            // The current sheet index is kept here, unlike after "open", so the following steps go
            // on reading the same sheet of the reopened book.
            book = std::move(*opened);
        } else if (cmd == "saved-part" || cmd == "no-saved-part" || cmd == "saved-part-lacks") {
            need(2);
            // Saves to memory only to look inside the package; the book of the case is not
            // replaced.
            auto saved = book->saveXlsx();
            ASSERT_TRUE(saved.has_value()) << "saveXlsx failed: " << (saved ? "" : saved.error());
            auto zip = xlsx::ZipArchive::open(*saved);
            ASSERT_TRUE(zip.has_value()) << "the saved package is no ZIP archive";
            std::optional<std::string> text;
            for (std::size_t i = 0; i < zip->entries().size(); ++i) {
                if (zip->entries()[i].name == a[1]) text = zip->read(i);
            }
            if (cmd == "no-saved-part") {
                EXPECT_FALSE(text.has_value()) << "the saved package has " << a[1];
            } else {
                // Needed for "saved-part-lacks" too: a part that is absent altogether fails the
                // step instead of passing as one without the text. With no further arguments,
                // either step checks just that the part exists.
                ASSERT_TRUE(text.has_value()) << "the saved package lacks " << a[1];
                for (std::size_t k = 2; k < a.size(); ++k) {
                    if (cmd == "saved-part") {
                        EXPECT_NE(text->find(a[k]), std::string::npos) << a[1] << " lacks " << a[k];
                    } else {
                        EXPECT_EQ(text->find(a[k]), std::string::npos) << a[1] << " has " << a[k];
                    }
                }
            }
        } else if (cmd == "open-csv" || cmd == "open-csv-fails") {
            need(cmd == "open-csv" ? 2 : 3);
            // The separator is given only for .tsv fixtures; for other names openCsv receives
            // none.
            auto opened = Book::openCsv(fixture_bytes(a[1], "csv"),
                                        a[1].ends_with(".tsv") ? std::optional<char>('\t') : std::nullopt);
            if (cmd == "open-csv-fails") {
                ASSERT_FALSE(opened.has_value()) << "openCsv did not fail";
                EXPECT_EQ(opened.error(), a[2]);
            } else {
                ASSERT_TRUE(opened.has_value()) << "openCsv failed: " << (opened ? "" : opened.error());
                book = std::move(*opened);
                sheet = 0;
            }
        } else if (cmd == "set-column-width") {
            need(3);
            book->setColumnWidth(sheet, cell_arg(a[1] + "1").col, std::stod(a[2]));
        } else if (cmd == "column-width") {
            need(3);
            const SheetLayout layout = book->sheetLayout(sheet);
            const std::uint32_t col = cell_arg(a[1] + "1").col;
            // The default width holds unless a layout record covers the column. Both ends of a
            // record are inclusive, and when several cover the column the last one counts, as the
            // loop does not stop at the first.
            double width = layout.default_column_width;
            for (const ColumnRange& r : layout.columns) {
                if (r.first_col <= col && col <= r.last_col) width = r.width;
            }
            // Compared exactly, so a case must write the width with all its digits.
            EXPECT_EQ(width, std::stod(a[2]));
        } else if (cmd == "csv") {
            need(2);
            EXPECT_EQ(book->saveCsv(sheet), a[1]);
        } else if (cmd == "open-fails") {
            need(3);
            auto opened = Book::openXlsx(fixture_bytes(a[1]));
            ASSERT_FALSE(opened.has_value()) << "openXlsx did not fail";
            EXPECT_EQ(opened.error(), a[2]);
        } else if (cmd == "format") {
            need(3);
            const CellRef r = cell_arg(a[1]);
            book->setFormat(sheet, r.row, r.col, a[2]);
        } else if (cmd == "add-sheet") {
            need(3);
            // The expected argument is the index the new sheet gets. The current sheet does not
            // change; that takes a "sheet" step.
            EXPECT_EQ(book->addSheet(a[1]), u32(a[2]));
        } else if (cmd == "sheet") {
            need(2);
            sheet = u32(a[1]);
        } else if (cmd == "sheets") {
            need(2);
            EXPECT_EQ(book->sheetCount(), u32(a[1]));
        } else if (cmd == "sheet-name") {
            need(3);
            EXPECT_EQ(book->sheetName(u32(a[1])), a[2]);
        } else if (cmd == "extent") {
            need(3);
            const auto e = book->extent(sheet);
            EXPECT_EQ(e[0], u32(a[1]));
            EXPECT_EQ(e[1], u32(a[2]));
        } else if (cmd == "display" || cmd == "input" || cmd == "code") {
            need(3);
            const CellRef r = cell_arg(a[1]);
            const std::string got = cmd == "display" ? book->display(sheet, r.row, r.col)
                                    : cmd == "input" ? book->inputText(sheet, r.row, r.col)
                                                     : book->formatCode(sheet, r.row, r.col);
            EXPECT_EQ(got, a[2]) << cmd << " " << a[1];
        } else if (cmd == "kind") {
            need(3);
            const CellRef r = cell_arg(a[1]);
            // Asks for a rectangle of one cell, so the size is asserted before the first element
            // is read.
            const auto kinds = book->rangeKinds(sheet, r.row, r.col, r.row, r.col);
            ASSERT_EQ(kinds.size(), 1u);
            EXPECT_EQ(kinds[0], u32(a[2])) << "kind " << a[1];
        } else if (cmd == "range-display") {
            need(2);
            const RangeCorners r = range_arg(a[1]);
            const auto got = book->rangeDisplay(sheet, r.row1, r.col1, r.row2, r.col2);
            // Everything after the range is the expected list. The vectors are compared whole, so
            // a missing or surplus value fails as well as a wrong one.
            const std::vector<std::string> want(a.begin() + 2, a.end());
            EXPECT_EQ(got, want);
        } else if (cmd == "range-kinds") {
            need(2);
            const RangeCorners r = range_arg(a[1]);
            const auto got = book->rangeKinds(sheet, r.row1, r.col1, r.row2, r.col2);
            std::vector<std::uint8_t> want;
            for (std::size_t i = 2; i < a.size(); ++i) want.push_back(static_cast<std::uint8_t>(u32(a[i])));
            EXPECT_EQ(got, want);
        } else if (cmd == "range-styles") {
            need(2);
            const RangeCorners r = range_arg(a[1]);
            const auto got = book->rangeStyles(sheet, r.row1, r.col1, r.row2, r.col2);
            std::vector<std::uint32_t> want;
            for (std::size_t i = 2; i < a.size(); ++i) want.push_back(u32(a[i]));
            EXPECT_EQ(got, want);
        } else if (cmd == "stats") {
            need(5);
            const RangeCorners r = range_arg(a[1]);
            const auto got = book->rangeStats(sheet, r.row1, r.col1, r.row2, r.col2);
            // Three expected numbers follow the range, in the order rangeStats returns them, and
            // they are compared exactly.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], std::stod(a[2 + i])) << "stats value " << i;
        } else if (cmd == "fill") {
            need(3);
            const RangeCorners r = range_arg(a[1]);
            // Both corners are included. They must be written top left first, since a range such
            // as C3:A1 would run the loops zero times. Each cell gets the same text, with no
            // shifting of references.
            for (std::uint32_t row = r.row1; row <= r.row2; ++row) {
                for (std::uint32_t col = r.col1; col <= r.col2; ++col) ASSERT_TRUE(book->setInput(sheet, row, col, a[2]));
            }
        } else if (cmd == "next-filled" || cmd == "next-empty") {
            need(4);
            const CellRef r = cell_arg(a[1]);
            const std::uint32_t dir = direction_arg(a[2]);
            const std::uint32_t got = cmd == "next-filled" ? book->nextFilled(sheet, r.row, r.col, dir)
                                                           : book->nextEmpty(sheet, r.row, r.col, dir);
            EXPECT_EQ(got, line_position_arg(a[3], dir)) << cmd << " " << a[1] << " " << a[2];
        } else if (cmd == "find") {
            need(3);
            // Only the word "formulas" passes true; any other word passes false.
            const FindMatches got = book->findText(sheet, a[1], a[2] == "formulas");
            // Matches come as a flat list of row and column pairs, so expecting A2 and B3 builds
            // {1, 0, 2, 1}. The order of the matches is compared as well.
            std::vector<std::uint32_t> want;
            for (std::size_t i = 3; i < a.size(); ++i) {
                const CellRef r = cell_arg(a[i]);
                want.insert(want.end(), {r.row, r.col});
            }
            EXPECT_EQ(got.cells, want) << "find " << a[1];
            EXPECT_FALSE(got.capped);
        } else if (cmd == "find-count") {
            need(5);
            const FindMatches got = book->findText(sheet, a[1], a[2] == "formulas");
            // Two numbers make one match, hence the division. This step suits results too long to
            // list: it checks the count, whether the search was capped and, if given, the first
            // and last match.
            EXPECT_EQ(got.cells.size() / 2, u32(a[3])) << "find-count " << a[1];
            EXPECT_EQ(got.capped, a[4] == "capped");
            if (a.size() > 5) {
                ASSERT_GE(got.cells.size(), 2u);
                const CellRef first = cell_arg(a[5]);
                EXPECT_EQ(got.cells[0], first.row);
                EXPECT_EQ(got.cells[1], first.col);
            }
            if (a.size() > 6) {
                const CellRef last = cell_arg(a[6]);
                // The last pair fills the final two places. A seventh argument implies a sixth, so
                // the assertion above has already shown that there is at least one pair.
                EXPECT_EQ(got.cells[got.cells.size() - 2], last.row);
                EXPECT_EQ(got.cells[got.cells.size() - 1], last.col);
            }
        } else if (cmd == "reference") {
            need(3);
            const auto got = book->resolveReference(sheet, a[1]);
            if (a[2] == "none") {
                EXPECT_FALSE(got.has_value()) << "reference " << a[1];
            } else {
                // Three arguments are enough for "none"; a found reference also needs the range
                // after the sheet index.
                need(4);
                ASSERT_TRUE(got.has_value()) << "reference " << a[1];
                const RangeCorners r = range_arg(a[3]);
                EXPECT_EQ(*got, (Area{u32(a[2]), r.row1, r.col1, r.row2, r.col2})) << "reference " << a[1];
            }
        } else if (auto edit = structural_step(*book, sheet, a, 0)) {
            // The edit already ran in the condition above, which is true when the command was
            // known. Commands tested further down pass through there as well, but get nullopt
            // without touching the book.
            EXPECT_TRUE(edit->has_value()) << cmd << " refused: " << (edit->has_value() ? "" : edit->error());
        } else if (cmd == "refused") {
            need(3);
            auto refused = structural_step(*book, sheet, a, 2);
            // The first check catches a mistyped command, the second an edit that went through
            // after all. Only then may the message be read and compared.
            ASSERT_TRUE(refused.has_value()) << "not a structural edit: " << a[2];
            ASSERT_FALSE(refused->has_value()) << a[2] << " was not refused";
            EXPECT_EQ(refused->error(), a[1]);
        } else if (cmd == "undo" || cmd == "redo") {
            const bool done = cmd == "undo" ? book->undoStructuralEdit() : book->redoStructuralEdit();
            // A bare "undo" or "redo" expects something to have been undone or redone; followed by
            // "none" it expects the book to report that there was nothing.
            EXPECT_EQ(done, !(a.size() > 1 && a[1] == "none")) << cmd;
        } else if (cmd == "region") {
            need(3);
            const CellRef r = cell_arg(a[1]);
            const RangeCorners want = range_arg(a[2]);
            EXPECT_EQ(book->currentRegion(sheet, r.row, r.col), (std::array<std::uint32_t, 4>{want.row1, want.col1, want.row2, want.col2}));
        } else if (cmd == "circular") {
            std::vector<std::uint32_t> want;
            // With no arguments the expected list is empty, so a bare "circular" asserts that no
            // cell is reported.
            for (std::size_t i = 1; i < a.size(); ++i) want.push_back(u32(a[i]));
            EXPECT_EQ(book->circular(), want);
        } else {
            // A misspelt step fails its case instead of being skipped unnoticed.
            FAIL() << "unknown step " << cmd;
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    // Drops the five characters of ".case" and adds the position in the whole list, which keeps
    // names unique even when two file names become equal below.
    std::string name = info.param.file.substr(0, info.param.file.size() - 5) + "_" + std::to_string(info.index);
    for (char& ch : name) {
        // gtest accepts only letters, digits and underscores in a parameter name, so a-b.case at
        // index 7 becomes a_b_7. The cast matters because isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// Makes one test per case, named like Cases/BehaviourCase.Runs/a_b_7, so a single case can be
// picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Cases, BehaviourCase, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
}  // namespace kelvo
