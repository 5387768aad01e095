// The pieces of the file writer that its parts share: editing tags as written, the
// shared-string table and the cell formats being built. Internal to io-xlsx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/book/workbook.h"
#include "io-xlsx/write_package.h"

namespace kelvo::xlsx {

// ---- tags as written ----------------------------------------------------------------

// The raw value (between its quotes, not decoded) of the attribute with this
// qualified name in a start or empty-element tag.
std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view qname);
// The tag with the attribute set to `value` (already escaped): replaced where it
// stands, or added at the end.
std::string set_tag_attribute(std::string_view tag, std::string_view qname, std::string_view value);
// A root start tag whose element has a prefix (x:worksheet) and no default namespace
// gets that prefix's namespace as its default too, so that elements written without
// a prefix land in it.
std::string with_default_namespace(std::string_view root_tag);
// The name of a tag's element as written (with any prefix).
std::string_view tag_name(std::string_view tag);

// ---- numbers --------------------------------------------------------------------------

// The shortest text that reads back as exactly this finite number.
void append_number(std::string& out, double v);

// ---- shared strings -------------------------------------------------------------------

// The shared-string table being written: a text gets its index on first use; a text
// the opened package had keeps that entry as written (rich text and phonetic runs
// included).
class SharedStringTable {
public:
    // `original`: the opened package's shared-strings part, if any.
    explicit SharedStringTable(const std::optional<std::string>& original);
    std::uint32_t index(std::string_view text);
    std::uint32_t references() const { return references_; }
    // The part, then the table is spent.
    std::string part();

private:
    std::string original_;
    std::string root_tag_;
    std::vector<std::string_view> original_entries_;          // whole si elements
    // Found by any text, so that a cell's text is looked up without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using TextIndex = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;
    TextIndex original_by_text_;
    TextIndex by_text_;  // text to index written
    // In index order: an original entry (its number) or a new text.
    struct Entry {
        std::uint32_t original;  // kNew for a new text
        std::string text;
    };
    static constexpr std::uint32_t kNew = 0xFFFFFFFF;
    std::vector<Entry> entries_;
    std::uint32_t references_ = 0;
};

// ---- cell formats ---------------------------------------------------------------------

// The cell formats (cellXfs) being written: a cell's look, its number format and
// style, becomes the opened package's own cell format that had it, else a new one
// appended, made from the package's format with that style (so the font, fill and
// border it referred to and its protection stay) or from the style record.
class CellFormatTable {
public:
    CellFormatTable(const Workbook& wb, const SourcePackage* source, const std::optional<std::string>& original);
    CellFormatTable(const CellFormatTable&) = delete;  // holds views into its own text
    CellFormatTable& operator=(const CellFormatTable&) = delete;
    std::uint32_t index(std::uint16_t format, std::uint16_t style);
    // Whether any cell format was appended.
    bool changed() const { return !new_xfs_.empty(); }
    // The styles part.
    std::string part() const;

private:
    struct Section {
        bool present = false;
        bool empty_element = false;                  // written <numFmts/>
        std::size_t start_begin = 0, start_end = 0;  // the start tag
        std::size_t end_begin = 0;                   // the end tag (start_end for an empty element)
        std::uint32_t count = 0;                     // children as read
    };
    std::uint32_t number_format_id(const std::string& code);
    std::uint32_t append_xf(std::uint16_t format, std::uint16_t style);
    bool read_base(std::string_view part);

    const Workbook& wb_;
    std::string base_;
    std::size_t root_end_ = 0;  // just past the root's start tag
    Section num_fmts_, fonts_, fills_, borders_, cell_xfs_;
    std::vector<std::string_view> xfs_;  // whole xf elements of cellXfs
    std::unordered_map<std::string, std::uint32_t> num_fmt_ids_;
    std::uint32_t next_num_fmt_id_ = 164;
    // Package cell formats by look (code, NUL, style index) and by style alone.
    std::unordered_map<std::string, std::uint32_t> by_code_and_style_;
    std::unordered_map<std::uint32_t, std::uint32_t> by_style_;
    std::unordered_map<std::uint32_t, std::uint32_t> by_look_;  // format << 16 | style
    std::uint32_t last_look_ = 0xFFFFFFFF, last_xf_ = 0;
    std::string new_num_fmts_, new_fonts_, new_fills_, new_borders_;
    std::uint32_t new_num_fmt_count_ = 0, new_font_count_ = 0, new_fill_count_ = 0, new_border_count_ = 0;
    std::vector<std::string> new_xfs_;
};

// ---- worksheets -----------------------------------------------------------------------

struct SheetWriteResult {
    // Formulas kept with the values the file stored, which may be stale after edits.
    bool keeps_cached = false;
};

// Appends the worksheet part of a sheet to `out`. `source` is the sheet's record in
// the opened package, or null for a sheet made in the workbook.
SheetWriteResult write_worksheet(std::string& out, const Workbook& wb, std::uint32_t sheet,
                                 const SourcePackage::SheetSource* source, SharedStringTable& strings,
                                 CellFormatTable& formats);

// The formula text as a file holds it: functions that spreadsheet programs store
// under a prefix (_xlfn.IFS) get it.
std::string formula_for_file(std::string_view text);

}  // namespace kelvo::xlsx
