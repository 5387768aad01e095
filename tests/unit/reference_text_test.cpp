// Holds the engine to tests/fixtures/reference_text.tsv: text function results
// computed by an independent spreadsheet (tools/reference_text.py
// regenerates the file; its columns are those of reference_math.tsv).
//
// Every row's input is typed into its cell of one sheet, then each cell's value is
// compared with the row's `reference`, or with `expected` where a note says why this
// engine deliberately computes something else. Numbers agree when they are equal
// after rounding to 15 significant digits (these functions compute no inexact
// numbers of their own); texts, truth values and errors must match exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "binding/book.h"
#include "engine/addr.h"
#include "engine/value.h"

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

std::vector<Row> load_rows() {
    const auto path = std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / "reference_text.tsv";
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
            if (line != "cell\tinput\treference\tnote\texpected") throw std::runtime_error("unexpected header " + line);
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

TEST(ReferenceText, EveryRowAgrees) {
    const auto rows = load_rows();
    ASSERT_FALSE(rows.empty());
    Book book;
    for (const Row& r : rows) {
        const auto at = parse_cell_ref(r.cell);
        ASSERT_TRUE(at.has_value()) << r.cell;
        const auto done = book.setInput(0, at->row, at->col, r.input);
        EXPECT_TRUE(done.has_value()) << "line " << r.line << ": " << r.input << " did not parse";
    }
    for (const Row& r : rows) {
        SCOPED_TRACE("line " + std::to_string(r.line) + ", " + r.cell + " " + r.input);
        EXPECT_EQ(r.note.empty(), r.expected.empty()) << "a note goes with an expected value and only with one";
        const auto at = parse_cell_ref(r.cell);
        const Cell* cell = book.workbook().cell(0, at->row, at->col);
        const Value ours = cell ? cell->value() : Value();
        const std::string& want_text = r.note.empty() ? r.reference : r.expected;
        const auto want = parse_fixture_value(want_text);
        ASSERT_TRUE(want.has_value()) << "unreadable value " << want_text;
        const bool agree = ours.kind() == want->kind() &&
                           (ours.is_number() ? round_15(ours.number()) == round_15(want->number()) : ours == *want);
        EXPECT_TRUE(agree) << "engine gives " << describe(ours) << ", "
                           << (r.note.empty() ? "reference gives " : "expected ") << want_text
                           << (r.note.empty() ? "" : " (" + r.note + ")");
    }
}

}  // namespace
}  // namespace kelvo
