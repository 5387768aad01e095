// The pieces of the file writer: the ZIP writer, text escaping, tags edited as
// written, and formula texts rewritten token by token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/formulas/formula_text.h"
#include "io-xlsx/write_parts.h"
#include "io-xlsx/xml.h"
#include "io-xlsx/zip.h"

namespace kelvo::xlsx {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ZipWriter, EntriesReadBackWithTheReader) {
    std::string repetitive;
    for (int i = 0; i < 2000; ++i) repetitive += "<c r=\"A" + std::to_string(i) + "\"><v>1</v></c>";
    std::string noise;
    std::uint32_t x = 12345;
    // A simple generator whose top byte is used, because the low bits of such a sequence repeat
    // after short periods. Deflate cannot shrink the result, which is what makes the writer store
    // this entry.
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    ZipWriter w(0x1234, 0x5678);
    w.add("xl/worksheets/sheet1.xml", repetitive);
    w.add("empty.xml", "");
    w.add("noise.bin", noise);
    w.add("xl/wörk book.xml", "<a/>");
    auto bytes = w.finish();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto zip = ZipArchive::open(*bytes);
    ASSERT_TRUE(zip.has_value());
    ASSERT_EQ(zip->entries().size(), 4u);
    EXPECT_EQ(zip->entries()[0].method, 8);  // XML deflates
    EXPECT_LT(zip->entries()[0].compressed_size, repetitive.size() / 4);
    EXPECT_EQ(zip->entries()[2].method, 0);  // noise is stored as it is
    // Listed in the order the entries were added, since the loops match them by index.
    const std::vector<std::string> expected = {repetitive, "", noise, "<a/>"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto content = zip->read(i);
        ASSERT_TRUE(content.has_value()) << zip->entries()[i].name;
        EXPECT_EQ(*content, expected[i]) << zip->entries()[i].name;
    }
    EXPECT_EQ(zip->entries()[3].name, "xl/wörk book.xml");
    EXPECT_NE(zip->entries()[3].flags & (1u << 11), 0) << "UTF-8 names are flagged";

    // Copying entries as stored gives the same contents without inflating them.
    ZipWriter copy(0, 0x21);
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
        auto data = zip->stored_data(i);
        ASSERT_TRUE(data.has_value());
        // The entry's record goes along with its bytes, because the reader needs the method and
        // sizes in it to unpack them.
        copy.add_stored(zip->entries()[i], *data);
    }
    auto copied = copy.finish();
    ASSERT_TRUE(copied.has_value());
    auto again = ZipArchive::open(*copied);
    ASSERT_TRUE(again.has_value());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(again->read(i), expected[i]);
}

TEST(ZipWriter, DosTimeAndDate) {
    // 2026-12-15 02:30:10 is serial 46371 + (2*3600 + 30*60 + 10) / 86400.
    const auto [time, date] = dos_time_date(46371 + 9010.0 / 86400);
    // The date packs years since 1980, month and day into 7, 4 and 5 bits.
    EXPECT_EQ(date, ((2026 - 1980) << 9) | (12 << 5) | 15);
    // Seconds are kept in steps of two, so 10 is stored as 5.
    EXPECT_EQ(time, (2 << 11) | (30 << 5) | 5);
    // Outside the years the fields hold: clamped.
    EXPECT_EQ(dos_time_date(0).second, (0 << 9) | (1 << 5) | 1);
    // The year field has 7 bits, so the latest year is 1980 + 127 = 2107. Serial 0 above falls
    // before 1980 and becomes 1 January 1980.
    EXPECT_EQ(dos_time_date(1e9).second >> 9, 127);
}

TEST(XmlWrite, Escaping) {
    struct Case {
        std::string text, element, package, attribute;
    };
    // Quotes, tabs and line feeds are escaped only in attributes, where a quote would end the
    // value and an XML reader turns raw tabs and line feeds into spaces. Characters XML cannot
    // carry, such as 0x07 and U+FFFE, are written as _xHHHH_, and so is a carriage return, which a
    // reader would turn into a line feed. Package text also escapes the underscore of a literal
    // _x0041_, which would otherwise read back as A; the incomplete _x004 needs nothing.
    const Case cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d"},
        {"say \"hi\"", "say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
        {"tab\there\nline", "tab\there\nline", "tab\there\nline", "tab&#9;here&#10;line"},
        {"cr\rbell\x07", "cr_x000D_bell_x0007_", "cr_x000D_bell_x0007_", "cr_x000D_bell_x0007_"},
        {"_x0041_ and _x004", "_x0041_ and _x004", "_x005F_x0041_ and _x004", "_x0041_ and _x004"},
        {"h\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9 \xE2\x82\xAC"},
        {"\xEF\xBF\xBE", "_xFFFE_", "_xFFFE_", "_xFFFE_"},
    };
    for (const Case& c : cases) {
        std::string e, p, a;
        xml::append_text(e, c.text);
        xml::append_package_text(p, c.text);
        xml::append_attribute_value(a, c.text);
        EXPECT_EQ(e, c.element) << c.text;
        EXPECT_EQ(p, c.package) << c.text;
        EXPECT_EQ(a, c.attribute) << c.text;
    }
    // What the package escapes reads back as the text.
    EXPECT_EQ(decode_x_escapes("_x005F_x0041_ and _x000D_"), "_x0041_ and \r");
}

TEST(WriterTags, AttributesAreFoundAndSetAsWritten) {
    EXPECT_EQ(tag_attribute("<cellXfs count=\"3\">", "count"), "3");
    // Names match with their prefix, so x:id and id are different attributes, and either kind of
    // quote is accepted.
    EXPECT_EQ(tag_attribute("<a x:id='r1' id=\"2\"/>", "x:id"), "r1");
    EXPECT_EQ(tag_attribute("<a b=\"1\"/>", "c"), std::nullopt);
    EXPECT_EQ(set_tag_attribute("<cellXfs count=\"3\">", "count", "4"), "<cellXfs count=\"4\">");
    EXPECT_EQ(set_tag_attribute("<cellXfs>", "count", "4"), "<cellXfs count=\"4\">");
    // A new attribute goes in before the closing slash, so the tag stays self-closing. The rest is
    // kept as written, which is why the next case ends up with two spaces.
    EXPECT_EQ(set_tag_attribute("<numFmts/>", "count", "1"), "<numFmts count=\"1\"/>");
    EXPECT_EQ(set_tag_attribute("<calcPr calcId=\"1\" />", "fullCalcOnLoad", "1"),
              "<calcPr calcId=\"1\"  fullCalcOnLoad=\"1\"/>");
    EXPECT_EQ(tag_name("<x:worksheet xmlns:x=\"u\">"), "x:worksheet");
    // The default namespace takes the address bound to the tag's own prefix, so that elements
    // added without a prefix belong to the same namespace. A tag that already has a default is
    // left alone.
    EXPECT_EQ(with_default_namespace("<x:worksheet xmlns:x=\"u\">"), "<x:worksheet xmlns:x=\"u\" xmlns=\"u\">");
    EXPECT_EQ(with_default_namespace("<worksheet xmlns=\"u\">"), "<worksheet xmlns=\"u\">");
}

TEST(WriterNumbers, ShortestTextThatReadsBack) {
    // Unlike the 15 digits of displayed numbers, this text must give back the very same double, so
    // 1/3 needs 16 digits. Large values are written out or take an exponent, whichever is shorter:
    // 123456789012345680 stays in full while 1e21 does not.
    const std::pair<double, const char*> cases[] = {
        {0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
        {1e21, "1e+21"}, {123456789012345680.0, "123456789012345680"}, {5e-324, "5e-324"}};
    for (const auto& [v, text] : cases) {
        std::string out;
        append_number(out, v);
        EXPECT_EQ(out, text);
        // Reading back must be exact, down to 5e-324, the smallest positive double.
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), v);
    }
}

TEST(FormulaText, ShiftMovesRelativePartsAndKeepsTheRest) {
    struct Case {
        const char* text;
        int dr, dc;
        const char* moved;
    };
    // A dollar sign pins its part: moving B$2 by one row and one column gives C$2. Whole columns
    // ignore a row shift and whole rows a column shift. Quoted texts, names, sheet names and table
    // references stay as they are, along with the spacing and a leading equals sign. A reference
    // pushed off the grid becomes #REF! by itself: one row up, A1+B2 gives #REF!+B1. XFD is the
    // last column, so XFD1 cannot move right.
    const Case cases[] = {
        {"A1+B$2+$C3+$D$4", 1, 1, "B2+C$2+$C4+$D$4"},
        {"SUM(A1:B2) * 2", 2, 0, "SUM(A3:B4) * 2"},
        {"SUM(A:A)+SUM(1:1)", 5, 0, "SUM(A:A)+SUM(6:6)"},
        {"SUM(A:A)+SUM(1:1)", 0, 2, "SUM(C:C)+SUM(1:1)"},
        {"Sheet2!A1+'My sheet'!$A1:B2", 1, 0, "Sheet2!A2+'My sheet'!$A2:B3"},
        {"\"A1\"&A1&Rate", 1, 0, "\"A1\"&A2&Rate"},
        {"A1+B2", -1, 0, "#REF!+B1"},
        {"XFD1", 0, 1, "#REF!"},
        {"Sales[Qty]+A1", 1, 0, "Sales[Qty]+A2"},
        {"=A1", 1, 0, "=A2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shift_formula_text(c.text, c.dr, c.dc), c.moved) << c.text;
    }
    EXPECT_EQ(shift_formula_text("\"open", 1, 0), std::nullopt);  // a text the tokenizer refuses
}

TEST(FormulaText, PrefixesOfNewerFunctions) {
    // Only a name followed by an opening parenthesis counts as a function, so a bare IFS and the
    // one inside quotes stay. The letters keep their case, as in stdev.s, and a prefix already
    // there is not doubled.
    const std::pair<const char*, const char*> for_file[] = {
        {"IFS(A1>1,1,TRUE,2)", "_xlfn.IFS(A1>1,1,TRUE,2)"},
        {"stdev.s(A1:A3)+SUM(1)", "_xlfn.stdev.s(A1:A3)+SUM(1)"},
        {"_xlfn.IFS(1,2)", "_xlfn.IFS(1,2)"},
        {"IFS+\"IFS(\"", "IFS+\"IFS(\""},
        {"XLOOKUP(1,A:A,B:B)", "_xlfn.XLOOKUP(1,A:A,B:B)"},
    };
    for (const auto& [text, file] : for_file) EXPECT_EQ(formula_for_file(text), file) << text;
    // Going back, both _xlfn. and _xlws. are dropped in either case, but not inside a quoted text.
    const std::pair<const char*, const char*> shown[] = {
        {"_xlfn.STDEV.S(A1:A3)", "STDEV.S(A1:A3)"},
        {"_XLFN.IFS(1,2)+_xlws.SORT(A1:A3)", "IFS(1,2)+SORT(A1:A3)"},
        {"\"_xlfn.x\"&A1", "\"_xlfn.x\"&A1"},
        {"SUM(A1)", "SUM(A1)"},
    };
    for (const auto& [text, plain] : shown) EXPECT_EQ(formula_without_prefixes(text), plain) << text;
}

}  // namespace
}  // namespace kelvo::xlsx
