// Stored against recalculated formula values (see check.h).
#include "check.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "engine/functions/registry.h"
#include "io-xlsx/read_package.h"

namespace kelvo {

namespace {

// A value as the comparison shows it: texts quoted, so that "1" and 1 differ visibly.
std::string shown(const Value& v) {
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
    if (stored.is_number() && ours.is_number()) return round_15(stored.number()) == round_15(ours.number());
    return stored == ours;
}

bool is_clock_function(std::string_view name) {
    return name == "NOW" || name == "TODAY" || name == "RAND" || name == "RANDBETWEEN";
}

// Whether the tree calls a clock or random function, itself or through the defined
// names it uses (bounded like the dependency walk, so a name that refers to itself
// ends).
bool calls_clock(const Workbook& wb, std::uint32_t sheet, const Expr& e, int depth) {
    if (depth > 32) return false;
    if (e.kind == Expr::Kind::Call && is_clock_function(e.text())) return true;
    if (e.kind == Expr::Kind::Name) {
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
    std::unordered_set<CellKey> found;
    std::vector<CellKey> work;
    for (std::uint32_t s = 0; s < wb.sheet_count(); ++s) {
        wb.sheet(s)->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
            const Formula* f = c.formula();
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
    while (!work.empty()) {
        const CellKey k = work.back();
        work.pop_back();
        const std::uint32_t s = key_sheet(k), r = key_row(k), c = key_col(k);
        deps.dependents_of(s, r, c, [&](std::uint32_t id) {
            for (CellKey d : deps.entry(id).dependents.items()) reach(d);
        });
        const Cell* cell = wb.cell(s, r, c);
        const Formula* f = cell == nullptr ? nullptr : cell->formula();
        if (f != nullptr && f->array_extent) {
            const auto [rows, cols] = *f->array_extent;
            for (std::uint32_t dr = 0; dr < rows && dr < 100000; ++dr) {
                for (std::uint32_t dc = 0; dc < cols && dr * cols + dc < 100000; ++dc) {
                    if (dr != 0 || dc != 0) reach(cell_key(s, r + dr, c + dc));
                }
            }
        }
    }
    return found;
}

}  // namespace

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
            const bool member = c.input_kind() == InputKind::ArrayMember;
            if (f == nullptr && !member) return;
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
        const Value ours = c == nullptr ? Value() : c->value();
        bool on_clock = clock.contains(cell_key(fc.sheet, fc.row, fc.col));
        if (!on_clock && c != nullptr && c->input_kind() == InputKind::ArrayMember) {
            on_clock = clock.contains(cell_key(fc.sheet, c->anchor().row, c->anchor().col));
        }
        if (on_clock) {
            ++reading_clock;
        } else {
            ++compared;
        }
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
        out += on_clock ? "\tclock\n" : "\t\n";
    }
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
    const StoredValues stored = collect_stored_values(wb);
    const std::unique_ptr<Book> book = Book::fromImport(std::move(wb));
    return compare_stored_values(*book, stored);
}

}  // namespace kelvo
