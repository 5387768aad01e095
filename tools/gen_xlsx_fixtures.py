#!/usr/bin/env python3
"""Writes the small spreadsheet packages that the behaviour cases open
(tests/cases/xlsx_*.case) into tests/fixtures/xlsx/, or into OUT_DIR when given.

Every package is hand-written XML, one function per file, each as small as the
behaviour it shows. Some files are damaged on purpose (cut short, a wrong CRC,
sizes in the central directory that lie); those are patched byte by byte after
the archive is written. The output is deterministic (fixed timestamps and
attributes, entries in name order), so scripts/test.sh can regenerate the files
and compare them byte for byte with the committed ones.

Usage: gen_xlsx_fixtures.py [OUT_DIR]"""
import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "tests", "fixtures", "xlsx")

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

# The reader's limit on the uncompressed total that an archive's directory declares.
SIZE_LIMIT = 536_870_912

STORED = zipfile.ZIP_STORED
DEFLATED = zipfile.ZIP_DEFLATED


# ---- archive writing and patching ---------------------------------------------

def zip_bytes(parts, stored=()):
    """parts: {name: text or bytes}. Entries are deflated unless named in stored."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name in sorted(parts):
            data = parts[name]
            if isinstance(data, str):
                data = data.encode("utf-8")
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 0
            info.external_attr = 0
            method = STORED if name in stored else DEFLATED
            info.compress_type = method
            z.writestr(info, data, compress_type=method, compresslevel=9 if method == DEFLATED else None)
    return bytearray(buf.getvalue())


def central_directory(data):
    """Yields (name, central header offset, local header offset) for every entry."""
    eocd = data.rfind(b"PK\x05\x06")
    assert eocd >= 0
    count, _cd_size, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
    pos = cd_offset
    for _ in range(count):
        assert data[pos:pos + 4] == b"PK\x01\x02"
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        name = bytes(data[pos + 46:pos + 46 + name_len]).decode("utf-8")
        yield name, pos, local
        pos += 46 + name_len + extra_len + comment_len


def entry_offsets(data, wanted):
    for name, central, local in central_directory(data):
        if name == wanted:
            return central, local
    raise KeyError(wanted)


def damage_crc(data, name):
    """Flips the CRC-32 of one entry in both its local and its central header."""
    central, local = entry_offsets(data, name)
    crc = struct.unpack_from("<I", data, central + 16)[0] ^ 0x5A5A5A5A
    struct.pack_into("<I", data, central + 16, crc)
    struct.pack_into("<I", data, local + 14, crc)


def declare_size(data, name, size):
    """Makes the central directory declare another uncompressed size for one entry."""
    central, _ = entry_offsets(data, name)
    struct.pack_into("<I", data, central + 24, size)


def declared_total(data):
    return sum(struct.unpack_from("<I", data, central + 24)[0] for _, central, _ in central_directory(data))


# ---- package parts --------------------------------------------------------------

def content_types(extra=""):
    return (XML_DECL +
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            + extra + '</Types>')


ROOT_RELS = (XML_DECL + f'<Relationships xmlns="{PKG_REL_NS}">'
             f'<Relationship Id="rId1" Type="{REL_TYPE}officeDocument" Target="xl/workbook.xml"/>'
             '</Relationships>')


def rels(targets):
    """targets: list of (id, target) or (id, target, type)."""
    out = [XML_DECL, f'<Relationships xmlns="{PKG_REL_NS}">']
    for t in targets:
        rid, target = t[0], t[1]
        kind = t[2] if len(t) > 2 else "worksheet"
        out.append(f'<Relationship Id="{rid}" Type="{REL_TYPE}{kind}" Target="{target}"/>')
    out.append('</Relationships>')
    return "".join(out)


def workbook(sheets, before="", after=""):
    """sheets: list of (name, relationship id) written as sheet elements."""
    out = [XML_DECL, f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">', before, '<sheets>']
    for i, (name, rid) in enumerate(sheets, 1):
        out.append(f'<sheet name="{name}" sheetId="{i}" r:id="{rid}"/>')
    out.append('</sheets>')
    out.append(after)
    out.append('</workbook>')
    return "".join(out)


def worksheet(rows, after=""):
    """rows: the XML inside sheetData."""
    return (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
            f'<sheetData>{rows}</sheetData>{after}</worksheet>')


def num(ref, value, s=None):
    style = f' s="{s}"' if s is not None else ""
    return f'<c r="{ref}"{style}><v>{value}</v></c>'


def inline(ref, text):
    return f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>'


def formula(ref, text, cached="0", t=None, s=None):
    kind = f' t="{t}"' if t else ""
    style = f' s="{s}"' if s is not None else ""
    value = f'<v>{cached}</v>' if cached is not None else ""
    return f'<c r="{ref}"{kind}{style}><f>{text}</f>{value}</c>'


def shared_def(ref, text, span, si, cached="0"):
    return f'<c r="{ref}"><f t="shared" ref="{span}" si="{si}">{text}</f><v>{cached}</v></c>'


def shared_use(ref, si, cached="0"):
    return f'<c r="{ref}"><f t="shared" si="{si}"/><v>{cached}</v></c>'


def row(r, cells, attrs=""):
    return f'<row r="{r}"{attrs}>{"".join(cells)}</row>'


def styles(num_fmts, xf_ids, after=""):
    """num_fmts: list of (id, code text already escaped for XML); xf_ids: numFmtId texts."""
    fmts = "".join(f'<numFmt numFmtId="{i}" formatCode="{c}"/>' for i, c in num_fmts)
    xfs = "".join(f'<xf numFmtId="{i}" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>'
                  for i in xf_ids or ())
    return (XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
            + (f'<numFmts count="{len(num_fmts)}">{fmts}</numFmts>' if num_fmts else "")
            + '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            + (f'<cellXfs count="{len(xf_ids)}">{xfs}</cellXfs>' if xf_ids is not None else "")
            + after + '</styleSheet>')


def package(sheets, styles_xml=None, shared_strings=None, extra=None, workbook_xml=None, stored=()):
    """A package whose sheets are [(name, worksheet XML)], sheet i at worksheets/sheet{i}.xml."""
    targets = [(f"rId{i}", f"worksheets/sheet{i}.xml") for i in range(1, len(sheets) + 1)]
    overrides = ""
    if styles_xml is not None:
        targets.append(("rIdStyles", "styles.xml", "styles"))
        overrides += ('<Override PartName="/xl/styles.xml" '
                      'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>')
    if shared_strings is not None:
        targets.append(("rIdStrings", "sharedStrings.xml", "sharedStrings"))
        overrides += ('<Override PartName="/xl/sharedStrings.xml" ContentType='
                      '"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
    parts = {
        "[Content_Types].xml": content_types(overrides),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook_xml or workbook([(name, f"rId{i}") for i, (name, _) in enumerate(sheets, 1)]),
        "xl/_rels/workbook.xml.rels": rels(targets),
    }
    for i, (_, xml) in enumerate(sheets, 1):
        parts[f"xl/worksheets/sheet{i}.xml"] = xml
    if styles_xml is not None:
        parts["xl/styles.xml"] = styles_xml
    if shared_strings is not None:
        parts["xl/sharedStrings.xml"] = shared_strings
    parts.update(extra or {})
    return zip_bytes(parts, stored)


def one_cell_package():
    return package([("Sheet1", worksheet(row(1, [num("A1", 1)])))])


# ---- container and package failures ----------------------------------------------

def not_zip():
    return b"These bytes are plain text and no ZIP archive at all.\n"


def encrypted():
    # An encrypted package is an OLE compound file: its signature, then sectors of
    # data that hold no ZIP record.
    body = bytes((i * 73 + 41) % 251 for i in range(4096 - 8))
    data = bytes.fromhex("D0CF11E0A1B11AE1") + body
    assert b"PK" not in data
    return data


def truncated():
    return one_cell_package()[:-10]


def _padded(total):
    data = package([("Sheet1", worksheet(row(1, [num("A1", 1)])))],
                   extra={"xl/media/pad1.bin": bytes(64), "xl/media/pad2.bin": bytes(64)})
    # Two entries share the excess, so no single entry is over the limit alone.
    rest = total - (declared_total(data) - 128)
    declare_size(data, "xl/media/pad1.bin", rest // 2)
    declare_size(data, "xl/media/pad2.bin", rest - rest // 2)
    assert declared_total(data) == total
    return data


def size_over_limit():
    return _padded(SIZE_LIMIT + 1)


def size_at_limit():
    return _padded(SIZE_LIMIT)


def no_workbook():
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml")]),
        "xl/worksheets/sheet1.xml": worksheet(row(1, [num("A1", 1)])),
    }
    return zip_bytes(parts)


def workbook_bad_crc():
    data = one_cell_package()
    damage_crc(data, "xl/workbook.xml")
    return data


def upper_case_workbook():
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "XL/Workbook.xml": workbook([("Upper", "rId1")]),
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml")]),
        "xl/worksheets/sheet1.xml": worksheet(row(1, [inline("A1", "found")])),
    }
    return zip_bytes(parts)


def sheet_bad_crc():
    data = package([("Broken", worksheet(row(1, [num("A1", 1)]))),
                    ("Fine", worksheet(row(2, [num("B2", 2)])))])
    damage_crc(data, "xl/worksheets/sheet1.xml")
    return data


# ---- workbook part ---------------------------------------------------------------

def workbook_parts():
    # Elements carry a namespace prefix: the reader matches local names only.
    book = (XML_DECL + f'<x:workbook xmlns:x="{MAIN_NS}" xmlns:r="{REL_NS}">'
            '<x:workbookPr date1904="false"/>'
            '<x:bookViews><x:workbookView activeTab="0"/></x:bookViews>'
            '<x:sheets>'
            '<x:sheet name="First" sheetId="1" r:id="rId1"/>'
            '<x:sheet name="Hidden" sheetId="2" state="hidden" r:id="rId2"/>'
            '<x:sheet name="Very" sheetId="3" state="veryHidden" r:id="rId4"/>'
            '<x:sheet name="Nowhere" sheetId="4" r:id="rId99"/>'
            '<x:sheet name="Dotted" sheetId="5" r:id="rId6"/>'
            '<x:sheet name="NoId" sheetId="6"/>'
            '<x:sheet sheetId="7" r:id="rId1"/>'
            '</x:sheets>'
            '<x:definedNames>'
            '<x:definedName name="Rate">2</x:definedName>'
            '<x:definedName name="RATE">3</x:definedName>'
            '<x:definedName name="Scoped" localSheetId="0">10</x:definedName>'
            '<x:definedName name="Scoped">20</x:definedName>'
            '<x:definedName name="Loose" localSheetId="x">5</x:definedName>'
            '<x:definedName name="BadRef">#REF!</x:definedName>'
            '<x:definedName name="Blank"></x:definedName>'
            '<x:definedName name="Gone"/>'
            '<x:definedName name="Cells">First!$A$1:$A$3</x:definedName>'
            '<x:definedName name="Joined">&quot;x&quot;&amp;&quot;y&quot;</x:definedName>'
            '<x:definedName name="Broken">SUM(</x:definedName>'
            '<x:definedName name="Cdata">1<![CDATA[2]]>3</x:definedName>'
            '<x:definedName>99</x:definedName>'
            '<x:definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">First!$A$1:$A$3'
            '</x:definedName>'
            '</x:definedNames>'
            '<x:calcPr calcId="191029"/>'
            '</x:workbook>')
    first = worksheet(
        row(1, [num("A1", 1), formula("B1", "Rate")]) +
        row(2, [num("A2", 2), formula("B2", "Scoped")]) +
        row(3, [num("A3", 3), formula("B3", "BadRef")]) +
        row(4, [formula("B4", "Blank")]) +
        row(5, [formula("B5", "Gone")]) +
        row(6, [formula("B6", "SUM(Cells)")]) +
        row(7, [formula("B7", "Joined", t="str", cached="")]) +
        row(8, [formula("B8", "Broken")]) +
        row(9, [formula("B9", "rate*2")]) +
        row(10, [formula("B10", "Cdata")]) +
        row(11, [formula("B11", "Hidden!A1*2")]) +
        row(12, [formula("B12", "Loose")]))
    hidden = worksheet(row(1, [num("A1", 21)]) + row(2, [formula("A2", "Scoped"), formula("B2", "Loose")]))
    return {
        "[Content_Types].xml": content_types(
            '<Override PartName="/xl/vbaProject.bin" ContentType="application/vnd.ms-office.vbaProject"/>'),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": book,
        "xl/_rels/workbook.xml.rels": rels([
            ("rId1", "worksheets/sheet1.xml"),
            ("rId2", "worksheets/none.xml"),
            # A later relationship with the same id wins; its target differs from
            # the entry's name in letter case only.
            ("rId2", "Worksheets/Sheet2.XML"),
            ("rId4", "/xl/worksheets/sheet4.xml"),
            # Dot segments are not resolved: this sheet stays empty.
            ("rId6", "./worksheets/sheet6.xml"),
            ("rId8", "vbaProject.bin", "vbaProject"),
        ]),
        "xl/worksheets/sheet1.xml": first,
        "xl/worksheets/sheet2.xml": hidden,
        "xl/worksheets/sheet4.xml": worksheet(row(1, [inline("A1", "very")])),
        "xl/worksheets/sheet6.xml": worksheet(row(1, [num("A1", 6)])),
        "xl/vbaProject.bin": bytes(range(256)),
    }


def workbook_xlsm():
    return zip_bytes(workbook_parts())


def sheet_without_id():
    book = (XML_DECL + f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
            '<sheets><sheet name="Data" sheetId="1"/></sheets></workbook>')
    return package([("Data", worksheet(row(1, [num("A1", 1)])))], workbook_xml=book)


def truncated_workbook_part():
    # The workbook part ends in the middle of the third sheet element.
    book = (XML_DECL + f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets>'
            '<sheet name="One" sheetId="1" r:id="rId1"/>'
            '<sheet name="Two" sheetId="2" r:id="rId2"/>'
            '<sheet name="Three" sheetId="3" r:i')
    return package([("One", worksheet(row(1, [num("A1", 1)]))),
                    ("Two", worksheet(row(1, [num("A1", 2)]))),
                    ("Three", worksheet(row(1, [num("A1", 3)])))], workbook_xml=book)


def _date_system(flag):
    book = workbook([("Dates", "rId1")], before=f'<workbookPr date1904="{flag}"/>')
    sheet = worksheet(row(1, [num("A1", 0, s=1)]) +
                      row(2, [formula("A2", "YEAR(A1)")]) +
                      row(3, [num("A3", 45678, s=1)]))
    return package([("Dates", sheet)], styles_xml=styles([], ["0", "14"]), workbook_xml=book)


def date1904_true():
    return _date_system("true")


def date1904_one():
    return _date_system("1")


def date1904_capital_true():
    return _date_system("True")


def date1904_extension():
    # Excel 2013 and later repeat workbookPr in an extension list, without date1904.
    book = workbook([("Dates", "rId1")], before='<workbookPr date1904="1"/>',
                    after='<extLst><ext uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" '
                          'xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main">'
                          '<x15:workbookPr chartTrackingRefBase="1"/></ext></extLst>')
    sheet = worksheet(row(1, [num("A1", 0, s=1)]) +
                      row(2, [formula("A2", "YEAR(A1)")]) +
                      row(3, [formula("A3", 'TEXT(1,"yyyy-mm-dd")', t="str")]))
    return package([("Dates", sheet)], styles_xml=styles([], ["0", "14"]), workbook_xml=book)


# ---- worksheets and shared strings ------------------------------------------------

def cells():
    sst = (XML_DECL + f'<sst xmlns="{MAIN_NS}" count="8" uniqueCount="8">'
           '<si><t>alpha</t></si>'
           '<si><r><t>bo</t></r><r><rPr><b/><sz val="11"/></rPr><t>ld</t></r></si>'
           '<si><t>\u65e5\u672c</t><rPh sb="0" eb="2"><t>\u30cb\u30db\u30f3</t></rPh></si>'
           '<si><t>a_x000D_b</t></si>'
           '<si><t>_x41_ and _x0041_ and _xD800_</t></si>'
           '<si/>'
           '<si><t xml:space="preserve">  sp &amp; &lt;&#x263A;&gt;</t></si>'
           '<si><t><![CDATA[eighth<]]></t></si>'
           '</sst>')
    values = worksheet(
        row(1, ['<c r="A1"><v> 12.5 </v></c>']) +
        row(2, ['<c r="A2"><v>12,5</v></c>']) +
        row(3, ['<c r="A3" t="b"><v>TRUE</v></c>']) +
        row(4, ['<c r="A4" t="b"><v>yes</v></c>']) +
        row(5, ['<c r="A5" t="b"><v> 1 </v></c>']) +
        row(6, ['<c r="A6" t="e"><v>#DIV/0!</v></c>']) +
        row(7, ['<c r="A7" t="e"><v>#BOGUS</v></c>']) +
        row(8, ['<c r="A8" t="e"><v> #n/a </v></c>']) +
        row(9, ['<c r="A9" t="d"><v>2024-01-31T00:00:00</v></c>']) +
        row(10, ['<c r="A10" t="s"><v>7</v></c>']) +
        row(11, ['<c r="A11" t="s"><v>8</v></c>']) +
        row(12, ['<c r="A12" t="s"><v> 1 </v></c>']) +
        row(13, ['<c r="A13" t="s"><v>2</v></c>']) +
        row(14, ['<c r="A14" t="s"><v>3</v></c>']) +
        row(15, ['<c r="A15" t="s"><v>4</v></c>']) +
        row(16, ['<c r="A16" t="s"><v>5</v></c>']) +
        row(17, ['<c r="A17" t="s"><v>6</v></c>']) +
        row(18, ['<c r="A18" t="s"><v>x</v></c>']) +
        row(19, ['<c r="A19" t="inlineStr"><is><t>in</t><r><t>li</t></r><r><t>ne_x0021_</t></r>'
                 '<rPh sb="0" eb="1"><t>ph</t></rPh></is></c>']) +
        row(20, ['<c r="A20" t="inlineStr"><v>v_x0041_</v></c>']) +
        row(21, ['<c r="A21" t="str"><v>str_x0041_</v></c>']) +
        row(22, ['<c r="A22" t="zz"><v>3</v></c>']) +
        row(23, ['<c r="A23"><v>1e3</v></c>']) +
        row(24, ['<c r="A24" t="n"><v>-0.000125</v></c>']) +
        row(25, ['<c r="A25"><v></v></c>']) +
        row(26, ['<c r="A26" t="b"><v>0</v></c>', '<c r="B26" s="1"/>']) +
        # A cell with only a style (a date format) far out: it must not exist.
        row(100, ['<c r="Z100" s="1"/>']))
    layout = worksheet(
        row(3, [num("A3", 1)]) +
        # Rows without r follow the previous row; cells without r take the next column.
        '<row><c><v>2</v></c><c><v>3</v></c></row>' +
        # A cell's own r moves the running column, not the current row.
        '<row r="6"><c r="C9"><v>4</v></c><c><v>5</v></c></row>' +
        '<row><c r="$b$7"><v>6</v></c></row>' +
        # A later cell at the same position replaces the earlier one.
        row(8, [num("E8", 1), num("E8", 2)]))
    # Reading stops at the syntax error in D1's start tag; E1 after it is never seen.
    damaged = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1">'
               '<c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c>'
               '<c r="D1" <v>4</v></c><c r="E1"><v>5</v></c></row></sheetData></worksheet>')
    return package([("Cells", values), ("Layout", layout), ("Damaged", damaged)],
                   styles_xml=styles([], ["0", "14"]), shared_strings=sst,
                   stored=("xl/sharedStrings.xml", "xl/worksheets/sheet2.xml"))


def formulas():
    calc = worksheet(
        row(1, [num("A1", 1), shared_def("B1", "A1*2", "B1:B3", 0),
                # A follower before its definition keeps only its cached value.
                shared_use("C1", 1, cached="77"),
                shared_def("G1", "$A$1+A1", "G1:G3", 2),
                '<c r="H1"><f t="array" ref="H1:H3">A1:A3*10</f><v>0</v></c>',
                formula("I1", "MYMACRO(A1)", cached="42"),
                formula("J1", "'Shift sheet'!B2*3")]) +
        row(2, [num("A2", 2), shared_use("B2", 0), shared_def("C2", "A2+100", "C2:C3", 1),
                shared_use("G2", 2), num("H2", 0), formula("I2", "SUM(A1:A5)", cached="999")]) +
        row(3, [num("A3", 3), shared_use("B3", 0), shared_use("C3", 1), shared_use("G3", 2), num("H3", 0),
                '<c r="I3"><f/><v>7</v></c>']) +
        row(4, [num("A4", 4), num("H4", 5), '<c r="I4"><f></f><v>8</v></c>']) +
        row(5, [num("A5", 5), formula("I5", "SUM(", cached="3")]) +
        row(6, ['<c r="I6"><f t="dataTable" ref="I6" dt2D="0" dtr="0" r1="A1"/><v>9</v></c>']) +
        row(7, [formula("I7", '"a"&amp;"b"', t="str", cached="zz")]) +
        row(8, [formula("I8", "MYMACRO()", t="e", cached="#N/A")]) +
        row(9, [formula("I9", "A1+1", cached=None)]) +
        row(10, [formula("I10", "A1&gt;0", t="b", cached="0")]) +
        row(11, [formula("I11", " A2 * 3 ")]))
    # Rows out of order: the shared formula is defined in B2 and followed above and
    # to the left, where its relative reference would leave the sheet.
    shift = worksheet(
        row(2, [num("A2", 5), shared_def("B2", "A1+10", "A1:B3", 0)]) +
        row(1, [num("A1", 1), shared_use("B1", 0)]) +
        row(3, [shared_use("A3", 0), shared_use("B3", 0)]))
    return package([("Calc", calc), ("Shift sheet", shift)])


# ---- styles -------------------------------------------------------------------

def styles_formats():
    sheet_styles = (
        XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
        '<numFmts count="3">'
        '<numFmt numFmtId="164" formatCode="0.000"/>'
        '<numFmt numFmtId="167" formatCode="&quot;x&quot;0"/>'
        '<numFmt numFmtId="168"/>'
        '</numFmts>'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="2"><fill><patternFill patternType="none"/></fill>'
        '<fill><patternFill patternType="gray125"/></fill></fills>'
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
        # Cell style formats do not count as cell formats.
        '<cellStyleXfs count="1"><xf numFmtId="14" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="14">'
        '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="30" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="49" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="166" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="167" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="44" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="abc" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="22" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="168" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '</cellXfs>'
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
        # A number format defined after the cell formats does not reach them.
        '<dxfs count="1"><dxf><numFmt numFmtId="166" formatCode="0.0"/></dxf></dxfs>'
        '</styleSheet>')
    sheet = worksheet(
        row(1, [num("A1", 45678.75, s=1), formula("B1", "A1+1", s=1)]) +
        row(2, [num("A2", 45678.75, s=2)]) +
        row(3, [num("A3", 1.5, s=3)]) +
        row(4, [num("A4", 1.23456, s=4)]) +
        row(5, [num("A5", 0.125, s=5)]) +
        row(6, ['<c r="A6" t="inlineStr" s="6"><is><t>txt</t></is></c>']) +
        row(7, [num("A7", 1234.5, s=7)]) +
        row(8, [num("A8", 2.25, s=8)]) +
        row(9, [num("A9", 5, s=9)]) +
        row(10, [num("A10", 0, s=10)]) +
        row(11, [num("A11", 3, s="abc")]) +
        row(12, [num("A12", 45678.75, s=12)]) +
        row(13, [num("A13", 7, s=13)]) +
        row(14, [num("A14", 4, s=99)]) +
        row(15, ['<c r="A15" s="1"/>']))
    return package([("Formats", sheet)], styles_xml=sheet_styles)


def styles_empty_code():
    # ClosedXML writes <numFmt numFmtId="0" formatCode=""/>: an empty code defines nothing.
    sheet = worksheet(row(1, [num("A1", 64, s=0)]) + row(2, [num("A2", 5, s=1)]))
    return package([("Numbers", sheet)], styles_xml=styles([("0", ""), ("164", "")], ["0", "164"]))


def styles_custom14():
    sheet = worksheet(row(1, [num("A1", 45678, s=1)]))
    return package([("Dates", sheet)], styles_xml=styles([("14", "yyyy-mm-dd")], ["0", "14"]))


def styles_no_cellxfs():
    sheet = worksheet(row(1, [num("A1", 1.23456, s=0)]) + row(2, [num("A2", 45678, s=1)]))
    return package([("Plain", sheet)], styles_xml=styles([("164", "0.000")], None))


def look():
    # A sheet laid out and styled for the views: a bold, italic, underlined, struck
    # 14 pt red Arial title with a yellow fill, borders on all four sides and centred,
    # wrapped, indented alignment (style 1); a right-aligned number (style 2); column
    # widths, hidden columns, row heights, hidden rows, a frozen pane, two merged
    # ranges (one written with its corners reversed) and gridlines off.
    sheet_styles = (
        XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
        '<font><b/><i/><u/><strike/><sz val="14"/><color rgb="FFC00000"/><name val="Arial"/></font></fonts>'
        '<fills count="3"><fill><patternFill patternType="none"/></fill>'
        '<fill><patternFill patternType="gray125"/></fill>'
        '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>'
        '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
        '<border><left style="thin"/><right style="hair"><color rgb="FF00FF00"/></right>'
        '<top style="dashed"><color theme="4"/></top><bottom style="thick"><color rgb="FF0000FF"/></bottom>'
        '<diagonal/></border></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="3">'
        '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1">'
        '<alignment horizontal="center" vertical="top" wrapText="1" indent="2"/></xf>'
        '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"><alignment horizontal="right"/></xf>'
        '</cellXfs></styleSheet>')
    rows = (row(1, [inline("A1", "Title").replace('<c r="A1"', '<c r="A1" s="1"'), num("B1", 7, s=2)],
                ' ht="30" customHeight="1"') +
            row(3, [num("A3", 3)], ' hidden="1"') +
            row(4, [num("C4", 4, s=1)]) +
            row(5, [], ' hidden="1"') +
            row(8, [num("A8", 8)], ' ht="20" customHeight="1"') +
            row(8, [], ' ht="25" customHeight="1"'))
    sheet = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
             '<sheetViews><sheetView workbookViewId="0" showGridLines="0">'
             '<pane xSplit="1" ySplit="2" topLeftCell="B3" activePane="bottomRight" state="frozen"/>'
             '</sheetView></sheetViews>'
             '<sheetFormatPr baseColWidth="10" defaultRowHeight="18"/>'
             '<cols><col min="2" max="2" width="27.42578125" customWidth="1"/>'
             '<col min="4" max="5" width="5" hidden="1"/><col min="3" max="3" width="12"/></cols>'
             f'<sheetData>{rows}</sheetData>'
             '<mergeCells count="2"><mergeCell ref="A1:D1"/><mergeCell ref="C7:B6"/></mergeCells>'
             '</worksheet>')
    return package([("Look", sheet)], styles_xml=sheet_styles)



def report():
    # A small report as people lay one out, for the page's pixel checks: a frozen
    # first row of bold headers on an orange fill with a thick red bottom line; a
    # column A three times the default width; an explicitly black text; a hidden
    # row 3; a bold 14 pt title merged and centred across A4:D4 on a light blue
    # fill; and a text far down in row 1100.
    sheet_styles = (
        XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
        '<fonts count="4"><font><sz val="11"/><name val="Calibri"/></font>'
        '<font><b/><sz val="11"/><name val="Calibri"/></font>'
        '<font><sz val="11"/><color rgb="FF000000"/><name val="Calibri"/></font>'
        '<font><b/><sz val="14"/><name val="Calibri"/></font></fonts>'
        '<fills count="4"><fill><patternFill patternType="none"/></fill>'
        '<fill><patternFill patternType="gray125"/></fill>'
        '<fill><patternFill patternType="solid"><fgColor rgb="FFFFC000"/></patternFill></fill>'
        '<fill><patternFill patternType="solid"><fgColor rgb="FFDDEBF7"/></patternFill></fill></fills>'
        '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
        '<border><left/><right/><top/><bottom style="thick"><color rgb="FFC00000"/></bottom><diagonal/></border>'
        '</borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="4">'
        '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1"/>'
        '<xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
        '<xf numFmtId="0" fontId="3" fillId="3" borderId="0" xfId="0" applyFont="1" applyFill="1">'
        '<alignment horizontal="center"/></xf>'
        '</cellXfs></styleSheet>')

    def styled(ref, text, s):
        return inline(ref, text).replace(f'<c r="{ref}"', f'<c r="{ref}" s="{s}"')

    rows = (row(1, [styled(f"{c}1", t, 1) for c, t in zip("ABCD", ("Region", "Q1", "Q2", "Q3"))]) +
            row(2, [styled("A2", "North", 2), num("B2", 1234)]) +
            row(3, [inline("A3", "hidden")], ' hidden="1"') +
            row(4, [styled("A4", "Summary", 3)] + [f'<c r="{c}4" s="3"/>' for c in "BCD"]) +
            row(1100, [inline("A1100", "Far")]))
    sheet = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
             '<sheetViews><sheetView workbookViewId="0">'
             '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'
             '</sheetView></sheetViews>'
             '<cols><col min="1" max="1" width="27.42578125" customWidth="1"/></cols>'
             f'<sheetData>{rows}</sheetData>'
             '<mergeCells count="1"><mergeCell ref="A4:D4"/></mergeCells>'
             '</worksheet>')
    return package([("Report", sheet)], styles_xml=sheet_styles)


def styled_grid():
    # Every cell of 300 rows by 40 columns holds a number or a text with one of eight
    # styles (fills, fonts, borders, alignments), columns of three widths and rows of
    # three heights: the paint benchmark's sheet.
    fonts = ('<font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="12"/><name val="Arial"/></font>'
             '<font><i/><u/><sz val="10"/><color rgb="FF1F4E79"/><name val="Georgia"/></font>')
    fills = ('<fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
             '<fill><patternFill patternType="solid"><fgColor rgb="FFFFF2CC"/></patternFill></fill>'
             '<fill><patternFill patternType="solid"><fgColor rgb="FFDDEBF7"/></patternFill></fill>')
    borders = ('<border><left/><right/><top/><bottom/><diagonal/></border>'
               '<border><left style="thin"/><right style="thin"/><top style="thin"/><bottom style="thin"/><diagonal/></border>'
               '<border><left/><right/><top style="dashed"/><bottom style="medium"><color rgb="FF2F5597"/></bottom><diagonal/></border>')
    aligns = ('', '<alignment horizontal="center"/>', '<alignment horizontal="right" indent="1"/>',
              '<alignment vertical="top" wrapText="1"/>')
    xfs = "".join(f'<xf numFmtId="{2 if k % 2 else 0}" fontId="{k % 3}" fillId="{k % 4}" borderId="{k % 3}" xfId="0">'
                  f'{aligns[k % 4]}</xf>' for k in range(8))
    sheet_styles = (XML_DECL + f'<styleSheet xmlns="{MAIN_NS}"><fonts count="3">{fonts}</fonts>'
                    f'<fills count="4">{fills}</fills><borders count="3">{borders}</borders>'
                    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
                    f'<cellXfs count="8">{xfs}</cellXfs></styleSheet>')
    rows = []
    for r in range(1, 301):
        cells = []
        for c in range(40):
            ref = f"{col_letters(c)}{r}"
            s = (r + c) % 8
            if (r + c) % 3 == 0:
                cells.append(inline(ref, f"Item {r} {c} text").replace(f'<c r="{ref}"', f'<c r="{ref}" s="{s}"'))
            else:
                cells.append(num(ref, r * 1000 + c + 0.25, s=s))
        rows.append(row(r, cells, f' ht="{(15, 21, 30)[r % 3]}" customHeight="1"'))
    cols = "".join(f'<col min="{c + 1}" max="{c + 1}" width="{(9.140625, 14, 22)[c % 3]}" customWidth="1"/>'
                   for c in range(40))
    sheet = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><cols>{cols}</cols>'
             f'<sheetData>{"".join(rows)}</sheetData></worksheet>')
    return package([("Styled", sheet)], styles_xml=sheet_styles)


def blank_styles():
    # Styles on positions that hold no value: blank cells with only a style, rows with
    # a default style (customFormat), columns with a style. Cell formats: 1 red fill,
    # 2 green fill, 3 blue fill, 4 a thick bottom line, 5 the same look as 1; and with
    # number formats: 6 a percentage, 7 "0.000", 8 a date with the look of 1.
    fill = lambda rgb: f'<fill><patternFill patternType="solid"><fgColor rgb="FF{rgb}"/></patternFill></fill>'
    sheet_styles = (
        XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="5"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
        f'{fill("FF0000")}{fill("00FF00")}{fill("0000FF")}</fills>'
        '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
        '<border><left/><right/><top/><bottom style="thick"/><diagonal/></border></borders>'
        '<cellXfs count="9"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
        '<xf numFmtId="0" fontId="0" fillId="2" borderId="0"/><xf numFmtId="0" fontId="0" fillId="3" borderId="0"/>'
        '<xf numFmtId="0" fontId="0" fillId="4" borderId="0"/><xf numFmtId="0" fontId="0" fillId="0" borderId="1"/>'
        '<xf numFmtId="0" fontId="0" fillId="2" borderId="0"/>'
        '<xf numFmtId="10" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="14" fontId="0" fillId="2" borderId="0" applyNumberFormat="1"/></cellXfs></styleSheet>')
    blank = lambda ref, s: f'<c r="{ref}" s="{s}"/>'
    rows = (row(1, [num("A1", 1, s=1), blank("B1", 4), blank("C1", 5), '<c r="D1"/>', inline("E1", "x"),
                    blank("I1", 8)]) +
            row(2, [blank("A2", 4), num("B2", 5)], ' s="2" customFormat="1"') +
            row(3, [blank("A3", 99)], ' s="1"') +
            row(4, [f'<c r="{c}4" s="1"></c>' for c in "BCD"] + [blank("E4", 2), blank("F4", 1)]) +
            '<row r="6" s="3" customFormat="1" hidden="1"/>' +
            '<row r="8" s="6" customFormat="1"/>' +
            row(1048576, [blank("XFD1048576", 1)]))
    sheet = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
             '<cols><col min="4" max="5" width="9" style="3"/><col min="7" max="7" width="9" style="77"/>'
             '<col min="8" max="8" width="9" style="7"/></cols>'
             f'<sheetData>{rows}</sheetData></worksheet>')
    # The second sheet writes its blank cells out of order and one position twice.
    shuffled = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheetData>' +
                row(2, [blank("B2", 1), blank("C2", 1), blank("D2", 1)]) +
                row(1, [blank("C1", 1), blank("A1", 2), blank("B1", 2), blank("C1", 3)]) +
                '</sheetData></worksheet>')
    return package([("Blanks", sheet), ("Shuffled", shuffled)], styles_xml=sheet_styles)


def col_letters(c):
    name = ""
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        name = chr(65 + rem) + name
    return name

# ---- tables and hidden rows --------------------------------------------------------

def table_xml(display, ref, columns, attrs="", name=None, body=""):
    """A table part; display None leaves out displayName."""
    names = (f' name="{name}"' if name else "") + (f' displayName="{display}"' if display else "")
    cols = "".join(f'<tableColumn id="{i}" name="{c}"/>' if c is not None else f'<tableColumn id="{i}"/>'
                   for i, c in enumerate(columns, 1))
    return (XML_DECL + f'<table xmlns="{MAIN_NS}" id="1"{names} ref="{ref}"{attrs}>{body}'
            f'<tableColumns count="{len(columns)}">{cols}</tableColumns>'
            '<tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" '
            'showRowStripes="1" showColumnStripes="0"/></table>')


def tables():
    # Sheet "Data": the table T over B2:D7 with the columns Item, Qty, Price, one
    # header row, data rows 3 to 6 and a totals row 7; formulas around it.
    data = worksheet(
        row(1, [formula("H1", "SUM(T[Qty])"),
                formula("J1", 'T[[#Headers],[#Totals],[Qty]]&amp;"!"', t="str", cached="")]) +
        row(2, [inline("B2", "Item"), inline("C2", "Qty"), inline("D2", "Price"),
                formula("F2", "T[@Qty]"), formula("H2", "SUM(T)"),
                formula("J2", 'T[[#Headers],[#Data],[Qty]]&amp;"!"', t="str", cached=""),
                formula("K2", 'T[[#Data],[Qty]]&amp;"!"', t="str", cached="")]) +
        row(3, [inline("B3", "a"), num("C3", 1), num("D3", 100),
                shared_def("F3", "T[@Qty]*T[@Price]", "F3:F6", 0), formula("H3", "SUM(T[])")]) +
        row(4, [inline("B4", "b"), num("C4", 2), num("D4", 200), shared_use("F4", 0),
                formula("G4", "SUM(T[@[Qty]:[Price]])"), formula("H4", "SUM(T[#All])")]) +
        row(5, [inline("B5", "c"), num("C5", 3), num("D5", 300), shared_use("F5", 0),
                formula("G5", "t[@QTY]*10"), formula("H5", "SUM(T[#Data])")]) +
        row(6, [inline("B6", "d"), num("C6", 4), num("D6", 400), shared_use("F6", 0),
                formula("H6", "SUM(T[#Totals])")]) +
        row(7, [inline("B7", "Total"), formula("C7", "SUM(T[Qty])"), formula("F7", "T[@Qty]"),
                formula("H7", "T[[#Headers],[Qty]]", t="str", cached=""),
                formula("J7", "T[[#Data],[#Totals],[Qty]]*2"), formula("K7", "T[Qty]*2")]) +
        row(8, [formula("H8", "T[[#Totals],[Qty]]")]) +
        row(10, [formula("H10", "SUM(T[[#Headers],[#Totals]])")]) +
        row(11, [formula("F11", "T[@Qty]"), formula("H11", "SUM(t[QTY])")]) +
        row(12, [formula("C12", "T[#headers]", t="str", cached=""), formula("H12", "SUM(T[Nope])")]) +
        row(13, [formula("H13", "SUM(X[Qty])")]) +
        row(14, [formula("H14", "SUM(T[Qty]:T[Price])")]) +
        row(15, [formula("H15", "SUM(T[[Price]:[Qty]])")]) +
        row(16, [formula("H16", "SUM(T[[Qty],[Price]])")]) +
        row(17, [formula("H17", "SUM(T[ Qty ])")]) +
        row(18, [formula("H18", "T[#This  Row]")]) +
        row(19, [formula("H19", "SUM([Qty])")]) +
        row(20, [formula("H20", "[@Qty]")]) +
        row(21, [formula("H21", "SUM(Sales[Price])")]) +
        row(22, [formula("H22", "SUM(T[[#Data],[Qty]])")]))
    # Sheet "Sales": a table with a calculated column and a totals row that use
    # references without the table name, and a column name with an _x escape.
    sales = worksheet(
        row(1, [inline("A1", "Item"), inline("B1", "Qty N"), inline("C1", "Price"), inline("D1", "Line"),
                formula("F1", "SUM(sales[Qty N])")]) +
        row(2, [inline("A2", "pen"), num("B2", 2), num("C2", 1.5),
                shared_def("D2", "[@[Qty N]]*Sales[[#This Row],[Price]]", "D2:D4", 0),
                formula("F2", "SUM(Table2[Price])")]) +
        row(3, [inline("A3", "ink"), num("B3", 4), num("C3", 2.5), shared_use("D3", 0),
                formula("F3", "T[@Qty]")]) +
        row(4, [inline("A4", "pad"), num("B4", 1), num("C4", 4), shared_use("D4", 0),
                formula("F4", "Sales[[#Totals],[Line]]")]) +
        row(5, [inline("A5", "Total"), formula("B5", "SUM([Qty N])"), formula("D5", "SUM(Sales[Line])"),
                formula("F5", "SUM(Sales[Qty_x0020_N])")]))
    # Sheet "Small": overlapping one-column tables over 1, 2, 3, 4 in A1:A4 (and
    # 10 to 40 in B1:B4), each showing one rule of reading table parts.
    small_rows = [row(r, [num(f"A{r}", r), num(f"B{r}", 10 * r)]) for r in range(1, 5)]
    small_formulas = [
        "SUM(Plain[V])", "SUM(NoHead[V])", "SUM(WithTotal[V])", "SUM(OddCount[V])", "SUM(Solo[V])", "SUM(Skip[V])",
        "SUM(Bad[V])", "SUM(Upper[V])", "SUM(TwoHead[V])", "TwoHead[[#Headers],[V]]", "SUM(NoHead[#Headers])",
        "SUM(Plain[#Totals])", "SUM(NoData[V])", "SUM(Skip[#All])", "SUM(Gone[V])",
        "SUM(Spaced[[V ]])", "SUM(Spaced[[ ]])", "SUM(Spaced[[#All],[ ]])", "SUM(Spaced[V])",
    ]
    small = worksheet("".join(small_rows) + "".join(
        row(r, [formula(f"D{r}", f)]) for r, f in enumerate(small_formulas, 10)))
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook([("Data", "rId1"), ("Sales", "rId2"), ("Small", "rId3")]),
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml"), ("rId2", "worksheets/sheet2.xml"),
                                            ("rId3", "worksheets/sheet3.xml")]),
        "xl/worksheets/sheet1.xml": data,
        "xl/worksheets/sheet2.xml": sales,
        "xl/worksheets/sheet3.xml": small,
        "xl/worksheets/_rels/sheet1.xml.rels": rels([
            ("rId1", "../tables/table1.xml", "table"),
            ("rId2", "../drawings/drawing1.xml", "drawing"),
            ("rId3", "../printerSettings/printerSettings1.bin", "printerSettings"),
        ]),
        "xl/worksheets/_rels/sheet2.xml.rels": rels([("rId1", "/xl/tables/table2.xml", "table")]),
        "xl/worksheets/_rels/sheet3.xml.rels": rels([
            ("rId1", "../tables/table3.xml", "table"),
            ("rId2", "../tables/table4.xml", "table"),
            ("rId3", "./../tables/./table5.xml", "table"),
            ("rId4", "../tables/table6.xml", "table"),
            ("rId5", "../tables/Table7.xml", "table"),
            ("rId6", "../tables/table8.xml", "table"),
            # No lowercase "table" in the target: not taken for a table part.
            ("rId7", "../x/Table9.xml", "table"),
            ("rId8", "../tables/table10.xml", "table"),
            ("rId9", "../tables/table11.xml", "table"),
            ("rId10", "../tables/table12.xml", "table"),
            # A table part that the package lacks.
            ("rId11", "../tables/table13.xml", "table"),
            ("rId12", "../tables/table14.xml", "table"),
        ]),
        "xl/tables/table1.xml": table_xml(
            "T", "B2:D7", ["Item", "Qty", "Price"], ' totalsRowCount="1"', name="Table1",
            body='<autoFilter ref="B2:D6"/>'),
        "xl/tables/table2.xml": table_xml(
            "Sales", "A1:D5", ["Item", "Qty_x0020_N", "Price", "Line"], ' totalsRowCount="1"', name="Table2"),
        "xl/tables/table3.xml": table_xml("Plain", "A1:A4", ["V"], name="Table3"),
        "xl/tables/table4.xml": table_xml("NoHead", "A1:A4", ["V"], ' headerRowCount="0"'),
        "xl/tables/table5.xml": table_xml("WithTotal", "A1:A4", ["V"], ' totalsRowCount="1"'),
        "xl/tables/table6.xml": table_xml("OddCount", "A1:A4", ["V"], ' headerRowCount="x"'),
        "xl/tables/Table7.xml": table_xml(None, "A1:A4", ["V"], name="Solo"),
        "xl/tables/table8.xml": table_xml("Bad", "A1:A", ["V"]),
        "xl/x/Table9.xml": table_xml("Upper", "A1:A4", ["V"]),
        "xl/tables/table10.xml": table_xml("TwoHead", "A1:A4", ["V"], ' headerRowCount="2"'),
        "xl/tables/table11.xml": table_xml("NoData", "A1:A2", ["V"], ' totalsRowCount="1"'),
        # The first column has no name and is skipped: V is the table's first column.
        "xl/tables/table12.xml": table_xml("Skip", "A1:B4", [None, "V"]),
        # Column names with a trailing space and of one space only.
        "xl/tables/table14.xml": table_xml("Spaced", "A1:B4", ["V ", " "]),
    }
    return zip_bytes(parts)


def hidden_rows():
    # Sheet "Filter": 1 to 10 in A1:A10 under an automatic filter over A1:A5, and a
    # SUBTOTAL over them in B1. Row 3 is hidden inside the filter, row 8 outside it;
    # row 9's hidden="True" is no truth value, so it stays visible.
    filt_rows = []
    for r in range(1, 11):
        attrs = {3: ' hidden="1"', 8: ' hidden="true" ht="20" customHeight="1"', 9: ' hidden="True"'}.get(r, "")
        cells = [num(f"A{r}", r)]
        if r == 1:
            cells.append(formula("B1", "SUBTOTAL(109,A1:A10)"))
        filt_rows.append(row(r, cells, attrs))
    filt = worksheet("".join(filt_rows), after='<autoFilter ref="A1:A5"/>')
    # Sheet "Tabled": the table H over A1:A6 (header V, then 1 to 5); row 4 is
    # hidden inside the table, row 9 (100) outside it.
    tab_rows = [row(1, [inline("A1", "V")])]
    for r in range(2, 7):
        tab_rows.append(row(r, [num(f"A{r}", r - 1)], ' hidden="1"' if r == 4 else ""))
    tab_rows.append(row(9, [num("A9", 100)], ' hidden="1"'))
    tabled = worksheet("".join(tab_rows))
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook([("Filter", "rId1"), ("Tabled", "rId2")]),
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml"), ("rId2", "worksheets/sheet2.xml")]),
        "xl/worksheets/sheet1.xml": filt,
        "xl/worksheets/sheet2.xml": tabled,
        "xl/worksheets/_rels/sheet2.xml.rels": rels([("rId1", "../tables/table1.xml", "table")]),
        "xl/tables/table1.xml": table_xml("H", "A1:A6", ["V"]),
    }
    return zip_bytes(parts)


def subtotal_rows():
    # Sheet "Rows": A1:A4 hold 1, 2, 4 and #N/A with B1:B4 100, 200, 400 and the text
    # x; rows 2 and 4 are hidden by hand. A6:A10 hold 10, 20, 40, #DIV/0! and 80 under
    # an automatic filter over A6:A10 with rows 7 and 9 hidden. D1:D3 are one shared
    # formula SUBTOTAL(9,A1) whose followers store no text of their own.
    cells = {
        1: [num("A1", 1), num("B1", 100), shared_def("D1", "SUBTOTAL(9,A1)", "D1:D3", 0, "1")],
        2: [num("A2", 2), num("B2", 200), shared_use("D2", 0, "2")],
        3: [num("A3", 4), num("B3", 400), shared_use("D3", 0, "4")],
        4: [formula("A4", "NA()", "#N/A", t="e"), inline("B4", "x")],
        6: [num("A6", 10)],
        7: [num("A7", 20)],
        8: [num("A8", 40)],
        9: [formula("A9", "1/0", "#DIV/0!", t="e")],
        10: [num("A10", 80)],
    }
    hidden = {2, 4, 7, 9}
    rows_xml = "".join(row(r, cells[r], ' hidden="1"' if r in hidden else "") for r in sorted(cells))
    rows_sheet = worksheet(rows_xml, after='<autoFilter ref="A6:A10"/>')
    # Sheet "Table": the table T over A1:A5 (header V, then 1 to 4) with row 3 hidden
    # inside it, and 100 in A7, a row hidden by hand outside every table and filter.
    tab_rows = [row(1, [inline("A1", "V")])]
    for r in range(2, 6):
        tab_rows.append(row(r, [num(f"A{r}", r - 1)], ' hidden="1"' if r == 3 else ""))
    tab_rows.append(row(7, [num("A7", 100)], ' hidden="1"'))
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook([("Rows", "rId1"), ("Table", "rId2")]),
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml"), ("rId2", "worksheets/sheet2.xml")]),
        "xl/worksheets/sheet1.xml": rows_sheet,
        "xl/worksheets/sheet2.xml": worksheet("".join(tab_rows)),
        "xl/worksheets/_rels/sheet2.xml.rels": rels([("rId1", "../tables/table1.xml", "table")]),
        "xl/tables/table1.xml": table_xml("T", "A1:A5", ["V"]),
    }
    return zip_bytes(parts)


def utf16_and_line_ends():
    # A workbook part and a sheet written in UTF-16 (little- and big-endian, each with
    # its byte order mark), and a defined name whose text holds a Windows line end.
    sheet = worksheet(row(1, [inline("A1", "Gr\u00fc\u00dfe \U0001F600"), num("B1", 2)]) +
                      row(2, [formula("A2", "B1*3", "6"), formula("B2", "Twice", "4"), formula("C2", "Lines", "")]))
    book = workbook([("Donn\u00e9es", "rId1")], after="<definedNames>"
                    "<definedName name=\"Twice\">'Donn\u00e9es'!$B$1*2</definedName>"
                    "<definedName name=\"Lines\">\"one\r\ntwo\"</definedName></definedNames>")
    utf16 = lambda xml: "\ufeff" + xml.replace('encoding="UTF-8"', 'encoding="UTF-16"')
    return package([("Donn\u00e9es", "")], extra={
        "xl/workbook.xml": utf16(book).encode("utf-16-le"),
        "xl/worksheets/sheet1.xml": utf16(sheet).encode("utf-16-be"),
    })


# ---- INDIRECT, and formulas keeping their stored values ------------------------------

def indirect():
    # Sheet "Data": 1, 2, 3 in A1:A3 and 10 in B1; the table T over D1:E4 (Item, Qty,
    # three rows with 4, 5, 6); the names Rate (B1), Block (A1:A3) and Konst (a
    # number, no reference). Sheet "My Sheet": 100 in A1, 7 in B2. Every INDIRECT
    # formula stores the value it has, so opening must recompute the same values;
    # the shared formula H1:H3 reads B1 from its text in every follower.
    data = worksheet(
        row(1, [num("A1", 1), num("B1", 10), inline("D1", "Item"), inline("E1", "Qty"),
                formula("G1", 'SUM(INDIRECT("A1:A3"))', "6"),
                shared_def("H1", 'INDIRECT("B1")+A1', "H1:H3", 0, "11")]) +
        row(2, [num("A2", 2), inline("D2", "a"), num("E2", 4),
                formula("G2", "INDIRECT(\"'My Sheet'!A1\")+1", "101"), shared_use("H2", 0, "12")]) +
        row(3, [num("A3", 3), inline("D3", "b"), num("E3", 5),
                formula("G3", 'SUM(INDIRECT("Block"))', "6"), shared_use("H3", 0, "13")]) +
        row(4, [inline("D4", "c"), num("E4", 6), formula("G4", 'INDIRECT("Rate")*2', "20")]) +
        row(5, [formula("G5", 'SUM(INDIRECT("T[Qty]"))', "15")]) +
        row(6, [formula("G6", 'ROWS(INDIRECT("A:A"))', "1048576")]) +
        row(7, [formula("G7", 'INDIRECT("Konst")', "#REF!", t="e")]) +
        row(8, [formula("G8", 'INDIRECT("Nowhere!A1")', "#REF!", t="e")]) +
        row(9, [formula("G9", 'INDIRECT("R2C1",FALSE)', "2")]) +
        row(10, [formula("G10", "SUM(INDIRECT(\"'My Sheet'!R1C1:R2C2\",FALSE))", "107")]) +
        row(11, [formula("G11", 'INDIRECT("R[-10]C[-5]",FALSE)', "10")]) +
        row(12, [formula("G12", 'SUM(INDIRECT("A1"):INDIRECT("A2"))', "3")]) +
        row(13, [formula("G13", 'INDIRECT("Data!$B$1")', "10")]) +
        row(14, [formula("G14", 'COLUMNS(INDIRECT("2:4"))', "16384")]))
    other = worksheet(row(1, [num("A1", 100)]) + row(2, [num("B2", 7)]))
    names = ("<definedNames><definedName name=\"Rate\">Data!$B$1</definedName>"
             "<definedName name=\"Block\">Data!$A$1:$A$3</definedName>"
             "<definedName name=\"Konst\">5</definedName></definedNames>")
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook([("Data", "rId1"), ("My Sheet", "rId2")], after=names),
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml"), ("rId2", "worksheets/sheet2.xml")]),
        "xl/worksheets/sheet1.xml": data,
        "xl/worksheets/sheet2.xml": other,
        "xl/worksheets/_rels/sheet1.xml.rels": rels([("rId1", "../tables/table1.xml", "table")]),
        "xl/tables/table1.xml": table_xml("T", "D1:E4", ["Item", "Qty"]),
    }
    return zip_bytes(parts)


def kept_values():
    # Formulas calling CELL, INFO, RANDARRAY and a function nobody knows, each with a
    # stored value that recalculation could not give (it would give #NAME?), beside
    # a SUM whose stored value is stale and must be recalculated.
    sheet = worksheet(
        row(1, [num("A1", 2), formula("B1", 'CELL("width",A1)', "10"),
                formula("C1", 'CELL("address",A1)', "$A$1", t="str")]) +
        row(2, [formula("B2", 'INFO("numfile")', "1"), formula("C2", 'INFO("release")', "16.0", t="str")]) +
        row(3, [formula("B3", "SUM(RANDARRAY(2))", "0.75"), formula("C3", "A1+CELL(\"row\")", "3")]) +
        row(4, [formula("B4", "NOBODYKNOWS(A1)", "42"), formula("C4", "SUM(A1,1)", "0")]))
    return package([("Kept", sheet)])


# ---- what a save must keep ---------------------------------------------------------

def kept_parts():
    """A macro-enabled package with what the reader does not model: a chart in a drawing,
    a comment with its VML drawing, a conditional format with its differential style, a
    data validation, a hyperlink, page setup, an outline level on a row, a VBA project and a
    calculation chain; beside the cells: shared, array and data-table formulas, merged
    cells, a defined name, a rich text, a styled blank cell and a prefixed function."""
    chart_ns = "http://schemas.openxmlformats.org/drawingml/2006/chart"
    sheet = (XML_DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
             '<sheetPr codeName="Sheet1"/><dimension ref="A1:F4"/>'
             '<sheetViews><sheetView tabSelected="1" workbookViewId="0"><selection activeCell="B2"/></sheetView>'
             '</sheetViews><sheetFormatPr defaultRowHeight="15"/>'
             '<cols><col min="1" max="1" width="20.5" customWidth="1"/></cols>'
             '<sheetData>'
             + row(1, ['<c r="A1" t="s"><v>0</v></c>', num("B1", 1), shared_def("C1", "B1*2", "C1:C3", "0", "2"),
                       '<c r="D1"><f t="array" ref="D1:D2">B1:B2*10</f><v>10</v></c>',
                       formula("E1", "IFS(B1>0,\"pos\",TRUE,\"neg\")", cached="pos", t="str")])
             + row(2, ['<c r="A2" t="s"><v>1</v></c>', num("B2", 2), shared_use("C2", "0", "4"),
                       '<c r="D2"><v>20</v></c>'], ' outlineLevel="1"')
             + row(3, [num("B3", 3), shared_use("C3", "0", "6"), '<c r="F3" s="1"/>'])
             + row(4, ['<c r="B4"><f t="dataTable" ref="B4:B4" dt2D="0" dtr="0" r1="B1"/><v>7</v></c>'])
             + '</sheetData>'
             '<mergeCells count="1"><mergeCell ref="E3:F4"/></mergeCells>'
             '<conditionalFormatting sqref="B1:B3"><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan">'
             '<formula>1</formula></cfRule></conditionalFormatting>'
             '<dataValidations count="1"><dataValidation type="list" sqref="A1:A3"><formula1>"a,b"</formula1>'
             '</dataValidation></dataValidations>'
             '<hyperlinks><hyperlink ref="A1" r:id="rId3"/></hyperlinks>'
             '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
             '<pageSetup orientation="landscape"/>'
             '<drawing r:id="rId1"/><legacyDrawing r:id="rId2"/></worksheet>')
    strings = (XML_DECL + f'<sst xmlns="{MAIN_NS}" count="2" uniqueCount="2">'
               '<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space="preserve"> name</t></r></si>'
               '<si><t>plain</t></si></sst>')
    style_part = (XML_DECL + f'<styleSheet xmlns="{MAIN_NS}">'
                  '<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
                  '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
                  '<fills count="2"><fill><patternFill patternType="none"/></fill>'
                  '<fill><patternFill patternType="gray125"/></fill></fills>'
                  '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
                  '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
                  '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
                  '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
                  '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
                  '<dxfs count="1"><dxf><font><color rgb="FF9C0006"/></font></dxf></dxfs>'
                  '</styleSheet>')
    book = workbook([("Data", "rId1")],
                    after='<definedNames><definedName name="Base">Data!$B$1</definedName></definedNames>'
                          '<calcPr calcId="191029"/>')
    override = '<Override PartName="{}" ContentType="{}"/>'.format
    types = content_types(
        override("/xl/worksheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml")
        + override("/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml")
        + override("/xl/sharedStrings.xml",
                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml")
        + override("/xl/calcChain.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml")
        + override("/xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml")
        + override("/xl/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml")
        + override("/xl/comments1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml")
        + override("/xl/vbaProject.bin", "application/vnd.ms-office.vbaProject")
        + '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>')
    types = types.replace("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                          "application/vnd.ms-excel.sheet.macroEnabled.main+xml")
    return zip_bytes({
        "[Content_Types].xml": types,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": book,
        "xl/_rels/workbook.xml.rels": rels([("rId1", "worksheets/sheet1.xml"),
                                            ("rId2", "styles.xml", "styles"),
                                            ("rId3", "sharedStrings.xml", "sharedStrings"),
                                            ("rId4", "calcChain.xml", "calcChain"),
                                            ("rId5", "vbaProject.bin", "vbaProject")]),
        "xl/worksheets/sheet1.xml": sheet,
        "xl/worksheets/_rels/sheet1.xml.rels": rels([
            ("rId1", "../drawings/drawing1.xml", "drawing"),
            ("rId2", "../drawings/vmlDrawing1.vml", "vmlDrawing"),
            ("rId3", "https://example.org/", "hyperlink"),
            ("rId4", "../comments1.xml", "comments")]).replace(
                'Target="https://example.org/"', 'Target="https://example.org/" TargetMode="External"'),
        "xl/styles.xml": style_part,
        "xl/sharedStrings.xml": strings,
        "xl/calcChain.xml": XML_DECL + f'<calcChain xmlns="{MAIN_NS}"><c r="C1" i="1"/></calcChain>',
        "xl/drawings/drawing1.xml": (XML_DECL + '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/'
                                     'drawingml/2006/spreadsheetDrawing"/>'),
        "xl/drawings/_rels/drawing1.xml.rels": rels([("rId1", "../charts/chart1.xml", "chart")]),
        "xl/charts/chart1.xml": XML_DECL + f'<c:chartSpace xmlns:c="{chart_ns}"><c:chart><c:plotArea><c:barChart>'
                                '<c:ser><c:val><c:numRef><c:f>Data!$B$1:$B$3</c:f></c:numRef></c:val></c:ser>'
                                '</c:barChart></c:plotArea></c:chart></c:chartSpace>',
        "xl/drawings/vmlDrawing1.vml": '<xml xmlns:v="urn:schemas-microsoft-com:vml"></xml>',
        "xl/comments1.xml": (XML_DECL + f'<comments xmlns="{MAIN_NS}"><authors><author>A</author></authors>'
                             '<commentList><comment ref="B1" authorId="0"><text><t>a note</t></text></comment>'
                             '</commentList></comments>'),
        "xl/vbaProject.bin": bytes(range(256)) * 4,
    })


FIXTURES = {
    "not_zip.xlsx": not_zip,
    "encrypted.xlsx": encrypted,
    "truncated.xlsx": truncated,
    "size_over_limit.xlsx": size_over_limit,
    "size_at_limit.xlsx": size_at_limit,
    "no_workbook.xlsx": no_workbook,
    "workbook_bad_crc.xlsx": workbook_bad_crc,
    "upper_case_workbook.xlsx": upper_case_workbook,
    "sheet_bad_crc.xlsx": sheet_bad_crc,
    "workbook.xlsm": workbook_xlsm,
    "sheet_without_id.xlsx": sheet_without_id,
    "truncated_workbook_part.xlsx": truncated_workbook_part,
    "date1904_true.xlsx": date1904_true,
    "date1904_1.xlsx": date1904_one,
    "date1904_True_capital.xlsx": date1904_capital_true,
    "date1904_extension.xlsx": date1904_extension,
    "cells.xlsx": cells,
    "formulas.xlsx": formulas,
    "styles.xlsx": styles_formats,
    "styles_custom14.xlsx": styles_custom14,
    "styles_empty_code.xlsx": styles_empty_code,
    "styles_no_cellxfs.xlsx": styles_no_cellxfs,
    "look.xlsx": look,
    "report.xlsx": report,
    "styled_grid.xlsx": styled_grid,
    "blank_styles.xlsx": blank_styles,
    "tables.xlsx": tables,
    "hidden_rows.xlsx": hidden_rows,
    "subtotal_rows.xlsx": subtotal_rows,
    "utf16.xlsx": utf16_and_line_ends,
    "indirect.xlsx": indirect,
    "kept_values.xlsx": kept_values,
    "kept_parts.xlsm": kept_parts,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    os.makedirs(out, exist_ok=True)
    for name in sorted(FIXTURES):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(FIXTURES[name]()))


if __name__ == "__main__":
    main()
