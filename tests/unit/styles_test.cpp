// The styles reader: number format codes of cell formats, colour resolution with the
// theme, palette and tints, font properties, fills, borders and alignment, the theme
// part, and the workbook's deduplicated style table.
#include "io-xlsx/read_styles.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::xlsx {
namespace {

std::string sheet(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           std::string(body) + "</styleSheet>";
}

// A reader positioned on the first element of the text.
xml::Reader at_element(const std::string& text) {
    xml::Reader r(text);
    r.next();
    return r;
}

TEST(StylesNumberFormats, CodeOfAnXf) {
    struct Case {
        const char* num_fmts;  // the numFmts element, or nothing
        const char* num_fmt_id;
        const char* code;
    };
    const Case cases[] = {
        {"", "14", "m/d/yyyy"},
        {"", "30", "General"},
        {"", "164", "General"},
        {"", "0", "General"},
        {"", "49", "@"},
        {"", "50", "General"},
        {"", "+7", "$#,##0.00_);($#,##0.00)"},
        {"", "abc", "General"},
        {"", "4294967296", "General"},
        {"", "5", "$#,##0_);($#,##0)"},
        {"", "8", "$#,##0.00_);[Red]($#,##0.00)"},
        {"", "37", "#,##0 ;(#,##0)"},
        {"", "40", "#,##0.00;[Red](#,##0.00)"},
        {"", "13", R"(# ??/??)"},
        {"", "41", R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))"},
        {"", "44", R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))"},
        {R"(<numFmts count="1"><numFmt numFmtId="14" formatCode="yyyy-mm-dd"/></numFmts>)", "14", "yyyy-mm-dd"},
        {R"(<numFmts><numFmt numFmtId="164" formatCode="0.0&quot;kg&quot;"/></numFmts>)", "164", "0.0\"kg\""},
        {R"(<numFmts><numFmt numFmtId="164" formatCode="0.0"/><numFmt numFmtId="164" formatCode="0.000"/></numFmts>)",
         "164", "0.000"},
        {R"(<numFmts><numFmt numFmtId="164"/><numFmt formatCode="0.0"/></numFmts>)", "164", "General"},
    };
    for (const Case& c : cases) {
        const std::string part =
            sheet(std::string(c.num_fmts) + "<cellXfs count=\"1\"><xf numFmtId=\"" + c.num_fmt_id + "\"/></cellXfs>");
        const StylesModel m = read_styles(part, Theme{});
        ASSERT_EQ(m.cell_formats.size(), 1u) << part;
        EXPECT_EQ(m.cell_formats[0].code, c.code) << part;
    }
}

TEST(StylesNumberFormats, LaterDefinitionDoesNotChangeAnEarlierXf) {
    const StylesModel m = read_styles(sheet(R"(<cellXfs><xf numFmtId="164"/></cellXfs>
        <dxfs><dxf><numFmt numFmtId="164" formatCode="0.000"/></dxf></dxfs>
        <cellXfs><xf numFmtId="164"/></cellXfs>)"),
                                      Theme{});
    ASSERT_EQ(m.cell_formats.size(), 2u);
    EXPECT_EQ(m.cell_formats[0].code, "General");
    EXPECT_EQ(m.cell_formats[1].code, "0.000");
}

TEST(StylesNumberFormats, AbsentPartsAndMissingCellXfsGiveNoFormats) {
    EXPECT_TRUE(read_styles("", Theme{}).cell_formats.empty());
    EXPECT_EQ(read_styles("", Theme{}).default_font, FontProps{});
    const StylesModel m = read_styles(
        sheet(R"(<fonts><font><sz val="10"/></font></fonts><cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"),
        Theme{});
    EXPECT_TRUE(m.cell_formats.empty());
    EXPECT_EQ(m.default_font.size, 1000u);
}

TEST(StylesNumberFormats, MalformedPartKeepsWhatCameBefore) {
    const StylesModel m =
        read_styles(sheet(R"(<cellXfs><xf numFmtId="14"/><xf numFmtId="2"></bad></cellXfs>)"), Theme{});
    ASSERT_EQ(m.cell_formats.size(), 1u);
    EXPECT_EQ(m.cell_formats[0].code, "m/d/yyyy");
}

TEST(StylesColours, ApplyTint) {
    struct Case {
        std::uint32_t rgb;
        double tint;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0x4472C4, 0.39997, 0x8FAADC}, {0x4472C4, 0.59999, 0xB4C7E7}, {0xFFFFFF, -0.25, 0xBFBFBF},
        {0x4472C4, 0, 0x4472C4},       {0x123456, 1, 0xFFFFFF},       {0x123456, -1, 0x000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_tint(c.rgb, c.tint), c.expected) << std::hex << c.rgb << " " << c.tint;
    }
}

TEST(StylesColours, ResolveColour) {
    struct Case {
        const char* element;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {R"(<color theme="4" tint="0.39997"/>)", 0xFF8FAADC},
        {R"(<color theme="4" tint="0.59999"/>)", 0xFFB4C7E7},
        {R"(<color theme="0" tint="-0.25"/>)", 0xFFBFBFBF},
        {R"(<color theme="1" tint="dark"/>)", 0xFF000000},
        {R"(<color theme="12"/>)", std::nullopt},
        {R"(<color theme="x" indexed="2"/>)", 0xFFFF0000},
        {R"(<color rgb="00FF0000"/>)", 0xFFFF0000},
        {R"(<color rgb="80FF0000"/>)", 0x80FF0000},
        {R"(<color rgb=" ff0000 "/>)", 0xFFFF0000},
        {R"(<color rgb="F00"/>)", 0xFF000F00},
        {R"(<color rgb="FF4472C4" tint="0.39997"/>)", 0xFF8FAADC},
        {R"(<color rgb="1FF000000"/>)", std::nullopt},
        {R"(<color rgb="" theme="1"/>)", std::nullopt},
        {R"(<color rgb="red" theme="1"/>)", std::nullopt},
        {R"(<color indexed="63"/>)", 0xFF333333},
        {R"(<color indexed="64"/>)", std::nullopt},
        {R"(<color auto="1"/>)", std::nullopt},
        {R"(<x:fgColor xmlns:x="urn:x" x:indexed="10"/>)", 0xFFFF0000},
    };
    for (const Case& c : cases) {
        const std::string text = c.element;
        xml::Reader r = at_element(text);
        EXPECT_EQ(resolve_colour(r, default_palette(), Theme{}), c.expected) << c.element;
    }
}

TEST(StylesColours, DefaultPaletteHasSixtyFourEntries) {
    const Palette& p = default_palette();
    ASSERT_EQ(p.size(), 64u);
    EXPECT_EQ(p[0], 0x000000u);
    EXPECT_EQ(p[1], 0xFFFFFFu);
    EXPECT_EQ(p[2], 0xFF0000u);
    EXPECT_EQ(p[22], 0xC0C0C0u);
    EXPECT_EQ(p[55], 0x969696u);
    EXPECT_EQ(p[63], 0x333333u);
}

TEST(StylesColours, CustomPaletteReplacesTheDefaultEvenWhenItComesLast) {
    // The colors element follows the cell formats; an invalid entry does not count.
    const StylesModel m = read_styles(sheet(R"(
        <fonts><font><color indexed="5"/></font><font><color indexed="1"/></font></fonts>
        <cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs>
        <colors><indexedColors><rgbColor rgb="FF112233"/><rgbColor rgb="nope"/>
        <rgbColor rgb=" 00445566 "/></indexedColors><mruColors><color rgb="FF000000"/></mruColors></colors>)"),
                                      Theme{});
    ASSERT_EQ(m.cell_formats.size(), 2u);
    EXPECT_EQ(m.cell_formats[0].style.font.colour, std::nullopt);
    EXPECT_EQ(m.cell_formats[1].style.font.colour, 0xFF445566u);
}

TEST(StylesFonts, FontProperty) {
    Theme theme;
    theme.major_font = "Aptos Display";
    struct Case {
        const char* element;
        FontProps expected;
    };
    const Case cases[] = {
        {"<b/>", {.bold = true}},
        {R"(<b val="1"/>)", {.bold = true}},
        {R"(<b val="true"/>)", {.bold = true}},
        {R"(<b val="0"/>)", {}},
        {R"(<b val="false"/>)", {}},
        {R"(<b val="none"/>)", {}},
        {R"(<i val="on"/>)", {.italic = true}},
        {"<strike/>", {.strike = true}},
        {"<u/>", {.underline = 1}},
        {R"(<u val="single"/>)", {.underline = 1}},
        {R"(<u val="double"/>)", {.underline = 2}},
        {R"(<u val="singleAccounting"/>)", {.underline = 3}},
        {R"(<u val="doubleAccounting"/>)", {.underline = 4}},
        {R"(<u val="Double"/>)", {}},
        {R"(<u val="none"/>)", {}},
        {R"(<sz val="11"/>)", {.size = 1100}},
        {R"(<sz val="10.5"/>)", {.size = 1050}},
        {R"(<sz val="8.125"/>)", {.size = 813}},
        {R"(<sz val="1e1"/>)", {.size = 1000}},
        {R"(<sz val="eleven"/>)", {}},
        {R"(<sz val="-3"/>)", {}},
        {R"(<sz val="1e400"/>)", {}},
        {R"(<color rgb="FF00FF00"/>)", {.colour = 0xFF00FF00}},
        {R"(<color theme="3"/>)", {.colour = 0xFF44546A}},
        {R"(<name val="Arial"/>)", {.name = "Arial"}},
        {R"(<rFont val="Courier New"/>)", {.name = "Courier New"}},
        {R"(<scheme val="major"/>)", {.name = "Aptos Display"}},
        {R"(<scheme val="minor"/>)", {.name = "Calibri"}},
        {R"(<scheme val="none"/>)", {}},
        {R"(<vertAlign val="superscript"/>)", {.vertical_position = 1}},
        {R"(<vertAlign val="subscript"/>)", {.vertical_position = 2}},
        {R"(<vertAlign val="baseline"/>)", {}},
        {R"(<family val="2"/>)", {}},
    };
    for (const Case& c : cases) {
        const std::string text = c.element;
        xml::Reader r = at_element(text);
        FontProps font;
        read_font_property(r, font, default_palette(), theme);
        EXPECT_EQ(font, c.expected) << c.element;
    }
}

TEST(StylesFonts, LaterOfNameAndSchemeWins) {
    Theme theme;
    theme.minor_font = "Aptos";
    const StylesModel m = read_styles(sheet(R"(<fonts>
        <font><name val="Arial"/><scheme val="minor"/></font>
        <font><scheme val="minor"/><name val="Arial"/></font></fonts>
        <cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs>)"),
                                      theme);
    ASSERT_EQ(m.cell_formats.size(), 2u);
    EXPECT_EQ(m.cell_formats[0].style.font.name, "Aptos");
    EXPECT_EQ(m.cell_formats[1].style.font.name, "Arial");
    EXPECT_EQ(m.default_font.name, "Aptos");
}

TEST(StylesXf, FontFillBorderAndAlignmentOfAnXf) {
    const StylesModel m = read_styles(sheet(R"(
        <fonts count="2">
          <font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font>
          <font><b/><i/><u val="double"/><sz val="14"/><color rgb="FFC00000"/><name val="Cambria"/></font>
        </fonts>
        <fills count="6">
          <fill><patternFill patternType="none"/></fill>
          <fill><patternFill patternType="gray125"><fgColor rgb="FF00FF00"/></patternFill></fill>
          <fill><patternFill patternType="solid"><fgColor theme="4" tint="0.59999"/><bgColor indexed="64"/></patternFill></fill>
          <fill><patternFill><fgColor rgb="FF00FF00"/></patternFill></fill>
          <fill><gradientFill degree="90"><stop position="0"><color rgb="FF0000FF"/></stop><stop position="1"><color rgb="FFFF0000"/></stop></gradientFill></fill>
          <fill/>
        </fills>
        <borders count="2">
          <border><left/><right/><top/><bottom/><diagonal/></border>
          <border diagonalUp="1">
            <start style="thin"><color indexed="2"/></start>
            <end style="medium"/>
            <top style="bogus"><color rgb="FF00FF00"/></top>
            <bottom style="double"><color theme="99"/></bottom>
            <diagonal style="thick"><color rgb="FF00FF00"/></diagonal>
          </border>
        </borders>
        <dxfs><dxf><font><b/></font><fill><patternFill patternType="solid"><fgColor rgb="FF123456"/></patternFill></fill></dxf></dxfs>
        <cellStyleXfs count="1"><xf numFmtId="14" fontId="1"/></cellStyleXfs>
        <cellXfs count="5">
          <xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
          <xf numFmtId="4" fontId="1" fillId="2" borderId="1" applyFont="1">
            <alignment horizontal="centerContinuous" vertical="top" wrapText="true" indent="2" textRotation="90"/>
            <protection locked="0"/>
          </xf>
          <xf fontId="2" fillId="4" borderId="7"><alignment horizontal="middle" vertical="sideways" wrapText="True" indent="-1"/></xf>
          <xf fillId="1"/><xf fillId="3"/><xf fillId="5"/><xf fillId="6"/>
        </cellXfs>)"),
                                      Theme{});
    ASSERT_EQ(m.cell_formats.size(), 7u);

    const CellStyle& plain = m.cell_formats[0].style;
    EXPECT_EQ(plain.font, (FontProps{.size = 1100, .colour = 0xFF000000, .name = "Calibri"}));
    EXPECT_EQ(plain.font, m.default_font);
    EXPECT_EQ(plain.fill, std::nullopt);
    EXPECT_EQ(plain.border, Border{});
    EXPECT_EQ(plain.alignment, Alignment{});

    const CellFormat& rich = m.cell_formats[1];
    EXPECT_EQ(rich.code, "#,##0.00");
    EXPECT_EQ(rich.style.font, (FontProps{.size = 1400,
                                          .colour = 0xFFC00000,
                                          .name = "Cambria",
                                          .bold = true,
                                          .italic = true,
                                          .underline = 2}));
    EXPECT_EQ(rich.style.fill, 0xFFB4C7E7u);
    EXPECT_EQ(rich.style.border.left, (BorderSide{0, 0xFFFF0000}));
    EXPECT_EQ(rich.style.border.right, (BorderSide{1, 0xFF000000}));
    EXPECT_EQ(rich.style.border.top, (BorderSide{kNoBorderLine, 0}));
    EXPECT_EQ(rich.style.border.bottom, (BorderSide{5, 0xFF000000}));
    EXPECT_EQ(rich.style.alignment, (Alignment{.horizontal = 6, .vertical = 0, .wrap = true, .indent = 2, .rotation = 90}));

    // Indices beyond the lists (the dxf font and fill do not count) give an empty font
    // and no borders; unknown alignment words keep the defaults.
    const CellStyle& beyond = m.cell_formats[2].style;
    EXPECT_EQ(beyond.font, FontProps{});
    EXPECT_EQ(beyond.fill, 0xFF0000FFu);  // the first colour of a gradient's stops
    EXPECT_EQ(beyond.border, Border{});
    EXPECT_EQ(beyond.alignment, Alignment{});

    EXPECT_EQ(m.cell_formats[3].style.fill, std::nullopt);  // gray125
    EXPECT_EQ(m.cell_formats[4].style.fill, std::nullopt);  // no pattern type
    EXPECT_EQ(m.cell_formats[5].style.fill, std::nullopt);  // empty fill
    EXPECT_EQ(m.cell_formats[6].style.fill, std::nullopt);  // beyond the list
}

TEST(StylesTheme, ThemePartOverridesDefaults) {
    const std::string part = R"(<?xml version="1.0"?>
<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office">
 <a:themeElements><a:clrScheme name="Custom">
  <a:dk1><a:sysClr val="windowText" lastClr="111111"/></a:dk1>
  <a:lt1><a:sysClr val="window"/></a:lt1>
  <a:dk2><a:srgbClr val="0e2841"/></a:dk2>
  <a:lt2><a:srgbClr val="GGGGGG"/></a:lt2>
  <a:accent1><a:srgbClr val="156082"/></a:accent1>
  <a:accent2><a:srgbClr val="FFE97132"/></a:accent2>
 </a:clrScheme>
 <a:fontScheme name="Custom">
  <a:majorFont><a:latin typeface="Aptos Display"/><a:ea typeface=""/></a:majorFont>
  <a:minorFont><a:latin typeface="Aptos"/></a:minorFont>
 </a:fontScheme>
 <a:fmtScheme><a:fillStyleLst><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:fillStyleLst>
  <a:latin typeface="Elsewhere"/></a:fmtScheme>
 </a:themeElements></a:theme>)";
    const Theme t = read_theme(part);
    const Theme d;
    EXPECT_EQ(t.colours[0], d.colours[0]);  // sysClr without lastClr
    EXPECT_EQ(t.colours[1], 0xFF111111u);
    EXPECT_EQ(t.colours[2], d.colours[2]);  // invalid hexadecimal
    EXPECT_EQ(t.colours[3], 0xFF0E2841u);
    EXPECT_EQ(t.colours[4], 0xFF156082u);
    EXPECT_EQ(t.colours[5], 0xFFE97132u);
    for (std::size_t i = 6; i < kThemeColourCount; ++i) EXPECT_EQ(t.colours[i], d.colours[i]) << i;
    EXPECT_EQ(t.major_font, "Aptos Display");
    EXPECT_EQ(t.minor_font, "Aptos");

    // Colours of the styles part resolve through it.
    const StylesModel m = read_styles(
        sheet(R"(<fonts><font><color theme="4"/><scheme val="minor"/></font></fonts><cellXfs><xf/></cellXfs>)"), t);
    ASSERT_EQ(m.cell_formats.size(), 1u);
    EXPECT_EQ(m.cell_formats[0].style.font.colour, 0xFF156082u);
    EXPECT_EQ(m.cell_formats[0].style.font.name, "Aptos");
}

TEST(StylesTheme, AbsentPartGivesTheDefaults) {
    const Theme t = read_theme("");
    EXPECT_EQ(t.colours[0], 0xFFFFFFFFu);
    EXPECT_EQ(t.colours[4], 0xFF4472C4u);
    EXPECT_EQ(t.colours[11], 0xFF954F72u);
    EXPECT_EQ(t.minor_font, "Calibri");
    EXPECT_EQ(t.major_font, "Calibri Light");
}

TEST(StylesTable, DeduplicatesAndKeepsTheDefaultAtZero) {
    Workbook wb;
    ASSERT_EQ(wb.style_count(), 1u);
    EXPECT_EQ(wb.style(0).font, (FontProps{.size = 1100, .name = "Calibri"}));
    EXPECT_EQ(wb.add_style(new_workbook_style()), 0u);

    CellStyle bold = new_workbook_style();
    bold.font.bold = true;
    CellStyle filled = new_workbook_style();
    filled.fill = 0xFFFFFF00;
    EXPECT_EQ(wb.add_style(bold), 1u);
    EXPECT_EQ(wb.add_style(filled), 2u);
    EXPECT_EQ(wb.add_style(bold), 1u);
    EXPECT_EQ(wb.style_count(), 3u);
    EXPECT_EQ(wb.style(2), filled);
    EXPECT_EQ(wb.style(99), wb.style(0));

    wb.set_default_style(CellStyle{});
    EXPECT_EQ(wb.style(0), CellStyle{});
    EXPECT_EQ(wb.add_style(CellStyle{}), 0u);
    EXPECT_EQ(wb.add_style(filled), 2u);
}

TEST(StylesTable, SetCellStyleCreatesAndKeepsCells) {
    Workbook wb;
    wb.add_sheet("S");
    CellStyle bold = new_workbook_style();
    bold.font.bold = true;
    const std::uint32_t s = wb.add_style(bold);

    wb.set_cell_style(0, 2, 3, 0);
    EXPECT_EQ(wb.cell(0, 2, 3), nullptr);
    wb.set_cell_style(0, 2, 3, 7);  // beyond the table
    EXPECT_EQ(wb.cell(0, 2, 3), nullptr);

    wb.set_cell_style(0, 2, 3, s);
    ASSERT_NE(wb.cell(0, 2, 3), nullptr);
    EXPECT_EQ(wb.cell(0, 2, 3)->style, s);
    EXPECT_EQ(wb.cell(0, 2, 3)->input_kind(), InputKind::Empty);
    EXPECT_EQ(wb.extent(0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));

    // The style survives a new input and keeps a cleared cell present.
    wb.set_cell(0, 2, 3, 5.0);
    wb.set_cell(0, 2, 3, Empty{});
    ASSERT_NE(wb.cell(0, 2, 3), nullptr);
    EXPECT_EQ(wb.cell(0, 2, 3)->style, s);

    wb.set_cell_style(0, 2, 3, 0);
    ASSERT_NE(wb.cell(0, 2, 3), nullptr);
    wb.set_cell(0, 2, 3, Empty{});
    EXPECT_EQ(wb.cell(0, 2, 3), nullptr);
}

TEST(StylesBuild, ManyXfsWithFewLooksStoreFewRecords) {
    // 2,000 xf entries over four looks, one of which is the default style.
    std::string xfs;
    for (int i = 0; i < 2000; ++i) {
        xfs += "<xf numFmtId=\"" + std::to_string(i % 7) + "\" fontId=\"" + std::to_string(i % 2) +
               "\" fillId=\"" + std::to_string(i / 2 % 2 * 2) + "\"/>";
    }
    const StylesModel m = read_styles(sheet(R"(<fonts>
        <font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>
        <fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
        <fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>
        <cellXfs>)" + xfs + "</cellXfs>"),
                                      Theme{});
    ASSERT_EQ(m.cell_formats.size(), 2000u);

    Workbook wb;
    const std::vector<std::uint32_t> indices = build_styles(wb, m);
    ASSERT_EQ(indices.size(), 2000u);
    EXPECT_EQ(wb.style_count(), 4u);
    EXPECT_EQ(wb.style(0).font, m.default_font);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const CellStyle& s = wb.style(indices[i]);
        EXPECT_EQ(s, m.cell_formats[i].style) << i;
        EXPECT_EQ(indices[i] == 0, i % 4 == 0) << i;
    }
}

TEST(StylesBuild, WithoutFontsTheDefaultStyleHasAnEmptyFont) {
    Workbook wb;
    const std::vector<std::uint32_t> indices = build_styles(wb, read_styles("", Theme{}));
    EXPECT_TRUE(indices.empty());
    EXPECT_EQ(wb.style_count(), 1u);
    EXPECT_EQ(wb.style(0), CellStyle{});
}

}  // namespace
}  // namespace kelvo::xlsx
