#!/usr/bin/env python3
"""Writes tests/e2e/fixtures/two_sheets.xlsx, the small package the page tests open:
two sheets, "Data" and "Notes", with numbers, shared strings, a SUM formula with its
cached value and a cell shown through the built-in percent format 10 ("0.00%").
The parts are written by hand and zipped with fixed timestamps, so the file is the
same on every run.

Data:   A1 10   A2 20   A3 12.5   A4 =SUM(A1:A3) (cached 42.5)
        B1 "Widgets" (shared string 0)   B2 0.125 in 0.00%
Notes:  A1 "Checked by Ana" (shared string 1)   B1 7
"""
import pathlib
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

PARTS = {
    "[Content_Types].xml": f"""{HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>
<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>
</Types>""",
    "_rels/.rels": f"""{HEAD}<Relationships xmlns="{PKG_REL}">
<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>
</Relationships>""",
    "xl/workbook.xml": f"""{HEAD}<workbook xmlns="{MAIN}" xmlns:r="{REL}">
<workbookPr/>
<sheets>
<sheet name="Data" sheetId="1" r:id="rId1"/>
<sheet name="Notes" sheetId="2" r:id="rId2"/>
</sheets>
</workbook>""",
    "xl/_rels/workbook.xml.rels": f"""{HEAD}<Relationships xmlns="{PKG_REL}">
<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>
<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>
<Relationship Id="rId4" Type="{REL}/styles" Target="styles.xml"/>
</Relationships>""",
    "xl/sharedStrings.xml": f"""{HEAD}<sst xmlns="{MAIN}" count="2" uniqueCount="2">
<si><t>Widgets</t></si>
<si><t>Checked by Ana</t></si>
</sst>""",
    # Cell format 1 uses the built-in format 10, which the file does not define itself.
    "xl/styles.xml": f"""{HEAD}<styleSheet xmlns="{MAIN}">
<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>
<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="2">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
</cellXfs>
<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>
</styleSheet>""",
    "xl/worksheets/sheet1.xml": f"""{HEAD}<worksheet xmlns="{MAIN}" xmlns:r="{REL}">
<dimension ref="A1:B4"/>
<sheetData>
<row r="1"><c r="A1"><v>10</v></c><c r="B1" t="s"><v>0</v></c></row>
<row r="2"><c r="A2"><v>20</v></c><c r="B2" s="1"><v>0.125</v></c></row>
<row r="3"><c r="A3"><v>12.5</v></c></row>
<row r="4"><c r="A4"><f>SUM(A1:A3)</f><v>42.5</v></c></row>
</sheetData>
</worksheet>""",
    "xl/worksheets/sheet2.xml": f"""{HEAD}<worksheet xmlns="{MAIN}" xmlns:r="{REL}">
<dimension ref="A1:B1"/>
<sheetData>
<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><v>7</v></c></row>
</sheetData>
</worksheet>""",
}


def main() -> None:
    out = pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e" / "fixtures" / "two_sheets.xlsx"
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, text in PARTS.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode("utf-8"))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
