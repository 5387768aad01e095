/*
 * Carries grid edits into the XML texts and records kept from a source package, so that references
 * in them follow the cells. Formula texts pass through the edits one at a time, each result
 * feeding the next, so the edits have to stand in the order they were made. A streaming rewrite
 * applies this to formulas and range attributes and copies the rest of the XML unchanged. Sheet
 * records have their row and column indices moved as well, and a table part may also get a new
 * column list.
 */
#include "io-xlsx/write_moves.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/base/addr.h"
#include "io-xlsx/write_parts.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

namespace {

// Elements whose whole text is one formula. An sqref is absent because its text is a list of
// ranges and goes through moved_ranges.
bool is_formula_element(std::string_view name) {
    return name == "formula" || name == "formula1" || name == "formula2" || name == "f" || name == "definedName" ||
           name == "calculatedColumnFormula" || name == "totalsRowFormula";
}

// A space-separated list of ranges (an sqref) with each range moved; a range that
// is gone leaves the list, one moved onto another sheet stays as it was.
std::string moved_ranges(std::string_view list, std::uint32_t own_sheet, const MoveContext& moves) {
    std::string out;
    bool any = false;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ') ++i;
        std::size_t j = i;
        while (j < list.size() && list[j] != ' ') ++j;
        // Reached when just spaces are left at the end of the list.
        if (j == i) break;
        const std::string_view item = list.substr(i, j - i);
        // Each range is treated as a small formula of its own, so lists and formulas share the
        // same rules for moving references.
        std::string moved = moved_formula(item, own_sheet, moves);
        if (moved.find('!') != std::string::npos) moved = std::string(item);
        if (moved.find("#REF!") == std::string::npos) {
            if (any) out.push_back(' ');
            out.append(moved);
            any = true;
        }
        i = j;
    }
    return any ? out : std::string(list);
}

// One axis index under the insertions and deletions of one sheet; nothing when deleted.
std::optional<std::uint32_t> moved_index(std::uint32_t i, bool rows, std::uint32_t sheet, const MoveContext& moves) {
    // Each edit sees the index as the earlier ones left it: if two rows inserted above turn 5 into
    // 7, a later deletion is tested against 7. Edits of the Move kind, of other sheets and of the
    // other axis do not count.
    for (const GridEdit& e : moves.edits) {
        if (e.kind == GridEdit::Kind::Move || e.sheet != sheet || e.on_rows() != rows) continue;
        const auto to = moved_line(e, i);
        if (!to) return std::nullopt;
        i = *to;
    }
    return i;
}

// A span of rows or columns under the same; false when all of it is deleted.
bool moved_span(std::uint32_t& lo, std::uint32_t& hi, bool rows, std::uint32_t sheet, const MoveContext& moves) {
    // Updates lo and hi in place from edit to edit. After false they no longer describe anything,
    // and the callers drop the record.
    for (const GridEdit& e : moves.edits) {
        if (e.kind == GridEdit::Kind::Move || e.sheet != sheet || e.on_rows() != rows) continue;
        if (!moved_lines(e, lo, hi)) return false;
    }
    return true;
}

}  // namespace

std::string moved_formula(std::string_view text, std::uint32_t own_sheet, const MoveContext& moves) {
    std::string current(text);
    for (const GridEdit& e : moves.edits) {
        // An edit that yields no new text leaves the current one as it stands for the next edit.
        if (auto moved = adjust_formula_text(current, own_sheet, e, moves.sheet_names)) current = std::move(*moved);
    }
    return current;
}

// Replaces just the pieces that change and takes everything else from doc character for character,
// so a document no edit touches comes back identical. Attributes are handled at the tag, formulas
// at the Text event inside their element.
std::string moved_xml(std::string_view doc, std::uint32_t own_sheet, const MoveContext& moves,
                      std::initializer_list<std::string_view> range_attributes) {
    xml::Reader r(doc);
    std::string out;
    // Everything in doc before this offset has been written to out or replaced. Each change first
    // copies the gap up to it, then moves the offset behind the old piece.
    std::size_t copied = 0;
    std::size_t text_start = 0;
    std::string_view open;  // the formula or sqref element whose text comes next
    std::string scratch;
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        if (e == xml::Event::Start || e == xml::Event::Empty) {
            // Set anew at every tag, so a child element or an empty one ends the interest in text.
            // Otherwise text further on would be treated as a formula.
            open = e == xml::Event::Start && (is_formula_element(r.name()) || r.name() == "sqref") ? r.name()
                                                                                                   : std::string_view();
            if (range_attributes.size() != 0) {
                const std::size_t begin = r.tag_start(), end = r.position();
                std::string tag(doc.substr(begin, end - begin));
                bool changed = false;
                for (std::string_view qname : range_attributes) {
                    const auto raw = tag_attribute(tag, qname);
                    if (!raw) continue;
                    std::string value;
                    if (!xml::decode_entities(*raw, value)) continue;
                    const std::string moved = moved_ranges(value, own_sheet, moves);
                    // Leaving an equal value alone keeps the original way of escaping it.
                    if (moved == value) continue;
                    std::string escaped;
                    xml::append_attribute_value(escaped, moved);
                    // Edits the working copy of the tag, so several attributes of one element can
                    // change before it is written once.
                    tag = set_tag_attribute(tag, qname, escaped);
                    changed = true;
                }
                if (changed) {
                    out.append(doc.substr(copied, begin - copied)).append(tag);
                    copied = end;
                }
            }
        } else if (e == xml::Event::Text && !open.empty()) {
            const auto text = r.text(scratch);
            if (text) {
                const std::string value(*text);
                const std::string moved =
                    open == "sqref" ? moved_ranges(value, own_sheet, moves) : moved_formula(value, own_sheet, moves);
                // The comparison is made on decoded text, and the new text is escaped again on
                // writing, so a formula with a less-than sign stays valid XML.
                if (moved != value) {
                    out.append(doc.substr(copied, text_start - copied));
                    xml::append_text(out, moved);
                    copied = r.position();
                }
            }
        } else if (e == xml::Event::End) {
            open = {};
        }
        // After each event the position is where the next one begins, which gives a Text event its
        // starting offset.
        text_start = r.position();
    }
    // Copies the rest after the last change, or the whole document if there was none.
    out.append(doc.substr(copied));
    return out;
}

// Works on a copy; the source passed in stays as it was, so it can be moved again with another set
// of edits.
SourcePackage::SheetSource moved_sheet_source(const SourcePackage::SheetSource& in, std::uint32_t sheet,
                                              const MoveContext& moves) {
    SourcePackage::SheetSource out = in;
    // The predicates below also write the new position into the record. That works because
    // remove_if calls its predicate exactly once per element.
    auto drop_if = [](auto& list, auto&& gone) { list.erase(std::remove_if(list.begin(), list.end(), gone), list.end()); };
    drop_if(out.row_attributes, [&](auto& r) {
        const auto to = moved_index(r.first, true, sheet, moves);
        if (to) r.first = *to;
        return !to;
    });
    drop_if(out.row_styles, [&](RowStyle& r) {
        const auto to = moved_index(r.row, true, sheet, moves);
        if (to) r.row = *to;
        return !to;
    });
    drop_if(out.blank_styles, [&](BlankStyle& b) {
        const auto to = moved_index(b.row, true, sheet, moves);
        if (to) b.row = *to;
        // A blank run goes when its row is deleted or when all its columns are; a run that loses
        // some of them shrinks.
        return !to || !moved_span(b.first_col, b.last_col, false, sheet, moves);
    });
    drop_if(out.column_styles, [&](ColumnStyle& c) { return !moved_span(c.first_col, c.last_col, false, sheet, moves); });
    // A data table's inputs follow its cell, moved within its sheet too.
    drop_if(out.data_table_tags, [&](DataTableTag& t) {
        const auto row = moved_index(t.row, true, sheet, moves);
        const auto col = moved_index(t.col, false, sheet, moves);
        if (!row || !col) return true;
        t.row = *row;
        t.col = *col;
        return false;
    });
    for (const GridEdit& e : moves.edits) {
        if (e.kind != GridEdit::Kind::Move || e.sheet != sheet || e.to_sheet != sheet) continue;
        for (DataTableTag& t : out.data_table_tags) {
            if (t.row >= e.first_row && t.row <= e.last_row && t.col >= e.first_col && t.col <= e.last_col) {
                // Computed in 64 signed bits because the offsets can be negative: row 10 with dr =
                // -3 becomes 7.
                t.row = static_cast<std::uint32_t>(std::int64_t(t.row) + e.dr);
                t.col = static_cast<std::uint32_t>(std::int64_t(t.col) + e.dc);
            }
        }
    }
    // Moves can change the order of the tags, so the list is put back into row and column order.
    std::stable_sort(out.data_table_tags.begin(), out.data_table_tags.end(), [](const DataTableTag& a, const DataTableTag& b) {
        return std::pair{a.row, a.col} < std::pair{b.row, b.col};
    });
    // Here ref is the table's range, and r1 and r2 are its input cells. The stored tag is a lone
    // start tag, which moved_xml takes as a small document.
    for (DataTableTag& t : out.data_table_tags) t.tag = moved_xml(t.tag, sheet, moves, {"ref", "r1", "r2"});
    for (KeptElement& k : out.kept_elements) k.text = moved_xml(k.text, sheet, moves, {"ref", "sqref"});
    return out;
}

// Moves the references of a table part and, if the number of columns has changed, rebuilds its
// column list to match the record. Offsets gathered below index the moved text, not part, whose
// length may differ.
std::string moved_table_part(std::string_view part, const TableRecord& table, const MoveContext& moves) {
    std::string moved = moved_xml(part, table.sheet, moves, {"ref"});
    // The columns as the part lists them.
    struct Column {
        // An end of 0 means that the element has not been closed yet or, during the rebuild, that
        // it has been used.
        std::size_t begin, end;
        std::string name;
        std::uint32_t id;
    };
    std::vector<Column> columns;
    std::size_t list_begin = 0, list_end = 0;
    std::string list_tag;
    {
        xml::Reader r(moved);
        for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
            if ((e == xml::Event::Start || e == xml::Event::Empty) && r.name() == "tableColumns") {
                list_begin = r.tag_start();
                list_tag = std::string(moved.substr(r.tag_start(), r.position() - r.tag_start()));
                if (e == xml::Event::Empty) list_end = r.position();
            } else if ((e == xml::Event::Start || e == xml::Event::Empty) && r.name() == "tableColumn") {
                // The name is decoded so that it can be compared with the names in table.columns.
                Column c{r.tag_start(), 0, decode_x_escapes(r.attribute("name").value_or("")), 0};
                c.id = static_cast<std::uint32_t>(std::strtoul(r.attribute("id").value_or("0").c_str(), nullptr, 10));
                if (e == xml::Event::Empty) c.end = r.position();
                columns.push_back(std::move(c));
            } else if (e == xml::Event::End && r.name() == "tableColumn" && !columns.empty()) {
                columns.back().end = r.position();
            } else if (e == xml::Event::End && r.name() == "tableColumns") {
                list_end = r.position();
            }
        }
    }
    // With no column list, or with as many columns as the record has, the part needs nothing
    // beyond its moved references.
    if (list_tag.empty() || columns.size() == table.columns.size()) return moved;
    // Rebuilt from the table's columns: an element the part had for a name is kept.
    std::uint32_t next_id = 1;
    // New ids start above the highest one present, so they cannot clash with kept columns: ids 1,
    // 2 and 5 make the next one 6.
    for (const Column& c : columns) next_id = std::max(next_id, c.id + 1);
    const std::string_view name = tag_name(list_tag);
    // New elements take the prefix of the list tag, so x:tableColumns gets children that begin
    // with x: as well.
    const std::string prefix = name.find(':') == std::string_view::npos ? std::string()
                                                                         : std::string(name.substr(0, name.find(':') + 1));
    std::string list = set_tag_attribute(list_tag, "count", std::to_string(table.columns.size()));
    // A list written as an empty element is opened, since children and an end tag follow.
    if (list.ends_with("/>")) list = list.substr(0, list.size() - 2) + ">";
    for (const std::string& column : table.columns) {
        auto kept = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == column && c.end != 0; });
        if (kept != columns.end()) {
            // Copies the element whole, with its id and any formulas inside it, which moved_xml
            // has already updated.
            list.append(moved.substr(kept->begin, kept->end - kept->begin));
            kept->end = 0;  // used
            continue;
        }
        list.append("<").append(prefix).append("tableColumn id=\"").append(std::to_string(next_id++)).append("\" name=\"");
        xml::append_attribute_value(list, column);
        list.append("\"/>");
    }
    list.append("</").append(name).append(">");
    // Puts the new list in place of the old one, from its start tag to the end of its end tag.
    return moved.substr(0, list_begin) + list + moved.substr(list_end);
}

}  // namespace kelvo::xlsx
