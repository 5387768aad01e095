#include "book.h"

#include <algorithm>

#include "engine/base/dates.h"
#include "engine/base/unicode.h"
#include "engine/formulas/formula_text.h"
#include "io-csv/csv.h"
#include "io-xlsx/read_package.h"
#include "io-xlsx/write_package.h"
#include "host.h"
#include "input.h"

namespace kelvo {

namespace {
constexpr double kMsPerDay = 86400000.0;
constexpr double kUnixEpochSerial = 25569.0;  // 1970-01-01 as a 1900-system serial
}  // namespace

std::uint64_t rect_size(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
    if (r1 > r2 || c1 > c2) return 0;
    return (std::uint64_t(r2) - r1 + 1) * (std::uint64_t(c2) - c1 + 1);
}

namespace {
// The window draws a new book's cells 100 px wide and 24 px high; its sheets carry that
// as their default width (characters) and height (points), so that a saved new book
// opens looking the same.
constexpr double kNewBookColumnWidth = 14.28125;
constexpr double kNewBookRowHeight = 18;

void give_new_book_geometry(Workbook& wb, std::uint32_t sheet) {
    if (Sheet* s = wb.sheet(sheet)) {
        s->default_column_width = kNewBookColumnWidth;
        s->default_row_height = kNewBookRowHeight;
    }
}
}  // namespace

Book::Book() {
    set_clock_from_host();
    wb_.seed_random_from_clock();
    give_new_book_geometry(wb_, wb_.add_sheet("Sheet1"));
}

Book::Book(Workbook wb) : wb_(std::move(wb)) {}

std::expected<std::unique_ptr<Book>, std::string> Book::openXlsx(std::span<const std::uint8_t> bytes,
                                                                 std::optional<double> clock) {
    auto model = xlsx::read_package(bytes);
    if (!model) return std::unexpected(std::move(model.error()));
    xlsx::OpenedPackage opened = xlsx::build_workbook_for_saving(std::move(*model), bytes);
    return fromImport(std::move(opened.workbook), std::move(opened.source), clock);
}

std::expected<std::unique_ptr<Book>, std::string> Book::openCsv(std::span<const std::uint8_t> bytes,
                                                                 std::optional<char> separator) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto table = separator ? csv::read_csv(text, *separator) : csv::read_csv(text);
    if (!table) return std::unexpected(std::move(table.error()));
    Workbook wb;
    wb.add_sheet("Sheet1");
    for (std::uint32_t row = 0; row < table->size() && row < kMaxRows; ++row) {
        const csv::Row& fields = (*table)[row];
        for (std::uint32_t col = 0; col < fields.size() && col < kMaxCols; ++col) {
            if (fields[col].empty()) continue;
            auto interpreted = interpret_input(fields[col]);
            if (auto* input = std::get_if<CellInput>(&interpreted)) {
                wb.set_cell(0, row, col, std::move(*input));
            } else {
                wb.set_cell(0, row, col, CellInput{fields[col]});
            }
        }
        // The book is recalculated whole once filled: the list of changed cells need not grow.
        if (row % 1024 == 1023) wb.forget_changes();
    }
    table = csv::Table{};
    return fromImport(std::move(wb));
}

std::string Book::saveCsv(std::uint32_t sheet) const {
    std::string out;
    const auto [rows, cols] = wb_.extent(sheet);
    if (rows == 0 || cols == 0) return out;
    std::vector<std::string> row_texts;
    for (std::uint32_t r = 0; r < rows; ++r) {
        row_texts = rangeDisplay(sheet, r, 0, r, cols - 1);
        csv::append_csv_row(out, std::span<const std::string>(row_texts), ',');
    }
    return out;
}

std::unique_ptr<Book> Book::fromImport(Workbook wb, std::shared_ptr<const xlsx::SourcePackage> source,
                                       std::optional<double> clock) {
    std::unique_ptr<Book> book(new Book(std::move(wb)));
    book->source_ = std::move(source);
    if (clock) {
        book->wb_.set_clock(*clock);
    } else {
        book->set_clock_from_host();
    }
    book->wb_.seed_random_from_clock();
    if (book->wb_.sheet_count() == 0) book->wb_.add_sheet("Sheet1");
    book->wb_.recalculate_all();
    return book;
}

void Book::set_clock_from_host() { wb_.set_clock(local_now_ms() / kMsPerDay + kUnixEpochSerial); }

std::uint32_t Book::sheetCount() const { return wb_.sheet_count(); }

std::string Book::sheetName(std::uint32_t sheet) const {
    const Sheet* s = wb_.sheet(sheet);
    return s == nullptr ? std::string() : s->name;
}

std::uint32_t Book::addSheet(std::string_view name) {
    edited_ = true;
    const std::uint32_t sheet = wb_.add_sheet(std::string(name));
    // A sheet added to a book made in the window is drawn like its others.
    if (source_ == nullptr) give_new_book_geometry(wb_, sheet);
    return sheet;
}

std::expected<std::vector<std::uint8_t>, std::string> Book::saveXlsx() const {
    xlsx::WriteOptions options;
    options.now = local_now_ms() / kMsPerDay + kUnixEpochSerial;
    options.edited = edited_;
    return xlsx::write_package(wb_, source_.get(), options);
}

std::array<std::uint32_t, 2> Book::extent(std::uint32_t sheet) const {
    const auto [rows, cols] = wb_.extent(sheet);
    return {rows, cols};
}

namespace {
// The year of the host's clock (the clock the workbook is set to at every edit):
// the year that dates typed without one fall in.
int current_year() {
    const auto today = serial_to_date(local_now_ms() / kMsPerDay + kUnixEpochSerial, false);
    return today ? static_cast<int>(today->year) : 2000;
}

// What a text typed at a position is read against: its current format, the date
// system, the current year.
InputContext typing_context(const Workbook& wb, const FormatCode& format) {
    return InputContext{format.general ? nullptr : &format, wb.date1904, current_year()};
}
}  // namespace

std::expected<void, std::string> Book::setInput(std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                                                std::string_view text) {
    // The position's format (a file may have given a blank position one), found
    // among the workbook's formats, where it is compiled.
    const std::uint32_t format_index = wb_.intern_format(std::string(wb_.format_code(sheet, row, col)));
    const FormatCode& format = wb_.format(format_index).compiled;
    const bool general = format.general;
    auto interpreted = interpret_typed(text, typing_context(wb_, format));
    if (auto* refused = std::get_if<InputRefused>(&interpreted)) return std::unexpected(std::move(refused->message));
    // Positions outside the workbook change nothing.
    if (wb_.sheet(sheet) == nullptr || row >= kMaxRows || col >= kMaxCols) return {};
    Interpreted& typed = std::get<Interpreted>(interpreted);
    wb_.set_cell(sheet, row, col, std::move(typed.input));
    // A date, a time, money, a percentage... shows as typed: a General cell takes
    // the format that shows it so; a cell with a format of its own keeps it.
    if (typed.format && general) wb_.set_format(sheet, row, col, *typed.format);
    edited_ = true;
    set_clock_from_host();
    wb_.mark_after_edit();
    return {};
}

// The text that, typed into the cell, gives it back: a number in the form its
// format shows (a date, a time, a percentage) where that reads back, a text behind
// an apostrophe when it would otherwise be read as something else.
std::string Book::inputText(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    const Cell* c = wb_.cell(sheet, row, col);
    if (c == nullptr) return {};
    switch (c->input_kind()) {
        case InputKind::Empty: return {};
        case InputKind::Number:
            return number_edit_text(c->number(), typing_context(wb_, wb_.format(c->format).compiled));
        case InputKind::Text: return text_edit_text(c->text(), typing_context(wb_, wb_.format(c->format).compiled));
        case InputKind::Bool: return c->boolean() ? "TRUE" : "FALSE";
        case InputKind::Error: return std::string(error_text(c->error()));
        case InputKind::Formula: return "=" + formula_without_prefixes(formula_text_at_cell(*c->formula()));
        case InputKind::ArrayMember: return display_of(c);
    }
    return {};
}

namespace {
// Appends a cell's display text (the value through the cell's format; "########"
// for a number that the format cannot render).
void append_cell_display(const Workbook& wb, std::string& out, const Cell& c) {
    const FormatCode& code = wb.format(c.format).compiled;
    switch (c.value_kind()) {
        case ValueKind::Empty: return;
        case ValueKind::Error: out.append(error_text(c.error())); return;
        case ValueKind::Text: append_text(out, c.text(), code); return;
        case ValueKind::Bool: append_text(out, c.boolean() ? "TRUE" : "FALSE", code); return;
        case ValueKind::Number:
            if (append_number(out, c.number(), code, wb.date1904)) out.append("########");
            return;
    }
}
}  // namespace

std::string Book::display_of(const Cell* c) const {
    std::string out;
    if (c != nullptr) append_cell_display(wb_, out, *c);
    return out;
}

std::string Book::display(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    return display_of(wb_.cell(sheet, row, col));
}

std::string Book::formatCode(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    return wb_.format_code(sheet, row, col);
}

void Book::setFormat(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::string_view code) {
    edited_ = true;
    wb_.set_format(sheet, row, col, code);
}

template <class Visit>
void Book::for_each_in(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2,
                       Visit&& visit) const {
    const Sheet* s = wb_.sheet(sheet);
    const std::uint64_t positions = rect_size(r1, c1, r2, c2);
    if (s == nullptr || positions == 0) return;
    const std::uint64_t width = std::uint64_t(c2) - c1 + 1;
    // A probe is a random access into the store, a scan step a sequential one: probe
    // only when the rectangle is much smaller than the stored cells.
    if (s->cells.size() >= positions * 16) {
        std::uint64_t offset = 0;
        for (std::uint32_t r = r1;; ++r) {
            for (std::uint32_t c = c1;; ++c) {
                if (const Cell* cell = s->cells.find(r, c)) visit(*cell, offset);
                ++offset;
                if (c == c2) break;
            }
            if (r == r2) break;
        }
    } else {
        s->cells.for_each_in(r1, c1, r2, c2, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
            visit(cell, (std::uint64_t(r) - r1) * width + (c - c1));
        });
    }
}

std::vector<std::string> Book::rangeDisplay(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                            std::uint32_t r2, std::uint32_t c2) const {
    std::vector<std::string> out(rect_size(r1, c1, r2, c2));
    for_each_in(sheet, r1, c1, r2, c2, [&](const Cell& cell, std::uint64_t offset) { out[offset] = display_of(&cell); });
    return out;
}

namespace {
// Appends a text as valid UTF-8 (malformed bytes become U+FFFD) and returns the
// number of UTF-16 code units it decodes to.
std::size_t append_clean(std::string& out, std::string_view text) {
    bool ascii = true;
    for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        out.append(text);
        return text.size();
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode_utf8(text, i);
        append_utf8(out, cp);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}
}  // namespace

void Book::rangeDisplayPacked(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                              std::uint32_t c2, PackedTexts& out) const {
    const std::uint64_t n = rect_size(r1, c1, r2, c2);
    out.bytes.clear();
    out.utf16_ends.assign(n, 0);
    // The stored cells of the rectangle in row-major order (probing finds them in
    // order; scanning the store does not).
    std::vector<std::pair<std::uint64_t, const Cell*>> cells;
    for_each_in(sheet, r1, c1, r2, c2, [&](const Cell& cell, std::uint64_t offset) { cells.emplace_back(offset, &cell); });
    const auto by_offset = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(cells.begin(), cells.end(), by_offset)) std::sort(cells.begin(), cells.end(), by_offset);
    // Each text is rendered straight into the buffer; only text that is not plain
    // ASCII is redone through append_clean.
    std::uint32_t end = 0;
    std::uint64_t next = 0;  // the first position whose end is not written yet
    std::string redo;
    for (const auto& [offset, cell] : cells) {
        const std::size_t start = out.bytes.size();
        append_cell_display(wb_, out.bytes, *cell);
        if (out.bytes.size() == start) continue;
        bool ascii = true;
        for (std::size_t i = start; i < out.bytes.size(); ++i) ascii = ascii && static_cast<unsigned char>(out.bytes[i]) < 0x80;
        while (next < offset) out.utf16_ends[next++] = end;
        if (ascii) {
            end += static_cast<std::uint32_t>(out.bytes.size() - start);
        } else {
            redo.assign(out.bytes, start);
            out.bytes.resize(start);
            end += static_cast<std::uint32_t>(append_clean(out.bytes, redo));
        }
        out.utf16_ends[next++] = end;
    }
    while (next < n) out.utf16_ends[next++] = end;
}

std::vector<std::uint8_t> Book::rangeKinds(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                           std::uint32_t c2) const {
    std::vector<std::uint8_t> out(rect_size(r1, c1, r2, c2), 0);
    for_each_in(sheet, r1, c1, r2, c2, [&](const Cell& cell, std::uint64_t offset) {
        out[offset] = static_cast<std::uint8_t>(cell.value_kind());
    });
    return out;
}

std::array<double, 3> Book::rangeStats(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                                       std::uint32_t c2) const {
    // Whole counts, which need no floating-point additions in the loop.
    std::uint64_t count = 0, numeric = 0;
    double sum = 0;
    for_each_in(sheet, r1, c1, r2, c2, [&](const Cell& cell, std::uint64_t) {
        if (cell.value_kind() == ValueKind::Empty) return;
        ++count;
        if (cell.value_kind() == ValueKind::Number) {
            ++numeric;
            sum += cell.number();
        }
    });
    return {static_cast<double>(count), static_cast<double>(numeric), sum};
}

std::vector<std::uint32_t> Book::circular() const {
    std::vector<std::uint32_t> out;
    for (const CellPos& p : wb_.circular_cells()) out.insert(out.end(), {p.sheet, p.row, p.col});
    return out;
}

std::uint32_t Book::nextFilled(std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                                std::uint32_t direction) const {
    if (direction > 3) return kNoCell;
    return next_filled(wb_, sheet, row, col, static_cast<Direction>(direction));
}

std::uint32_t Book::nextEmpty(std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                               std::uint32_t direction) const {
    if (direction > 3) return kNoCell;
    return next_empty(wb_, sheet, row, col, static_cast<Direction>(direction));
}

namespace {
// Whether the text contains the needle (lower-cased, plain ASCII), comparing the
// text's letters without case. The text must be plain ASCII.
bool contains_ascii_ci(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (text.size() < n) return false;
    const char first = needle[0];
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
    const std::size_t last = text.size() - n;
    for (std::size_t i = 0; i <= last; ++i) {
        if (text[i] != first && text[i] != first_upper) continue;
        std::size_t j = 1;
        for (; j < n; ++j) {
            char c = text[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            if (c != needle[j]) break;
        }
        if (j == n) return true;
    }
    return false;
}

// Whether the text, lower-cased, contains the needle (already lower-cased). Plain
// ASCII, by far the common case, is compared in place; other text is lowered with
// the full mapping first.
bool contains_folded(std::string_view text, std::string_view needle, bool needle_ascii, std::string& scratch) {
    unsigned char high = 0;
    for (char ch : text) high |= static_cast<unsigned char>(ch);
    if (high < 0x80) return needle_ascii && contains_ascii_ci(text, needle);
    scratch = to_lower(text);
    return std::string_view(scratch).find(needle) != std::string_view::npos;
}

// The editable text of a cell, as inputText gives it (`year`: the current year).
void append_input(const Workbook& wb, std::string& out, const Cell& c, int year) {
    const FormatCode& format = wb.format(c.format).compiled;
    const InputContext context{format.general ? nullptr : &format, wb.date1904, year};
    switch (c.input_kind()) {
        case InputKind::Empty: return;
        case InputKind::Number:
            out.append(c.format == 0 ? number_to_text(c.number()) : number_edit_text(c.number(), context));
            return;
        case InputKind::Text: out.append(text_edit_text(c.text(), context)); return;
        case InputKind::Bool: out.append(c.boolean() ? "TRUE" : "FALSE"); return;
        case InputKind::Error: out.append(error_text(c.error())); return;
        case InputKind::Formula: out.push_back('='); out.append(formula_without_prefixes(formula_text_at_cell(*c.formula()))); return;
        case InputKind::ArrayMember: append_cell_display(wb, out, c); return;
    }
}
}  // namespace

FindMatches Book::findText(std::uint32_t sheet, std::string_view text, bool inFormulas) const {
    FindMatches out;
    const Sheet* s = wb_.sheet(sheet);
    if (s == nullptr || text.empty()) return out;
    const std::string needle = to_lower(text);
    // A number shown in General (or typed, as its input text) is digits, a point, signs
    // and E only: when the needle has any other character such a cell cannot match,
    // and is not rendered.
    const bool general_numbers_cannot_match =
        needle.find_first_not_of("0123456789.-+e") != std::string::npos;
    bool needle_ascii = true;
    for (char ch : needle) needle_ascii = needle_ascii && static_cast<unsigned char>(ch) < 0x80;
    const int year = current_year();
    std::vector<std::uint64_t> found;  // row << 14 | column, so that order is row-major
    std::string shown, scratch;
    char digits[kShortGeneralChars];
    s->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
        std::string_view hay;  // the cell's text to search
        bool hay_ascii = false;  // known to be plain ASCII (then the needle is too)
        if (inFormulas) {
            const InputKind input = cell.input_kind();
            if (input == InputKind::Empty) return;
            // A typed number in General edits as General shows it: the same few characters.
            if (input == InputKind::Number && cell.format == 0 && general_numbers_cannot_match) return;
            if (input == InputKind::Text) {
                hay = cell.text();
            } else {
                shown.clear();
                append_input(wb_, shown, cell, year);
                hay = shown;
            }
        } else {
            const ValueKind kind = cell.value_kind();
            if (kind == ValueKind::Empty) return;
            if (kind == ValueKind::Number && cell.format == 0 && general_numbers_cannot_match) return;
            if (kind == ValueKind::Text && cell.format == 0) {
                hay = cell.text();  // General shows a text as it is
            } else if (const std::size_t n = kind == ValueKind::Number && cell.format == 0
                                                 ? general_short_decimal(cell.number(), digits)
                                                 : 0) {
                // A short decimal, as General writes it: plain ASCII, and the needle is
                // too (any other needle was ruled out above).
                hay = std::string_view(digits, n);
                hay_ascii = true;
            } else {
                shown.clear();
                append_cell_display(wb_, shown, cell);
                hay = shown;
            }
        }
        if (hay_ascii ? contains_ascii_ci(hay, needle) : contains_folded(hay, needle, needle_ascii, scratch)) {
            found.push_back(std::uint64_t(row) << 14 | col);
        }
    });
    if (found.size() > kMaxFindMatches) {
        std::nth_element(found.begin(), found.begin() + kMaxFindMatches, found.end());
        found.resize(kMaxFindMatches);
        out.capped = true;
    }
    std::sort(found.begin(), found.end());
    out.cells.reserve(found.size() * 2);
    for (std::uint64_t key : found) {
        out.cells.push_back(static_cast<std::uint32_t>(key >> 14));
        out.cells.push_back(static_cast<std::uint32_t>(key & (kMaxCols - 1)));
    }
    return out;
}

std::optional<Area> Book::resolveReference(std::uint32_t sheet, std::string_view text) const {
    const std::string_view typed = trim_white(text);
    // A reference read as a formula would be; a leading "=" is not part of it.
    if (typed.empty() || typed.front() == '=' || wb_.sheet(sheet) == nullptr) return std::nullopt;
    auto parsed = parse_formula(typed);
    if (!parsed || *parsed == nullptr) return std::nullopt;
    const Expr* e = parsed->get();
    if (e->kind == Expr::Kind::Name) e = wb_.defined_name(e->text(), sheet);
    if (e == nullptr || e->kind != Expr::Kind::Ref) return std::nullopt;
    std::uint32_t target = sheet;
    if (const auto name = e->sheet()) {
        const auto found = wb_.sheet_index(*name);
        if (!found) return std::nullopt;
        target = *found;
    }
    const CellRef& a = e->ref.start;
    const CellRef& b = e->ref.end;
    if (std::max(a.row, b.row) >= kMaxRows || std::max(a.col, b.col) >= kMaxCols) return std::nullopt;
    return Area{target, std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row), std::max(a.col, b.col)};
}

std::vector<std::uint32_t> Book::rangeStyles(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                             std::uint32_t r2, std::uint32_t c2) const {
    std::vector<std::uint32_t> out(rect_size(r1, c1, r2, c2), 0);
    const Sheet* s = wb_.sheet(sheet);
    if (out.empty() || s == nullptr) return out;
    // Styles of positions without a cell first; a cell's own style (other than the
    // default) over them, so that typing into a styled blank cell keeps its look.
    s->blank_styles.fill(r1, c1, r2, c2, out.data());
    for_each_in(sheet, r1, c1, r2, c2, [&](const Cell& cell, std::uint64_t offset) {
        if (cell.style != 0) out[offset] = cell.style;
    });
    return out;
}

std::uint32_t Book::styleCount() const { return static_cast<std::uint32_t>(wb_.style_count()); }

const CellStyle& Book::style(std::uint32_t index) const { return wb_.style(index); }

void Book::setColumnWidth(std::uint32_t sheet, std::uint32_t col, double width) {
    Sheet* s = wb_.sheet(sheet);
    if (s == nullptr || col >= kMaxCols) return;
    edited_ = true;
    if (!(width > 0) || width > 255) width = s->default_column_width;
    // The range that covers the column now (the last one does): its hidden state stays.
    bool hidden = false;
    for (const ColumnRange& c : s->column_ranges) {
        if (c.first_col <= col && col <= c.last_col) hidden = c.hidden;
    }
    // A later range wins, so one for this column alone is appended, or replaces the one
    // the last change appended.
    auto& ranges = s->column_ranges;
    if (!ranges.empty() && ranges.back().first_col == col && ranges.back().last_col == col) ranges.pop_back();
    ranges.push_back(ColumnRange{width, col, col, hidden});
}

void Book::note_edit() {
    edited_ = true;
    set_clock_from_host();
}

std::expected<void, std::string> Book::insertRows(std::uint32_t sheet, std::uint32_t row, std::uint32_t count) {
    note_edit();
    return wb_.insert_rows(sheet, row, count);
}

std::expected<void, std::string> Book::deleteRows(std::uint32_t sheet, std::uint32_t row, std::uint32_t count) {
    note_edit();
    return wb_.delete_rows(sheet, row, count);
}

std::expected<void, std::string> Book::insertColumns(std::uint32_t sheet, std::uint32_t col, std::uint32_t count) {
    note_edit();
    return wb_.insert_columns(sheet, col, count);
}

std::expected<void, std::string> Book::deleteColumns(std::uint32_t sheet, std::uint32_t col, std::uint32_t count) {
    note_edit();
    return wb_.delete_columns(sheet, col, count);
}

namespace {
// A rectangle from its corners in either order.
Area rect_area(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
    return Area{sheet, std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
}
}  // namespace

std::expected<void, std::string> Book::copyRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                                 std::uint32_t r2, std::uint32_t c2, std::uint32_t toSheet,
                                                 std::uint32_t toRow, std::uint32_t toCol,
                                                 std::optional<std::uint32_t> toLastRow,
                                                 std::optional<std::uint32_t> toLastCol) {
    note_edit();
    const Area from = rect_area(sheet, r1, c1, r2, c2);
    return wb_.copy_range(from, toSheet, toRow, toCol, toLastRow.value_or(toRow + (from.last_row - from.first_row)),
                          toLastCol.value_or(toCol + (from.last_col - from.first_col)));
}

std::expected<void, std::string> Book::moveRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                                 std::uint32_t r2, std::uint32_t c2, std::uint32_t toSheet,
                                                 std::uint32_t toRow, std::uint32_t toCol) {
    note_edit();
    return wb_.move_range(rect_area(sheet, r1, c1, r2, c2), toSheet, toRow, toCol);
}

std::expected<void, std::string> Book::fillRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                                 std::uint32_t r2, std::uint32_t c2, std::uint32_t toR1,
                                                 std::uint32_t toC1, std::uint32_t toR2, std::uint32_t toC2,
                                                 bool series) {
    note_edit();
    return wb_.fill_range(rect_area(sheet, r1, c1, r2, c2), rect_area(sheet, toR1, toC1, toR2, toC2), series);
}

std::expected<void, std::string> Book::sortRange(std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                                 std::uint32_t r2, std::uint32_t c2, std::span<const SortKey> keys) {
    note_edit();
    return wb_.sort_range(rect_area(sheet, r1, c1, r2, c2), keys);
}

bool Book::undoStructuralEdit() {
    note_edit();
    return wb_.undo_structure();
}

bool Book::redoStructuralEdit() {
    note_edit();
    return wb_.redo_structure();
}

std::array<std::uint32_t, 4> Book::currentRegion(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    const Area a = current_region(wb_, sheet, row, col);
    return {a.first_row, a.first_col, a.last_row, a.last_col};
}

SheetLayout Book::sheetLayout(std::uint32_t sheet) const {
    SheetLayout out;
    const Sheet* s = wb_.sheet(sheet);
    if (s == nullptr) return out;
    out.default_column_width = s->default_column_width;
    out.default_row_height = s->default_row_height;
    out.frozen_rows = std::min(s->frozen_rows, kMaxRows);
    out.frozen_cols = std::min(s->frozen_cols, kMaxCols);
    out.show_grid_lines = s->show_grid_lines;
    for (const ColumnRange& c : s->column_ranges) {
        if (c.first_col > c.last_col || c.first_col >= kMaxCols) continue;
        out.columns.push_back({c.width, c.first_col, std::min(c.last_col, kMaxCols - 1), c.hidden});
    }
    // One record per row: a later record of the same row replaces an earlier one, and
    // a row the sheet lists as hidden is hidden whatever its record says.
    out.rows.reserve(s->row_records.size());
    for (const RowRecord& r : s->row_records) {
        if (r.row < kMaxRows) out.rows.push_back(r);
    }
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const RowRecord& a, const RowRecord& b) { return a.row < b.row; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        if (kept != 0 && out.rows[kept - 1].row == out.rows[i].row) out.rows[kept - 1] = out.rows[i];
        else out.rows[kept++] = out.rows[i];
    }
    out.rows.resize(kept);
    std::vector<RowRecord> extra;
    auto next = out.rows.begin();
    for (std::uint32_t row : s->hidden_rows) {
        if (row >= kMaxRows) break;
        next = std::lower_bound(next, out.rows.end(), row, [](const RowRecord& r, std::uint32_t v) { return r.row < v; });
        if (next != out.rows.end() && next->row == row) next->hidden = true;
        else extra.push_back({s->default_row_height, row, true});
    }
    if (!extra.empty()) {
        const std::size_t middle = out.rows.size();
        out.rows.insert(out.rows.end(), extra.begin(), extra.end());
        std::inplace_merge(out.rows.begin(), out.rows.begin() + static_cast<std::ptrdiff_t>(middle), out.rows.end(),
                           [](const RowRecord& a, const RowRecord& b) { return a.row < b.row; });
    }
    for (const MergedRange& m : s->merged_ranges) {
        const std::uint32_t r1 = std::min(m.first_row, m.last_row), r2 = std::max(m.first_row, m.last_row);
        const std::uint32_t c1 = std::min(m.first_col, m.last_col), c2 = std::max(m.first_col, m.last_col);
        if (r1 >= kMaxRows || c1 >= kMaxCols) continue;
        out.merged.push_back({r1, c1, std::min(r2, kMaxRows - 1), std::min(c2, kMaxCols - 1)});
    }
    return out;
}

}  // namespace kelvo
