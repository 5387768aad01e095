#!/usr/bin/env python3
"""Structural edits compared with LibreOffice: each case below builds a small book,
applies row and column insertions and deletions, copies, moves, fills and sorts, and
then reads every watched cell. The same case runs through Kelvo's WebAssembly Book
(tools/structure_kelvo.mjs, loading build/kelvo/kelvo.mjs) and through LibreOffice
Calc headless over its Python-UNO bridge; the table shows, per case, each cell's
formula text and value from both, marking the cells that differ.

    python3 tools/structure_reference.py

Needs build/kelvo/kelvo.mjs (make build)
and node. Without LibreOffice, or without a Python that has its UNO bridge
(Debian's python3-uno), the tool says so and exits 0; when the Python running it
lacks the bridge it starts again under /usr/bin/python3 if that one has it.

How the comparison reads the two:
- A formula is compared after writing LibreOffice's notation the way Kelvo writes it:
  sheet references 'My Data'.A1 become 'My Data'!A1, and any reference that holds
  #REF! (LibreOffice keeps the surviving half, as in A#REF! or A#REF!:A#REF!) counts
  as plain #REF!. Both raw texts are printed; "same*" marks cells whose texts agree
  only after that rewriting.
- A value is a number (compared to 1e-9 relative), a text, a truth value or an error.
  Dates compare as their serial numbers.
- A step that one application refuses and the other carries out is a difference.
- LibreOffice is recalculated in full before its cells are read.
- Kelvo's "copy" fill is LibreOffice's fillSeries in SIMPLE mode; the "series" fill
  is fillAuto, the fill handle. A sort is XSortable.sort with LibreOffice's default
  options (references are not updated on sort: sorted formulas behave as copied).
- Defined names are given in a small .xlsx package that both open; a name's range is
  read from the package Kelvo saves and from the name's content in LibreOffice.
"""

import base64
import importlib.util
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
KELVO_MODULE = os.path.join(ROOT, "build", "kelvo", "kelvo.mjs")
KELVO_RUNNER = os.path.join(HERE, "structure_kelvo.mjs")
LAST_ROW = 1048576  # rows and columns in A1 notation below are 1-based
DEFAULT_WATCH = "A1:J12"


# ---- the cases ------------------------------------------------------------------
#
# A case: title; sheets (the first is Sheet1 unless given); cells as
# {"Sheet!A1" or "A1": input text}; steps; extra watched cells or ranges (every sheet's
# A1:J12 is always watched); names to read back; an optional package with defined names.
#
# Steps, in A1 terms:
#   ("insert-rows", sheet, first row, count)     ("delete-rows", sheet, first row, count)
#   ("insert-cols", sheet, first column, count)  ("delete-cols", sheet, first column, count)
#   ("copy", "Sheet!A1:B2", "Sheet!C3")          ("move", "Sheet!A1:B2", "Sheet!C3")
#   ("fill", "A1:A2", "A1:A5", "series"|"copy")  ("sort", "A1:C4", [("A", True), ...])

def case(title, cells, steps, sheets=("Sheet1",), watch=(), names=(), defined=None):
    return {"title": title, "cells": cells, "steps": steps, "sheets": list(sheets),
            "watch": list(watch), "names": list(names), "defined": defined}


CASES = [
    case("insert rows above a range, at its first row",
         {"A3": "1", "A4": "2", "A5": "3", "C1": "=SUM(A3:A5)", "C2": "=A3", "D1": "=A5*2",
          "D2": "=COUNT(A3:A5)"},
         [("insert-rows", 0, 3, 2)]),
    case("insert rows inside a range",
         {"A1": "1", "A2": "2", "A3": "3", "A4": "4", "C1": "=SUM(A1:A4)", "C2": "=A3",
          "D1": "=AVERAGE(A2:A3)", "D2": "=A4"},
         [("insert-rows", 0, 3, 2)]),
    case("insert rows just below a range",
         {"A1": "1", "A2": "2", "A3": "3", "C1": "=SUM(A1:A3)", "C2": "=A3", "D1": "=SUM(A1:A4)"},
         [("insert-rows", 0, 4, 1)]),
    case("insert columns inside a range, then before everything",
         {"B1": "1", "C1": "2", "D1": "3", "A3": "=SUM(B1:D1)", "A4": "=C1", "A5": "=D1"},
         [("insert-cols", 0, "C", 1), ("insert-cols", 0, "A", 1)]),
    case("delete rows that cut ranges",
         {"A1": "1", "A2": "2", "A3": "3", "A4": "4", "A5": "5", "A6": "6",
          "C1": "=SUM(A2:A4)", "C2": "=SUM(A4:A6)", "D1": "=SUM(A1:A3)", "D2": "=A5"},
         [("delete-rows", 0, 3, 2)]),
    case("delete a row holding referenced cells",
         {"A1": "1", "A2": "2", "A3": "3", "A4": "4", "C1": "=A3", "C2": "=A3+A4", "D1": "=$A$3*2",
          "D2": "=SUM(A3,A4)", "E1": '=IFERROR(A3,"gone")'},
         [("delete-rows", 0, 3, 1)]),
    case("delete rows removing a whole range",
         {"A1": "1", "A2": "2", "A3": "3", "A4": "4", "A5": "5", "C1": "=SUM(A2:A3)",
          "C2": "=COUNT(A2:A3)+A5", "D1": "=SUM(A2:A3,A5)", "D2": "=ROWS(A2:A3)"},
         [("delete-rows", 0, 2, 2)]),
    case("delete columns: cut a range, remove a cell, remove a range",
         {"A1": "1", "B1": "2", "C1": "3", "D1": "4", "E1": "5", "F1": "6", "A3": "=SUM(B1:D1)",
          "A4": "=C1", "A5": "=SUM(C1:D1)", "A6": "=F1", "B3": "=SUM(D1:F1)"},
         [("delete-cols", 0, "C", 2)]),
    case("absolute and mixed references, rows and columns inserted",
         {"B5": "1", "C6": "2", "A1": "=$B$5+B$5+$B5+B5", "A2": "=SUM($B$5:$C$6)+SUM(B$5:$C6)"},
         [("insert-rows", 0, 3, 2), ("insert-cols", 0, "A", 1)]),
    case("absolute references, a row deleted",
         {"B2": "1", "B3": "2", "B4": "3", "B5": "4", "A1": "=$B$4", "A2": "=SUM($B$2:$B$5)",
          "D1": "=B$3", "D2": "=$B3"},
         [("delete-rows", 0, 3, 1)]),
    case("whole columns and rows; a whole column deleted",
         {"A2": "1", "A3": "2", "B2": "10", "D1": "=SUM(A:A)", "E1": "=SUM(2:2)", "F1": "=SUM(A:B)"},
         [("insert-rows", 0, 1, 1), ("insert-cols", 0, "A", 1), ("delete-cols", 0, "B", 1)]),
    case("whole rows deleted; a range to the last row",
         {"A2": "1", "B2": "2", "A3": "5", "D1": "=SUM(2:3)", "E1": "=SUM(A1:A1048576)", "F1": "=SUM(2:2)"},
         [("insert-rows", 0, 1, 1), ("delete-rows", 0, 3, 1)]),
    case("inserting rows pushes a referenced cell off the grid",
         {"A1": "=A1048576", "B1": "=SUM(A1048570:A1048576)", "C1": "=SUM(A1048575:A1048576)",
          "D1": "=A1048574"},
         [("insert-rows", 0, 2, 1)]),
    case("references from another sheet",
         {"'My Data'!A1": "10", "'My Data'!A2": "20", "'My Data'!A3": "30", "'My Data'!B1": "=A2",
          "'My Data'!B2": "=Sheet1!A2", "A1": "='My Data'!A2", "B1": "=SUM('My Data'!A1:A3)",
          "C1": "=A2", "A2": "7"},
         [("insert-rows", 1, 1, 1), ("insert-rows", 0, 1, 1), ("delete-rows", 1, 3, 1)],
         sheets=("Sheet1", "My Data")),
    case("defined names",
         {"A2": "1", "A3": "2", "A4": "3", "B1": "2", "C2": "=SUM(Data)", "C3": "=SUM(Data)*Rate"},
         [("insert-rows", 0, 3, 1), ("delete-rows", 0, 1, 1)],
         names=("Data", "Rate"), defined={"Data": "Sheet1!$A$2:$A$4", "Rate": "Sheet1!$B$1"}),
    case("copy a formula: relative references move, absolute ones stay",
         {"A1": "1", "A2": "2", "B1": "3", "B2": "4", "C1": "=A1*$A$1+A$1+$A1+SUM(A1:B2)"},
         [("copy", "C1", "E3"), ("copy", "C1", "C2")]),
    case("copy a block whose formulas read each other; onto an overlapping place",
         {"A1": "1", "B1": "=A1+1", "C1": "=B1*2+$A$1", "A2": "5", "B2": "=A2+1", "C2": "=B2*2+$A$1"},
         [("copy", "A1:C2", "E4"), ("copy", "A1:B2", "B2")]),
    case("copy past the top and left edges",
         {"C3": "=A1+B2", "D3": "=$A$1+A1", "E3": "=B$1+$A2"},
         [("copy", "C3", "A1"), ("copy", "D3", "D2"), ("copy", "E3", "C2")]),
    case("copy past the bottom edge",
         {"A1": "1", "B2": "=A3+$A$1", "C2": "=A$3+1"},
         [("copy", "B2:C2", "B1048576")],
         watch=("A1048570:D1048576",)),
    case("move a block that formulas read",
         {"A1": "5", "A2": "6", "B1": "=A1+A2", "C1": "=SUM(A1:A2)", "D1": "=SUM(A1:A3)", "F1": "=$A$1"},
         [("move", "A1:A2", "E5")]),
    case("move part of a range away",
         {"A1": "1", "A2": "2", "A3": "3", "A4": "4", "C1": "=SUM(A1:A4)", "C2": "=A4"},
         [("move", "A3:A4", "B3")]),
    case("move onto cells that formulas read",
         {"F1": "=G1", "G1": "3", "H1": "7", "I1": "=H1", "J1": "=SUM(G1:G2)", "G2": "1"},
         [("move", "H1", "G1")]),
    case("move formula cells",
         {"A1": "1", "B1": "=A1*2", "C1": "=B1+1", "A3": "4", "B3": "=A3*2", "C3": "=B3+$A$1"},
         [("move", "B1", "D5"), ("move", "A3:B3", "A8")]),
    case("move to another sheet: cells that formulas read, a formula cell",
         {"A1": "4", "B1": "=A1*2", "C1": "=SUM(A1:A2)", "D1": "=E1*3", "E1": "5", "F1": "=D1+1"},
         [("move", "A1", "Two!C3"), ("move", "D1", "Two!A5")], sheets=("Sheet1", "Two")),
    case("sort rows holding formulas with relative references",
         {"A1": "3", "A2": "1", "A3": "4", "A4": "2", "B1": "=A1*10", "B2": "=A2*10", "B3": "=A3*10",
          "B4": "=A4*10", "C1": "=A1+E1", "C2": "=A2+E2", "C3": "=A3+E3", "C4": "=A4+E4", "D2": "=A1",
          "D3": "=A2", "D4": "=$A$3", "E1": "100", "E2": "200", "E3": "300", "E4": "400", "G1": "=A1"},
         [("sort", "A1:D4", [("A", True)])]),
    case("sort by a column of formulas, descending, two keys",
         {"A1": "5", "A2": "2", "A3": "8", "A4": "2", "B1": "=-A1", "B2": "=-A2", "B3": "=-A3",
          "B4": "=-A4", "C1": "b", "C2": "y", "C3": "c", "C4": "x"},
         [("sort", "A1:C4", [("B", False), ("C", True)])]),
    case("fill number series (down, up, uneven steps, one number)",
         {"A1": "1", "A2": "2", "E5": "10", "E6": "20", "G1": "1", "G2": "2", "G3": "4", "D1": "5"},
         [("fill", "A1:A2", "A1:A5", "series"), ("fill", "E5:E6", "E3:E6", "series"),
          ("fill", "G1:G3", "G1:G4", "series"), ("fill", "D1", "D1:D3", "series")]),
    case("fill texts: a number at the end, an ordinal, a day name",
         {"C1": "Item 1", "C5": "Item 1", "C6": "Item 3", "D1": "Q4", "E1": "1st", "F1": "Mon"},
         [("fill", "C1", "C1:C3", "series"), ("fill", "C5:C6", "C5:C8", "series"),
          ("fill", "D1", "D1:D3", "series"), ("fill", "E1", "E1:E3", "series"), ("fill", "F1", "F1:F3", "series")]),
    case("fill dates: one date, steps of a month",
         {"A1": "2027-01-30", "B1": "2027-01-31", "B2": "2027-02-28", "C1": "2027-01-01", "C2": "2027-02-01"},
         [("fill", "A1", "A1:A3", "series"), ("fill", "B1:B2", "B1:B4", "series"),
          ("fill", "C1:C2", "C1:C4", "series")]),
    case("fill formulas by copying",
         {"A1": "1", "A2": "2", "A3": "3", "B1": "=A1*2", "G1": "=A1", "H5": "=$A$1+A1"},
         [("fill", "B1", "B1:B5", "copy"), ("fill", "G1", "G1:I1", "copy"),
          ("fill", "H5", "H5:J5", "series")]),
]


# ---- A1 notation ----------------------------------------------------------------

def col_index(letters):
    n = 0
    for ch in letters.upper():
        n = n * 26 + ord(ch) - 64
    return n - 1


def col_letters(index):
    s = ""
    index += 1
    while index:
        index, rem = divmod(index - 1, 26)
        s = chr(65 + rem) + s
    return s


def split_sheet(text, sheets):
    """('Sheet!A1' or 'A1') -> (sheet index, 'A1')."""
    if "!" in text:
        name, ref = text.rsplit("!", 1)
        name = name[1:-1].replace("''", "'") if name.startswith("'") else name
        return sheets.index(name), ref
    return 0, text


def parse_cell(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    return int(m.group(2)) - 1, col_index(m.group(1))


def parse_range(ref):
    """'A1' or 'A1:B2' -> (r1, c1, r2, c2), 0-based."""
    first, _, last = ref.partition(":")
    r1, c1 = parse_cell(first)
    r2, c2 = parse_cell(last) if last else (r1, c1)
    return r1, c1, r2, c2


def cell_name(sheets, sheet, row, col):
    name = sheets[sheet]
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        name = "'" + name.replace("'", "''") + "'"
    return f"{name}!{col_letters(col)}{row + 1}"


def plain_case(c):
    """The case with every position 0-based, as both runners take it."""
    sheets = c["sheets"]
    cells = []
    for where, text in c["cells"].items():
        sheet, ref = split_sheet(where, sheets)
        cells.append([sheet, *parse_cell(ref), text])
    steps = []
    for step in c["steps"]:
        op = step[0]
        if op in ("insert-rows", "delete-rows"):
            steps.append({"op": "insertRows" if op == "insert-rows" else "deleteRows",
                          "sheet": step[1], "at": step[2] - 1, "count": step[3]})
        elif op in ("insert-cols", "delete-cols"):
            steps.append({"op": "insertColumns" if op == "insert-cols" else "deleteColumns",
                          "sheet": step[1], "at": col_index(step[2]), "count": step[3]})
        elif op in ("copy", "move"):
            sheet, src = split_sheet(step[1], sheets)
            to_sheet, dst = split_sheet(step[2], sheets)
            r1, c1, r2, c2 = parse_range(src)
            tr, tc = parse_cell(dst)
            steps.append({"op": op, "sheet": sheet, "r1": r1, "c1": c1, "r2": r2, "c2": c2,
                          "toSheet": to_sheet, "toRow": tr, "toCol": tc})
        elif op == "fill":
            sheet, src = split_sheet(step[1], sheets)
            _, dst = split_sheet(step[2], sheets)
            r1, c1, r2, c2 = parse_range(src)
            t1, u1, t2, u2 = parse_range(dst)
            steps.append({"op": "fill", "sheet": sheet, "r1": r1, "c1": c1, "r2": r2, "c2": c2,
                          "toR1": t1, "toC1": u1, "toR2": t2, "toC2": u2, "series": step[3] == "series"})
        elif op == "sort":
            sheet, src = split_sheet(step[1], sheets)
            r1, c1, r2, c2 = parse_range(src)
            steps.append({"op": "sort", "sheet": sheet, "r1": r1, "c1": c1, "r2": r2, "c2": c2,
                          "keys": [[col_index(col), asc] for col, asc in step[2]]})
        else:
            raise ValueError(f"unknown step {op}")
    watch = [[s, *parse_range(DEFAULT_WATCH)] for s in range(len(sheets))]
    for w in c["watch"]:
        sheet, ref = split_sheet(w, sheets)
        watch.append([sheet, *parse_range(ref)])
    return {"sheets": sheets, "cells": cells, "steps": steps, "watch": watch, "names": c["names"]}


def describe_step(step, sheets):
    op = step[0]
    if op in ("insert-rows", "delete-rows"):
        verb = "insert" if op == "insert-rows" else "delete"
        return f"{verb} {step[3]} row(s) at {step[2]} of {sheets[step[1]]}"
    if op in ("insert-cols", "delete-cols"):
        verb = "insert" if op == "insert-cols" else "delete"
        return f"{verb} {step[3]} column(s) at {step[2]} of {sheets[step[1]]}"
    if op in ("copy", "move"):
        return f"{op} {step[1]} to {step[2]}"
    if op == "fill":
        return f"fill {step[1]} over {step[2]} ({step[3]})"
    if op == "sort":
        keys = ", ".join(f"{c} {'asc' if a else 'desc'}" for c, a in step[2])
        return f"sort {step[1]} by {keys}"
    return repr(step)


# ---- a package holding defined names ------------------------------------------------

def names_package(path, sheets, defined):
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    decl = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    sheet_ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
    parts = {
        "[Content_Types].xml": decl + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        + "".join(f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" ContentType="{sheet_ct}"/>'
                  for i in range(len(sheets))) + "</Types>",
        "_rels/.rels": decl + f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" '
        f'Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/_rels/workbook.xml.rels": decl + f'<Relationships xmlns="{pkg}">'
        + "".join(f'<Relationship Id="rId{i + 1}" Type="{rel}/worksheet" Target="worksheets/sheet{i + 1}.xml"/>'
                  for i in range(len(sheets))) + "</Relationships>",
        "xl/workbook.xml": decl + f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets>'
        + "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, n in enumerate(sheets))
        + "</sheets><definedNames>"
        + "".join(f'<definedName name="{n}">{v}</definedName>' for n, v in defined.items())
        + "</definedNames></workbook>",
    }
    for i in range(len(sheets)):
        parts[f"xl/worksheets/sheet{i + 1}.xml"] = decl + f'<worksheet xmlns="{main}"><sheetData/></worksheet>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def saved_names(package):
    """{name: text} of the workbook-wide defined names in a saved package."""
    main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(io.BytesIO(package)) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
    return {d.get("name"): (d.text or "") for d in book.iter(f"{main}definedName")
            if d.get("localSheetId") is None}


# ---- Kelvo ----------------------------------------------------------------------------

def run_kelvo(plain_cases):
    got = subprocess.run(["node", KELVO_RUNNER, KELVO_MODULE], input=json.dumps({"cases": plain_cases}),
                         capture_output=True, text=True)
    if got.returncode != 0:
        sys.exit(f"Kelvo's runner failed:\n{got.stderr}")
    out = []
    for result in json.loads(got.stdout):
        cells = {}
        for key, r in result["cells"].items():
            sheet, row, col = map(int, key.split(","))
            kind = r["kind"]
            if kind == 1:
                value = ("number", r["number"])
            elif kind == 2:
                value = ("text", r["display"])
            elif kind == 3:
                value = ("bool", r["display"].upper() == "TRUE")
            elif kind == 4:
                value = ("error", r["display"])
            else:
                value = ("empty", "")
            formula = r["input"] if r["input"].startswith("=") else ""
            cells[(sheet, row, col)] = (formula, value)
        names = {}
        saved = saved_names(base64.b64decode(result["saved"])) if result.get("saved") else {}
        for name, rect in result["names"].items():
            # What the engine resolves the name to now (None: #REF! or no such name) ...
            if rect is None:
                live = None
            else:
                s, r1, c1, r2, c2 = rect
                live = f"${col_letters(c1)}${r1 + 1}"
                if (r1, c1) != (r2, c2):
                    live += f":${col_letters(c2)}${r2 + 1}"
                live = cell_name(result["sheetNames"], s, 0, 0).rsplit("!", 1)[0] + "!" + live
            # ... and the text it saves; both are shown when they disagree.
            text = saved.get(name)
            if text is None:
                names[name] = live or "(no such name)"
            elif (live is None and canonical(text) != "#REF!") or (live is not None and name_text(live) != name_text(text)):
                names[name] = f"{text} (saved) but {live or 'no range'} (resolved)"
            else:
                names[name] = text
        out.append({"steps": result["steps"], "cells": cells, "names": names})
    return out


# ---- LibreOffice ----------------------------------------------------------------------

class LibreOffice:
    def __init__(self):
        import uno  # noqa: F401 (the Python-UNO bridge)
        self.uno = uno
        self.profile = tempfile.TemporaryDirectory()
        pipe = f"kelvo_structure_reference_{os.getpid()}"
        self.office = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{self.profile.name}", "--headless", "--invisible",
             "--norestore", "--nologo", f"--accept=pipe,name={pipe};urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        self.ctx = None
        for _ in range(300):
            try:
                self.ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                break
            except Exception:  # not listening yet
                if self.office.poll() is not None:
                    break
                time.sleep(0.2)
        if self.ctx is None:
            self.close()
            raise RuntimeError("LibreOffice did not start")
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)

    def close(self):
        try:
            if getattr(self, "desktop", None) is not None:
                self.desktop.terminate()
        except Exception:  # the connection drops as it quits
            pass
        try:
            self.office.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.office.terminate()
            self.office.wait()
        self.profile.cleanup()

    def prop(self, name, value):
        from com.sun.star.beans import PropertyValue
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    def run(self, c, plain, package):
        from com.sun.star.lang import Locale
        if package:
            url = self.uno.systemPathToFileUrl(package)
            doc = self.desktop.loadComponentFromURL(url, "_blank", 0, (self.prop("Hidden", True),))
        else:
            doc = self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                    (self.prop("Hidden", True),))
        try:
            locale = Locale()
            locale.Language, locale.Country = "en", "US"
            doc.CharLocale = locale
            sheets = doc.Sheets
            for i, name in enumerate(plain["sheets"]):
                if i < sheets.getCount():
                    if sheets.getByIndex(i).getName() != name:
                        sheets.getByIndex(i).setName(name)
                else:
                    sheets.insertNewByName(name, i)
            for sheet, row, col, text in plain["cells"]:
                cell = sheets.getByIndex(sheet).getCellByPosition(col, row)
                cell.FormulaLocal = to_calc_notation(text)
            steps = []
            for step in plain["steps"]:
                try:
                    self.apply(doc, step)
                    steps.append(None)
                except Exception as e:  # LibreOffice refused
                    steps.append(f"{type(e).__name__}: {getattr(e, 'Message', e)}".strip())
            doc.calculateAll()
            cells = {}
            for sheet, r1, c1, r2, c2 in plain["watch"]:
                sh = sheets.getByIndex(sheet)
                for row in range(r1, r2 + 1):
                    for col in range(c1, c2 + 1):
                        got = self.reading(doc, sh.getCellByPosition(col, row))
                        if got is not None:
                            cells[(sheet, row, col)] = got
            names = {}
            for name in plain["names"]:
                if doc.NamedRanges.hasByName(name):
                    names[name] = doc.NamedRanges.getByName(name).getContent()
                else:
                    names[name] = "(no such name)"
            return {"steps": steps, "cells": cells, "names": names}
        finally:
            doc.close(True)

    def reading(self, doc, cell):
        kind = cell.getType().value
        if kind == "EMPTY":
            return None
        formula = cell.FormulaLocal if kind == "FORMULA" else ""
        if cell.getError() != 0:
            return formula, ("error", cell.getString())
        if kind == "TEXT" or (kind == "FORMULA" and cell.FormulaResultType2 == 2):  # FormulaResult TEXT
            return formula, ("text", cell.getString())
        fmt = doc.NumberFormats.getByKey(cell.NumberFormat)
        if fmt.Type == 1024:  # NumberFormat.LOGICAL
            return formula, ("bool", cell.getValue() != 0)
        return formula, ("number", cell.getValue())

    def apply(self, doc, s):
        from com.sun.star.table import CellAddress, CellRangeAddress, TableSortField
        from com.sun.star.sheet.FillDirection import TO_BOTTOM, TO_TOP, TO_RIGHT, TO_LEFT
        from com.sun.star.sheet.FillMode import SIMPLE
        from com.sun.star.sheet.FillDateMode import FILL_DATE_DAY
        sheet = doc.Sheets.getByIndex(s["sheet"])
        op = s["op"]
        if op == "insertRows":
            sheet.Rows.insertByIndex(s["at"], s["count"])
        elif op == "deleteRows":
            sheet.Rows.removeByIndex(s["at"], s["count"])
        elif op == "insertColumns":
            sheet.Columns.insertByIndex(s["at"], s["count"])
        elif op == "deleteColumns":
            sheet.Columns.removeByIndex(s["at"], s["count"])
        elif op in ("copy", "move"):
            src = CellRangeAddress()
            src.Sheet, src.StartRow, src.StartColumn, src.EndRow, src.EndColumn = \
                s["sheet"], s["r1"], s["c1"], s["r2"], s["c2"]
            dst = CellAddress()
            dst.Sheet, dst.Row, dst.Column = s["toSheet"], s["toRow"], s["toCol"]
            if op == "copy":
                sheet.copyRange(dst, src)
            else:
                sheet.moveRange(dst, src)
        elif op == "fill":
            area = sheet.getCellRangeByPosition(s["toC1"], s["toR1"], s["toC2"], s["toR2"])
            if s["toR2"] > s["r2"]:
                direction, count = TO_BOTTOM, s["r2"] - s["r1"] + 1
            elif s["toR1"] < s["r1"]:
                direction, count = TO_TOP, s["r2"] - s["r1"] + 1
            elif s["toC2"] > s["c2"]:
                direction, count = TO_RIGHT, s["c2"] - s["c1"] + 1
            else:
                direction, count = TO_LEFT, s["c2"] - s["c1"] + 1
            if s["series"]:
                area.fillAuto(direction, count)
            else:
                # A copy: every target cell takes the block's cell the same distance back.
                area.fillSeries(direction, SIMPLE, FILL_DATE_DAY, 0, 0)
        elif op == "sort":
            area = sheet.getCellRangeByPosition(s["c1"], s["r1"], s["c2"], s["r2"])
            fields = []
            for col, asc in s["keys"]:
                f = TableSortField()
                f.Field = col - s["c1"]
                f.IsAscending = asc
                fields.append(f)
            desc = area.createSortDescriptor()
            for p in desc:
                if p.Name == "SortFields":
                    p.Value = self.uno.Any("[]com.sun.star.table.TableSortField", tuple(fields))
                elif p.Name == "ContainsHeader":
                    p.Value = False
                elif p.Name == "IsSortColumns":
                    p.Value = False
            self.uno.invoke(area, "sort", (tuple(desc),))
        else:
            raise ValueError(op)


# ---- notation -------------------------------------------------------------------------

SHEET = r"(?:'(?:[^']|'')+'|[A-Za-z_][A-Za-z0-9_]*)"
CELLISH = r"(?:\$?[A-Z]{1,3}\$?(?:\d+|#REF!)|\$?#REF!\$?\d*|\$?[A-Z]{1,3}:|\$?\d+:)"


def to_calc_notation(text):
    """An input as Kelvo takes it ('My Data'!A1) as LibreOffice's Calc A1 takes it ($'My Data'.A1)."""
    if not text.startswith("="):
        return text
    out, i = [], 0
    for m in re.finditer(r'"(?:[^"]|"")*"', text):  # leave string literals alone
        out.append(re.sub(rf"({SHEET})!", r"$\1.", text[i:m.start()]))
        out.append(m.group(0))
        i = m.end()
    out.append(re.sub(rf"({SHEET})!", r"$\1.", text[i:]))
    return "".join(out)


def from_calc_notation(text):
    """LibreOffice's $'My Data'.A1 as 'My Data'!A1; a range's repeated sheet dropped."""
    text = re.sub(rf"\$?({SHEET})\.(?={CELLISH})", r"\1!", text)
    return re.sub(rf"({SHEET})!([$A-Z0-9#!]+):\1!", r"\1!\2:", text)


def canonical(formula):
    """A formula text with every reference that holds #REF! written as #REF!."""
    text = from_calc_notation(formula)
    # A reference with a lost row or column (A#REF!, #REF!$1, $B$#REF!, #REF!#REF!) ...
    text = re.sub(rf"(?:{SHEET}!)?(?:\$?[A-Z]{{1,3}})?\$?#REF!(?:\$?\d+|#REF!)?", "#REF!", text)
    # ... and a range with a lost end.
    end = r"(?:\$?[A-Z]{1,3}\$?\d+|\$?[A-Z]{1,3}|\$?\d+)(?![A-Za-z0-9_(!])"
    while True:
        shorter = re.sub(rf"#REF!:(?:#REF!|{end})|(?<![A-Za-z0-9_$]){end}:#REF!", "#REF!", text)
        if shorter == text:
            return text
        text = shorter


def name_text(text):
    """A defined name's text for comparison: Kelvo's notation, #REF! forms alike, $A$1:$A$1 as $A$1."""
    text = canonical(text)
    return re.sub(r"(\$?[A-Z]{1,3}\$?\d+):\1(?![0-9])", r"\1", text)


def show_value(value):
    kind, v = value
    if kind == "number":
        return f"{v:.10g}"
    if kind == "text":
        return json.dumps(v, ensure_ascii=False)
    if kind == "bool":
        return "TRUE" if v else "FALSE"
    return v


def same_value(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "number":
        return a[1] == b[1] or math.isclose(a[1], b[1], rel_tol=1e-9, abs_tol=1e-12)
    return a[1] == b[1]


def compare_cell(kelvo, office):
    """'same', 'same*' (formula texts equal once LibreOffice's notation is rewritten) or 'DIFFERS'."""
    k_formula, k_value = kelvo or ("", ("empty", ""))
    o_formula, o_value = office or ("", ("empty", ""))
    if not same_value(k_value, o_value):
        return "DIFFERS"
    if k_formula == o_formula:
        return "same"
    if canonical(k_formula) == canonical(o_formula):
        return "same*"
    return "DIFFERS"


# ---- the report -----------------------------------------------------------------------

def print_table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("   " + "  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())


def libreoffice_version():
    try:
        got = subprocess.run(["soffice", "--version"], capture_output=True, text=True, timeout=60)
        return got.stdout.strip() or "version unknown"
    except (OSError, subprocess.TimeoutExpired):
        return "version unknown"


def find_uno_python():
    """Another Python on this machine with the UNO bridge, or None."""
    for candidate in ("/usr/bin/python3", "/usr/lib/libreoffice/program/python"):
        if not os.path.exists(candidate) or os.path.realpath(candidate) == os.path.realpath(sys.executable):
            continue
        if subprocess.run([candidate, "-c", "import uno"], capture_output=True).returncode == 0:
            return candidate
    return None


def main():
    if shutil.which("soffice") is None:
        print("LibreOffice (soffice) is not installed: nothing to compare with, skipped.")
        return 0
    if importlib.util.find_spec("uno") is None:
        other = None if os.environ.get("KELVO_STRUCTURE_REFERENCE_RESTARTED") else find_uno_python()
        if other is None:
            print("No Python with LibreOffice's UNO bridge (python3-uno) was found: skipped.")
            return 0
        os.environ["KELVO_STRUCTURE_REFERENCE_RESTARTED"] = "1"
        os.execv(other, [other, os.path.abspath(__file__), *sys.argv[1:]])
    if not os.path.exists(KELVO_MODULE):
        print(f"{os.path.relpath(KELVO_MODULE, ROOT)} is missing: run make build first.", file=sys.stderr)
        return 2
    if shutil.which("node") is None:
        print("node is not installed: it runs Kelvo's WebAssembly module.", file=sys.stderr)
        return 2

    with tempfile.TemporaryDirectory() as tmp:
        plains, packages = [], []
        for i, c in enumerate(CASES):
            plain = plain_case(c)
            package = None
            if c["defined"]:
                package = os.path.join(tmp, f"case{i + 1}.xlsx")
                names_package(package, c["sheets"], c["defined"])
            plain["xlsx"] = package
            plains.append(plain)
            packages.append(package)
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(KELVO_MODULE[:-4] + ".wasm")))
        print(f"Kelvo: {os.path.relpath(KELVO_MODULE, ROOT)} (kelvo.wasm built {stamp}); "
              f"LibreOffice: {libreoffice_version()}")
        print()
        kelvo = run_kelvo(plains)
        office = LibreOffice()
        try:
            theirs = []
            for c, p, pkg in zip(CASES, plains, packages):
                try:
                    theirs.append(office.run(c, p, pkg))
                except Exception as e:  # LibreOffice itself failed (it has crashed on some edits)
                    theirs.append({"failed": f"{type(e).__name__}: {getattr(e, 'Message', e)}"})
                    office.close()
                    office = LibreOffice()
        finally:
            office.close()

    differing_cases = 0
    failed_cases = []
    differences = []
    for n, (c, plain, k, o) in enumerate(zip(CASES, plains, kelvo, theirs), 1):
        sheets = c["sheets"]
        print(f"== {n}. {c['title']}")
        if "failed" in o:
            print("   steps: " + "; ".join(describe_step(s, sheets) for s in c["steps"]))
            print(f"   LibreOffice failed on this case ({o['failed']}); not compared.")
            print()
            failed_cases.append(n)
            continue
        rows = [("cell", "Kelvo formula", "Kelvo value", "LibreOffice formula", "LibreOffice value", "")]
        case_differs = False
        for step, k_err, o_err in zip(c["steps"], k["steps"], o["steps"]):
            mark = "same" if (k_err is None) == (o_err is None) else "DIFFERS"
            if mark == "DIFFERS" or k_err or o_err:
                rows.append(("step", describe_step(step, sheets), "refused: " + k_err if k_err else "done",
                             "", "refused: " + o_err if o_err else "done", mark))
            if mark == "DIFFERS":
                case_differs = True
                differences.append((n, c["title"], "step " + describe_step(step, sheets),
                                    "refused: " + k_err if k_err else "done",
                                    "refused: " + o_err if o_err else "done"))
        for key in sorted(set(k["cells"]) | set(o["cells"])):
            kc, oc = k["cells"].get(key), o["cells"].get(key)
            mark = compare_cell(kc, oc)
            if mark == "DIFFERS":
                case_differs = True
            kf, kv = kc if kc else ("", ("empty", ""))
            of, ov = oc if oc else ("", ("empty", ""))
            name = cell_name(sheets, *key) if len(sheets) > 1 else cell_name(sheets, *key).split("!")[1]
            row = (name, kf, show_value(kv) if kc else "(empty)", of, show_value(ov) if oc else "(empty)", mark)
            rows.append(row)
            if mark == "DIFFERS":
                differences.append((n, c["title"], name, f"{kf} -> {row[2]}" if kf else row[2],
                                    f"{of} -> {row[4]}" if of else row[4]))
        for name in c["names"]:
            kn, on = k["names"][name], o["names"][name]
            mark = "same" if name_text(kn) == name_text(on) else "DIFFERS"
            if kn != from_calc_notation(on) and mark == "same":
                mark = "same*"
            rows.append((f"name {name}", kn, "", on, "", mark))
            if mark == "DIFFERS":
                case_differs = True
                differences.append((n, c["title"], f"name {name}", kn, on))
        print("   steps: " + "; ".join(describe_step(s, sheets) for s in c["steps"]))
        print_table(rows)
        print()
        differing_cases += case_differs

    if differences:
        print("Differences (case, cell: Kelvo | LibreOffice):")
        for n, title, where, kv, ov in differences:
            print(f"  {n}. {title}, {where}: Kelvo {kv} | LibreOffice {ov}")
        print()
    if failed_cases:
        print("LibreOffice failed on case(s) " + ", ".join(map(str, failed_cases)) + ": not compared.")
    print(f"{len(CASES)} cases, {differing_cases} differ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
