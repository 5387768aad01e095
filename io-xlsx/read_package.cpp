// The package as a whole: part lookup, relationships, the workbook part, shared
// strings and table parts (the read phase), and filling a new workbook from the
// model (the build phase). Worksheet parts are read in read_worksheet.cpp.
#include "io-xlsx/read_package.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/base/dates.h"
#include "engine/functions/registry.h"
#include "engine/formulas/parser.h"
#include "engine/base/unicode.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

// ---- reading conventions ----------------------------------------------------------

namespace {
// Turns the bytes of an xlsx package into an ImportModel, and that model into a Workbook.
// read_package opens the archive, reads the theme first because strings and styles need it, then
// the workbook part, and then each sheet with its tables. Every part goes through read_part, so
// the XML readers see UTF-8. build_workbook consumes the model: styles, sheets, names and tables
// must be in place before store_sheet fills the cells, and each sheet's model is released once
// stored.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Replaces escapes such as "_x000D_" (a carriage return) with their character. Output is not
// scanned again, so "_x005F_x000D_" yields the literal text "_x000D_": the first seven characters
// become an underscore and the rest is copied.
std::string decode_x_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
            // Four hexadecimal digits, or a plus sign and three.
            std::int32_t v = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const char c = text[i + k];
                if (k == 2 && c == '+') continue;
                const int d = hex_digit(c);
                if (d < 0) {
                    ok = false;
                    break;
                }
                v = v * 16 + d;
            }
            // A surrogate value is not a character and cannot be written as UTF-8, so that escape
            // stays as written. After any failed match only the underscore is copied, and the scan
            // resumes one character later: "_x_x0041_" gives "_xA".
            if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
                append_utf8(out, static_cast<char32_t>(v));
                i += 7;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// ---- parts and relationships ------------------------------------------------------

namespace {

// A part written in UTF-16 (it starts with a byte order mark) as UTF-8, the one
// encoding the XML reader takes; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    // Starts at 2 to skip the byte order mark. The condition needs a whole unit, so an odd last
    // byte is ignored.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i consumes the second unit, which would otherwise be taken for an
            // unpaired surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

}  // namespace

// Gives no value when the archive has no such part, which most callers treat as an optional part
// left out. The two byte order marks decide the byte order; other content is returned as it is.
std::optional<std::string> read_part(const ZipArchive& zip, std::string_view name) {
    const auto index = zip.find(name);
    if (!index) return std::nullopt;
    auto part = zip.read(*index);
    if (part && part->size() >= 2) {
        if (part->starts_with("\xFF\xFE")) return utf16_to_utf8(*part, false);
        if (part->starts_with("\xFE\xFF")) return utf16_to_utf8(*part, true);
    }
    return part;
}

// Keeps the relationships in file order with one entry per Id. A repeated Id replaces the earlier
// target in place, and an element lacking either attribute is ignored.
Relationships read_relationships(std::string_view part) {
    Relationships rels;
    xml::Reader r(part);
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        if ((e != xml::Event::Start && e != xml::Event::Empty) || r.name() != "Relationship") continue;
        auto id = r.attribute("Id");
        auto target = r.attribute("Target");
        if (!id || !target) continue;
        auto it = std::find_if(rels.begin(), rels.end(), [&](const auto& p) { return p.first == *id; });
        if (it != rels.end()) {
            it->second = std::move(*target);
        } else {
            rels.emplace_back(std::move(*id), std::move(*target));
        }
    }
    return rels;
}

// Inserts "_rels" before the last segment: "xl/worksheets/sheet1.xml" gives
// "xl/worksheets/_rels/sheet1.xml.rels".
std::string relationships_part_name(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "/_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Resolves a target against the folder of the part that names it: "../tables/table1.xml" seen from
// "xl/worksheets/sheet1.xml" gives "xl/tables/table1.xml". A target starting with a slash is taken
// from the package root, and only that slash is removed.
std::string resolve_target(std::string_view part, std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::vector<std::string_view> segments;
    auto split = [](std::string_view text, auto&& each) {
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = text.find('/', start);
            each(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) return;
            start = slash + 1;
        }
    };
    const std::size_t slash = part.rfind('/');
    if (slash != std::string_view::npos) {
        // Only the folder is split, without the part's own file name. A part with no slash
        // contributes no segments.
        split(part.substr(0, slash), [&](std::string_view s) { segments.push_back(s); });
    }
    split(target, [&](std::string_view s) {
        if (s == "..") {
            // A ".." with nothing left to remove is ignored, so the result cannot climb above the
            // package root.
            if (!segments.empty()) segments.pop_back();
        } else if (!s.empty() && s != ".") {
            segments.push_back(s);
        }
    });
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(segments[i]);
    }
    return out;
}

// ---- shared strings ---------------------------------------------------------------

std::vector<SharedString> read_shared_strings(std::string_view part, const Theme& theme) {
    // Cells refer to strings by position in this list, so every closed or empty si element must
    // add exactly one entry, even one without text.
    std::vector<SharedString> out;
    xml::Reader r(part);
    std::string scratch;
    bool in_si = false, in_run = false, in_rpr = false, in_t = false;
    // Counts open rPh elements. Their t elements hold reading aids rather than the string itself,
    // so text is skipped while the count is above zero.
    int phonetic = 0;
    SharedString entry;
    TextRun run;
    const Palette& palette = default_palette();
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        switch (e) {
            case xml::Event::Start:
            case xml::Event::Empty: {
                const std::string_view n = r.name();
                const bool empty = e == xml::Event::Empty;
                if (n == "si") {
                    entry = SharedString{};
                    in_si = !empty;
                    // Clears whatever an incomplete previous element left behind, so its state
                    // cannot leak into this entry.
                    in_run = in_rpr = in_t = false;
                    phonetic = 0;
                    if (empty) out.push_back(SharedString{});
                } else if (!in_si) {
                } else if (n == "r" && !empty) {
                    run = TextRun{};
                    in_run = true;
                } else if (n == "rPr" && in_run) {
                    // An rPr element creates the properties even when it is empty. That alone
                    // makes any_props true later and keeps the entry's runs.
                    if (!run.props) run.props = FontProps{};
                    // While this flag is set, every element that starts is handed to
                    // read_font_property instead of being tested as text or phonetic content.
                    in_rpr = !empty;
                } else if (in_rpr) {
                    read_font_property(r, *run.props, palette, theme);
                } else if (n == "rPh") {
                    if (!empty) ++phonetic;
                } else if (n == "t") {
                    in_t = !empty;
                }
                break;
            }
            case xml::Event::End: {
                const std::string_view n = r.name();
                if (!in_si) break;
                if (n == "t") {
                    in_t = false;
                } else if (n == "rPh") {
                    if (phonetic > 0) --phonetic;
                } else if (n == "rPr") {
                    in_rpr = false;
                } else if (n == "r" && in_run) {
                    entry.runs.push_back(std::move(run));
                    in_run = false;
                } else if (n == "si") {
                    // With runs present, the entry's text is rebuilt from them alone, and text
                    // collected outside the runs is discarded.
                    if (!entry.runs.empty()) {
                        entry.text.clear();
                        bool any_props = false;
                        for (TextRun& tr : entry.runs) {
                            // Escapes are decoded only once a run is complete. Its text may arrive
                            // in several events, and an escape split between two of them would not
                            // be recognised piece by piece.
                            tr.text = decode_x_escapes(tr.text);
                            entry.text += tr.text;
                            any_props = any_props || tr.props.has_value();
                        }
                        // Runs without any properties say nothing beyond their joined text, so the
                        // entry becomes a plain string.
                        if (!any_props) entry.runs.clear();
                    } else {
                        entry.text = decode_x_escapes(entry.text);
                    }
                    out.push_back(std::move(entry));
                    entry = SharedString{};
                    in_si = false;
                }
                break;
            }
            case xml::Event::Text:
            case xml::Event::CData: {
                if (!in_si || !in_t || phonetic > 0) break;
                auto t = r.text(scratch);
                if (!t) break;
                (in_run ? run.text : entry.text).append(*t);
                break;
            }
            case xml::Event::Eof: break;
        }
    }
    return out;
}

// ---- tables -----------------------------------------------------------------------

namespace {

// Carries a parsed reference over into the model's range type; text that is not a range gives no
// value.
std::optional<FilterRange> read_range(std::string_view text) {
    auto r = parse_range_ref(text);
    if (!r) return std::nullopt;
    return FilterRange{r->row1, r->col1, r->row2, r->col2};
}

void read_table_part(std::string_view part, std::string_view part_name, std::uint32_t sheet_index, ImportModel& model) {
    xml::Reader r(part);
    std::optional<TableRecord> table;
    bool seen_table = false;
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        if (e != xml::Event::Start && e != xml::Event::Empty) continue;
        const std::string_view n = r.name();
        if (n == "table" && !seen_table) {
            // Set before the attributes are checked, so when the first table element is unusable
            // no later one takes its place. Its columns are then skipped as well, because they
            // need a stored table.
            seen_table = true;
            auto ref = r.attribute("ref");
            auto name = r.attribute("displayName");
            // displayName is preferred and name is the fallback. Without either, or without a
            // readable ref, no table is recorded.
            if (!name) name = r.attribute("name");
            auto range = ref ? read_range(*ref) : std::nullopt;
            if (!range || !name) continue;
            TableRecord t;
            t.name = std::move(*name);
            t.sheet = sheet_index;
            t.part = std::string(part_name);
            t.first_row = range->first_row;
            t.first_col = range->first_col;
            t.last_row = range->last_row;
            t.last_col = range->last_col;
            auto header = r.attribute("headerRowCount");
            auto totals = r.attribute("totalsRowCount");
            // A missing or unreadable count means one header row and no totals row, while an
            // explicit 0 is kept as no header.
            t.header_rows = header ? xml_unsigned(*header).value_or(1) : 1;
            t.totals_rows = totals ? xml_unsigned(*totals).value_or(0) : 0;
            table = std::move(t);
        } else if (n == "tableColumn" && table) {
            if (auto name = r.attribute("name")) table->columns.push_back(decode_x_escapes(*name));
        }
    }
    if (table) model.tables.push_back(std::move(*table));
}

}  // namespace

void read_sheet_tables(const ZipArchive& zip, std::string_view worksheet_part, std::uint32_t sheet_index,
                       ImportModel& model) {
    const auto rels_part = read_part(zip, relationships_part_name(worksheet_part));
    if (!rels_part) return;
    for (const auto& [id, target] : read_relationships(*rels_part)) {
        // read_relationships keeps no relationship type, so the target's path serves as the
        // filter. The test is case-sensitive: "../tables/table1.xml" passes,
        // "../pivotTables/pivotTable1.xml" does not.
        if (target.find("table") == std::string::npos) continue;
        const std::string name = resolve_target(worksheet_part, target);
        if (auto part = read_part(zip, name)) {
            read_table_part(*part, name, sheet_index, model);
        }
    }
}

// ---- the workbook part --------------------------------------------------------------

namespace {

// A sheet as the workbook part lists it; the id is matched against the workbook's relationships to
// find the worksheet part.
struct SheetEntry {
    std::string name;
    std::string id;
};

void read_workbook_part(std::string_view part, ImportModel& model, std::vector<SheetEntry>& sheets) {
    xml::Reader r(part);
    std::string scratch;
    std::optional<ImportedName> pending;
    // Extension lists hold other programs' additions, whose element names may repeat
    // the workbook's own: Excel writes an x15:workbookPr there without date1904, which
    // must not switch a 1904 workbook back to the 1900 system.
    std::uint32_t extension_depth = 0;
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        switch (e) {
            case xml::Event::Start:
            case xml::Event::Empty: {
                const std::string_view n = r.name();
                // Only a Start event raises the depth, since an empty element brings no End event
                // to lower it again.
                if (n == "extLst" && e == xml::Event::Start) ++extension_depth;
                if (n == "sheet") {
                    auto name = r.attribute("name");
                    auto id = r.attribute("id");
                    // Sheets are kept in file order, which becomes their index in the model and in
                    // the workbook.
                    if (name && id) sheets.push_back(SheetEntry{std::move(*name), std::move(*id)});
                } else if (n == "workbookPr" && extension_depth == 0) {
                    auto v = r.attribute("date1904", scratch);
                    model.date1904 = v && xml_true(*v);
                } else if (n == "definedName") {
                    pending.reset();
                    auto name = r.attribute("name");
                    // A name without content has no formula, and no End event would follow to
                    // store it, so it is dropped here.
                    if (!name || e == xml::Event::Empty) break;
                    ImportedName dn;
                    dn.name = std::move(*name);
                    // The scope is a sheet index. Without a readable localSheetId it stays unset.
                    if (auto scope = r.attribute("localSheetId", scratch)) dn.scope = xml_unsigned(*scope);
                    pending = std::move(dn);
                }
                break;
            }
            case xml::Event::End:
                if (r.name() == "extLst" && extension_depth > 0) --extension_depth;
                if (r.name() == "definedName" && pending) {
                    model.defined_names.push_back(std::move(*pending));
                    pending.reset();
                }
                break;
            case xml::Event::Text:
                if (pending) {
                    // Text is appended because one formula can arrive in several events; the name
                    // is stored when its element ends.
                    if (auto t = r.text(scratch)) pending->formula.append(*t);
                }
                break;
            default: break;
        }
    }
}

}  // namespace

namespace {
double seconds_now() {
    // A steady clock does not jump when the system time is changed, so the phase lengths cannot
    // come out negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::expected<ImportModel, std::string> read_package(std::span<const std::uint8_t> bytes, ImportTimes* times) {
    // Adds the time since the last mark to a phase. Only when measuring: the clock is
    // not a service the WebAssembly module has.
    double mark = times != nullptr ? seconds_now() : 0;
    // Takes a pointer to the phase's member and moves the mark, so consecutive laps share out the
    // time without gaps or overlap.
    auto lap = [&](double ImportTimes::*phase) {
        if (times == nullptr) return;
        const double now = seconds_now();
        times->*phase += now - mark;
        mark = now;
    };
    auto opened = ZipArchive::open(bytes);
    if (!opened) {
        const ZipError& err = opened.error();
        switch (err.kind) {
            case ZipError::Kind::Invalid: return std::unexpected("invalid Zip archive: " + err.reason);
            case ZipError::Kind::Unsupported: return std::unexpected("unsupported Zip archive: " + err.reason);
            case ZipError::Kind::Io: return std::unexpected(std::string("i/o error"));
        }
    }
    const ZipArchive& zip = *opened;
    // Checks the size the archive declares before any part is decompressed, so an oversized
    // package is refused early.
    if (zip.declared_total() > kMaxUncompressedTotal) return std::unexpected(std::string("uncompressed size over limit"));
    auto part = [&](std::string_view name) {
        // Charges the time since the last mark to parsing, so that the next lap measures only the
        // fetching of this part.
        lap(&ImportTimes::parse);
        auto p = read_part(zip, name);
        lap(&ImportTimes::unzip);
        return p;
    };

    ImportModel model;
    // A missing theme is read as empty text, and shared strings and styles are optional too. Of
    // the parts fetched here, only the workbook part is required.
    const Theme theme = read_theme(part("xl/theme/theme1.xml").value_or(std::string()));
    if (auto p = part("xl/sharedStrings.xml")) model.shared_strings = read_shared_strings(*p, theme);
    if (auto p = part("xl/styles.xml")) model.styles = read_styles(*p, theme);
    Relationships workbook_rels;
    if (auto p = part("xl/_rels/workbook.xml.rels")) workbook_rels = read_relationships(*p);
    const auto workbook_part = part("xl/workbook.xml");
    if (!workbook_part) return std::unexpected(std::string("missing xl/workbook.xml"));
    std::vector<SheetEntry> entries;
    read_workbook_part(*workbook_part, model, entries);

    for (SheetEntry& entry : entries) {
        std::string target;
        for (const auto& [id, t] : workbook_rels) {
            if (id == entry.id) target = t;
        }
        // A relative target counts from the "xl" folder: "worksheets/sheet1.xml" becomes
        // "xl/worksheets/sheet1.xml". An absolute one just loses its leading slash.
        const std::string part_name = !target.empty() && target.front() == '/' ? target.substr(1) : "xl/" + target;
        ImportedSheet sheet;
        sheet.name = std::move(entry.name);
        sheet.part = part_name;
        sheet.rel_id = entry.id;
        // Taken before the push, so it is the position this sheet is about to get. Its tables
        // record the same number, and build_workbook adds sheets in this order.
        const auto index = static_cast<std::uint32_t>(model.sheets.size());
        // When the part cannot be found the sheet is still added with its name and no cells, so
        // the indexes of later sheets do not shift.
        if (auto p = part(part_name)) read_worksheet(*p, model.shared_strings, sheet);
        lap(&ImportTimes::parse);
        read_sheet_tables(zip, part_name, index, model);
        model.sheets.push_back(std::move(sheet));
    }
    lap(&ImportTimes::parse);
    return model;
}

// ---- the build phase ----------------------------------------------------------------

namespace {

// Whether a tree calls a function the engine does not implement (CELL, INFO and
// RANDARRAY included, which it knows only as volatile names): such a formula keeps
// the value its file holds rather than showing #NAME? in its place.
bool calls_unknown_function(const Expr& e) {
    return calls_function_where(e, [](std::string_view name) { return !is_known_function(name); });
}

// The parsed tree of one formula entry, made once and shared by every cell using it.
struct ParsedEntry {
    // Null means not parsed yet. Text that fails to parse still gets a tree object, one with a
    // null root, so it is not tried again for each cell.
    std::shared_ptr<const FormulaTree> tree;
    bool keep_cached = false;
};

// The text field is an index whose meaning depends on the kind: into the package's shared strings
// or into this sheet's own texts. It must be in range, as it is used here without a check.
Value cell_value(const ImportedCell& c, const ImportedSheet& sheet, const std::vector<SharedString>& strings) {
    using VK = ImportedCell::ValueKind;
    switch (c.value_kind) {
        case VK::Empty: return Value();
        case VK::Number: return c.number;
        case VK::SharedText: return Value::text(strings[c.text].text);
        case VK::OwnText: return Value::text(sheet.texts[c.text]);
        case VK::Bool: return c.boolean;
        case VK::Error: return c.error;
    }
    return Value();
}

// Turns an imported value into the input of a cell without a formula. Text is copied into a string
// that the input owns.
CellInput literal_input(Value v) {
    switch (v.kind()) {
        case ValueKind::Empty: return Empty{};
        case ValueKind::Number: return v.number();
        case ValueKind::Text: return std::string(v.text());
        case ValueKind::Bool: return v.boolean();
        case ValueKind::Error: return v.error();
    }
    return Empty{};
}

// The looks of a sheet's positions that hold no cell, as the workbook keeps them:
// cell formats turned into style and number format indexes (a format past the list, or
// one that looks like the default with General, is dropped), a later entry for a
// position winning, and neighbours of one look joined into runs.
template <class NumberFormatOf>
BlankStyles blank_styles(ImportedSheet& in, std::uint32_t formats, const std::vector<std::uint32_t>& style_index,
                         NumberFormatOf&& number_format_of) {
    BlankStyles out;
    // Index 0 stands for the default look, and a format number past the list falls back to it.
    auto style_of = [&](std::uint32_t format) { return format < formats ? style_index[format] : 0u; };
    auto code_of = [&](std::uint32_t format) { return format < formats ? number_format_of(format) : 0u; };

    // Runs as read. A file lists its cells in order, so the runs come sorted and
    // apart; otherwise (cells out of order, or a position written twice) they are
    // taken cell by cell, sorted, the later entry at a position winning.
    auto& runs = in.blank_styles;
    bool in_order = true;
    for (std::size_t i = 1; i < runs.size() && in_order; ++i) {
        // Each run must start after the previous one ends. Columns 1-4 then 5-9 of one row are in
        // order; 1-4 then 4-9 overlap and send the sheet down the slower path.
        in_order = runs[i - 1].row < runs[i].row || (runs[i - 1].row == runs[i].row && runs[i - 1].last_col < runs[i].first_col);
    }
    std::vector<BlankStyle> single;
    if (!in_order) {
        for (const BlankStyle& r : runs) {
            // The loop ends when c equals last_col, so a run's last column must not lie before its
            // first.
            for (std::uint32_t c = r.first_col;; ++c) {
                single.push_back({r.row, c, c, r.format});
                if (c == r.last_col) break;
            }
        }
        // Swapping with an empty vector gives the memory back at once, where clear would keep the
        // capacity.
        std::vector<BlankStyle>().swap(runs);
        // The sort must be stable: entries for one position then stay in file order, and the last
        // of them is the one to keep.
        std::stable_sort(single.begin(), single.end(), [](const BlankStyle& a, const BlankStyle& b) {
            return a.row != b.row ? a.row < b.row : a.first_col < b.first_col;
        });
    }
    const std::vector<BlankStyle>& list = in_order ? runs : single;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const BlankStyle& c = list[i];
        // Skips all but the last entry for a position. This precedes the test for a default look,
        // so a later default entry still cancels an earlier styled one.
        if (i + 1 < list.size() && list[i + 1].row == c.row && list[i + 1].first_col == c.first_col) continue;
        const std::uint32_t style = style_of(c.format), number_format = code_of(c.format);
        if (style == 0 && number_format == 0) continue;
        if (!out.cells.empty()) {
            BlankStyleRun& last = out.cells.back();
            // Extends the previous run when this one continues it with the same look: columns 2-3
            // followed by 4-6 become a single run 2-6.
            if (last.row == c.row && last.last_col + 1 == c.first_col && last.style == style &&
                last.format == number_format) {
                last.last_col = c.last_col;
                continue;
            }
        }
        out.cells.push_back({c.row, c.first_col, c.last_col, style, number_format});
    }
    std::vector<BlankStyle>().swap(runs);
    std::vector<BlankStyle>().swap(single);

    auto& rows = in.row_styles;
    // Rows follow the same scheme: a stable sort, the last entry for a row winning, default looks
    // dropped, and adjacent rows of one look merged into a range.
    std::stable_sort(rows.begin(), rows.end(), [](const RowStyle& a, const RowStyle& b) { return a.row < b.row; });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size() && rows[i + 1].row == rows[i].row) continue;
        const std::uint32_t style = style_of(rows[i].format), number_format = code_of(rows[i].format);
        if (style == 0 && number_format == 0) continue;
        if (!out.rows.empty() && out.rows.back().last_row + 1 == rows[i].row && out.rows.back().style == style &&
            out.rows.back().format == number_format) {
            out.rows.back().last_row = rows[i].row;
        } else {
            out.rows.push_back({rows[i].row, rows[i].row, style, number_format});
        }
    }
    std::vector<RowStyle>().swap(rows);

    if (!in.column_styles.empty()) {
        // Ranges are applied last first, each column set once: next[c] leads from c to
        // the first column at or after it not set yet, so overlapping ranges cost no
        // more than the columns they set.
        std::vector<std::uint32_t> columns(kMaxCols, 0), column_formats(kMaxCols, 0);
        std::vector<std::uint32_t> next(kMaxCols + 1);
        // Every column starts as its own root, meaning not set yet. The extra slot at kMaxCols is
        // never set, so a search always ends there at the latest.
        for (std::uint32_t c = 0; c <= kMaxCols; ++c) next[c] = c;
        // Follows the links to the first unset column, then points every link on the way straight
        // at it, which keeps later searches short.
        auto find = [&](std::uint32_t c) {
            std::uint32_t root = c;
            while (next[root] != root) root = next[root];
            while (next[c] != root) c = std::exchange(next[c], root);
            return root;
        };
        bool any = false;
        // Going backwards lets the last range in the file claim its columns first. With 0-9
        // followed by 5-7, columns 5 to 7 are set first; the wider range then sets 0 to 4, jumps
        // to 8 and finishes with 9.
        for (auto it = in.column_styles.rbegin(); it != in.column_styles.rend(); ++it) {
            const std::uint32_t style = style_of(it->format), number_format = code_of(it->format);
            const std::uint32_t last = std::min(it->last_col, kMaxCols - 1);
            // Clamping the start to kMaxCols keeps the lookup inside the vector. A range that
            // starts past the last column begins at the end slot, above last, and sets nothing.
            for (std::uint32_t c = find(std::min(it->first_col, kMaxCols)); c <= last; c = find(c)) {
                columns[c] = style;
                column_formats[c] = number_format;
                any = any || style != 0 || number_format != 0;
                next[c] = c + 1;
            }
        }
        // When every column has the default look the two vectors are not stored, and the result
        // keeps them empty.
        if (any) {
            out.columns = std::move(columns);
            out.column_formats = std::move(column_formats);
        }
    }
    return out;
}

void store_sheet(Workbook& wb, std::uint32_t index, ImportedSheet& in, const ImportModel& model,
                 const std::vector<std::uint32_t>& style_index, std::vector<std::optional<std::uint32_t>>& format_index) {
    // Trees are built on first use, one slot per formula entry of the sheet. The vector is never
    // resized, so the references entry_tree returns stay valid.
    std::vector<ParsedEntry> parsed(in.formulas.size());
    auto entry_tree = [&](std::uint32_t i) -> const ParsedEntry& {
        ParsedEntry& p = parsed[i];
        if (p.tree) return p;
        const FormulaEntry& fe = in.formulas[i];
        auto tree = parse_formula(fe.text);
        ExprPtr root = tree ? std::move(*tree) : nullptr;
        // The null test must come before calls_unknown_function, which is given the dereferenced
        // root. Data tables and text that does not parse keep the file's value, like formulas with
        // unknown functions.
        p.keep_cached = fe.kind == FormulaKind::DataTable || !root || calls_unknown_function(*root);
        p.tree = std::make_shared<const FormulaTree>(std::move(root), fe.text);
        return p;
    };
    const auto formats = static_cast<std::uint32_t>(model.styles.cell_formats.size());
    // The workbook's number format of a cell format (below `formats`), interned once.
    auto number_format_of = [&](std::uint32_t xf) -> std::uint32_t {
        // The cache is indexed by cell format and shared by all sheets, so a format's code is
        // interned at most once for the whole workbook. General is 0 without interning.
        auto& fmt = format_index[xf];
        if (!fmt) {
            const std::string& code = model.styles.cell_formats[xf].code;
            fmt = code == "General" ? 0u : wb.intern_format(code);
        }
        return *fmt;
    };
    wb.sheet(index)->cells.reserve(in.cells.size());
    std::size_t stored_count = 0;
    for (const ImportedCell& c : in.cells) {
        // The book is recalculated whole once built: the list of changed cells need not grow.
        if (++stored_count % 65536 == 0) wb.forget_changes();
        Value value = cell_value(c, in, model.shared_strings);
        Cell* stored = nullptr;
        if (c.formula_kind == FormulaKind::None) {
            stored = wb.set_cell(index, c.row, c.col, literal_input(std::move(value)));
        } else {
            const FormulaEntry& fe = in.formulas[c.formula];
            // An array entry is named by every cell of its area, but only the cell at the anchor
            // position carries the formula.
            const bool anchor = fe.anchor_row == c.row && fe.anchor_col == c.col;
            if (c.formula_kind == FormulaKind::Array && !anchor) {
                // The other cells of an array point to the anchor and keep the value from the file
                // until the array is evaluated.
                stored = wb.set_cell(index, c.row, c.col, ArrayMember{fe.anchor_row, fe.anchor_col}, value);
            } else {
                const ParsedEntry& p = entry_tree(c.formula);
                auto f = std::make_unique<Formula>();
                // Each cell gets its own Formula object, but the parsed tree is shared, so a
                // shared formula filled down a long column is parsed once.
                f->tree = p.tree;
                f->keep_cached = p.keep_cached;
                if (c.formula_kind == FormulaKind::Shared) {
                    // The distance from the anchor can be negative, so the subtraction is done in
                    // 64 signed bits: row 2 with its anchor in row 5 gives -3, where unsigned
                    // arithmetic would wrap.
                    f->row_shift = static_cast<std::int32_t>(std::int64_t(c.row) - fe.anchor_row);
                    f->col_shift = static_cast<std::int32_t>(std::int64_t(c.col) - fe.anchor_col);
                }
                if (c.formula_kind == FormulaKind::Array) {
                    const FilterRange& r = fe.array_range;
                    // Both ends count, so rows 2 to 4 make an extent of 3. Taking the minimum and
                    // maximum makes the order of the corners irrelevant.
                    f->array_extent = std::pair{std::max(r.first_row, r.last_row) - std::min(r.first_row, r.last_row) + 1,
                                                std::max(r.first_col, r.last_col) - std::min(r.first_col, r.last_col) + 1};
                }
                stored = wb.set_cell(index, c.row, c.col, CellInput{std::move(f)}, value);
            }
        }
        if (stored != nullptr && c.iso_date) {
            // A date cell is the date's serial in the workbook's date system, shown as a
            // date unless its cell format gives it a format of its own.
            if (wb.date1904 && c.formula_kind == FormulaKind::None) {
                stored->set_input(stored->number() - kDate1904Offset);
            }
            // Gives the date format when the cell has no usable format or only General. A format
            // of the cell's own replaces it below.
            if (c.style >= formats || number_format_of(c.style) == 0) stored->format = wb.intern_format("m/d/yyyy");
            if (c.style >= formats) continue;
            stored->style = style_index[c.style];
            if (number_format_of(c.style) != 0) stored->format = number_format_of(c.style);
            // Leaves before the general assignment at the end of the loop, which would put a
            // General cell's format back to 0 and show the date as a plain number.
            continue;
        }
        if (stored == nullptr || c.style >= formats) continue;
        stored->format = number_format_of(c.style);
        stored->style = style_index[c.style];
    }

    Sheet& s = *wb.sheet(index);
    s.blank_styles = blank_styles(in, formats, style_index, number_format_of);
    s.hidden_rows = std::move(in.hidden_rows);
    // Sorting lets unique remove the repeats, so the sheet ends up with each hidden row once, in
    // ascending order.
    std::sort(s.hidden_rows.begin(), s.hidden_rows.end());
    s.hidden_rows.erase(std::unique(s.hidden_rows.begin(), s.hidden_rows.end()), s.hidden_rows.end());
    s.filter_ranges = std::move(in.filter_ranges);
    s.default_column_width = in.default_col_width;
    s.default_row_height = in.default_row_height;
    s.show_grid_lines = in.show_gridlines;
    s.row_records = std::move(in.row_records);
    s.column_ranges = std::move(in.column_ranges);
    s.frozen_rows = in.frozen_rows;
    s.frozen_cols = in.frozen_cols;
    s.merged_ranges = std::move(in.merged_ranges);
}

}  // namespace

// Takes the model as an rvalue because it moves the contents out and empties each sheet on the
// way. The cells hold the file's values or literals, and recalculation is not called here.
Workbook build_workbook(ImportModel&& model, std::vector<std::uint32_t>* style_indices) {
    Workbook wb;
    wb.date1904 = model.date1904;
    const std::vector<std::uint32_t> style_index = build_styles(wb, model.styles);
    // All sheets are added before any name, table or cell, since those refer to sheets by index.
    for (ImportedSheet& s : model.sheets) wb.add_sheet(s.name);
    for (ImportedName& n : model.defined_names) {
        auto tree = parse_formula(n.formula);
        // A defined name whose formula does not parse is left out of the workbook; the others keep
        // their original text beside the tree.
        if (tree) wb.add_defined_name(n.name, n.scope, std::move(*tree), n.formula);
    }
    for (TableRecord& t : model.tables) wb.add_table(std::move(t));
    // Starts with every slot unset, one per cell format, and is passed to each store_sheet call so
    // that sheets reuse each other's interned formats.
    std::vector<std::optional<std::uint32_t>> format_index(model.styles.cell_formats.size());
    for (std::uint32_t i = 0; i < model.sheets.size(); ++i) {
        store_sheet(wb, i, model.sheets[i], model, style_index, format_index);
        // The sheet's model is not needed any more: give its memory back early.
        model.sheets[i] = ImportedSheet{};
    }
    // Hands the caller the mapping from the file's cell formats to workbook styles, if asked for.
    if (style_indices != nullptr) *style_indices = style_index;
    return wb;
}

}  // namespace kelvo::xlsx
