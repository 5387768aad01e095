#!/usr/bin/env python3
"""Writes the large packages that the file-opening benchmarks read:

  W1.xlsx      one sheet, 100,000 rows x 10 columns of random numbers in [0, 1000)
               written with 16 significant digits (1,000,000 number cells).
  W2.xlsx      one sheet of 100,000 rows: A the row number; B one of 1,000 distinct
               shared strings; C a random number; D = C*2 as one shared formula over
               D1:D100000; E a running sum (E1 = C1, En = E(n-1)+Cn, plain formulas);
               F = VLOOKUP(An, A$1:C$100000, 3, FALSE) in rows 1 to 2,000; G =
               SUM(C$1:Cn) in every 1,000th row. Every formula carries its correct
               cached value.
  W2_noF.xlsx  W2 without column F.
  M1.xlsx      one sheet of 20,000 rows, each with four merged ranges (A:B, C:D, E:F,
               G:H; 80,000 in all) holding a text: the paint benchmark's sheet of
               many merged cells.

The sheets are streamed into the archive as hand-written XML; the random numbers
come from a fixed seed, so every run writes the same cell values.

Usage: gen_bench_xlsx.py OUT_DIR [NAME ...]   (for example build/bench; the files are
not committed; with names, only those packages are written)"""
import os
import random
import sys
import zipfile

ROWS = 100_000
W1_COLS = 10
DISTINCT_STRINGS = 1_000
LOOKUP_ROWS = 2_000
SUM_EVERY = 1_000

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def number_text(rng):
    """A random number in [0, 1000) as text with 16 significant digits, and its value."""
    text = format(rng.random() * 1000, ".16g")
    return text, float(text)


def package_parts(with_strings):
    overrides = (f'<Override PartName="/xl/workbook.xml" ContentType="{CT}sheet.main+xml"/>'
                 f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{CT}worksheet+xml"/>')
    rels = f'<Relationship Id="rId1" Type="{REL_TYPE}worksheet" Target="worksheets/sheet1.xml"/>'
    if with_strings:
        overrides += f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}sharedStrings+xml"/>'
        rels += f'<Relationship Id="rId2" Type="{REL_TYPE}sharedStrings" Target="sharedStrings.xml"/>'
    return {
        "[Content_Types].xml": XML_DECL +
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>' + overrides + '</Types>',
        "_rels/.rels": XML_DECL +
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL_TYPE}officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": XML_DECL + f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
        '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": XML_DECL +
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + rels +
        '</Relationships>',
    }


def write_package(path, parts, sheet_chunks):
    """Writes the small parts, then streams the sheet from an iterator of texts."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name, text in parts.items():
            z.writestr(name, text)
        with z.open("xl/worksheets/sheet1.xml", "w") as out:
            buf = []
            size = 0
            for chunk in sheet_chunks:
                buf.append(chunk)
                size += len(chunk)
                if size > 1 << 20:
                    out.write("".join(buf).encode("ascii"))
                    buf, size = [], 0
            out.write("".join(buf).encode("ascii"))


def column_letter(c):
    return chr(ord("A") + c)


def w1_sheet(rng):
    last = column_letter(W1_COLS - 1)
    yield XML_DECL + f'<worksheet xmlns="{MAIN_NS}"><dimension ref="A1:{last}{ROWS}"/><sheetData>'
    for r in range(1, ROWS + 1):
        cells = "".join(f'<c r="{column_letter(c)}{r}"><v>{number_text(rng)[0]}</v></c>' for c in range(W1_COLS))
        yield f'<row r="{r}">{cells}</row>'
    yield '</sheetData></worksheet>'


def w2_rows(seed):
    """Row number, string index, C text and value for every row of W2."""
    rng = random.Random(seed)
    for r in range(1, ROWS + 1):
        index = rng.randrange(DISTINCT_STRINGS)
        text, value = number_text(rng)
        yield r, index, text, value


def w2_sheet(seed, with_lookup):
    last = "G"
    yield XML_DECL + f'<worksheet xmlns="{MAIN_NS}"><dimension ref="A1:{last}{ROWS}"/><sheetData>'
    running = 0.0
    for r, index, text, value in w2_rows(seed):
        # The engine adds in the same order, so the running sum is exactly its result.
        running += value
        parts = [f'<c r="A{r}"><v>{r}</v></c>', f'<c r="B{r}" t="s"><v>{index}</v></c>',
                 f'<c r="C{r}"><v>{text}</v></c>']
        if r == 1:
            parts.append(f'<c r="D1"><f t="shared" ref="D1:D{ROWS}" si="0">C1*2</f><v>{value * 2!r}</v></c>')
            parts.append(f'<c r="E1"><f>C1</f><v>{value!r}</v></c>')
        else:
            parts.append(f'<c r="D{r}"><f t="shared" si="0"/><v>{value * 2!r}</v></c>')
            parts.append(f'<c r="E{r}"><f>E{r - 1}+C{r}</f><v>{running!r}</v></c>')
        if with_lookup and r <= LOOKUP_ROWS:
            parts.append(f'<c r="F{r}"><f>VLOOKUP(A{r},A$1:C${ROWS},3,FALSE)</f><v>{value!r}</v></c>')
        if r % SUM_EVERY == 0:
            parts.append(f'<c r="G{r}"><f>SUM(C$1:C{r})</f><v>{running!r}</v></c>')
        yield f'<row r="{r}">{"".join(parts)}</row>'
    yield '</sheetData></worksheet>'


MERGED_ROWS = 20_000


def m1_sheet():
    yield XML_DECL + f'<worksheet xmlns="{MAIN_NS}"><dimension ref="A1:H{MERGED_ROWS}"/><sheetData>'
    for r in range(1, MERGED_ROWS + 1):
        cells = "".join(f'<c r="{column_letter(c)}{r}" t="inlineStr"><is><t>merged {r}-{c}</t></is></c>'
                        for c in range(0, 8, 2))
        yield f'<row r="{r}">{cells}</row>'
    yield '</sheetData><mergeCells>'
    for r in range(1, MERGED_ROWS + 1):
        yield "".join(f'<mergeCell ref="{column_letter(c)}{r}:{column_letter(c + 1)}{r}"/>' for c in range(0, 8, 2))
    yield '</mergeCells></worksheet>'


def shared_strings():
    items = "".join(f"<si><t>item {i:04d}</t></si>" for i in range(DISTINCT_STRINGS))
    return (XML_DECL + f'<sst xmlns="{MAIN_NS}" count="{ROWS}" uniqueCount="{DISTINCT_STRINGS}">'
            f'{items}</sst>')


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    wanted = set(sys.argv[2:])
    os.makedirs(out, exist_ok=True)

    def want(name):
        return not wanted or name in wanted

    if want("W1.xlsx"):
        write_package(os.path.join(out, "W1.xlsx"), package_parts(False), w1_sheet(random.Random(1)))
    for name, with_lookup in (("W2.xlsx", True), ("W2_noF.xlsx", False)):
        if not want(name):
            continue
        parts = package_parts(True)
        parts["xl/sharedStrings.xml"] = shared_strings()
        write_package(os.path.join(out, name), parts, w2_sheet(2, with_lookup))
    if want("M1.xlsx"):
        write_package(os.path.join(out, "M1.xlsx"), package_parts(False), m1_sheet())


if __name__ == "__main__":
    main()
