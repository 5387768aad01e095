// The package as a whole: which parts are written anew, patched or copied, the
// shared strings, and the small parts around the sheets (content types, the
// workbook part and its relationships, document properties). A workbook made from
// nothing is written over a minimal package made here, so that both kinds of save
// take the same path.
#include "io-xlsx/write_package.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <unordered_set>

#include "engine/base/dates.h"
#include "engine/base/unicode.h"
#include "engine/formulas/parser.h"
#include "io-xlsx/read_values.h"
#include "io-xlsx/write_moves.h"
#include "io-xlsx/write_parts.h"
#include "io-xlsx/xml.h"
#include "io-xlsx/zip.h"

namespace kelvo::xlsx {

// ---- tags as written ----------------------------------------------------------------

namespace {

// A character that can stand in an element or attribute name as these scanners see it. Blanks,
// "=", ">" and "/" end a name, so in `<b:x/>` the name stops before the slash while the colon of a
// prefix stays part of it.
bool is_name_char(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '=' && c != '>' && c != '/'; }

// Calls visit(qname, value_begin, value_end) for each attribute of a tag, offsets into
// the tag; stops at anything malformed.
template <class Visit>
void for_each_attribute(std::string_view tag, Visit&& visit) {
    // Position 0 holds the "<", so the scan starts at the element's name. The tag must be one
    // start tag from its "<" on, not a longer piece of the part.
    std::size_t p = 1;
    while (p < tag.size() && is_name_char(tag[p])) ++p;  // the element's name
    while (p < tag.size()) {
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        const std::size_t name_begin = p;
        while (p < tag.size() && is_name_char(tag[p])) ++p;
        // No name where one could begin means the closing ">" or "/>" has been reached, or
        // something that is no attribute; both end the walk without a visit.
        if (p == name_begin) return;
        const std::string_view qname = tag.substr(name_begin, p - name_begin);
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        if (p >= tag.size() || tag[p] != '=') return;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return;
        const char quote = tag[p];
        // The value runs to the next quote of the same kind, so a ">", "=" or the other quote
        // inside it does not end it: `a="x>y" b='1'` gives two attributes.
        const std::size_t close = tag.find(quote, p + 1);
        if (close == std::string_view::npos) return;
        // The visitor returns true to go on and false to stop. The offsets it gets leave out the
        // quotes, which lets set_tag_attribute replace a value and keep the quotes as they were.
        if (!visit(qname, p + 1, close)) return;
        p = close + 1;
    }
}

}  // namespace

// The name as written, prefix included: `<x:sst count="1">` gives `x:sst`. The result is a view
// into the tag, so the tag's text must outlive it, and the tag must not be empty because the first
// character is skipped unseen.
std::string_view tag_name(std::string_view tag) {
    std::size_t p = 1;
    while (p < tag.size() && is_name_char(tag[p])) ++p;
    return tag.substr(1, p - 1);
}

// The value comes back as it stands in the tag, with its entities not decoded; attribute_text is
// the decoding form. An attribute that is present but empty gives an empty view, while a missing
// one gives nullopt. The view points into the tag.
std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view qname) {
    std::optional<std::string_view> found;
    for_each_attribute(tag, [&](std::string_view name, std::size_t b, std::size_t e) {
        // Names are compared whole and with their prefix, so asking for "id" does not find "r:id".
        if (name != qname) return true;
        found = tag.substr(b, e - b);
        return false;
    });
    return found;
}

// The value goes in as given, so the caller must have escaped it already. An attribute that exists
// keeps its place and quotes; a missing one is added last, so `<calcPr calcId="1"/>` given
// fullCalcOnLoad becomes `<calcPr calcId="1" fullCalcOnLoad="1"/>`.
std::string set_tag_attribute(std::string_view tag, std::string_view qname, std::string_view value) {
    std::optional<std::pair<std::size_t, std::size_t>> at;
    for_each_attribute(tag, [&](std::string_view name, std::size_t b, std::size_t e) {
        if (name != qname) return true;
        at = std::pair{b, e};
        return false;
    });
    std::string out;
    if (at) {
        out.append(tag.substr(0, at->first)).append(value).append(tag.substr(at->second));
        return out;
    }
    std::size_t end = tag.size();
    // Steps back over ">" and then over "/", so that the new attribute lands inside the tag
    // whether it is a start tag or an empty element. The tail cut off here is put back after it.
    if (end > 0 && tag[end - 1] == '>') --end;
    if (end > 0 && tag[end - 1] == '/') --end;
    out.append(tag.substr(0, end)).append(" ").append(qname).append("=\"").append(value).append("\"");
    out.append(tag.substr(end));
    return out;
}

// Elements the writer makes carry no prefix, while a copied root may bind its namespace only to
// one. `<x:sst xmlns:x="U">` becomes `<x:sst xmlns:x="U" xmlns="U">`, so that both `<x:si>` and a
// new `<si>` mean the same element. A root without a prefix, with a default namespace already, or
// with a prefix it does not bind itself is returned unchanged.
std::string with_default_namespace(std::string_view root_tag) {
    const std::string_view name = tag_name(root_tag);
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || tag_attribute(root_tag, "xmlns")) return std::string(root_tag);
    const std::string prefixed = "xmlns:" + std::string(name.substr(0, colon));
    auto uri = tag_attribute(root_tag, prefixed);
    if (!uri) return std::string(root_tag);
    return set_tag_attribute(root_tag, "xmlns", *uri);
}

// ---- numbers --------------------------------------------------------------------------

void append_number(std::string& out, double v) {
    // to_chars gives the shortest text that reads back as the same double and ignores the locale,
    // so 0.1 is written as 0.1 with a point everywhere. That text takes at most 24 characters,
    // within the buffer. An infinity or NaN would come out as a word, so callers must pass finite
    // numbers.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// ---- the parts around the cells -------------------------------------------------------

namespace {

// The trailing newline is part of the constant; as_utf8_part cuts it off when it puts the
// declaration in front of text that brings its own line break.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Packages exist in a transitional and a strict form, which use different namespace addresses for
// the same relationship attributes. Both are recognised when reading a root tag; only the
// transitional one is written when none was bound.
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kSharedStringsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr std::string_view kStylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kWorksheetContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kSharedStringsContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view kStylesContent = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

// A package made from nothing: the parts every package has, with no sheet yet.
struct MinimalPart {
    std::string_view name, text;
};
// The content types must stay the first entry, because write_package takes entry 0 when a package
// has none. The relationships root is written with a separate end tag, since children_of looks for
// that tag and new relationships are inserted before it. The empty sheets element and dates are
// filled in by workbook_part and replace_child_text.
constexpr MinimalPart kMinimalPackage[] = {
    {"[Content_Types].xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
     "<Override PartName=\"/xl/workbook.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
     "<Override PartName=\"/docProps/core.xml\" "
     "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
     "<Override PartName=\"/docProps/app.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
     "</Types>"},
    {"_rels/.rels",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
     "Target=\"xl/workbook.xml\"/>"
     "<Relationship Id=\"rId2\" "
     "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
     "Target=\"docProps/core.xml\"/>"
     "<Relationship Id=\"rId3\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
     "Target=\"docProps/app.xml\"/>"
     "</Relationships>"},
    {"docProps/app.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
     "<Application>Kelvo</Application></Properties>"},
    {"docProps/core.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<cp:coreProperties "
     "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
     "<dcterms:created xsi:type=\"dcterms:W3CDTF\"></dcterms:created>"
     "<dcterms:modified xsi:type=\"dcterms:W3CDTF\"></dcterms:modified>"
     "</cp:coreProperties>"},
    {"xl/workbook.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
     "<bookViews><workbookView/></bookViews><sheets></sheets><calcPr calcId=\"191029\"/></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>"},
};

// An element directly inside a part's root, where it stands in the part.
struct Child {
    std::string_view name;      // local name
    // Offsets into the part, so that patching can copy the untouched text between children byte
    // for byte. In `<a><b>x</b></a>` the child b has begin 3, start_end 6, end_begin 7 and end 11.
    std::size_t begin = 0;      // its start tag's "<"
    std::size_t start_end = 0;  // just past its start tag
    std::size_t end_begin = 0;  // its end tag's "<" (start_end for an empty element)
    std::size_t end = 0;        // just past the element
};
struct Children {
    // root_start_end and root_end_begin enclose the root's content: what is before the first and
    // from the second on is copied as it was. The offsets may be used only when ok is true.
    std::size_t root_begin = 0, root_start_end = 0, root_end_begin = 0;
    std::vector<Child> list;
    bool ok = false;
};

// Walks the whole part once and notes only elements at depth 1. Deeper elements just move the
// depth counter, so their text stays inside the child that holds them.
Children children_of(std::string_view part) {
    Children out;
    xml::Reader r(part);
    std::uint32_t depth = 0;
    for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
        if (e == xml::Event::Start || e == xml::Event::Empty) {
            if (depth == 0) {
                out.root_begin = r.tag_start();
                out.root_start_end = r.position();
            } else if (depth == 1) {
                const std::size_t p = r.position();
                // The end offsets start out just past the start tag, which is already right for an
                // empty element. One with an end tag gets its real ends when that tag is met.
                out.list.push_back(Child{r.name(), r.tag_start(), p, p, p});
            }
            if (e == xml::Event::Start) ++depth;
        } else if (e == xml::Event::End) {
            --depth;
            // A depth back at 1 means that a direct child has just closed, and that is the last
            // one listed, since a new child cannot begin before the previous one ends. End tags of
            // deeper elements leave the depth above 1.
            if (depth == 1 && !out.list.empty()) {
                out.list.back().end_begin = r.tag_start();
                out.list.back().end = r.position();
            }
            if (depth == 0) out.root_end_begin = r.tag_start();
        }
    }
    // The root's end tag must have been met without a malformed token. The patching functions hand
    // back the part unchanged when this fails, rather than cut it at offsets that mean nothing.
    out.ok = !r.malformed() && out.root_end_begin > out.root_begin;
    return out;
}

std::string_view slice(std::string_view s, std::size_t b, std::size_t e) { return s.substr(b, e - b); }

// A part read as text is UTF-8 (the reader turns UTF-16 parts into UTF-8): an XML
// declaration naming another encoding is replaced, and a byte-order mark dropped.
std::string as_utf8_part(std::string text) {
    // The mark goes first, because otherwise the test for a declaration at the very start of the
    // text would miss it.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (!text.starts_with("<?xml")) return text;
    const std::size_t end = text.find("?>");
    if (end == std::string::npos) return text;
    const std::string_view decl = std::string_view(text).substr(0, end);
    const std::size_t enc = decl.find("encoding");
    if (enc == std::string_view::npos) return text;
    // Holds the rest of the declaration from the encoding's "=" on, not just its name, so the test
    // below searches it for utf-8 in place of comparing. With `="UTF-16" standalone="yes"` neither
    // spelling is found and the declaration is replaced.
    std::string name(decl.substr(enc + 8));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos) return text;
    // The new declaration goes in without its newline, because what follows the old "?>" is kept
    // whole, line break included.
    return std::string(kXmlDeclaration.substr(0, kXmlDeclaration.size() - 1)) + text.substr(end + 2);
}

// The sizes are compared first because std::equal reads as many characters of b as a has. Only
// ASCII letters need folding here, for part names.
bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of an attribute of a tag, decoded.
std::string attribute_text(std::string_view tag, std::string_view qname) {
    // A missing attribute and an empty one both give an empty string; use tag_attribute where the
    // difference matters. Text whose entities cannot be decoded is returned raw.
    auto raw = tag_attribute(tag, qname);
    if (!raw) return {};
    std::string out;
    if (!xml::decode_entities(*raw, out)) return std::string(*raw);
    return out;
}

// The ISO 8601 text of a local serial date-time, as W3CDTF in UTC's form.
std::string w3c_date(double serial) {
    // The test is written as a negated range so that NaN, which fails every comparison, also takes
    // the fallback. The upper bound is the first day of the year 10000, which would not fit the
    // four-digit year.
    if (!(serial >= 1 && serial < 2958466)) serial = 25569;  // 1970-01-01 when the clock is unknown
    // Rounds to whole seconds before splitting off the day, so that a time a fraction short of
    // midnight carries into the next day and never prints 24:00:00 or :60. Serial 25569.5 gives
    // 25569 days and 43200 seconds, hence 1970-01-01T12:00:00Z.
    auto seconds = static_cast<std::int64_t>(std::floor(serial * 86400 + 0.5));
    const std::int64_t days = seconds / 86400;
    seconds %= 86400;
    const CivilDate civil = civil_from_days(days - 25569);  // serial 25569 is 1970-01-01
    const std::int64_t y = civil.year, m = civil.month, d = civil.day;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

// The opened package's parts, or the minimal package's.
class Original {
public:
    // Without a source the names are those of the minimal package. A source whose bytes do not
    // open as an archive ends up in the same state, so the caller has to tell the two apart, as
    // write_package does right after construction.
    explicit Original(const SourcePackage* source) {
        if (source != nullptr) {
            if (auto z = ZipArchive::open(source->bytes)) zip_ = std::move(*z);
        }
        if (!zip_) {
            for (const MinimalPart& p : kMinimalPackage) names_.emplace_back(p.name);
        } else {
            for (const ZipEntry& e : zip_->entries()) names_.push_back(e.name);
        }
    }
    bool minimal() const { return !zip_; }
    const std::vector<std::string>& names() const { return names_; }
    // The part's name as the package spells it (ASCII case folded), if it has it.
    std::optional<std::string> find(std::string_view name) const {
        for (const std::string& n : names_) {
            if (n == name) return n;
        }
        for (const std::string& n : names_) {
            if (equal_folded(n, name)) return n;
        }
        return std::nullopt;
    }
    // Matches the name exactly when the package is the minimal one, so callers first pass a name
    // through find. Text from an archive goes through as_utf8_part, because it will be written
    // back as UTF-8.
    std::optional<std::string> read(std::string_view name) const {
        if (!zip_) {
            for (const MinimalPart& p : kMinimalPackage) {
                if (p.name == name) return std::string(p.text);
            }
            return std::nullopt;
        }
        auto text = read_part(*zip_, name);
        if (text) *text = as_utf8_part(std::move(*text));
        return text;
    }
    // Copies the part as stored; false when it cannot be (then it is left out).
    bool copy(std::string_view name, ZipWriter& out) const {
        if (!zip_) {
            auto text = read(name);
            if (!text) return false;
            out.add(name, *text);
            return true;
        }
        // The stored bytes go over with their entry as they are, without being unpacked and packed
        // again, so a part nobody changes stays the same to the byte.
        for (std::size_t i = 0; i < zip_->entries().size(); ++i) {
            if (zip_->entries()[i].name != name) continue;
            auto data = zip_->stored_data(i);
            if (!data) return false;
            out.add_stored(zip_->entries()[i], *data);
            return true;
        }
        return false;
    }

private:
    std::optional<ZipArchive> zip_;
    std::vector<std::string> names_;
};

// A sheet as the package will hold it.
struct SheetPlan {
    // The part's name in the package's own spelling, or the new name chosen for it. Parts are
    // later matched by plain comparison with the archive's names, so the spelling matters.
    std::string part;
    // Ties the sheet element in the workbook part to its entry in the workbook's relationships;
    // both must carry the same id.
    std::string rel_id;
    const SourcePackage::SheetSource* source = nullptr;  // null for a new sheet
    bool copy_as_is = false;  // a chart sheet or another kind of sheet: its part stays
    // False when an earlier sheet already names this part, since one part is to be written once
    // only.
    bool first_of_part = true;
};

std::string local_name(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

// ---- the workbook part ------------------------------------------------------------------

std::string workbook_part(std::string_view original, const Workbook& wb, const std::vector<SheetPlan>& plans,
                          bool recalculate_on_load) {
    // The part is rebuilt from pieces of the original: the root tag, a new sheets element, perhaps
    // a patched calcPr, and the text between them as it was. A part that cannot be parsed, or that
    // has no sheets element, is returned unchanged.
    const Children c = children_of(original);
    if (!c.ok) return std::string(original);
    std::string root = std::string(slice(original, c.root_begin, c.root_start_end));
    // The prefix of the relationship id attribute: the one the part binds to the
    // relationships namespace, else r (declared here).
    std::string prefix;
    for_each_attribute(root, [&](std::string_view name, std::size_t b, std::size_t e) {
        const std::string_view v = slice(root, b, e);
        // The prefix is found by what it is bound to, not by its spelling, so a file that writes
        // `rel:id` gets new sheets with `rel:id` as well.
        if (name.starts_with("xmlns:") && (v == kRelationshipsNs || v == kStrictRelationshipsNs)) {
            prefix = std::string(name.substr(6));
            return false;
        }
        return true;
    });
    if (prefix.empty()) {
        prefix = "r";
        root = set_tag_attribute(root, "xmlns:r", kRelationshipsNs);
    }
    // The sheets element as the package had it: each sheet element by its relationship.
    std::vector<std::pair<std::string, std::string_view>> sheet_tags;  // id, tag
    const Child* sheets = nullptr;
    const Child* calc = nullptr;
    for (const Child& ch : c.list) {
        if (ch.name == "sheets") sheets = &ch;
        if (ch.name == "calcPr") calc = &ch;
    }
    if (sheets == nullptr) return std::string(original);
    {
        // The content of the sheets element is wrapped in a root of its own so that the reader
        // sees a well-formed document even with several sheet elements or none.
        const std::string wrapped = "<s>" + std::string(slice(original, sheets->start_end, sheets->end_begin)) + "</s>";
        xml::Reader r(wrapped);
        for (xml::Event e = r.next(); e != xml::Event::Eof; e = r.next()) {
            if ((e != xml::Event::Start && e != xml::Event::Empty) || r.name() != "sheet") continue;
            // Offsets in the wrapped text are 3 past those in the part's sheets element.
            const std::string_view tag =
                slice(original, sheets->start_end + r.tag_start() - 3, sheets->start_end + r.position() - 3);
            std::string id;
            for_each_attribute(tag, [&](std::string_view name, std::size_t b, std::size_t e2) {
                // The relationship id is told from other attributes by having a prefix at all:
                // `r:id` counts, while a plain `id` or `sheetId` does not.
                if (local_name(name) == "id" && name.find(':') != std::string_view::npos) {
                    id = std::string(slice(tag, b, e2));
                    return false;
                }
                return true;
            });
            sheet_tags.emplace_back(std::move(id), tag);
        }
    }
    // New sheets get ids above the highest one in use. With sheetId 1 and 4 in the package the
    // next new sheet gets 5, and a gap left by a removed sheet is not filled. Ids that do not
    // parse as numbers are passed over.
    std::uint32_t next_sheet_id = 1;
    for (const auto& [id, tag] : sheet_tags) {
        auto v = tag_attribute(tag, "sheetId");
        if (auto n = v ? xml_unsigned(*v) : std::nullopt; n && *n >= next_sheet_id) next_sheet_id = *n + 1;
    }
    // The element is opened and closed with the original's own name, prefix included, and new
    // children get the same prefix below, so that they fall in the same namespace.
    std::string list = "<" + std::string(tag_name(slice(original, sheets->begin, sheets->start_end))) + ">";
    const std::string element_prefix = [&] {
        const std::string_view n = tag_name(slice(original, sheets->begin, sheets->start_end));
        const std::size_t colon = n.find(':');
        return colon == std::string_view::npos ? std::string() : std::string(n.substr(0, colon + 1));
    }();
    // Goes through the workbook's sheets in order, so the written list has their order and number;
    // a sheet element that no plan refers to is dropped. plans[i] must describe wb.sheet(i).
    for (std::uint32_t i = 0; i < plans.size(); ++i) {
        std::string name;
        xml::append_attribute_value(name, wb.sheet(i)->name);
        // An opened sheet keeps its own element with whatever attributes it had, such as its state
        // or sheetId. One that got a new relationship id because its part was not found does not
        // match and is written like a new sheet.
        auto kept = std::find_if(sheet_tags.begin(), sheet_tags.end(),
                                 [&](const auto& t) { return plans[i].source != nullptr && t.first == plans[i].rel_id; });
        if (kept != sheet_tags.end()) {
            std::string tag(kept->second);
            // The names are compared decoded, so an unchanged name keeps the escaping the file
            // used. Only a renamed sheet gets its attribute replaced, with the escaped text.
            if (attribute_text(tag, "name") != wb.sheet(i)->name) tag = set_tag_attribute(tag, "name", name);
            list.append(tag);
            // Only the start tag was recorded, so an element that was not written as an empty one
            // has to be closed here.
            if (!tag.ends_with("/>")) list.append("</").append(tag_name(tag)).append(">");
            continue;
        }
        list.append("<").append(element_prefix).append("sheet name=\"").append(name);
        list.append("\" sheetId=\"").append(std::to_string(next_sheet_id++));
        list.append("\" ").append(prefix).append(":id=\"").append(plans[i].rel_id).append("\"/>");
    }
    list.append("</").append(tag_name(slice(original, sheets->begin, sheets->start_end))).append(">");

    std::string out;
    out.reserve(original.size() + list.size());
    out.append(slice(original, 0, c.root_begin)).append(root);
    out.append(slice(original, c.root_start_end, sheets->begin)).append(list);
    // From here on this marks how much of the original has been dealt with; the final append
    // copies all that follows it.
    std::size_t copied = sheets->end;
    if (recalculate_on_load) {
        if (calc != nullptr) {
            out.append(slice(original, copied, calc->begin));
            const std::string_view tag = slice(original, calc->begin, calc->start_end);
            out.append(set_tag_attribute(tag, "fullCalcOnLoad", "1"));
            // Only the start tag of calcPr is replaced. Whatever follows it, an end tag included,
            // is copied with the rest.
            copied = calc->start_end;
        } else {
            // After the names, before whatever follows the calculation properties.
            std::size_t at = sheets->end;
            // The schema fixes the order of the workbook's children, and calcPr comes after these
            // three. The last of them sets the place; with none present it goes right after the
            // sheets.
            for (const Child& ch : c.list) {
                if (ch.begin < sheets->end) continue;
                if (ch.name == "functionGroups" || ch.name == "externalReferences" || ch.name == "definedNames") {
                    at = ch.end;
                }
            }
            out.append(slice(original, copied, at));
            out.append("<").append(element_prefix).append("calcPr fullCalcOnLoad=\"1\"/>");
            copied = at;
        }
    }
    out.append(original.substr(copied));
    return out;
}

// ---- relationships and content types -------------------------------------------------------

std::string relationships_part(std::string_view original, const std::vector<std::pair<std::string, std::string>>& added,
                               const std::vector<std::string>& added_types) {
    // Copies the part with the calculation chain's relationship cut out and the new ones put
    // before the root's end tag. The chain lists formula cells in their old places and its part is
    // not written, so a relationship left here would lead nowhere. added[i] and added_types[i]
    // belong together.
    const Children c = children_of(original);
    if (!c.ok) return std::string(original);
    std::string out(slice(original, 0, c.root_start_end));
    std::size_t copied = c.root_start_end;
    for (const Child& ch : c.list) {
        const std::string_view tag = slice(original, ch.begin, ch.start_end);
        // Only the end of the type is compared, which fits the transitional and the strict address
        // alike.
        if (ch.name == "Relationship" && attribute_text(tag, "Type").ends_with("/calcChain")) {
            out.append(slice(original, copied, ch.begin));
            copied = ch.end;
        }
    }
    out.append(slice(original, copied, c.root_end_begin));
    for (std::size_t i = 0; i < added.size(); ++i) {
        out.append("<Relationship Id=\"").append(added[i].first).append("\" Type=\"").append(added_types[i]);
        out.append("\" Target=\"");
        xml::append_attribute_value(out, added[i].second);
        out.append("\"/>");
    }
    out.append(original.substr(c.root_end_begin));
    return out;
}

// Whether the relationships part has one of this type (compared by its last segment,
// which the transitional and strict forms share).
bool has_relationship_type(std::string_view part, std::string_view type) {
    // Keeps the slash: for the styles type this is "/styles", so a type that merely ends in the
    // same letters, without a slash before them, does not match.
    const std::string_view last = type.substr(type.rfind('/'));
    const Children c = children_of(part);
    return std::any_of(c.list.begin(), c.list.end(), [&](const Child& ch) {
        return attribute_text(slice(part, ch.begin, ch.start_end), "Type").ends_with(last);
    });
}

// Ids of all children in the relationships part, so that new ones can avoid them. A child without
// an Id adds an empty string, which no generated id equals.
std::vector<std::string> relationship_ids(std::string_view part) {
    std::vector<std::string> ids;
    const Children c = children_of(part);
    for (const Child& ch : c.list) ids.push_back(attribute_text(slice(part, ch.begin, ch.start_end), "Id"));
    return ids;
}

std::string content_types_part(std::string_view original, const std::vector<std::string>& dropped,
                               const std::vector<std::pair<std::string, std::string_view>>& added) {
    // Removes the declarations of dropped parts and makes sure that those in `added` are declared
    // with the right type. Part names are given without the leading slash that PartName has, so it
    // is put on before comparing, and case is ignored.
    const Children c = children_of(original);
    if (!c.ok) return std::string(original);
    std::string out(slice(original, 0, c.root_start_end));
    std::size_t copied = c.root_start_end;
    std::vector<std::string> present;
    for (const Child& ch : c.list) {
        if (ch.name != "Override") continue;
        const std::string_view tag = slice(original, ch.begin, ch.start_end);
        const std::string part = attribute_text(tag, "PartName");
        const bool drop = std::any_of(dropped.begin(), dropped.end(),
                                      [&](const std::string& d) { return equal_folded("/" + d, part); });
        auto wanted = std::find_if(added.begin(), added.end(),
                                   [&](const auto& a) { return equal_folded("/" + a.first, part); });
        if (drop) {
            out.append(slice(original, copied, ch.begin));
            copied = ch.end;
        } else if (wanted != added.end() && attribute_text(tag, "ContentType") != wanted->second) {
            // A part the writer makes, declared with another type: declared anew.
            out.append(slice(original, copied, ch.begin));
            // Cut out and not noted in `present`, so the loop over `added` writes it again with
            // the wanted type.
            copied = ch.end;
        } else {
            present.push_back(part);
        }
    }
    out.append(slice(original, copied, c.root_end_begin));
    // Parts already declared correctly are skipped, because a second Override for one part would
    // make the package invalid.
    for (const auto& [part, type] : added) {
        const std::string name = "/" + part;
        if (std::any_of(present.begin(), present.end(), [&](const std::string& p) { return equal_folded(p, name); })) {
            continue;
        }
        out.append("<Override PartName=\"");
        xml::append_attribute_value(out, name);
        out.append("\" ContentType=\"").append(type).append("\"/>");
    }
    out.append(original.substr(c.root_end_begin));
    return out;
}

// A part with the content of its first child element of that local name replaced
// by `text` (already escaped); the part as it was when it has none.
std::string replace_child_text(std::string_view original, std::string_view name, std::string_view text) {
    const Children c = children_of(original);
    if (!c.ok) return std::string(original);
    for (const Child& ch : c.list) {
        if (ch.name != name) continue;
        std::string out(slice(original, 0, ch.begin));
        const std::string_view tag = slice(original, ch.begin, ch.start_end);
        // An empty element has no place for text, so it is opened up: `<modified/>` becomes
        // `<modified>text</modified>`, with its attributes and prefix kept.
        if (tag.ends_with("/>")) {
            out.append(tag.substr(0, tag.size() - 2)).append(">").append(text);
            out.append("</").append(tag_name(tag)).append(">");
        } else {
            out.append(tag).append(text).append(slice(original, ch.end_begin, ch.end));
        }
        out.append(original.substr(ch.end));
        return out;
    }
    return std::string(original);
}

}  // namespace

// ---- shared strings -------------------------------------------------------------------

SharedStringTable::SharedStringTable(const std::optional<std::string>& original) {
    // Sets up the reuse of the opened package's entries. The views in original_entries_ point into
    // original_, which must not change while they are in use. When the part is absent or cannot be
    // used, the table starts empty and every string is written as a new entry.
    if (!original) return;
    original_ = *original;
    const Children c = children_of(original_);
    if (!c.ok) return;
    const std::vector<SharedString> texts = read_shared_strings(original_, Theme{});
    std::vector<std::string_view> entries;
    for (const Child& ch : c.list) {
        if (ch.name == "si") entries.push_back(slice(original_, ch.begin, ch.end));
    }
    // The positions of both lists must agree, since the index found through a text picks the raw
    // entry to copy. A different count would pair texts with the wrong entries.
    if (entries.size() != texts.size()) return;  // not read alike: every text is written anew
    root_tag_ = std::string(slice(original_, c.root_begin, c.root_start_end));
    original_entries_ = std::move(entries);
    // Looked up by plain text only, so the entry copied for a text brings along the formatting
    // runs or phonetic text its markup holds.
    for (std::uint32_t i = 0; i < texts.size(); ++i) original_by_text_.emplace(texts[i].text, i);
}

// Gives the text's position in the new table and adds it at its first use. The order is that of
// first use by the cells, not the original's, and entries no cell asks for are not written. Every
// call must stand for one cell written, because the calls are counted for the table's count
// attribute.
std::uint32_t SharedStringTable::index(std::string_view text) {
    ++references_;
    auto it = by_text_.find(text);
    if (it != by_text_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(entries_.size());
    std::string key(text);
    auto original = original_by_text_.find(text);
    if (original != original_by_text_.end()) {
        entries_.push_back(Entry{original->second, {}});
    } else {
        entries_.push_back(Entry{kNew, key});
    }
    by_text_.emplace(std::move(key), index);
    return index;
}

// Call this once, after the last sheet has been written: the counts and entries are complete only
// then, and the entries are cleared at the end. If three cells hold "a", "b" and "a", count is 3
// and uniqueCount is 2.
std::string SharedStringTable::part() {
    std::string out(kXmlDeclaration);
    // The root is kept with its namespaces because copied entries may use prefixes declared there.
    // A default namespace is added for the new entries, which are written without a prefix.
    std::string root = root_tag_.empty()
                           ? std::string("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">")
                           : with_default_namespace(root_tag_);
    root = set_tag_attribute(root, "count", std::to_string(references_));
    root = set_tag_attribute(root, "uniqueCount", std::to_string(entries_.size()));
    out.append(root);
    for (const Entry& e : entries_) {
        if (e.original != kNew) {
            out.append(original_entries_[e.original]);
            continue;
        }
        // Without xml:space="preserve" a reader may drop blanks at the start or end of a text. It
        // is set on every new entry, which saves testing for them.
        out.append("<si><t xml:space=\"preserve\">");
        xml::append_package_text(out, e.text);
        out.append("</t></si>");
    }
    out.append("</").append(root_tag_.empty() ? std::string_view("sst") : tag_name(root_tag_)).append(">");
    entries_.clear();
    by_text_.clear();
    return out;
}

// ---- formulas as files hold them ------------------------------------------------------

namespace {

// Functions that spreadsheet programs store under the _xlfn. prefix (those added to
// the file format after its first edition), as far as this engine knows them.
constexpr std::string_view kPrefixedFunctions[] = {
    "ACOT", "ACOTH", "AGGREGATE", "ARABIC", "BASE", "BETA.DIST", "BETA.INV", "BINOM.DIST", "BINOM.DIST.RANGE",
    "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "CEILING.MATH", "CEILING.PRECISE",
    "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST", "COMBINA", "CONCAT",
    "CONFIDENCE.NORM", "CONFIDENCE.T", "COT", "COTH", "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS",
    "DECIMAL", "ERF.PRECISE", "ERFC.PRECISE", "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST",
    "FILTER", "FLOOR.MATH", "FLOOR.PRECISE", "FORECAST.LINEAR", "FORMULATEXT", "GAMMA", "GAMMA.DIST", "GAMMA.INV",
    "GAMMALN.PRECISE", "GAUSS", "HYPGEOM.DIST", "IFNA", "IFS", "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC",
    "IMSECH", "IMSINH", "IMTAN", "ISFORMULA", "ISOWEEKNUM", "LET", "LOGNORM.DIST", "LOGNORM.INV", "MAXIFS",
    "MINIFS", "MODE.MULT", "MODE.SNGL", "MUNIT", "NEGBINOM.DIST", "NETWORKDAYS.INTL", "NORM.DIST", "NORM.INV",
    "NORM.S.DIST", "NORM.S.INV", "NUMBERVALUE", "PDURATION", "PERCENTILE.EXC", "PERCENTILE.INC",
    "PERCENTRANK.EXC", "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "POISSON.DIST", "QUARTILE.EXC", "QUARTILE.INC",
    "RANDARRAY", "RANK.AVG", "RANK.EQ", "RRI", "SEC", "SECH", "SEQUENCE", "SHEET", "SHEETS", "SINGLE", "SKEW.P",
    "SORT", "SORTBY", "STDEV.P", "STDEV.S", "SWITCH", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV", "T.INV.2T",
    "T.TEST", "TEXTJOIN", "UNICHAR", "UNICODE", "UNIQUE", "VAR.P", "VAR.S", "WEIBULL.DIST", "WORKDAY.INTL",
    "XLOOKUP", "XMATCH", "XOR", "Z.TEST"};

// The list is in upper case, so the name is raised before the search. It must be a whole match:
// "T.DIST" is not found through "T.DIST.2T" or the other way round.
bool prefixed_function(std::string_view name) {
    std::string upper(name);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return std::find(std::begin(kPrefixedFunctions), std::end(kPrefixedFunctions), upper) !=
           std::end(kPrefixedFunctions);
}

// Whether a name that may need the prefix stands right before some "(" of the text:
// the usual formula has none, and then costs one scan instead of a tokenization.
bool may_call_prefixed(std::string_view text) {
    // Walks back from each "(" over letters, digits, dots and underscores. In `SUM(A1)+IFNA(B1,0)`
    // the first gives SUM, which is not listed, and the second IFNA, which is. A name that already
    // has its prefix is read whole as `_xlfn.IFNA` and does not match. Text inside a string
    // literal may match too; the tokens settle that later.
    for (std::size_t open = text.find('('); open != std::string_view::npos; open = text.find('(', open + 1)) {
        std::size_t start = open;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.' ||
                             text[start - 1] == '_')) {
            --start;
        }
        if (start < open && prefixed_function(text.substr(start, open - start))) return true;
    }
    return false;
}

}  // namespace

std::string formula_for_file(std::string_view text) {
    if (!may_call_prefixed(text)) return std::string(text);
    auto tokens = tokenize(text);
    // Token positions are used to cut `text` itself, so they hold only if the tokenizer worked on
    // this very buffer. If it did not, or the text does not tokenize, the formula is written as it
    // is.
    if (!tokens || tokens->source.data() != text.data()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    const auto& list = tokens->tokens;
    // Looks one token ahead, so the loop ends before the last token, which cannot be a call.
    // Writing the bound as i + 1 also keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const Token& t = list[i];
        if (t.kind != Token::Kind::Ident || list[i + 1].kind != Token::Kind::LParen) continue;
        if (!prefixed_function(t.text)) continue;
        // Copies up to the name, adds the prefix and leaves the name itself for the next copy. In
        // `1+IFNA(A1,0)` the name begins at 2, so "1+" and the prefix go out, and the final append
        // adds the rest: `1+_xlfn.IFNA(A1,0)`.
        out.append(text.substr(copied, t.begin - copied)).append("_xlfn.");
        copied = t.begin;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- keeping what a save needs ----------------------------------------------------------

namespace {

// What a save needs of the model, taken before build_workbook uses it (what only a
// save needs is moved out; the rest is copied).
SourcePackage keep_source(ImportModel& model, std::span<const std::uint8_t> bytes) {
    SourcePackage s;
    // The file's bytes are kept whole, because a save reopens the archive from them to copy the
    // parts the writer does not make.
    s.bytes.assign(bytes.begin(), bytes.end());
    s.sheets.reserve(model.sheets.size());
    for (ImportedSheet& in : model.sheets) {
        SourcePackage::SheetSource out;
        out.part = in.part;
        out.rel_id = in.rel_id;
        out.root_tag = std::move(in.root_tag);
        out.kept_elements = std::move(in.kept_elements);
        out.row_attributes = std::move(in.row_attributes);
        out.data_table_tags = std::move(in.data_table_tags);
        // Orders the tags by row, then column. The sort is stable, so tags for the same cell stay
        // in the order they were read.
        std::stable_sort(out.data_table_tags.begin(), out.data_table_tags.end(),
                         [](const DataTableTag& a, const DataTableTag& b) {
                             return std::pair{a.row, a.col} < std::pair{b.row, b.col};
                         });
        out.blank_styles = in.blank_styles;
        out.row_styles = in.row_styles;
        out.column_styles = in.column_styles;
        out.column_ranges = in.column_ranges;
        out.merged_ranges = in.merged_ranges;
        out.frozen_rows = in.frozen_rows;
        out.frozen_cols = in.frozen_cols;
        out.show_gridlines = in.show_gridlines;
        s.sheets.push_back(std::move(out));
    }
    s.cell_formats.reserve(model.styles.cell_formats.size());
    // The style is a placeholder here; build_workbook_for_saving fills it in once the workbook has
    // given the formats their indices.
    for (const CellFormat& f : model.styles.cell_formats) s.cell_formats.push_back({f.code, 0});
    return s;
}

}  // namespace

// The order matters: keep_source has to run before build_workbook takes the model over, and the
// style indices exist only after it. The two results belong together, since a later save matches
// sheets by position.
OpenedPackage build_workbook_for_saving(ImportModel&& model, std::span<const std::uint8_t> bytes) {
    auto source = std::make_shared<SourcePackage>(keep_source(model, bytes));
    std::vector<std::uint32_t> style_indices;
    Workbook wb = build_workbook(std::move(model), &style_indices);
    // Entry i of both lists is the file's cell format i. The loop stops at the shorter list, and
    // formats beyond it keep style 0.
    for (std::size_t i = 0; i < source->cell_formats.size() && i < style_indices.size(); ++i) {
        source->cell_formats[i].style = style_indices[i];
    }
    return OpenedPackage{std::move(wb), std::move(source)};
}

// ---- the package ----------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::string> write_package(const Workbook& wb, const SourcePackage* source,
                                                                    const WriteOptions& options) {
    const Original original(source);
    // Original falls back to the minimal package when the bytes do not open. Going on would save a
    // file without any of the opened package's other parts, so this is an error and not a
    // fallback.
    if (source != nullptr && original.minimal()) {
        return std::unexpected(std::string("the opened file can no longer be read"));
    }
    // Names are looked up once, in the package's own spelling, and used from here on for reading,
    // skipping and writing alike. If the workbook part is missing, the usual name stands in and
    // the read near the end reports the error.
    const std::string workbook_name = original.find("xl/workbook.xml").value_or("xl/workbook.xml");
    const std::string workbook_rels_name = relationships_part_name(workbook_name);
    const std::string content_types_name = original.find("[Content_Types].xml").value_or("[Content_Types].xml");
    const std::optional<std::string> strings_name = original.find("xl/sharedStrings.xml");
    const std::optional<std::string> styles_name = original.find("xl/styles.xml");
    const std::optional<std::string> calc_chain_name = original.find("xl/calcChain.xml");
    const std::optional<std::string> core_name = original.find("docProps/core.xml");
    const std::optional<std::string> app_name = original.find("docProps/app.xml");

    std::string workbook_rels = original.read(workbook_rels_name).value_or(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>");
    std::vector<std::string> used_ids = relationship_ids(workbook_rels);
    std::uint32_t next_id = 1;
    // Counts upwards and skips ids in use: with rId1 and rId3 taken, it gives rId2 and then rId4.
    // Each id handed out is noted as used too.
    auto new_id = [&] {
        std::string id;
        do {
            id = "rId" + std::to_string(next_id++);
        } while (std::find(used_ids.begin(), used_ids.end(), id) != used_ids.end());
        used_ids.push_back(id);
        return id;
    };
    std::vector<std::string> used_parts = original.names();
    // Part names that differ only in case count as the same name in a package, so a new part must
    // differ from the existing ones by more than that.
    auto part_taken = [&](const std::string& name) {
        return std::any_of(used_parts.begin(), used_parts.end(), [&](const std::string& n) { return equal_folded(n, name); });
    };

    // The sheets' parts: the opened package's, or new ones.
    std::vector<SheetPlan> plans(wb.sheet_count());
    std::vector<std::pair<std::string, std::string>> added_rels;  // id, target
    std::vector<std::string> added_rel_types;
    std::vector<std::pair<std::string, std::string_view>> added_types;  // part, content type
    std::uint32_t next_sheet_part = 1;
    for (std::uint32_t i = 0; i < plans.size(); ++i) {
        SheetPlan& p = plans[i];
        // Sheet i of the workbook is taken to be sheet i of the opened package, and sheets beyond
        // the package's count are new. An opened sheet whose part is not in the archive gets a new
        // part as well.
        if (source != nullptr && i < source->sheets.size() && !source->sheets[i].part.empty() &&
            original.find(source->sheets[i].part)) {
            p.source = &source->sheets[i];
            p.part = *original.find(p.source->part);
            p.rel_id = p.source->rel_id;
            // A known root tag other than worksheet, prefix aside, marks a sheet with no grid to
            // write. A missing root tag does not count as one, so such a sheet is written from the
            // workbook.
            p.copy_as_is = !p.source->root_tag.empty() && local_name(tag_name(p.source->root_tag)) != "worksheet";
            for (std::uint32_t j = 0; j < i; ++j) {
                if (plans[j].part == p.part) p.first_of_part = false;
            }
            continue;
        }
        // The new part can still use what was read for this sheet, such as its root tag and kept
        // elements, so the source is recorded even though a new name and relationship are given.
        if (source != nullptr && i < source->sheets.size()) p.source = &source->sheets[i];
        // With sheet1.xml and sheet2.xml in the package the first new sheet becomes sheet3.xml.
        // The counter is not reset, so the next search goes on from there.
        do {
            p.part = "xl/worksheets/sheet" + std::to_string(next_sheet_part++) + ".xml";
        } while (part_taken(p.part));
        used_parts.push_back(p.part);
        p.rel_id = new_id();
        // These three lists tell the workbook's relationships and the content types about the new
        // part. added_rels and added_rel_types must grow together, because relationships_part
        // reads them by the same index.
        added_rels.emplace_back(p.rel_id, p.part.substr(3));  // relative to xl/
        added_rel_types.emplace_back(kWorksheetType);
        added_types.emplace_back(p.part, kWorksheetContent);
    }
    // The shared strings and styles: related from the workbook and declared with their
    // types, whatever the opened package did.
    const std::string strings_part = strings_name.value_or("xl/sharedStrings.xml");
    const std::string styles_part = styles_name.value_or("xl/styles.xml");
    for (const auto& [part, type, content] : {std::tuple{strings_part, kSharedStringsType, kSharedStringsContent},
                                               std::tuple{styles_part, kStylesType, kStylesContent}}) {
        if (!has_relationship_type(workbook_rels, type)) {
            // A target is taken relative to the workbook's folder, so the "xl/" is cut off. A part
            // spelled otherwise gets a target from the package's root, with a leading slash.
            added_rels.emplace_back(new_id(), part.starts_with("xl/") ? part.substr(3) : "/" + part);
            added_rel_types.emplace_back(type);
        }
        added_types.emplace_back(part, content);
    }

    const auto [dos_time, dos_date] = dos_time_date(options.now);
    ZipWriter zip(dos_time, dos_date);
    std::vector<std::string> dropped;
    if (calc_chain_name) dropped.push_back(*calc_chain_name);
    {
        auto types = original.read(content_types_name);
        if (!types) types = std::string(kMinimalPackage[0].text);
        // This can be written before the sheets, because the plans have by now settled which parts
        // there will be and of what type.
        zip.add(content_types_name, content_types_part(*types, dropped, added_types));
    }

    // Both tables are filled while the sheets are written and are turned into parts after the last
    // one. The sheets hold indices into them, so neither part may be written earlier.
    SharedStringTable strings(strings_name ? original.read(*strings_name) : std::nullopt);
    CellFormatTable formats(wb, source, styles_name ? original.read(*styles_name) : std::nullopt);
    bool keeps_cached = false;
    std::string sheet_xml;
    // Rows and columns inserted or deleted and blocks moved since the package was
    // opened: what is copied back from it moves with them.
    const std::vector<std::string> sheet_names = wb.sheet_names();
    // Holds views of the edits and the names, not copies, so sheet_names must live as long as it
    // is used. The edits are applied in the order in which the workbook lists them.
    const MoveContext moves{wb.grid_edits(), sheet_names};
    const bool moved = !wb.grid_edits().empty();
    auto write_sheet = [&](std::uint32_t i) {
        sheet_xml.clear();
        // A source without a root tag has nothing to copy from, so the sheet is then written as a
        // new one.
        const SourcePackage::SheetSource* s = plans[i].source != nullptr && !plans[i].source->root_tag.empty()
                                                  ? plans[i].source
                                                  : nullptr;
        std::optional<SourcePackage::SheetSource> moved_source;
        // The moved record lives in the local optional, so that the pointer stays valid until the
        // sheet is written. The record in the source package is left as it was, which lets a later
        // save start again from the opened positions.
        if (moved && s != nullptr) s = &moved_source.emplace(moved_sheet_source(*s, i, moves));
        // The call stands on the left of the "||" on purpose: with keeps_cached first, the sheets
        // after the first one that keeps cached values would not be written at all.
        keeps_cached = write_worksheet(sheet_xml, wb, i, s, strings, formats).keeps_cached || keeps_cached;
        zip.add(plans[i].part, sheet_xml);
    };

    // The package's own parts in their order, the sheets written in their place.
    const std::vector<std::string> deferred = {workbook_name, workbook_rels_name, content_types_name,
                                               strings_part, styles_part};
    for (const std::string& name : original.names()) {
        if (calc_chain_name && name == *calc_chain_name) continue;
        // These parts are written by name elsewhere, the content types already and the others once
        // the sheets are done. Copying them here would put two entries of one name in the archive.
        if (std::find(deferred.begin(), deferred.end(), name) != deferred.end()) continue;
        if ((core_name && name == *core_name) || (app_name && name == *app_name)) continue;
        auto plan = std::find_if(plans.begin(), plans.end(), [&](const SheetPlan& p) { return p.part == name; });
        // A sheet to be copied as it is falls through to the copy at the end of the loop.
        if (plan != plans.end() && !plan->copy_as_is) {
            if (plan->first_of_part) write_sheet(static_cast<std::uint32_t>(plan - plans.begin()));
            continue;
        }
        // Charts' series name their cells in formulas that always name the sheet.
        if (moved && name.starts_with("xl/charts/") && name.ends_with(".xml")) {
            // With no own sheet and no range attributes named, only the formulas are moved. If the
            // part cannot be read as text, it goes on to be copied as stored.
            if (auto part = original.read(name)) {
                zip.add(name, moved_xml(*part, ~std::uint32_t(0), moves, {}));
                continue;
            }
        }
        if (moved) {
            // A part is known as a table's by the name its record holds. Without grid edits this
            // search is skipped and table parts are copied unchanged.
            auto table = std::find_if(wb.tables().begin(), wb.tables().end(), [&](const TableRecord& t) { return t.part == name; });
            if (table != wb.tables().end()) {
                if (auto part = original.read(name)) {
                    zip.add(name, moved_table_part(*part, *table, moves));
                    continue;
                }
            }
        }
        original.copy(name, zip);
    }
    // The loop above went through the opened package's names only, so sheets with a newly named
    // part are still to be written. For a workbook made from nothing that is every sheet.
    for (std::uint32_t i = 0; i < plans.size(); ++i) {
        if (!original.find(plans[i].part)) write_sheet(i);
    }
    // Lets go of the buffer, which has grown to the size of the largest sheet, before the
    // remaining parts are built.
    sheet_xml = std::string();

    // Properties: when and by what the package was last written.
    if (core_name) {
        if (auto core = original.read(*core_name)) {
            std::string patched = replace_child_text(*core, "modified", w3c_date(options.now));
            // An opened file keeps its date of creation; only the minimal package, whose date is
            // empty, has it set. Both calls leave the part alone if it has no such element.
            if (original.minimal()) patched = replace_child_text(patched, "created", w3c_date(options.now));
            zip.add(*core_name, patched);
        }
    }
    if (app_name) {
        if (auto app = original.read(*app_name)) zip.add(*app_name, replace_child_text(*app, "Application", "Kelvo"));
    }

    // Only now have all cells asked for their strings and formats. SharedStringTable::part also
    // empties the table, so no sheet may be written after this line.
    zip.add(strings_part, strings.part());
    zip.add(styles_part, formats.part());
    auto workbook = original.read(workbook_name);
    if (!workbook) return std::unexpected(std::string("the opened file has no workbook part"));
    // Programs are asked to recalculate on load only when some sheet kept cached values and the
    // workbook was edited, since those values may then no longer fit their cells.
    std::string workbook_xml = workbook_part(*workbook, wb, plans, keeps_cached && options.edited);
    // Done after the sheet list is rebuilt, for the defined names, whose formulas would otherwise
    // still point to the places before the edits. A defined name belongs to no sheet here, hence
    // the ~0.
    if (moved) workbook_xml = moved_xml(workbook_xml, ~std::uint32_t(0), moves, {});
    zip.add(workbook_name, workbook_xml);
    zip.add(workbook_rels_name, relationships_part(workbook_rels, added_rels, added_rel_types));
    // A package that could not be opened again is not written.
    if (zip.uncompressed_total() > kMaxUncompressedTotal) {
        return std::unexpected(std::string("the workbook would be larger than Kelvo can open (512 MiB uncompressed)"));
    }
    return zip.finish();
}

}  // namespace kelvo::xlsx
