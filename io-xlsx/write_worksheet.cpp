// Worksheet parts of a saved package. The cells, the dimension and the rows are
// written from the workbook; every other element directly inside the worksheet goes
// back as the opened part had it, in its place, except the columns, panes and merged
// cells when the workbook's differ from what was read (then they are written from
// the workbook, in the place the format gives them). The part is written straight
// into one buffer: the cells in row order, each once.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "engine/base/addr.h"
#include "engine/formulas/formula_text.h"
#include "io-xlsx/write_parts.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

namespace {

// These two namespaces go on a root element built here. When the opened part has a root tag, run()
// reuses that tag instead, so its other prefixes stay declared for the elements kept from it.
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The worksheet's children in the order the format requires.
constexpr std::array<std::string_view, 39> kWorksheetOrder = {
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
    "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
    "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks",
    "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties",
    "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
    "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};

// Gives an element's position in kWorksheetOrder, or -1 for a name the list lacks. run() compares
// these positions, so the order of the names in the table is what places each element; moving a
// name there moves it in the saved part.
int order_of(std::string_view name) {
    for (std::size_t i = 0; i < kWorksheetOrder.size(); ++i) {
        if (kWorksheetOrder[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// The decimal digits are made in a stack buffer, with no temporary string. A 64-bit value has at
// most 20 digits, so 24 characters are enough and the error code of to_chars needs no check.
// to_chars adds no terminator, hence the append up to r.ptr.
void append_unsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A1 notation, written in place (the writer's hot path: once per cell).
void append_ref(std::string& out, std::uint32_t row, std::uint32_t col) {
    char letters[4];
    int n = 0;
    // Column letters are base 26 without a zero digit, so 1 is taken off before each remainder and
    // division. Column 27 starts as c = 28: 27 % 26 = 1 gives B, then c = 27 / 26 = 1 gives A. The
    // letters come out last first, and the next loop reverses them to AB.
    for (std::uint32_t c = col + 1; c > 0 && n < 4; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out.push_back(letters[--n]);
    // Rows count from 0 in the workbook and from 1 in the file. The sum is made in 64 bits, so the
    // largest 32-bit row does not wrap to 0.
    append_unsigned(out, std::uint64_t(row) + 1);
}

// Takes the two corners in either order and writes the top-left one first. A range of one cell
// becomes a plain reference, B2 and not B2:B2.
void append_range(std::string& out, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
    append_ref(out, std::min(r1, r2), std::min(c1, c2));
    if (r1 != r2 || c1 != c2) {
        out.push_back(':');
        append_ref(out, std::max(r1, r2), std::max(c1, c2));
    }
}

// The four-iterator std::equal also returns false when the lengths differ. The comparison goes by
// position, so the same ranges in another order count as a change and the columns are written
// anew. Widths must match exactly, with no tolerance.
bool same_columns(const std::vector<ColumnRange>& a, const std::vector<ColumnRange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ColumnRange& x, const ColumnRange& y) {
        return x.width == y.width && x.first_col == y.first_col && x.last_col == y.last_col && x.hidden == y.hidden;
    });
}

bool same_merges(const std::vector<MergedRange>& a, const std::vector<MergedRange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MergedRange& x, const MergedRange& y) {
        return x.first_row == y.first_row && x.first_col == y.first_col && x.last_row == y.last_row &&
               x.last_col == y.last_col;
    });
}

// Writes one worksheet part and is meant for a single run(): the output is appended to and the
// shared formula groups are gathered as it goes. run() settles the list of elements,
// write_element() sends each one not kept to its method, and write_cells() drives the rows, which
// in turn write cells and formulas. Text literals and cell formats are turned into indexes through
// the two tables passed in, which the caller owns, as it does the other arguments; they must
// outlive the writer.
class WorksheetWriter {
public:
    // The sheet index must name a sheet of the workbook, since the lookup is dereferenced at once.
    // source is null for a sheet that has no opened part behind it, and each use of it has to
    // allow for that.
    WorksheetWriter(std::string& out, const Workbook& wb, std::uint32_t sheet, const SourcePackage::SheetSource* source,
                    SharedStringTable& strings, CellFormatTable& formats)
        : out_(out), wb_(wb), sheet_index_(sheet), sheet_(*wb.sheet(sheet)), source_(source), strings_(strings),
          formats_(formats) {}

    SheetWriteResult run() {
        out_.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
        if (source_ != nullptr && !source_->root_tag.empty()) {
            // The elements written here carry no prefix, so the reused root has to declare the
            // main namespace as its default, even where the opened part used a prefix for it.
            out_.append(with_default_namespace(source_->root_tag));
        } else {
            out_.append("<worksheet xmlns=\"").append(kMainNamespace).append("\" xmlns:r=\"");
            out_.append(kRelationshipsNamespace).append("\">");
        }
        // The elements in their order: the kept ones where they stood, each written
        // one in its place (before the first kept element that must follow it).
        struct Item {
            int order;
            const KeptElement* kept;  // null: written here
            std::string_view name;
        };
        std::vector<Item> items;
        int last_order = -1;
        // A kept element may go back only while the workbook still agrees with what was read from
        // it. With no source all three flags are false, so the columns, merged cells and views
        // come from the workbook.
        const bool columns_kept = source_ != nullptr && same_columns(sheet_.column_ranges, source_->column_ranges);
        const bool merges_kept = source_ != nullptr && same_merges(sheet_.merged_ranges, source_->merged_ranges);
        const bool views_kept = source_ != nullptr && sheet_.frozen_rows == source_->frozen_rows &&
                                sheet_.frozen_cols == source_->frozen_cols &&
                                sheet_.show_grid_lines == source_->show_gridlines;
        // Names in this list are made here, and a kept element of the same name is dropped below,
        // so none of them appears twice. The dimension and the cells are in it in every case,
        // because they follow the workbook's present content.
        std::vector<std::string_view> written = {"dimension", "sheetData"};
        if (!columns_kept) written.push_back("cols");
        if (!merges_kept) written.push_back("mergeCells");
        if (!views_kept) written.push_back("sheetViews");
        if (source_ == nullptr) written.push_back("sheetFormatPr");
        if (source_ != nullptr) {
            for (const KeptElement& k : source_->kept_elements) {
                const int order = order_of(k.name);
                // An element the table does not know takes the position of the last known one
                // before it, so it stays behind its neighbour. One that follows pageMargins (20)
                // is given 20 as well, and a written element with a lower position still goes
                // ahead of both. The position is noted before the skip below, so a dropped element
                // also counts as a neighbour.
                if (order >= 0) last_order = order;
                if (std::find(written.begin(), written.end(), k.name) != written.end()) continue;
                items.push_back(Item{order >= 0 ? order : last_order, &k, k.name});
            }
        }
        for (std::string_view name : written) {
            const int order = order_of(name);
            // The new item goes before the first one with a higher position, or at the end if
            // there is none. With sheetProtection (7) and conditionalFormatting (16) kept,
            // mergeCells (14) lands between them. The kept elements are not sorted, so their own
            // order does not change.
            auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.order > order; });
            items.insert(at, Item{order, nullptr, name});
        }
        for (const Item& item : items) {
            if (item.kept != nullptr) {
                out_.append(item.kept->text);
            } else {
                write_element(item.name);
            }
        }
        // The closing tag takes its name from the reused root tag, because that name may carry a
        // prefix and must match the opening one.
        out_.append("</").append(source_ != nullptr && !source_->root_tag.empty() ? tag_name(source_->root_tag)
                                                                                     : std::string_view("worksheet"));
        out_.append(">");
        return result_;
    }

private:
    std::string& out_;
    const Workbook& wb_;
    std::uint32_t sheet_index_;
    const Sheet& sheet_;
    const SourcePackage::SheetSource* source_;
    SharedStringTable& strings_;
    CellFormatTable& formats_;
    SheetWriteResult result_;

    // Handles the names that run() can put into its written list. A name added there needs a
    // branch here too, or nothing is written for it.
    void write_element(std::string_view name) {
        if (name == "dimension") return write_dimension();
        if (name == "sheetViews") return write_views();
        if (name == "sheetFormatPr") return write_format_properties();
        if (name == "cols") return write_columns();
        if (name == "sheetData") return write_cells();
        if (name == "mergeCells") return write_merges();
    }

    // The extent is a count of rows and columns from A1, so 3 rows and 2 columns give A1:B3. An
    // empty sheet is written as A1, since taking 1 from a count of 0 would wrap.
    void write_dimension() {
        const auto [rows, cols] = wb_.extent(sheet_index_);
        out_.append("<dimension ref=\"");
        if (rows == 0 || cols == 0) {
            out_.append("A1");
        } else {
            append_range(out_, 0, 0, rows - 1, cols - 1);
        }
        out_.append("\"/>");
    }

    void write_views() {
        out_.append("<sheetViews><sheetView");
        if (!sheet_.show_grid_lines) out_.append(" showGridLines=\"0\"");
        out_.append(" workbookViewId=\"0\"");
        // The split counts are held to one less than the grid, because they also serve as the
        // zero-based position of the first cell that scrolls. One frozen row and no frozen column
        // give ySplit 1, topLeftCell A2 and the bottomLeft pane.
        const std::uint32_t rows = std::min(sheet_.frozen_rows, kMaxRows - 1);
        const std::uint32_t cols = std::min(sheet_.frozen_cols, kMaxCols - 1);
        if (rows == 0 && cols == 0) {
            out_.append("/></sheetViews>");
            return;
        }
        out_.append("><pane");
        if (cols > 0) out_.append(" xSplit=\"").append(std::to_string(cols)).append("\"");
        if (rows > 0) out_.append(" ySplit=\"").append(std::to_string(rows)).append("\"");
        out_.append(" topLeftCell=\"");
        append_ref(out_, rows, cols);
        const char* pane = rows > 0 && cols > 0 ? "bottomRight" : rows > 0 ? "bottomLeft" : "topRight";
        out_.append("\" activePane=\"").append(pane).append("\" state=\"frozen\"/></sheetView></sheetViews>");
    }

    // Used only for a sheet without an opened part. The row height is required by the format and
    // so is always written; the column width is left out at 9.140625, and customHeight marks a
    // height other than 15.
    void write_format_properties() {
        out_.append("<sheetFormatPr defaultRowHeight=\"");
        append_number(out_, sheet_.default_row_height);
        out_.append("\"");
        if (sheet_.default_row_height != 15) out_.append(" customHeight=\"1\"");
        if (sheet_.default_column_width != 9.140625) {
            out_.append(" defaultColWidth=\"");
            append_number(out_, sheet_.default_column_width);
            out_.append("\"");
        }
        out_.append("/>");
    }

    void write_columns() {
        // The workbook keeps width ranges in the file's order, a later one winning where
        // two overlap, and the package gave some columns a cell format; the format wants
        // ranges apart and ascending. Each column takes the last width range and the last
        // format covering it, and neighbours alike are joined.
        constexpr std::uint32_t kNone = 0xFFFFFFFF;
        // One slot per column of the grid. width_of holds an index into column_ranges rather than
        // a width, so the hidden flag comes along with it, and style_of holds the format number.
        // Filling the slots in list order makes a later range overwrite an earlier one.
        std::vector<std::uint32_t> width_of(kMaxCols, kNone), style_of(kMaxCols, kNone);
        bool any = false;
        for (std::uint32_t i = 0; i < sheet_.column_ranges.size(); ++i) {
            const ColumnRange& r = sheet_.column_ranges[i];
            for (std::uint32_t c = r.first_col; c <= r.last_col && c < kMaxCols; ++c) width_of[c] = i;
            any = any || r.first_col <= r.last_col;
        }
        if (source_ != nullptr) {
            for (const ColumnStyle& cs : source_->column_styles) {
                for (std::uint32_t c = cs.first_col; c <= cs.last_col && c < kMaxCols; ++c) style_of[c] = cs.format;
                any = any || cs.first_col <= cs.last_col;
            }
        }
        if (!any) return;
        // Two columns may share one col element when their formats match and either neither has a
        // width range or both have ranges with equal width and hidden flag. The ranges need not be
        // the same one, so adjoining ranges that look alike are joined.
        auto same = [&](std::uint32_t a, std::uint32_t b) {
            if (style_of[a] != style_of[b] || (width_of[a] == kNone) != (width_of[b] == kNone)) return false;
            if (width_of[a] == kNone) return true;
            const ColumnRange& x = sheet_.column_ranges[width_of[a]];
            const ColumnRange& y = sheet_.column_ranges[width_of[b]];
            return x.width == y.width && x.hidden == y.hidden;
        };
        out_.append("<cols>");
        // Walks the grid in runs of equal columns and passes over runs with neither width nor
        // format. With columns 0 to 9 at width 12 and a later range 3 to 4 at width 20, the output
        // is 1-3 at 12, 4-5 at 20 and 6-10 at 12.
        for (std::uint32_t first = 0; first < kMaxCols;) {
            std::uint32_t last = first;
            while (last + 1 < kMaxCols && same(first, last + 1)) ++last;
            if (width_of[first] != kNone || style_of[first] != kNone) {
                const ColumnRange* width = width_of[first] != kNone ? &sheet_.column_ranges[width_of[first]] : nullptr;
                out_.append("<col min=\"").append(std::to_string(first + 1));
                out_.append("\" max=\"").append(std::to_string(last + 1)).append("\" width=\"");
                // A run that has only a format still gets a width, the sheet's default, but
                // without customWidth, so it is not marked as set by hand.
                append_number(out_, width != nullptr ? width->width : sheet_.default_column_width);
                out_.append("\"");
                if (style_of[first] != kNone) out_.append(" style=\"").append(std::to_string(style_of[first])).append("\"");
                if (width != nullptr) out_.append(" customWidth=\"1\"");
                if (width != nullptr && width->hidden) out_.append(" hidden=\"1\"");
                out_.append("/>");
            }
            first = last + 1;
        }
        out_.append("</cols>");
    }

    void write_merges() {
        // Reached with an empty list when there is no opened part or when the merges it had were
        // all removed. The element is then left out, as the format does not allow a mergeCells
        // with no children.
        if (sheet_.merged_ranges.empty()) return;
        out_.append("<mergeCells count=\"").append(std::to_string(sheet_.merged_ranges.size())).append("\">");
        for (const MergedRange& m : sheet_.merged_ranges) {
            out_.append("<mergeCell ref=\"");
            append_range(out_, m.first_row, m.first_col, m.last_row, m.last_col);
            out_.append("\"/>");
        }
        out_.append("</mergeCells>");
    }

    // ---- rows and cells ---------------------------------------------------------------

    // What a row carries besides its cells, gathered from the sheet and the package.
    struct RowInfo {
        std::optional<double> height;
        bool hidden = false;
        std::optional<std::uint32_t> style;  // a cell format
        std::string_view kept;               // attributes kept as written
    };

    // Formulas that share one tree (the followers of a formula the file shared, and the
    // cell that defined it): written shared again when the defining cell is still there
    // and is the top-left corner of the rectangle around them all, which the format
    // asks of a shared formula's first cell.
    struct SharedGroup {
        // The bounds start inverted, so the first cell added sets all four of them through min and
        // max.
        std::uint32_t first_row = 0xFFFFFFFF, first_col = 0xFFFFFFFF, last_row = 0, last_col = 0;
        std::uint32_t cells = 0;
        bool has_anchor = false;
        std::uint32_t index = 0;  // its si
    };
    // Keyed by the address of the tree, so formulas fall into one group only if they hold the same
    // tree object, not merely equal text. It is filled before the first row is written and then
    // only read.
    std::unordered_map<const FormulaTree*, SharedGroup> shared_;

    // Goes through all cells once before writing, because the first cell of a shared formula must
    // state the whole rectangle, and that is known only after the last follower has been seen.
    void find_shared_groups() {
        sheet_.cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
            const Formula* f = cell.formula();
            // The use count is a cheap first filter: a tree with one holder cannot be shared
            // between cells. Array formulas are left out because write_formula() gives them a form
            // of their own.
            if (f == nullptr || f->array_extent || f->tree.use_count() < 2) return;
            SharedGroup& g = shared_[f->tree.get()];
            g.first_row = std::min(g.first_row, row);
            g.first_col = std::min(g.first_col, col);
            g.last_row = std::max(g.last_row, row);
            g.last_col = std::max(g.last_col, col);
            ++g.cells;
            if (f->row_shift == 0 && f->col_shift == 0) g.has_anchor = true;
        });
        std::uint32_t next = 0;
        for (auto it = shared_.begin(); it != shared_.end();) {
            SharedGroup& g = it->second;
            // The anchor is the cell with no shift; it must be the corner.
            const bool usable = g.cells > 1 && g.has_anchor;
            if (!usable) {
                it = shared_.erase(it);
                continue;
            }
            // The numbers follow the order of the hash map, which is arbitrary. They need only be
            // distinct within the sheet and the same for the first cell and its followers.
            g.index = next++;
            ++it;
        }
    }

    // Gathers row attributes from four lists into one record per row, ascending. write_cells() and
    // write_row() step through the result with a single index, so a repeated or misplaced row
    // would stall or lose attributes there. The kept texts are views into the opened package, not
    // copies.
    std::vector<std::pair<std::uint32_t, RowInfo>> row_infos() const {
        std::vector<std::pair<std::uint32_t, RowInfo>> infos;
        for (const RowRecord& r : sheet_.row_records) {
            infos.push_back({r.row, RowInfo{r.height, r.hidden, std::nullopt, {}}});
        }
        for (std::uint32_t row : sheet_.hidden_rows) infos.push_back({row, RowInfo{std::nullopt, true, std::nullopt, {}}});
        if (source_ != nullptr) {
            for (const RowStyle& s : source_->row_styles) {
                infos.push_back({s.row, RowInfo{std::nullopt, false, s.format, {}}});
            }
            for (const auto& [row, kept] : source_->row_attributes) {
                infos.push_back({row, RowInfo{std::nullopt, false, std::nullopt, kept}});
            }
        }
        // The sort must be stable: for one row the entries stay in the order they were added, and
        // the merge below lets the later height, format or kept text win. An entry that lacks a
        // value does not erase an earlier one, and a row is hidden if any entry says so.
        std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // One record per row.
        std::vector<std::pair<std::uint32_t, RowInfo>> merged;
        for (auto& [row, info] : infos) {
            if (!merged.empty() && merged.back().first == row) {
                RowInfo& m = merged.back().second;
                if (info.height) m.height = info.height;
                m.hidden = m.hidden || info.hidden;
                if (info.style) m.style = info.style;
                if (!info.kept.empty()) m.kept = info.kept;
            } else {
                merged.emplace_back(row, info);
            }
        }
        return merged;
    }

    // Merges three ascending streams, the cells, the row records and the blank styles, into rows.
    // Cells are collected until the row number changes, and only then is the finished row written,
    // after the cell-less rows that come before it.
    void write_cells() {
        find_shared_groups();
        out_.append("<sheetData>");
        const auto infos = row_infos();
        std::vector<BlankStyle> blanks;
        if (source_ != nullptr) {
            blanks = source_->blank_styles;
            // The merge here and in write_row() only moves forward, so the blanks must be in row
            // and column order. The source is const, hence the sorted copy.
            std::stable_sort(blanks.begin(), blanks.end(), [](const BlankStyle& a, const BlankStyle& b) {
                return a.row != b.row ? a.row < b.row : a.first_col < b.first_col;
            });
        }
        std::size_t next_info = 0, next_blank = 0;
        std::vector<std::pair<std::uint32_t, const Cell*>> row_cells;
        std::uint32_t current = 0;
        bool have_row = false;
        auto flush = [&](std::uint32_t row) {
            // Rows before this one that have only attributes or blank styles, in order.
            while (true) {
                std::uint32_t next = row;
                if (next_info < infos.size()) next = std::min(next, infos[next_info].first);
                if (next_blank < blanks.size()) next = std::min(next, blanks[next_blank].row);
                if (next >= row) break;
                // Each pass ends because write_row() moves both indexes past the row it writes.
                // With records for rows 2 and 5 and cells in row 7, rows 2 and 5 are written here
                // and row 7 by the caller.
                write_row(next, {}, blanks, next_blank, next_info, infos);
            }
        };
        sheet_.cells.for_each_in_row_order([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
            if (!have_row || row != current) {
                if (have_row) {
                    flush(current);
                    write_row(current, row_cells, blanks, next_blank, next_info, infos);
                }
                row_cells.clear();
                current = row;
                have_row = true;
            }
            row_cells.emplace_back(col, &cell);
        });
        if (have_row) {
            flush(current);
            // The traversal writes a row only when the next one begins, so the last row is still
            // waiting here. The flush after it writes what remains below the cells, and on a sheet
            // without cells it writes all the rows there are.
            write_row(current, row_cells, blanks, next_blank, next_info, infos);
        }
        flush(kMaxRows);
        out_.append("</sheetData>");
    }

    void write_row(std::uint32_t row, const std::vector<std::pair<std::uint32_t, const Cell*>>& cells,
                   const std::vector<BlankStyle>& blanks, std::size_t& next_blank, std::size_t& next_info,
                   const std::vector<std::pair<std::uint32_t, RowInfo>>& infos) {
        out_.append("<row r=\"");
        append_unsigned(out_, std::uint64_t(row) + 1);
        out_.push_back('"');
        if (next_info < infos.size() && infos[next_info].first == row) {
            const RowInfo& info = infos[next_info].second;
            if (info.style) out_.append(" s=\"").append(std::to_string(*info.style)).append("\" customFormat=\"1\"");
            if (info.height) {
                out_.append(" ht=\"");
                append_number(out_, *info.height);
                out_.append("\" customHeight=\"1\"");
            }
            if (info.hidden) out_.append(" hidden=\"1\"");
            // Appended straight after the previous quote, so the kept text has to bring its own
            // leading space. It must also not repeat an attribute written above, as a doubled
            // attribute makes the XML invalid.
            out_.append(info.kept);
            ++next_info;
        }
        out_.append(">");
        // The row's cells and the blank styled positions the package gave it, by column.
        std::size_t c = 0;
        // The next column a blank may take. It only grows, so where blank runs overlap each column
        // is written once, with the format of the run that comes first.
        std::uint32_t blank_col = 0;
        auto blank_pending = [&]() {
            while (next_blank < blanks.size() && blanks[next_blank].row == row) {
                const BlankStyle& b = blanks[next_blank];
                if (blank_col < b.first_col) blank_col = b.first_col;
                if (blank_col <= b.last_col && b.last_col < kMaxCols) return true;
                ++next_blank;
            }
            return false;
        };
        while (true) {
            const bool have_blank = blank_pending();
            const bool have_cell = c < cells.size();
            if (!have_blank && !have_cell) break;
            // The lower column goes first. With a blank run over columns 2 to 5 and a cell at 4,
            // the order is blanks 2 and 3, the cell, then blank 5; the blank at 4 gives way to the
            // cell, even if that cell is empty and writes nothing itself.
            if (have_blank && (!have_cell || blank_col < cells[c].first)) {
                write_blank(row, blank_col, blanks[next_blank].format);
                ++blank_col;
                continue;
            }
            if (have_blank && blank_col == cells[c].first) ++blank_col;  // the cell wins
            write_cell(row, cells[c].first, *cells[c].second);
            ++c;
        }
        // Blank runs of this row past its last cell were written above; any left over
        // (a run past the grid) are passed.
        while (next_blank < blanks.size() && blanks[next_blank].row == row) ++next_blank;
        out_.append("</row>");
    }

    void write_blank(std::uint32_t row, std::uint32_t col, std::uint32_t format) {
        out_.append("<c r=\"");
        append_ref(out_, row, col);
        out_.append("\" s=\"").append(std::to_string(format)).append("\"/>");
    }

    void open_cell(std::uint32_t row, std::uint32_t col, const Cell& cell, std::string_view type) {
        out_.append("<c r=\"");
        append_ref(out_, row, col);
        out_.push_back('"');
        // Format 0 is what a cell has when the attribute is missing, so it is left out to keep the
        // part small.
        const std::uint32_t xf = formats_.index(cell.format, cell.style);
        if (xf != 0) {
            out_.append(" s=\"");
            append_unsigned(out_, xf);
            out_.push_back('"');
        }
        if (!type.empty()) out_.append(" t=\"").append(type).append("\"");
        out_.push_back('>');
    }

    // The value of a literal or a formula's result: its type attribute and its text.
    std::string_view value_type(const Cell& cell, bool formula) const {
        switch (cell.value_kind()) {
            case ValueKind::Text: return formula ? "str" : "s";
            case ValueKind::Bool: return "b";
            case ValueKind::Error: return "e";
            default: return {};
        }
    }
    void append_value(const Cell& cell, bool formula) {
        switch (cell.value_kind()) {
            case ValueKind::Empty: return;
            case ValueKind::Number: {
                const double v = cell.number();
                out_.append("<v>");
                // XML numbers here have no form for infinity or NaN, so such a value is written as
                // 0.
                append_number(out_, std::isfinite(v) ? v : 0);
                out_.append("</v>");
                return;
            }
            case ValueKind::Text:
                out_.append("<v>");
                if (formula) {
                    xml::append_package_text(out_, cell.text());
                } else {
                    append_unsigned(out_, strings_.index(cell.text()));
                }
                out_.append("</v>");
                return;
            case ValueKind::Bool: out_.append(cell.boolean() ? "<v>1</v>" : "<v>0</v>"); return;
            case ValueKind::Error:
                out_.append("<v>");
                out_.append(error_text(cell.error()));
                out_.append("</v>");
                return;
        }
    }

    // An empty cell without a formula is written only when it has a format other than 0. For a
    // formula, f must come before v in the cell, so the formula is written first and the value
    // after it.
    void write_cell(std::uint32_t row, std::uint32_t col, const Cell& cell) {
        const Formula* f = cell.formula();
        if (f == nullptr) {
            if (cell.value_kind() == ValueKind::Empty) {
                const std::uint32_t xf = formats_.index(cell.format, cell.style);
                if (xf != 0) write_blank(row, col, xf);
                return;
            }
            // Literals and array members: the value alone.
            open_cell(row, col, cell, value_type(cell, false));
            append_value(cell, false);
            out_.append("</c>");
            return;
        }
        // Reported to the caller through the result of run(): at least one formula on this sheet
        // is marked to keep its cached value.
        if (f->keep_cached) result_.keeps_cached = true;
        open_cell(row, col, cell, value_type(cell, true));
        write_formula(row, col, *f);
        append_value(cell, true);
        out_.append("</c>");
    }

    // Tries the forms from the most particular to the plainest: data table, array, shared, moved
    // text, own text. The order matters, since the shared and moved forms look only at the tree
    // and the shift.
    void write_formula(std::uint32_t row, std::uint32_t col, const Formula& f) {
        if (const DataTableTag* tag = f.keep_cached ? data_table_tag(row, col) : nullptr) {
            // A data table keeps its inputs as the file wrote them.
            out_.append(tag->tag);
            // A tag that closes itself has no text and no end tag, so only an open one gets the
            // source and its closing name.
            if (!tag->tag.ends_with("/>")) {
                xml::append_text(out_, f.source());
                out_.append("</").append(tag_name(tag->tag)).append(">");
            }
            return;
        }
        if (f.array_extent) {
            const auto [rows, cols] = *f.array_extent;
            out_.append("<f t=\"array\" ref=\"");
            // The end is summed in 64 bits and held to the last row and column of the grid. An
            // array of 2 rows and 3 columns at C3 ends at row index 2 + 2 - 1 = 3 and column index
            // 2 + 3 - 1 = 4, giving C3:E4.
            append_range(out_, row, col, std::min<std::uint64_t>(std::uint64_t(row) + rows - 1, kMaxRows - 1),
                         std::min<std::uint64_t>(std::uint64_t(col) + cols - 1, kMaxCols - 1));
            out_.append("\">");
            xml::append_text(out_, formula_for_file(formula_text_at_cell(f)));
            out_.append("</f>");
            return;
        }
        if (auto g = shared_.find(f.tree.get()); g != shared_.end()) {
            const SharedGroup& group = g->second;
            const bool anchor = f.row_shift == 0 && f.col_shift == 0;
            // The corner has the lowest row and column of the group, so in row order it is written
            // before its followers, and the index they refer to is already defined.
            if (anchor && row == group.first_row && col == group.first_col) {
                out_.append("<f t=\"shared\" ref=\"");
                append_range(out_, group.first_row, group.first_col, group.last_row, group.last_col);
                out_.append("\" si=\"");
                append_unsigned(out_, group.index);
                out_.append("\">");
                xml::append_text(out_, formula_for_file(f.source()));
                out_.append("</f>");
                return;
            }
            // A follower whose defining cell is the corner of the group: it refers to it.
            if (!anchor && static_cast<std::int64_t>(row) - f.row_shift == group.first_row &&
                static_cast<std::int64_t>(col) - f.col_shift == group.first_col) {
                out_.append("<f t=\"shared\" si=\"");
                append_unsigned(out_, group.index);
                out_.append("\"/>");
                return;
            }
        }
        if (f.row_shift != 0 || f.col_shift != 0) {
            // A follower of a formula the file shared whose defining cell is gone or is
            // not the corner of the cells sharing it: its own text, moved from the
            // defining cell's.
            auto moved = shift_formula_text(f.source(), f.row_shift, f.col_shift);
            out_.append("<f>");
            xml::append_text(out_, formula_for_file(moved ? *moved : f.source()));
            out_.append("</f>");
            return;
        }
        out_.append("<f>");
        xml::append_text(out_, formula_for_file(f.source()));
        out_.append("</f>");
    }

    // The f tag a data table had at this cell in the file (the reader lists them in
    // the part's order, which is the cells' order).
    const DataTableTag* data_table_tag(std::uint32_t row, std::uint32_t col) const {
        if (source_ == nullptr || source_->data_table_tags.empty()) return nullptr;
        const auto& tags = source_->data_table_tags;
        auto it = std::lower_bound(tags.begin(), tags.end(), std::pair{row, col}, [](const DataTableTag& t, auto key) {
            return std::pair{t.row, t.col} < key;
        });
        return it != tags.end() && it->row == row && it->col == col ? &*it : nullptr;
    }
};

}  // namespace

SheetWriteResult write_worksheet(std::string& out, const Workbook& wb, std::uint32_t sheet,
                                 const SourcePackage::SheetSource* source, SharedStringTable& strings,
                                 CellFormatTable& formats) {
    return WorksheetWriter(out, wb, sheet, source, strings, formats).run();
}

}  // namespace kelvo::xlsx
