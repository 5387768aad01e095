// The styles part of a saved package: the opened package's part kept as written, with
// the cell formats the workbook needs and the package lacks appended (and the fonts,
// fills, borders and number formats they refer to), so that every index a cell, a
// row, a column or a conditional format holds keeps its meaning. A workbook made from
// nothing starts from a minimal part.
#include <algorithm>
#include <array>

#include "io-xlsx/read_values.h"
#include "io-xlsx/write_parts.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

namespace {

// A minimal styles part around its one font, the workbook's default.
constexpr std::string_view kMinimalStylesHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\">";
// Every section that read_base insists on is here with at least one child. There is no numFmts
// section, so part() adds one when the first custom number format is needed.
constexpr std::string_view kMinimalStylesTail =
    "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";

// Indexed by BorderSide::style, so the order of the names must not change. A style of 13 or more
// is past the end, and append_border writes it as a side without a line.
constexpr std::array<std::string_view, 13> kLineStyles = {
    "thin", "medium", "thick", "dashed", "dotted", "double", "hair", "mediumDashed", "dashDot", "mediumDashDot",
    "dashDotDot", "mediumDashDotDot", "slantDashDot"};
// Indexed by Alignment::horizontal. Entry 0 only holds its place: append_alignment leaves the
// attribute out for 0, because general is what a missing attribute means.
constexpr std::array<std::string_view, 8> kHorizontal = {"general", "left", "center", "right",
                                                         "fill", "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 5> kVertical = {"top", "center", "bottom", "justify", "distributed"};

// Writes eight hex digits, the highest four bits first, so 0xFF336699 becomes rgb="FF336699" with
// the alpha pair in front.
void append_colour(std::string& out, std::string_view element, std::uint32_t argb) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append("<").append(element).append(" rgb=\"");
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(argb >> shift) & 0xF]);
    out.append("\"/>");
}

void append_font(std::string& out, const FontProps& f) {
    // Entries 0 and 1 only keep the indices aligned: 0 writes no element, and 1 is written as a
    // bare <u/>, which means single. Values past the table write nothing.
    static constexpr std::array<std::string_view, 5> kUnderline = {"", "single", "double", "singleAccounting",
                                                                   "doubleAccounting"};
    out.append("<font>");
    if (f.bold) out.append("<b/>");
    if (f.italic) out.append("<i/>");
    if (f.strike) out.append("<strike/>");
    if (f.underline == 1) out.append("<u/>");
    if (f.underline > 1 && f.underline < kUnderline.size()) {
        out.append("<u val=\"").append(kUnderline[f.underline]).append("\"/>");
    }
    if (f.vertical_position == 1) out.append("<vertAlign val=\"superscript\"/>");
    if (f.vertical_position == 2) out.append("<vertAlign val=\"subscript\"/>");
    if (f.size) {
        out.append("<sz val=\"");
        // The size is held in hundredths, so 1150 is written as 11.5.
        append_number(out, *f.size / 100.0);
        out.append("\"/>");
    }
    if (f.colour) append_colour(out, "color", *f.colour);
    if (f.name) {
        out.append("<name val=\"");
        xml::append_attribute_value(out, *f.name);
        out.append("\"/>");
    }
    out.append("</font>");
}

// No colour gives an explicit none pattern, so that the new cell format still has a fill of its
// own to point at. In a solid pattern the colour seen is fgColor, not bgColor.
void append_fill(std::string& out, const std::optional<std::uint32_t>& fill) {
    if (!fill) {
        out.append("<fill><patternFill patternType=\"none\"/></fill>");
        return;
    }
    out.append("<fill><patternFill patternType=\"solid\">");
    append_colour(out, "fgColor", *fill);
    out.append("<bgColor indexed=\"64\"/></patternFill></fill>");
}

void append_border(std::string& out, const Border& b) {
    out.append("<border>");
    // The file format fixes the order of these children: left, right, top, bottom, then diagonal.
    const std::pair<std::string_view, const BorderSide*> sides[] = {
        {"left", &b.left}, {"right", &b.right}, {"top", &b.top}, {"bottom", &b.bottom}};
    for (const auto& [name, side] : sides) {
        if (side->style >= kLineStyles.size()) {
            out.append("<").append(name).append("/>");
            continue;
        }
        out.append("<").append(name).append(" style=\"").append(kLineStyles[side->style]).append("\">");
        append_colour(out, "color", side->colour);
        out.append("</").append(name).append(">");
    }
    out.append("<diagonal/></border>");
}

void append_alignment(std::string& out, const Alignment& a) {
    // Writing nothing for the default alignment matters to append_xf, which takes the empty string
    // as its sign to close the xf element without children.
    if (a == Alignment{}) return;
    out.append("<alignment");
    if (a.horizontal != 0 && a.horizontal < kHorizontal.size()) {
        out.append(" horizontal=\"").append(kHorizontal[a.horizontal]).append("\"");
    }
    // 2 is bottom, which is what a missing vertical attribute means, so it is left out.
    if (a.vertical != 2 && a.vertical < kVertical.size()) {
        out.append(" vertical=\"").append(kVertical[a.vertical]).append("\"");
    }
    if (a.wrap) out.append(" wrapText=\"1\"");
    if (a.indent != 0) out.append(" indent=\"").append(std::to_string(a.indent)).append("\"");
    if (a.rotation != 0) out.append(" textRotation=\"").append(std::to_string(a.rotation)).append("\"");
    out.append("/>");
}

std::uint32_t attribute_number(std::string_view tag, std::string_view name) {
    auto v = tag_attribute(tag, name);
    return v ? xml_unsigned(*v).value_or(0) : 0;
}

}  // namespace

// Walks the part once, noting where each section's tags stand and keeping a view of each cell
// format element. The views and offsets refer to `part`, so it has to be base_ itself, and base_
// must not change afterwards. Returns whether cell formats can be appended to this part.
bool CellFormatTable::read_base(std::string_view part) {
    xml::Reader r(part);
    std::string scratch;
    // Depth 0 is the root, 1 a section and 2 a section's child. Fonts or fills nested elsewhere,
    // as in differential formats, are not counted, because no section is open there.
    std::uint32_t depth = 0;
    Section* open = nullptr;        // the section whose children are being read
    std::size_t child_start = 0;    // where the open xf element began
    auto section = [&](std::string_view name) -> Section* {
        if (name == "numFmts") return &num_fmts_;
        if (name == "fonts") return &fonts_;
        if (name == "fills") return &fills_;
        if (name == "borders") return &borders_;
        if (name == "cellXfs") return &cell_xfs_;
        return nullptr;
    };
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        if (e == xml::Event::Start || e == xml::Event::Empty) {
            const std::string_view name = r.name();
            if (depth == 0 && e == xml::Event::Start) root_end_ = r.position();
            if (depth == 1) {
                if (Section* s = section(name)) {
                    *s = Section{true, e == xml::Event::Empty, r.tag_start(), r.position(), r.position(), 0};
                    if (e == xml::Event::Start) open = s;
                }
            } else if (depth == 2 && open != nullptr) {
                // Counted from the elements themselves, not taken from the count attribute, since
                // the indices of appended fonts, fills and borders start from this number.
                ++open->count;
                if (open == &num_fmts_ && name == "numFmt") {
                    auto id = r.attribute("numFmtId", scratch);
                    const std::uint32_t n = id ? xml_unsigned(*id).value_or(0) : 0;
                    // Keeps the next id above the ids declared so far: after 164 and 170 it is
                    // 171. It starts at 164, so smaller ids leave it alone.
                    if (n >= next_num_fmt_id_) next_num_fmt_id_ = n + 1;
                    // When two ids declare the same code, emplace keeps the first.
                    if (auto code = r.attribute("formatCode")) num_fmt_ids_.emplace(std::move(*code), n);
                } else if (open == &cell_xfs_) {
                    if (e == xml::Event::Empty) {
                        xfs_.push_back(part.substr(r.tag_start(), r.position() - r.tag_start()));
                    } else {
                        // An xf with children, such as an alignment, is complete only at its end
                        // tag, so its start is held until then.
                        child_start = r.tag_start();
                    }
                }
            }
            if (e == xml::Event::Start) ++depth;
        } else if (e == xml::Event::End) {
            // Lowered before the tests, so that an end tag is seen at the same depth as its start
            // tag was.
            --depth;
            if (depth == 2 && open == &cell_xfs_) xfs_.push_back(part.substr(child_start, r.position() - child_start));
            if (depth == 1 && open != nullptr) {
                open->end_begin = r.tag_start();
                open = nullptr;
            }
        }
    }
    // A missing numFmts is acceptable because part() can create it. The other four are required:
    // part() drops additions to an absent section, which would leave new cell formats pointing at
    // nothing.
    return !r.malformed() && fonts_.present && !fonts_.empty_element && fills_.present && !fills_.empty_element &&
           borders_.present && !borders_.empty_element && cell_xfs_.present && !cell_xfs_.empty_element;
}

CellFormatTable::CellFormatTable(const Workbook& wb, const SourcePackage* source,
                                 const std::optional<std::string>& original)
    : wb_(wb) {
    if (source != nullptr && original) {
        base_ = *original;
        // The counts must agree because position k in cell_formats is used as position k in xfs_,
        // both for the index returned and for the element copied by append_xf.
        if (read_base(base_) && xfs_.size() == source->cell_formats.size()) {
            for (std::uint32_t k = 0; k < source->cell_formats.size(); ++k) {
                const auto& look = source->cell_formats[k];
                std::string key = look.code;
                // The NUL keeps code and style apart. Without it, code "0" with style 12 and code
                // "01" with style 2 would both give "012".
                key.push_back('\0');
                key.append(std::to_string(look.style));
                // emplace keeps the first of several equal looks, so cells go to the lowest index.
                // by_style_ likewise keeps the first format with a style, whatever its number
                // format.
                by_code_and_style_.emplace(std::move(key), k);
                by_style_.emplace(look.style, k);
            }
            return;
        }
    }
    // No styles part that can be kept as it is: every look gets a cell format of its
    // own after the minimal part's one.
    num_fmts_ = fonts_ = fills_ = borders_ = cell_xfs_ = Section{};
    // A failed read may have left entries behind, and these views point into the text of base_,
    // which is about to be replaced.
    xfs_.clear();
    num_fmt_ids_.clear();
    next_num_fmt_id_ = 164;
    base_ = kMinimalStylesHead;
    append_font(base_, wb.style(0).font);
    base_.append(kMinimalStylesTail);
    // Must follow the last append to base_, since it stores views into it. It finds one font, two
    // fills and one border, so the first new fill, for example, gets index 2.
    read_base(base_);
    by_code_and_style_.emplace(std::string("General") + '\0' + "0", 0);
    by_style_.emplace(0, 0);
}

// Tries the last look, then the looks already resolved, then the package's own formats, and
// appends only when all three fail. Both numbers have 16 bits, so the packed look is unique:
// format 3 with style 5 is 196613.
std::uint32_t CellFormatTable::index(std::uint16_t format, std::uint16_t style) {
    const std::uint32_t look = std::uint32_t(format) << 16 | style;
    // Neighbouring cells mostly look alike.
    if (look == last_look_) return last_xf_;
    if (auto it = by_look_.find(look); it != by_look_.end()) {
        last_look_ = look;
        last_xf_ = it->second;
        return it->second;
    }
    // The package's formats are keyed by the code's text, because the workbook's format number
    // means nothing to them.
    std::string key = wb_.format(format).code;
    key.push_back('\0');
    key.append(std::to_string(style));
    std::uint32_t xf;
    if (auto it = by_code_and_style_.find(key); it != by_code_and_style_.end()) {
        xf = it->second;
    } else {
        xf = append_xf(format, style);
    }
    // Appended formats are found again only through this map, so without the entry a look that
    // returns after another would be appended twice.
    by_look_.emplace(look, xf);
    last_look_ = look;
    last_xf_ = xf;
    return xf;
}

// Only General is mapped to a built-in id. Any other code uses an id the part declares or one
// handed out earlier, else it is declared anew.
std::uint32_t CellFormatTable::number_format_id(const std::string& code) {
    if (code == "General") return 0;
    if (auto it = num_fmt_ids_.find(code); it != num_fmt_ids_.end()) return it->second;
    const std::uint32_t id = next_num_fmt_id_++;
    num_fmt_ids_.emplace(code, id);
    new_num_fmts_.append("<numFmt numFmtId=\"").append(std::to_string(id)).append("\" formatCode=\"");
    xml::append_attribute_value(new_num_fmts_, code);
    new_num_fmts_.append("\"/>");
    ++new_num_fmt_count_;
    return id;
}

std::uint32_t CellFormatTable::append_xf(std::uint16_t format, std::uint16_t style) {
    const std::string id = std::to_string(number_format_id(wb_.format(format).code));
    std::string xf;
    // by_style_ holds only formats of the base part, since its values index xfs_. Appended ones
    // live in new_xfs_ and must not be entered there.
    if (auto it = by_style_.find(style); it != by_style_.end()) {
        // The package's cell format with this look but another number format: the same
        // element (font, fill, border, alignment, protection, named style) with the
        // number format changed.
        const std::string_view whole = xfs_[it->second];
        // Splits off the start tag so that only its attributes are edited. Children such as
        // alignment and protection follow unchanged, and for an element without children the rest
        // is empty.
        const std::size_t tag_end = whole.find('>') + 1;
        std::string tag = set_tag_attribute(whole.substr(0, tag_end), "numFmtId", id);
        tag = set_tag_attribute(tag, "applyNumberFormat", "1");
        xf = tag + std::string(whole.substr(tag_end));
    } else {
        const CellStyle& s = wb_.style(style);
        // The index is the number read plus the new ones before it: with 4 fonts in the part, the
        // third new font gets 6. Fill and border work the same way.
        const std::uint32_t font = fonts_.count + new_font_count_++;
        append_font(new_fonts_, s.font);
        const std::uint32_t fill = fills_.count + new_fill_count_++;
        append_fill(new_fills_, s.fill);
        const std::uint32_t border = borders_.count + new_border_count_++;
        append_border(new_borders_, s.border);
        xf = "<xf numFmtId=\"" + id + "\" fontId=\"" + std::to_string(font) + "\" fillId=\"" + std::to_string(fill) +
             "\" borderId=\"" + std::to_string(border) +
             "\" xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"";
        std::string alignment;
        append_alignment(alignment, s.alignment);
        if (alignment.empty()) {
            xf.append("/>");
        } else {
            xf.append(" applyAlignment=\"1\">").append(alignment).append("</xf>");
        }
    }
    new_xfs_.push_back(std::move(xf));
    // The new element is already in the list, hence the minus one: after 10 existing formats the
    // first appended one is 10.
    return static_cast<std::uint32_t>(xfs_.size() + new_xfs_.size() - 1);
}

// Call it after the last index(), since a format appended later would be missing from the text. It
// copies base_ from front to back, stopping at each section that grows.
std::string CellFormatTable::part() const {
    // Fonts, fills, borders and number formats are only added along with a cell format, so this
    // one test is enough to return the part unaltered.
    if (new_xfs_.empty()) return base_;
    // Each section's start tag gets its new count and its new children go before its
    // end tag, in the order the sections stand in the part. A package without number
    // formats gets that section first in the part, where it belongs.
    std::string xfs;
    for (const std::string& x : new_xfs_) xfs.append(x);
    struct Edit {
        const Section* section;
        std::string_view children;
        std::uint32_t added;
    };
    std::vector<Edit> edits = {{&num_fmts_, new_num_fmts_, new_num_fmt_count_},
                               {&fonts_, new_fonts_, new_font_count_},
                               {&fills_, new_fills_, new_fill_count_},
                               {&borders_, new_borders_, new_border_count_},
                               {&cell_xfs_, xfs, static_cast<std::uint32_t>(new_xfs_.size())}};
    std::erase_if(edits, [](const Edit& e) { return !e.section->present || e.added == 0; });
    // The copy below only moves forward, so the edits must be in the order of their offsets.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.section->start_begin < b.section->start_begin; });
    std::string out;
    out.reserve(base_.size() + xfs.size() + new_fonts_.size() + new_fills_.size() + new_borders_.size() +
                new_num_fmts_.size() + 64);
    std::size_t copied = 0;
    if (!num_fmts_.present && new_num_fmt_count_ > 0) {
        out.append(base_, 0, root_end_);
        out.append("<numFmts count=\"").append(std::to_string(new_num_fmt_count_)).append("\">");
        out.append(new_num_fmts_).append("</numFmts>");
        copied = root_end_;
    }
    for (const Edit& e : edits) {
        const Section& s = *e.section;
        out.append(base_, copied, s.start_begin - copied);
        const std::string_view tag = std::string_view(base_).substr(s.start_begin, s.start_end - s.start_begin);
        std::string start = set_tag_attribute(tag, "count", std::to_string(s.count + e.added));
        // Only numFmts can arrive here, as read_base refuses a part where another of these
        // sections is an empty element.
        if (s.empty_element) {
            // <numFmts/> becomes <numFmts count="n">...</numFmts>.
            start.erase(start.size() - 2);
            start.push_back('>');
            // The end tag takes its name from the tag as written, so a namespace prefix is
            // repeated and the two match.
            out.append(start).append(e.children).append("</").append(tag_name(tag)).append(">");
        } else {
            out.append(start);
            // Old children stay in front of the new ones, which keeps each existing index valid.
            out.append(base_, s.start_end, s.end_begin - s.start_end);
            out.append(e.children);
        }
        // The old end tag is copied with the next stretch. For an empty element this offset is
        // just past the tag, so the replaced tag is not copied again.
        copied = s.end_begin;
    }
    out.append(base_, copied);
    return out;
}

}  // namespace kelvo::xlsx
