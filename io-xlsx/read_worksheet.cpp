// Worksheet parts: cells with their values and formulas (plain, shared and array
// formulas, data tables), and the rows, columns, panes, merged cells and filters that
// travel with a sheet. This is the reader's hot path: one streaming pass, texts
// collected into reused buffers, cells appended to a flat list and sorted once.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/base/dates.h"
#include "engine/base/unicode.h"
#include "io-xlsx/read_package.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

namespace {

// Names the PendingCell buffer that receives the Text events now arriving. With None they are
// dropped, so whitespace between elements never reaches a value.
enum class Collect : std::uint8_t { None, Value, Formula, Inline };

// The cell being read.
struct PendingCell {
    // True from open_cell until finish_cell. While it is set, start() and end() look at cell
    // content and ignore row and sheet elements.
    bool open = false;
    std::uint32_t row = 0, col = 0;
    std::uint32_t style = 0;
    std::string type;
    // Reset by open_cell for every cell, unlike the strings below, which are cleared or set when
    // their element starts. A string may therefore still hold the previous cell's text, so test
    // its flag before reading it.
    bool has_value = false, has_inline = false, has_formula = false;
    std::string value, inline_text, formula;
    std::string f_type, f_ref, f_si;
    std::string_view f_tag;  // the f start tag as written, kept for data tables
};

// Row attributes a save writes back as they were, though nothing here reads them.
constexpr std::string_view kKeptRowAttributes[] = {"outlineLevel", "collapsed", "thickTop", "thickBot", "ph"};

// Drives one pass over the part. start() gathers a cell's pieces in cell_, Text events fill
// whichever buffer collect_ names, and finish_cell turns them into list entries of the sheet. Work
// that needs the complete cell list, namely ordering and array membership, waits for finish_part.
// An object is meant for a single run().
class WorksheetReader {
public:
    // The reader and part_ cover the same text, so offsets reported by r_ can cut pieces out of
    // part_. Strings and sheet are held by reference and must outlive the object.
    WorksheetReader(std::string_view part, const std::vector<SharedString>& strings, ImportedSheet& sheet)
        : part_(part), r_(part), strings_(strings), sheet_(sheet) {}

    void run() {
        for (xml::Event e = r_.next(); e != xml::Event::Eof; e = r_.next()) {
            switch (e) {
                case xml::Event::Start:
                    // Tested before the depth grows: 0 means the root's own tag and 1 a direct
                    // child of the root. Deeper elements are saved as part of the child that
                    // contains them.
                    if (depth_ <= 1) keep_start(false);
                    ++depth_;
                    start(false);
                    break;
                case xml::Event::Empty:
                    if (depth_ <= 1) keep_start(true);
                    // An empty element brings no End event and leaves the depth alone, so start()
                    // has to do the closing work as well when it is passed true.
                    start(true);
                    break;
                case xml::Event::End:
                    // The depth falls first, so 1 here means that a direct child of the root has
                    // just closed, matching the test made when it opened.
                    --depth_;
                    if (depth_ == 1) keep_end();
                    end();
                    break;
                case xml::Event::Text:
                    if (collect_ != Collect::None) {
                        // Appended rather than assigned, so that a text delivered in several
                        // events, or in several runs, ends up joined.
                        if (auto t = r_.text(scratch_)) target().append(*t);
                    }
                    break;
                default: break;
            }
        }
        finish_part();
    }

private:
    std::string_view part_;
    xml::Reader r_;
    std::uint32_t depth_ = 0;   // elements open
    // The value npos means that no element is being kept, which is also the state throughout
    // sheetData.
    std::size_t kept_start_ = std::string_view::npos;  // where the open child of the root began
    const std::vector<SharedString>& strings_;
    ImportedSheet& sheet_;
    std::string scratch_;
    // 64 bits wide because the r attribute may be as large as 4,294,967,295, and counting on from
    // there in 32 bits would wrap round to row 0 and store cells in the wrong place.
    std::uint64_t current_row_ = 0;  // may run past the grid; such rows store nothing
    std::uint64_t running_col_ = 0;
    PendingCell cell_;
    Collect collect_ = Collect::None;
    std::unordered_map<std::string, std::uint32_t> shared_;  // si to formula entry
    // Remembered during the pass and used by mark_array_members once the cells are sorted, since a
    // range may cover cells that come later in the part.
    std::vector<std::uint32_t> arrays_;                      // formula entries of array formulas

    std::string& target() {
        switch (collect_) {
            case Collect::Formula: return cell_.formula;
            case Collect::Inline: return cell_.inline_text;
            default: return cell_.value;
        }
    }

    std::string_view tag_text() const { return part_.substr(r_.tag_start(), r_.position() - r_.tag_start()); }

    // The root's start tag, and each element directly inside the root except the
    // cells, are kept as written for a save.
    void keep_start(bool empty) {
        if (depth_ == 0) {
            if (!empty) sheet_.root_tag = std::string(tag_text());
            return;
        }
        // Cells are stored in parsed form instead. Leaving kept_start_ at npos makes keep_end pass
        // over the closing sheetData tag too.
        if (r_.name() == "sheetData") return;
        if (empty) {
            sheet_.kept_elements.push_back(KeptElement{std::string(r_.name()), std::string(tag_text())});
        } else {
            kept_start_ = r_.tag_start();
        }
    }
    void keep_end() {
        if (kept_start_ == std::string_view::npos) return;
        // The reader stands just behind the end tag, so the slice runs from the first character of
        // the start tag through the whole end tag, children included.
        sheet_.kept_elements.push_back(
            KeptElement{std::string(r_.name()), std::string(part_.substr(kept_start_, r_.position() - kept_start_))});
        kept_start_ = std::string_view::npos;
    }

    // The result may rest on scratch_, which the next attr() or text() call reuses. Parse or copy
    // one attribute before asking for the next, as the callers here do.
    std::optional<std::string_view> attr(std::string_view name) { return r_.attribute(name, scratch_); }
    std::optional<double> real_attr(std::string_view name) {
        auto v = attr(name);
        return v ? xml_real(*v) : std::nullopt;
    }
    std::optional<FilterRange> range_attr(std::string_view name) {
        auto v = attr(name);
        if (!v) return std::nullopt;
        auto rc = parse_range_ref(*v);
        if (!rc) return std::nullopt;
        return FilterRange{rc->row1, rc->col1, rc->row2, rc->col2};
    }

    void start(bool empty) {
        const std::string_view n = r_.name();
        // Inside a cell only its own children matter. The return at the end of this branch keeps
        // any other element there from being taken for a sheet-level one with the same name.
        if (cell_.open) {
            if (n == "v") {
                // Set for an empty v element too; there is just no text to wait for.
                cell_.has_value = true;
                cell_.value.clear();
                collect_ = empty ? Collect::None : Collect::Value;
            } else if (n == "f") {
                cell_.has_formula = true;
                cell_.formula.clear();
                cell_.f_type = attr("t").value_or("");
                // The tag is a view into the part, so holding it costs nothing for the many other
                // formulas. finish_cell copies it into the sheet.
                if (cell_.f_type == "dataTable") cell_.f_tag = tag_text();
                cell_.f_ref = attr("ref").value_or("");
                auto si = attr("si");
                cell_.f_si = si.value_or("");
                collect_ = empty ? Collect::None : Collect::Formula;
            } else if (n == "is") {
                cell_.has_inline = true;
                // Cleared here and not at each t element, so the runs of a rich text add up: runs
                // "ab" and "cd" give "abcd".
                cell_.inline_text.clear();
            } else if (n == "t" && cell_.has_inline) {
                // Requires an earlier is element in the same cell.
                collect_ = empty ? Collect::None : Collect::Inline;
            } else if (n == "c") {
                open_cell(empty);
            }
            return;
        }
        if (n == "c") {
            open_cell(empty);
        } else if (n == "row") {
            if (auto r = attr("r")) {
                // Row numbers count from 1 in the file and from 0 here. A row without a usable r
                // keeps the position reached by counting: after r="5", stored as 4, the closing
                // tag moves on to 5, which is the file's row 6.
                if (auto v = xml_unsigned(*r)) current_row_ = *v == 0 ? 0 : *v - 1;
            }
            running_col_ = 0;
            auto hidden_attr = attr("hidden");
            const bool hidden = hidden_attr && xml_true(*hidden_attr);
            const bool in_grid = current_row_ < kMaxRows;
            const auto row = static_cast<std::uint32_t>(current_row_);
            // Rows beyond the grid are still counted but leave no record, because the cast to 32
            // bits above is meaningful only below kMaxRows.
            if (hidden && in_grid) sheet_.hidden_rows.push_back(row);
            if (in_grid) keep_row_attributes(row);
            // A row's default style reaches its empty cells only when customFormat says so.
            if (auto custom = attr("customFormat"); custom && xml_true(*custom) && in_grid) {
                auto style = attr("s");
                const std::uint32_t format = style ? xml_unsigned(*style).value_or(0) : 0;
                // Format 0 is also what a missing or unreadable s gives, so it is not recorded.
                if (format != 0) sheet_.row_styles.push_back(RowStyle{row, format});
            }
            if (auto ht = real_attr("ht"); ht && in_grid) {
                sheet_.row_records.push_back(RowRecord{*ht, row, hidden});
            } else if (hidden && in_grid) {
                // A hidden row without a height still needs a record. It takes the default height
                // as read so far, which works because sheetFormatPr precedes the rows in a
                // worksheet part.
                sheet_.row_records.push_back(RowRecord{sheet_.default_row_height, row, true});
            }
            // No End event follows an empty row, so the step that end() makes for the others is
            // made here.
            if (empty) ++current_row_;
        } else if (n == "sheetFormatPr") {
            if (auto h = real_attr("defaultRowHeight")) sheet_.default_row_height = *h;
            // An explicit width wins; baseColWidth is consulted only when defaultColWidth is
            // missing or unreadable.
            if (auto w = real_attr("defaultColWidth")) {
                sheet_.default_col_width = *w;
            } else if (auto b = real_attr("baseColWidth")) {
                // Turns a character count into a width: 8 gives 8 * 7 + 5 = 61, rounded up to 64;
                // then 64 / 7 * 256 = 2340.57 is cut to 2340, and 2340 / 256 = 9.140625.
                const double pixels = std::ceil((*b * 7 + 5) / 8) * 8;
                sheet_.default_col_width = std::trunc(pixels / 7 * 256) / 256;
            }
        } else if (n == "col") {
            auto min_attr = attr("min");
            // The file's bounds count from 1 and include both ends: min="3" max="5" becomes 2 to
            // 4. A missing min counts as 1 and a missing max as min, which makes a single column.
            const std::uint32_t min = min_attr ? xml_unsigned(*min_attr).value_or(1) : 1;
            auto max_attr = attr("max");
            const std::uint32_t max = max_attr ? xml_unsigned(*max_attr).value_or(min) : min;
            const double width = real_attr("width").value_or(sheet_.default_col_width);
            auto hidden = attr("hidden");
            const std::uint32_t first = min == 0 ? 0 : min - 1;
            // Capped at the last grid column, so a range written far past the edge does not reach
            // the code that uses it.
            const std::uint32_t last = max == 0 ? 0 : std::min<std::uint32_t>(max - 1, kMaxCols - 1);
            sheet_.column_ranges.push_back(ColumnRange{width, first, last, hidden && xml_true(*hidden)});
            if (auto style = attr("style")) {
                // Format 0 adds nothing, and a span can be inverted after the cap, for instance
                // when min lies beyond the grid, so neither is stored as a column style.
                if (auto format = xml_unsigned(*style); format && *format != 0 && first <= last)
                    sheet_.column_styles.push_back(ColumnStyle{first, last, *format});
            }
        } else if (n == "sheetView") {
            if (auto g = attr("showGridLines"); g && (*g == "0" || *g == "false")) sheet_.show_gridlines = false;
        } else if (n == "pane") {
            auto state = attr("state");
            // Other states, such as a plain split, leave the frozen counts untouched, since their
            // ySplit and xSplit do not count rows and columns.
            if (state && (*state == "frozen" || *state == "frozenSplit")) {
                auto count = [&](std::string_view name) -> std::uint32_t {
                    auto v = real_attr(name);
                    if (!v || *v <= 0) return 0;
                    // Converting a double beyond the 32-bit range to an integer is undefined in
                    // C++, so large values are clamped first. Fractions are cut off.
                    return *v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*v);
                };
                sheet_.frozen_rows = count("ySplit");
                sheet_.frozen_cols = count("xSplit");
            }
        } else if (n == "mergeCell") {
            if (auto range = range_attr("ref")) sheet_.merged_ranges.push_back(*range);
        } else if (n == "autoFilter") {
            if (auto range = range_attr("ref")) sheet_.filter_ranges.push_back(*range);
        }
    }

    // Builds a fragment such as outlineLevel="1" with a space before each attribute, so that it
    // can be put straight into a row tag. The order is that of kKeptRowAttributes, not that of the
    // source tag.
    void keep_row_attributes(std::uint32_t row) {
        const std::string_view tag = tag_text();
        std::string kept;
        for (std::string_view name : kKeptRowAttributes) {
            // A cheap text search spares most rows five attribute lookups. A chance hit inside
            // another word does no harm, because the lookup below still decides.
            if (tag.find(name) == std::string_view::npos) continue;
            if (auto v = r_.attribute(name, scratch_)) {
                kept.append(" ").append(name).append("=\"");
                // Written through the escaping function because attribute() hands out the decoded
                // value; a bare quote or ampersand would break the tag.
                xml::append_attribute_value(kept, *v);
                kept.push_back('"');
            }
        }
        if (!kept.empty()) sheet_.row_attributes.emplace_back(row, std::move(kept));
    }

    // Starts a cell at its written reference, or at the next position when it has none or an
    // unreadable one.
    void open_cell(bool empty) {
        cell_.open = true;
        cell_.has_value = cell_.has_inline = cell_.has_formula = false;
        collect_ = Collect::None;
        std::optional<CellRef> ref;
        if (auto r = attr("r")) ref = parse_cell_ref(*r);
        if (ref) {
            cell_.row = ref->row;
            cell_.col = ref->col;
            // Cells without a reference continue from here: after C3 the next one falls in column
            // D. Its row comes from current_row_, not from the reference before it.
            running_col_ = std::uint64_t(ref->col) + 1;
        } else {
            // Positions past the grid are marked so that the cell is dropped.
            cell_.row = current_row_ < kMaxRows ? static_cast<std::uint32_t>(current_row_) : kMaxRows;
            cell_.col = running_col_ < kMaxCols ? static_cast<std::uint32_t>(running_col_) : kMaxCols;
            ++running_col_;
        }
        auto s = attr("s");
        cell_.style = s ? xml_unsigned(*s).value_or(0) : 0;
        cell_.type = attr("t").value_or("");
        // An empty c element has no End event, so it is finished at once, possibly leaving just a
        // style.
        if (empty) finish_cell();
    }

    void end() {
        const std::string_view n = r_.name();
        if (cell_.open) {
            if (n == "c") {
                finish_cell();
            } else if (n == "v" || n == "f" || n == "t") {
                // Collection ends with the element, so text between the v, f and t elements is
                // ignored.
                collect_ = Collect::None;
            }
            return;
        }
        if (n == "row") ++current_row_;
    }

    // Texts live in one list and cells carry the index, which keeps ImportedCell small and cheap
    // to sort.
    std::uint32_t own_text(std::string text) {
        sheet_.texts.push_back(std::move(text));
        return static_cast<std::uint32_t>(sheet_.texts.size() - 1);
    }

    // The entry stores the position of the cell that wrote the formula, which for a shared formula
    // is the point its offsets count from.
    std::uint32_t add_formula(FormulaKind kind, std::string text, const PendingCell& c, FilterRange range = {}) {
        sheet_.formulas.push_back(FormulaEntry{std::move(text), kind, c.row, c.col, range});
        return static_cast<std::uint32_t>(sheet_.formulas.size() - 1);
    }

    // Works out the value from the type and the collected texts, then the formula, and stores the
    // result as a cell or as a blank style. The two halves are independent: a formula cell keeps
    // the value saved with it.
    void finish_cell() {
        PendingCell& c = cell_;
        c.open = false;
        collect_ = Collect::None;
        // Catches the kMaxRows and kMaxCols marks set by open_cell before anything is added to the
        // texts or formulas.
        if (c.row >= kMaxRows || c.col >= kMaxCols) return;

        ImportedCell out;
        out.row = c.row;
        out.col = c.col;
        out.style = c.style;
        using VK = ImportedCell::ValueKind;
        if (c.type == "inlineStr" && c.has_inline) {
            out.value_kind = VK::OwnText;
            out.text = own_text(decode_x_escapes(c.inline_text));
        } else if (!c.has_value) {
            // Empty.
        } else if (c.type == "b") {
            const std::string_view t = trim_white(c.value);
            out.value_kind = VK::Bool;
            // More lenient than xml_true: surrounding white space and any letter case are
            // accepted. Other texts count as false.
            out.boolean = t == "1" || equal_ascii_ci(t, "true");
        } else if (c.type == "d") {
            // A date cell holds an ISO 8601 text: its serial number, shown as a date; a
            // text that is no date stays text.
            if (const auto serial = iso_date_serial(trim_white(c.value))) {
                out.value_kind = VK::Number;
                out.number = *serial;
                out.iso_date = true;
            } else {
                out.value_kind = VK::OwnText;
                out.text = own_text(c.value);
            }
        } else if (c.type == "e") {
            out.value_kind = VK::Error;
            // An error text that is not recognised still makes an error cell, with the general
            // Value kind.
            out.error = parse_error_text(trim_white(c.value)).value_or(ErrorKind::Value);
        } else if (c.type == "s") {
            // An index that is unreadable or past the end of the table leaves the value empty, so
            // later lookups can rely on a stored index being in range.
            if (auto i = xml_unsigned(trim_white(c.value)); i && *i < strings_.size()) {
                out.value_kind = VK::SharedText;
                out.text = *i;
            }
        } else if (c.type == "str" || c.type == "inlineStr") {
            // An inlineStr cell gets here when it has a v element but no is element.
            out.value_kind = VK::OwnText;
            out.text = own_text(decode_x_escapes(c.value));
        } else if (auto v = xml_real(trim_white(c.value))) {
            out.value_kind = VK::Number;
            out.number = *v;
        }

        if (c.has_formula) {
            if (c.f_type == "shared") {
                // A shared formula with text defines its group; one without text refers to it by
                // si. If B1 defines si 0 and B2 has just si 0, both cells point to the same entry.
                if (!trim_white(c.formula).empty()) {
                    out.formula_kind = FormulaKind::Shared;
                    out.formula = add_formula(FormulaKind::Shared, c.formula, c);
                    // Assignment, so a later definition with the same si takes over for the cells
                    // after it, while earlier cells keep their entry.
                    shared_[c.f_si] = out.formula;
                } else if (auto it = shared_.find(c.f_si); it != shared_.end()) {
                    out.formula_kind = FormulaKind::Shared;
                    out.formula = it->second;
                }
            } else if (c.f_type == "array") {
                // Without a readable ref the array covers just its own cell, which
                // mark_array_members then skips.
                FilterRange range{c.row, c.col, c.row, c.col};
                if (auto rc = parse_range_ref(c.f_ref)) range = FilterRange{rc->row1, rc->col1, rc->row2, rc->col2};
                out.formula_kind = FormulaKind::Array;
                out.formula = add_formula(FormulaKind::Array, c.formula, c, range);
                arrays_.push_back(out.formula);
            } else if (c.f_type == "dataTable") {
                out.formula_kind = FormulaKind::DataTable;
                out.formula = add_formula(FormulaKind::DataTable, c.formula, c);
                sheet_.data_table_tags.push_back(DataTableTag{c.row, c.col, std::string(c.f_tag)});
            } else {
                out.formula_kind = FormulaKind::Normal;
                out.formula = add_formula(FormulaKind::Normal, c.formula, c);
            }
        }
        if (out.formula_kind == FormulaKind::None && out.value_kind == VK::Empty) {
            // No cell, but a style to show: kept apart so that it never becomes a value.
            // A blank cell right after one of the same style in its row extends that run.
            if (c.style == 0) return;
            auto& runs = sheet_.blank_styles;
            // Only the newest run is compared, so this costs the same however many runs there are.
            // Cells out of order simply begin further runs.
            if (!runs.empty() && runs.back().row == c.row && runs.back().last_col + 1 == c.col &&
                runs.back().format == c.style) {
                runs.back().last_col = c.col;
            } else {
                runs.push_back(BlankStyle{c.row, c.col, c.col, c.style});
            }
            return;
        }
        sheet_.cells.push_back(out);
    }

    // Compares positions alone, so two cells at one position are equivalent and a stable sort
    // leaves them in the order they were written.
    static bool before(const ImportedCell& a, const ImportedCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    }

    void finish_part() {
        // One cell per position, the last one written winning, in (row, column) order.
        auto& cells = sheet_.cells;
        // A part already in order without duplicates skips the copy. The second test is needed
        // because is_sorted accepts equal neighbours.
        if (!std::is_sorted(cells.begin(), cells.end(), before) ||
            std::adjacent_find(cells.begin(), cells.end(), [](const ImportedCell& a, const ImportedCell& b) {
                return a.row == b.row && a.col == b.col;
            }) != cells.end()) {
            std::stable_sort(cells.begin(), cells.end(), before);
            std::vector<ImportedCell> unique;
            unique.reserve(cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i) {
                // Skips a cell while its successor has the same position, so the last of a group
                // remains: A1 = 1 followed by A1 = 2 keeps 2.
                if (i + 1 < cells.size() && cells[i].row == cells[i + 1].row && cells[i].col == cells[i + 1].col) continue;
                unique.push_back(cells[i]);
            }
            cells = std::move(unique);
        }
        // Must follow the sort, as its binary searches rely on the order and on unique positions.
        mark_array_members();
    }

    // Cells inside an array formula's range that have no formula of their own become
    // its members. Only cells present in the part are visited, row by row.
    void mark_array_members() {
        auto& cells = sheet_.cells;
        for (std::uint32_t entry : arrays_) {
            const FilterRange& r = sheet_.formulas[entry].array_range;
            if (r.first_row > r.last_row || r.first_col > r.last_col) continue;
            // The row count is widened to 64 bits before multiplying, so a range over the whole
            // grid cannot overflow. Above the limit the cells stay plain values.
            if (std::uint64_t(r.last_row - r.first_row + 1) * (r.last_col - r.first_col + 1) > kMaxArrayMemberCells) {
                continue;
            }
            if (r.first_row == r.last_row && r.first_col == r.last_col) continue;  // the formula's own cell only
            auto it = std::lower_bound(cells.begin(), cells.end(), ImportedCell{.row = r.first_row, .col = r.first_col},
                                       before);
            // Walks the cells present and jumps over stretches outside the columns. For B2:C3,
            // meeting A3 searches on from B3 and meeting D2 searches on from B3 as well. Both
            // jumps move forward, so the loop ends.
            while (it != cells.end() && it->row <= r.last_row) {
                if (it->col < r.first_col) {
                    it = std::lower_bound(it, cells.end(), ImportedCell{.row = it->row, .col = r.first_col}, before);
                    continue;
                }
                if (it->col > r.last_col) {
                    it = std::lower_bound(it, cells.end(), ImportedCell{.row = it->row + 1, .col = r.first_col}, before);
                    continue;
                }
                // A cell's own formula is left alone. Where two arrays overlap, the first one read
                // keeps the shared cells, as they are no longer None for the second.
                if (it->formula_kind == FormulaKind::None) {
                    it->formula_kind = FormulaKind::Array;
                    it->formula = entry;
                }
                ++it;
            }
        }
    }
};

}  // namespace

// What is stored in the sheet is copied, so part may go away after the call. Shared texts are
// stored as indices, so the sheet has to be read with the same shared_strings list.
void read_worksheet(std::string_view part, const std::vector<SharedString>& shared_strings, ImportedSheet& sheet) {
    // A cell takes at least about 40 bytes of XML (<c r="A1"><v>1.5</v></c> and its
    // share of the row): room for that many cells at once saves the copies of growing
    // the list, and is bounded by the part's own size.
    sheet.cells.reserve(part.size() / 40);
    WorksheetReader(part, shared_strings, sheet).run();
}

// ---- shifting a shared formula ------------------------------------------------------

ExprPtr shift_references(const Expr& e, std::int32_t dr, std::int32_t dc) {
    // Builds a new tree and leaves the given one untouched, so one shared formula can be shifted
    // for any number of cells.
    ExprPtr out = e.copy_without_children();
    if (e.kind == Expr::Kind::Ref) {
        // If either corner cannot be shifted, the whole reference becomes a Ref error, not a range
        // with one good corner.
        if (!shift_cell_ref(out->ref.start, dr, dc) || !shift_cell_ref(out->ref.end, dr, dc)) {
            out = std::make_unique<Expr>();
            out->kind = Expr::Kind::Err;
            out->error = ErrorKind::Ref;
        }
        return out;
    }
    std::vector<ExprPtr> args;
    args.reserve(e.args().size());
    for (const auto& a : e.args()) args.push_back(shift_references(*a, dr, dc));
    out->set_args(args);
    // Array constants keep their elements in rows apart from the arguments, so they are shifted
    // separately.
    if (!e.rows().empty()) {
        std::vector<std::vector<ExprPtr>> rows;
        for (const auto& row : e.rows()) {
            auto& dst = rows.emplace_back();
            for (const auto& x : row) dst.push_back(shift_references(*x, dr, dc));
        }
        out->set_rows(std::move(rows));
    }
    return out;
}

// Reads the text from left to right with pos as the shared cursor; a date alone is enough, time
// and zone are optional. Every piece must match, or the caller keeps the cell as text.
std::optional<double> iso_date_serial(std::string_view t) {
    std::size_t pos = 0;
    // A run of exactly n digits (at least n when `at_least`), as a number.
    auto digits = [&](std::size_t n, std::int64_t& out, bool at_least = false) {
        std::size_t count = 0;
        out = 0;
        // Stops after n digits even if more follow, which the next separator check then catches:
        // 12024-01-05 reads 1202 and fails on the 4 where a dash is due.
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && (at_least || count < n)) {
            out = out * 10 + (t[pos++] - '0');
            if (++count > 9) return false;
        }
        return at_least ? count >= n : count == n;
    };
    auto skip = [&](char ch) {
        if (pos < t.size() && t[pos] == ch) {
            ++pos;
            return true;
        }
        return false;
    };
    std::int64_t y, m, d, h = 0, mi = 0, sec = 0;
    if (!digits(4, y) || !skip('-') || !digits(2, m) || !skip('-') || !digits(2, d)) return std::nullopt;
    // Checked before the day arithmetic, which would otherwise quietly turn 2023-02-30 into a day
    // in March.
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<int>(m))) return std::nullopt;
    double fraction = 0;
    if (pos < t.size() && (t[pos] == 'T' || t[pos] == ' ')) {
        ++pos;
        if (!digits(2, h) || !skip(':') || !digits(2, mi)) return std::nullopt;
        if (skip(':')) {
            if (!digits(2, sec)) return std::nullopt;
            if (skip('.')) {
                double scale = 0.1;
                std::size_t count = 0;
                while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
                    // Nine digits are counted and the rest merely consumed, so a long fraction
                    // does not fail the check for leftover text. For .25 the sum is 2 * 0.1 + 5 *
                    // 0.01.
                    if (count++ < 9) fraction += (t[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (count == 0) return std::nullopt;
            }
        }
        if (h > 24 || mi > 59 || sec > 59) return std::nullopt;
        // A zone: the time is taken as written.
        if (skip('Z')) {
        } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
            ++pos;
            std::int64_t zh, zm = 0;
            if (!digits(2, zh)) return std::nullopt;
            // Accepts the forms +02, +02:00 and +0200. The digits are read only to step over them.
            if (skip(':') || (pos < t.size() && t[pos] >= '0' && t[pos] <= '9')) {
                if (!digits(2, zm)) return std::nullopt;
            }
        }
    }
    if (pos != t.size()) return std::nullopt;
    // Days since 1899-12-30, as the programs that write these cells count them: the
    // serial itself from 1900-03-01 on, and 1899-12-30 for serial 0 before it.
    auto days_from_civil = [](std::int64_t yy, std::int64_t mm, std::int64_t dd) {
        // Counts years from March, so January and February belong to the year before and a leap
        // day comes last, where it does not shift the other months.
        yy -= mm <= 2;
        const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const std::int64_t yoe = yy - era * 400;
        // Day of that shifted year from 0: March 1 gives 2 / 5 + 0 = 0, and January 1 gives (153 *
        // 10 + 2) / 5 = 306.
        const std::int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    // Any fixed offset in the day count cancels in the subtraction. 1900-03-01 gives 61.
    const std::int64_t day = days_from_civil(y, m, d) - days_from_civil(1899, 12, 30);
    // The range runs from 1899-12-30, day 0, to 9999-12-31, day 2958465.
    if (day < 0 || day > 2958465) return std::nullopt;
    // The time is added as a fraction of a day: 2024-01-01T06:00:00 gives 45292 + 21600 / 86400 =
    // 45292.25.
    return double(day) + (double(h) * 3600 + double(mi) * 60 + double(sec) + fraction) / 86400.0;
}

}  // namespace kelvo::xlsx
