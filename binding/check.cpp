// Stored against recalculated formula values (see check.h).
#include "check.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "engine/functions/registry.h"
#include "io-xlsx/read_package.h"
#include "io-xlsx/write_package.h"

namespace kelvo {

namespace {

// A value as the comparison shows it: texts quoted, so that "1" and 1 differ visibly.
std::string shown(const Value& v) {
    // Only texts get quotes, so the text "TRUE" and the boolean TRUE also show differently in a
    // report line.
    switch (v.kind()) {
        case ValueKind::Empty: return "(empty)";
        case ValueKind::Number: return number_to_text(v.number());
        case ValueKind::Text: return "\"" + v.text() + "\"";
        case ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
        case ValueKind::Error: return std::string(error_text(v.error()));
    }
    return {};
}

// Equal as the file's producer would have shown them: numbers to 15 significant
// digits, everything else exactly.
bool same_value(const Value& stored, const Value& ours) {
    // Both sides are rounded, so a stored 0.3 equals a recalculated 0.30000000000000004. Only a
    // pair of numbers gets this tolerance; a number against any other kind goes to the exact
    // comparison below.
    if (stored.is_number() && ours.is_number()) return round_15(stored.number()) == round_15(ours.number());
    return stored == ours;
}

// The match is case-sensitive, so the tree has to carry function names in capitals for a call to
// be recognised.
bool is_clock_function(std::string_view name) {
    return name == "NOW" || name == "TODAY" || name == "RAND" || name == "RANDBETWEEN";
}

// Whether the tree calls a clock or random function, itself or through the defined
// names it uses (bounded like the dependency walk, so a name that refers to itself
// ends).
bool calls_clock(const Workbook& wb, std::uint32_t sheet, const Expr& e, int depth) {
    // The depth grows with every nested argument as well as with every name followed, so one limit
    // bounds both kinds of recursion. Past it the answer is false, the same as for a tree without
    // such a call.
    if (depth > 32) return false;
    if (e.kind == Expr::Kind::Call && is_clock_function(e.text())) return true;
    if (e.kind == Expr::Kind::Name) {
        // The name is looked up from the sheet of the formula being examined, and that sheet is
        // passed on unchanged through nested names. A name without a definition counts as not
        // reading the clock.
        const Expr* def = wb.defined_name(e.text(), sheet);
        return def != nullptr && calls_clock(wb, sheet, *def, depth + 1);
    }
    for (const auto& a : e.args()) {
        if (calls_clock(wb, sheet, *a, depth + 1)) return true;
    }
    for (const auto& row : e.rows()) {
        for (const auto& x : row) {
            if (calls_clock(wb, sheet, *x, depth + 1)) return true;
        }
    }
    return false;
}

// Every formula cell that calls a clock or random function, and every cell that
// reads one of those, transitively, through the dependency index. The members of
// an array formula follow their anchor.
std::unordered_set<CellKey> cells_reading_the_clock(const Workbook& wb) {
    // This set is both the result and the record of visited cells. A key goes onto the work list
    // only when its insertion here succeeds, so each cell is expanded once and circular references
    // cannot keep the loop running.
    std::unordered_set<CellKey> found;
    std::vector<CellKey> work;
    for (std::uint32_t s = 0; s < wb.sheet_count(); ++s) {
        wb.sheet(s)->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
            const Formula* f = c.formula();
            // Formulas kept as stored do not start the search, and the null check must come before
            // the expression is dereferenced below. The walk through dependents can still add
            // cells that were passed over here.
            if (f == nullptr || f->keep_cached || f->expression() == nullptr) return;
            if (calls_clock(wb, s, *f->expression(), 0) && found.insert(cell_key(s, row, col)).second) {
                work.push_back(cell_key(s, row, col));
            }
        });
    }
    const DepIndex& deps = wb.dependencies();
    auto reach = [&](CellKey k) {
        if (found.insert(k).second) work.push_back(k);
    };
    // Cells are taken from the end of the list; the order does not matter because the result is a
    // set. Whatever reach adds during a pass is expanded in a later one, which makes the search
    // transitive.
    while (!work.empty()) {
        const CellKey k = work.back();
        work.pop_back();
        const std::uint32_t s = key_sheet(k), r = key_row(k), c = key_col(k);
        // The index hands over entry ids rather than cells, and one entry can list several
        // dependent cells, each of which has to be reached.
        deps.dependents_of(s, r, c, [&](std::uint32_t id) {
            for (CellKey d : deps.entry(id).dependents.items()) reach(d);
        });
        const Cell* cell = wb.cell(s, r, c);
        const Formula* f = cell == nullptr ? nullptr : cell->formula();
        if (f != nullptr && f->array_extent) {
            const auto [rows, cols] = *f->array_extent;
            // Both limits keep a huge array from filling the set: with 10 columns, the rows at
            // offsets 0 to 9999 are added and no more. compare_stored_values covers members past
            // the limit by looking up their anchor.
            for (std::uint32_t dr = 0; dr < rows && dr < 100000; ++dr) {
                for (std::uint32_t dc = 0; dc < cols && dr * cols + dc < 100000; ++dc) {
                    // Offset 0, 0 is the anchor itself, which is already in the set.
                    if (dr != 0 || dc != 0) reach(cell_key(s, r + dr, c + dc));
                }
            }
        }
    }
    return found;
}

}  // namespace

// Escaping the backslash too keeps the output unambiguous: a real tab becomes \t, while a typed
// backslash followed by t becomes \\t.
void append_field(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '\x01': break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(ch);
        }
    }
}

StoredValues collect_stored_values(const Workbook& wb) {
    StoredValues out;
    for (std::uint32_t s = 0; s < wb.sheet_count(); ++s) {
        wb.sheet(s)->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
            const Formula* f = c.formula();
            // An array member may have no formula of its own, so it is recognised by its input
            // kind; otherwise only the anchor's value would be collected.
            const bool member = c.input_kind() == InputKind::ArrayMember;
            if (f == nullptr && !member) return;
            // This test comes before the one for an empty value, so a kept formula that has no
            // value is counted once, under kept.
            if (f != nullptr && f->keep_cached) {
                ++out.kept;
                return;
            }
            if (c.value_kind() == ValueKind::Empty) {
                ++out.without_value;
                return;
            }
            out.cells.push_back(StoredFormulaValue{s, row, col, c.value()});
        });
    }
    // Sorting gives the order promised in the header whatever order for_each visits the cells in,
    // and compare_stored_values writes its lines in this order.
    std::sort(out.cells.begin(), out.cells.end(), [](const StoredFormulaValue& a, const StoredFormulaValue& b) {
        return std::tie(a.sheet, a.row, a.col) < std::tie(b.sheet, b.row, b.col);
    });
    return out;
}

std::string compare_stored_values(const Book& book, const StoredValues& stored) {
    const Workbook& wb = book.workbook();
    const std::unordered_set<CellKey> clock = cells_reading_the_clock(wb);
    std::size_t compared = 0, equal = 0, reading_clock = 0;
    std::string out;
    for (const StoredFormulaValue& fc : stored.cells) {
        const Cell* c = wb.cell(fc.sheet, fc.row, fc.col);
        // A cell that the recalculated workbook no longer holds is compared as a default Value
        // instead of being skipped.
        const Value ours = c == nullptr ? Value() : c->value();
        bool on_clock = clock.contains(cell_key(fc.sheet, fc.row, fc.col));
        // A member that is not in the set itself takes its anchor's answer. This matters for large
        // arrays, whose members are added only up to a limit.
        if (!on_clock && c != nullptr && c->input_kind() == InputKind::ArrayMember) {
            on_clock = clock.contains(cell_key(fc.sheet, c->anchor().row, c->anchor().col));
        }
        if (on_clock) {
            ++reading_clock;
        } else {
            ++compared;
        }
        // A clock cell that differs still gets a line, marked "clock", but enters neither the
        // equal nor the different count.
        if (same_value(fc.stored, ours)) {
            if (!on_clock) ++equal;
            continue;
        }
        append_field(out, book.sheetName(fc.sheet));
        out += "\t" + cell_name(fc.row, fc.col) + "\t";
        append_field(out, book.inputText(fc.sheet, fc.row, fc.col));
        out += "\t";
        append_field(out, shown(fc.stored));
        out += "\t";
        append_field(out, shown(ours));
        // The tab before the note is written even when the note is empty, so every difference line
        // has six fields.
        out += on_clock ? "\tclock\n" : "\t\n";
    }
    // Both compared and equal leave out clock cells, so the subtraction cannot go below zero. With
    // 10 stored values, 2 of them on the clock and 7 of the rest equal, this reads 8 compared, 7
    // equal, 1 different; 2 reading the clock.
    out += "formula cells: " + std::to_string(compared) + " compared, " + std::to_string(equal) + " equal, " +
           std::to_string(compared - equal) + " different; " + std::to_string(reading_clock) +
           " reading the clock or random draws; " + std::to_string(stored.kept) + " kept as stored, " +
           std::to_string(stored.without_value) + " without a stored value\n";
    return out;
}

std::expected<std::string, std::string> check_stored_values(std::span<const std::uint8_t> bytes) {
    auto model = xlsx::read_package(bytes);
    if (!model) return std::unexpected(model.error());
    Workbook wb = xlsx::build_workbook(std::move(*model));
    // The values must be collected before the next line, which moves the workbook into the Book
    // and recalculates it. They are held in their own structure, so they remain available for the
    // comparison.
    const StoredValues stored = collect_stored_values(wb);
    const std::unique_ptr<Book> book = Book::fromImport(std::move(wb));
    return compare_stored_values(*book, stored);
}

namespace {

// The count keeps rising after the lines stop at 1000, so the summary still gives the full number
// of differences. The `what` text is appended unescaped and must therefore contain no tabs or line
// breaks.
void add_difference(std::string& out, std::size_t& count, const Book& book, std::uint32_t sheet, std::uint32_t row,
                    std::uint32_t col, std::string_view what, std::string_view before, std::string_view after) {
    ++count;
    if (count > 1000) return;  // enough to see what is wrong
    append_field(out, book.sheetName(sheet));
    out.push_back('\t');
    out.append(cell_name(row, col)).push_back('\t');
    out.append(what).push_back('\t');
    append_field(out, before);
    out.push_back('\t');
    append_field(out, after);
    out.push_back('\n');
}

// Each std::equal call gets both end iterators, so lists of different length are unequal. Entries
// are matched by position: one column range 1 to 3 differs from 1 to 1 plus 2 to 3, even at the
// same width.
bool same_layout(const SheetLayout& a, const SheetLayout& b) {
    auto same_columns = [](const ColumnRange& x, const ColumnRange& y) {
        return x.width == y.width && x.first_col == y.first_col && x.last_col == y.last_col && x.hidden == y.hidden;
    };
    auto same_rows = [](const RowRecord& x, const RowRecord& y) {
        return x.height == y.height && x.row == y.row && x.hidden == y.hidden;
    };
    auto same_merge = [](const MergedRange& x, const MergedRange& y) {
        return x.first_row == y.first_row && x.first_col == y.first_col && x.last_row == y.last_row &&
               x.last_col == y.last_col;
    };
    return a.default_column_width == b.default_column_width && a.default_row_height == b.default_row_height &&
           a.frozen_rows == b.frozen_rows && a.frozen_cols == b.frozen_cols &&
           a.show_grid_lines == b.show_grid_lines &&
           std::equal(a.columns.begin(), a.columns.end(), b.columns.begin(), b.columns.end(), same_columns) &&
           std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), same_rows) &&
           std::equal(a.merged.begin(), a.merged.end(), b.merged.begin(), b.merged.end(), same_merge);
}

}  // namespace

std::expected<std::string, std::string> check_round_trip(std::span<const std::uint8_t> bytes,
                                                         std::vector<std::uint8_t>* saved) {
    // Any fixed moment will do; both books open at the same one.
    constexpr double kMoment = 46000.5;
    auto before = Book::openXlsx(bytes, kMoment);
    if (!before) return std::unexpected(before.error());
    auto written = (*before)->saveXlsx();
    if (!written) return std::unexpected("saving failed: " + written.error());
    auto after = Book::openXlsx(*written, kMoment);
    if (!after) return std::unexpected("the saved file does not open: " + after.error());
    // The bytes are moved out only after the second opening has read them. On any earlier return
    // `saved` is left untouched.
    if (saved != nullptr) *saved = std::move(*written);
    const Book& a = **before;
    const Book& b = **after;
    std::string out;
    std::size_t compared = 0, different = 0;
    // A cycle in either book is enough to leave formula cells out of the display comparison in
    // both.
    const bool circular = !a.circular().empty() || !b.circular().empty();
    // A differing sheet count is reported against the first sheet and cell, and the loop below
    // then covers only the sheets both books have.
    if (a.sheetCount() != b.sheetCount()) {
        add_difference(out, different, a, 0, 0, 0, "sheets", std::to_string(a.sheetCount()),
                       std::to_string(b.sheetCount()));
    }
    for (std::uint32_t s = 0; s < a.sheetCount() && s < b.sheetCount(); ++s) {
        if (a.sheetName(s) != b.sheetName(s)) add_difference(out, different, a, s, 0, 0, "name", a.sheetName(s), b.sheetName(s));
        const auto ea = a.extent(s), eb = b.extent(s);
        if (ea != eb) {
            add_difference(out, different, a, s, 0, 0, "extent", std::to_string(ea[0]) + "x" + std::to_string(ea[1]),
                           std::to_string(eb[0]) + "x" + std::to_string(eb[1]));
        }
        if (!same_layout(a.sheetLayout(s), b.sheetLayout(s))) add_difference(out, different, a, s, 0, 0, "layout", "", "");
        // Taking the larger extent in each direction brings in cells that only one of the books
        // reaches.
        const std::uint32_t rows = std::max(ea[0], eb[0]), cols = std::max(ea[1], eb[1]);
        // With no columns the block size below would divide by zero, and with no rows the
        // expression rows - 1 would wrap around.
        if (rows == 0 || cols == 0) continue;
        // Display texts are fetched in blocks of about a million cells to limit how many are held
        // at once: 26 columns give 38461 rows per block, 16384 columns give 61. The minimum of one
        // row keeps the loop advancing.
        const std::uint32_t block = std::max<std::uint32_t>(1, 1000000 / cols);
        for (std::uint32_t r1 = 0; r1 < rows; r1 += block) {
            const std::uint32_t r2 = std::min(rows - 1, r1 + block - 1);
            const auto da = a.rangeDisplay(s, r1, 0, r2, cols - 1), db = b.rangeDisplay(s, r1, 0, r2, cols - 1);
            for (std::size_t i = 0; i < da.size(); ++i) {
                // The texts are indexed row by row: with 5 columns, index 12 is the third row of
                // the block and the third column.
                const auto row = static_cast<std::uint32_t>(r1 + i / cols), col = static_cast<std::uint32_t>(i % cols);
                // In a book with circular references, formulas start from the values
                // the file stored, so each opening may iterate them once more.
                const Cell* c = a.workbook().cell(s, row, col);
                if (circular && c != nullptr && c->formula() != nullptr) continue;
                ++compared;
                if (da[i] != db[i]) add_difference(out, different, a, s, row, col, "display", da[i], db[i]);
            }
        }
        // Inputs, formats and styles of the stored cells, in either book.
        const Sheet* sa = a.workbook().sheet(s);
        auto compare_cell = [&](std::uint32_t row, std::uint32_t col) {
            const Cell* ca = a.workbook().cell(s, row, col);
            const Formula* f = ca != nullptr ? ca->formula() : nullptr;
            // A non-zero shift marks a formula shared from another cell. Only its input text is
            // exempt; its format and style are still compared.
            const bool follower = f != nullptr && (f->row_shift != 0 || f->col_shift != 0);
            if (!follower && a.inputText(s, row, col) != b.inputText(s, row, col)) {
                add_difference(out, different, a, s, row, col, "input", a.inputText(s, row, col), b.inputText(s, row, col));
            }
            if (a.formatCode(s, row, col) != b.formatCode(s, row, col)) {
                add_difference(out, different, a, s, row, col, "format", a.formatCode(s, row, col), b.formatCode(s, row, col));
            }
            // Each style id is resolved through its own book, and the styles themselves are
            // compared, because the two books may number the same style differently.
            const auto ka = a.rangeStyles(s, row, col, row, col), kb = b.rangeStyles(s, row, col, row, col);
            if (!(a.style(ka[0]) == b.style(kb[0]))) add_difference(out, different, a, s, row, col, "style", "", "");
        };
        sa->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell&) { compare_cell(row, col); });
        // The first pass covered every cell stored in the first book, so this one takes only those
        // it lacks, and no cell is reported twice.
        b.workbook().sheet(s)->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell&) {
            if (a.workbook().cell(s, row, col) == nullptr) compare_cell(row, col);
        });
    }
    // The first number counts display comparisons only, while the second also includes sheet,
    // layout, input, format and style differences, so it can be the larger of the two.
    out.append("round trip: ").append(std::to_string(compared)).append(" cells compared, ");
    out.append(std::to_string(different)).append(" different\n");
    return out;
}

}  // namespace kelvo
