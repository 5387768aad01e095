// Holds the native engine to the reference fixtures tests/fixtures/reference_*.tsv:
// operator and function results of one family each (math, stats, logical, text)
// computed by an independent spreadsheet (tools/reference_<family>.py regenerates
// each file). tests/node/reference.test.mjs checks the WebAssembly build against the
// same files.
//
// Every row's input is typed into its cell of one sheet, then each cell's value is
// compared with the row's `reference`, or with `expected` where a note says why this
// engine deliberately computes something else.
//
// Numbers agree when they print the same 15 significant digits (equal after
// round_15, the engine's own notion of equal numbers), or when they are less than
// 1e-15 apart relative to the larger: that is below one unit of the 15th digit, so
// it only admits pairs that straddle a rounding boundary of the 15-digit expansion.
// The allowance is needed because the elementary functions of two mathematics
// libraries may differ in the last bits, and the reference computes in extended
// precision before its results are rounded to doubles. Texts, truth values and
// errors must match exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "binding/book.h"
#include "engine/base/addr.h"
#include "engine/base/value.h"

namespace kelvo {
namespace {

struct Row {
    int line;
    std::string cell;
    std::string input;
    std::string reference;
    std::string note;
    std::string expected;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

const char* const kColumns = "cell\tinput\treference\tnote\texpected";

std::vector<Row> load_rows(const std::string& family) {
    const auto path = std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / ("reference_" + family + ".tsv");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<Row> rows;
    std::string line;
    int line_no = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            if (line != kColumns) throw std::runtime_error("unexpected column header: " + line);
            header = true;
            continue;
        }
        auto f = split_tabs(line);
        if (f.size() != 5) throw std::runtime_error("line " + std::to_string(line_no) + ": expected 5 fields");
        rows.push_back(Row{line_no, f[0], f[1], f[2], f[3], f[4]});
    }
    return rows;
}

// A value in the fixture's notation: a number, "text", TRUE, FALSE or an error text.
std::optional<Value> parse_fixture_value(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return Value::text(text.substr(1, text.size() - 2));
    }
    if (text == "TRUE") return Value(true);
    if (text == "FALSE") return Value(false);
    if (!text.empty() && text[0] == '#') {
        auto e = parse_error_text(text);
        if (!e) return std::nullopt;
        return Value(*e);
    }
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
    return Value(x);
}

bool agrees_to_15_digits(double ours, double theirs) {
    if (round_15(ours) == round_15(theirs)) return true;
    const double scale = std::max(std::fabs(ours), std::fabs(theirs));
    return std::isfinite(scale) && std::fabs(ours - theirs) < 1e-15 * scale;
}

bool values_agree(const Value& ours, const Value& want) {
    if (ours.kind() != want.kind()) return false;
    if (ours.is_number()) return agrees_to_15_digits(ours.number(), want.number());
    return ours == want;
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Empty: return "(empty)";
        case ValueKind::Number: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", v.number());
            return buf;
        }
        case ValueKind::Text: return "\"" + v.text() + "\"";
        case ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
        case ValueKind::Error: return std::string(error_text(v.error()));
    }
    return "?";
}

// Each family's fixture and the fewest rows it must have (every function of the
// family, on ordinary and edge inputs).
struct Fixture {
    const char* family;
    std::size_t min_rows;
};
const Fixture kFixtures[] = {{"math", 400}, {"stats", 100}, {"logical", 100}, {"text", 100}, {"criteria", 50},
                             {"engineering", 100}, {"subtotal", 100}, {"financial", 100}, {"lookup", 100}};

class Reference : public ::testing::TestWithParam<Fixture> {};

TEST_P(Reference, FixtureIsWellFormed) {
    const auto rows = load_rows(GetParam().family);
    EXPECT_GE(rows.size(), GetParam().min_rows);
    std::vector<std::string> cells;
    for (const Row& r : rows) {
        SCOPED_TRACE("line " + std::to_string(r.line) + ": " + r.input);
        EXPECT_TRUE(parse_cell_ref(r.cell).has_value()) << r.cell;
        EXPECT_TRUE(parse_fixture_value(r.reference).has_value() || !r.note.empty())
            << "reference value " << r.reference;
        EXPECT_EQ(r.note.empty(), r.expected.empty()) << "a note goes with an expected value and only with one";
        if (!r.expected.empty()) {
            EXPECT_TRUE(parse_fixture_value(r.expected).has_value()) << r.expected;
        }
        cells.push_back(r.cell);
    }
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(std::adjacent_find(cells.begin(), cells.end()), cells.end()) << "two rows share a cell";
}

TEST_P(Reference, EveryRowAgrees) {
    const auto rows = load_rows(GetParam().family);
    ASSERT_FALSE(rows.empty());
    Book book;
    for (const Row& r : rows) {
        const auto at = parse_cell_ref(r.cell);
        ASSERT_TRUE(at.has_value()) << r.cell;
        const auto done = book.setInput(0, at->row, at->col, r.input);
        EXPECT_TRUE(done.has_value()) << "line " << r.line << ": " << r.input << " did not parse: "
                                      << (done ? "" : done.error());
    }
    int agreed = 0;
    for (const Row& r : rows) {
        const auto at = parse_cell_ref(r.cell);
        const Cell* cell = book.workbook().cell(0, at->row, at->col);
        const Value ours = cell ? cell->value() : Value();
        const std::string& want_text = r.note.empty() ? r.reference : r.expected;
        const auto want = parse_fixture_value(want_text);
        ASSERT_TRUE(want.has_value()) << "line " << r.line << ": unreadable value " << want_text;
        if (values_agree(ours, *want)) {
            ++agreed;
            continue;
        }
        ADD_FAILURE() << "line " << r.line << ", " << r.cell << " " << r.input << ": engine gives " << describe(ours)
                      << ", " << (r.note.empty() ? "reference gives " : "expected ") << want_text
                      << (r.note.empty() ? "" : " (" + r.note + ")");
    }
    EXPECT_EQ(agreed, static_cast<int>(rows.size()));
}

INSTANTIATE_TEST_SUITE_P(Families, Reference, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.family); });

TEST(ReferenceRule, NumberAgreement) {
    // Same 15 digits; straddling a rounding boundary by a few bits; one unit apart in
    // the 15th digit; signs of zero.
    EXPECT_TRUE(agrees_to_15_digits(0.1 + 0.2, 0.3));
    EXPECT_TRUE(agrees_to_15_digits(1.0000000000000049, 1.0000000000000051));
    EXPECT_FALSE(agrees_to_15_digits(1.00000000000001, 1.00000000000002));
    EXPECT_FALSE(agrees_to_15_digits(5.00000000000001, 5.00000000000002));
    EXPECT_FALSE(agrees_to_15_digits(1e-20, 0.0));
    EXPECT_TRUE(agrees_to_15_digits(-0.0, 0.0));
    EXPECT_FALSE(agrees_to_15_digits(2.0, -2.0));
}

}  // namespace
}  // namespace kelvo
