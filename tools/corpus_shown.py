#!/usr/bin/env python3
"""Compares what the grid shows (values through their number formats) with what
LibreOffice shows for the same cells, over a sample of corpus files.

LibreOffice's headless CSV export "as shown" of every sheet of the sample is kept in
tests/fixtures/shown/ (one directory per file: sheets.tsv names the corpus file and
its sheets in order, N.csv holds sheet N), so the comparison needs no LibreOffice.
Every differing non-empty cell is classified by the first rule below that matches it
and held to tests/fixtures/corpus_shown_differences.tsv; reasons as in the formula
table: 1 a rule of ours deliberately differs, 2 LibreOffice does not show what the
file's author saw, 3 our fault, not fixed yet.

Usage:
  corpus_shown.py KELVO_CALC                  compare, hold to the table (the test command)
  corpus_shown.py KELVO_CALC --write-table    compare, classify, rewrite the table
  corpus_shown.py --refresh                   export the sample again (needs soffice)"""
import argparse
import collections
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

from corpus_table import col_letters

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
SHOWN = os.path.join(ROOT, "tests", "fixtures", "shown")
TABLE = os.path.join(ROOT, "tests", "fixtures", "corpus_shown_differences.tsv")
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1"


# Files whose LibreOffice export is not what their author saw.
EXCLUDED = {
    # LibreOffice recalculates this formula test file on load despite the setting to
    # keep stored values (Err:502 where the file stored #NUM!), so it shows its own results.
    "xlsx/poi/FormulaEvalTestData_Copy.xlsx",
}


def sample_files():
    """Up to three files per producer family (in the order of their digests), of at most
    150 kB, that are packages, less the excluded ones."""
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    by_family = collections.defaultdict(list)
    for r in rows:
        if r["encrypted_or_not_zip"] == "no" and int(r["size_bytes"]) <= 150000 and r["relative_path"] not in EXCLUDED:
            by_family[r["producer_family"]].append(r)
    out = []
    for family in sorted(by_family):
        out += [r["relative_path"] for r in sorted(by_family[family], key=lambda r: r["sha256"])[:3]]
    return out


def refresh():
    soffice = shutil.which("soffice")
    if soffice is None:
        sys.exit("soffice not found: apt-get install libreoffice-calc-nogui")
    shutil.rmtree(SHOWN, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        # A private profile; files keep the values they stored where LibreOffice allows.
        profile = os.path.join(tmp, "profile")
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                    'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                    '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" '
                    'oor:op="fuse"><value>1</value></prop></item>\n</oor:items>\n')
        for rel in sample_files():
            work = os.path.join(tmp, "work")
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            book = os.path.join(work, "book" + os.path.splitext(rel)[1])
            shutil.copy(os.path.join(CORPUS, rel), book)
            p = subprocess.run([soffice, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
                                "--convert-to", CSV_FILTER, "--outdir", work, book],
                               capture_output=True, text=True, timeout=300)
            written = re.findall(r"^Writing sheet (.*) -> (.*)$", p.stdout, re.M)
            if not written:
                print(f"{rel}: LibreOffice wrote nothing", file=sys.stderr)
                continue
            target = os.path.join(SHOWN, rel.removeprefix("xlsx/").replace("/", "__"))
            os.makedirs(target)
            with open(os.path.join(target, "sheets.tsv"), "w", encoding="utf-8") as f:
                f.write(rel + "\n")
                for i, (sheet, path) in enumerate(written):
                    shutil.copy(path, os.path.join(target, f"{i}.csv"))
                    f.write(f"{i}\t{sheet}\n")
            print(f"{rel}: {len(written)} sheets")


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), field)


def ours_by_sheet(binary, path):
    p = subprocess.run([binary, path], capture_output=True, timeout=300)
    if p.returncode != 0:
        return None
    sheets, current = {}, None
    for line in p.stdout.decode("utf-8", "replace").split("\n"):
        if line.startswith("# "):
            current = sheets.setdefault(line[2:], [])
        elif current is not None and line:
            current.append([unescape(f) for f in line.split("\t")])
    return sheets


def compare(binary):
    """(file, sheet, cell, ours, libreoffice) of every non-empty cell that differs, and
    the number of non-empty cells compared."""
    diffs, cells = [], 0
    for name in sorted(os.listdir(SHOWN)):
        with open(os.path.join(SHOWN, name, "sheets.tsv"), encoding="utf-8") as f:
            rel = f.readline().strip()
            sheets = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
        ours = ours_by_sheet(binary, os.path.join(CORPUS, rel))
        if ours is None:
            diffs.append((rel, "*", "*", "(refused)", "(opened)"))
            continue
        for index, sheet in sheets:
            with open(os.path.join(SHOWN, name, f"{index}.csv"), encoding="utf-8", errors="replace", newline="") as f:
                theirs = list(csv.reader(f))
            mine = ours.get(sheet)
            if mine is None:
                if any(v for row in theirs for v in row):
                    diffs.append((rel, sheet, "*", "(no sheet)", "(sheet)"))
                continue
            for r in range(max(len(mine), len(theirs))):
                a = mine[r] if r < len(mine) else []
                b = theirs[r] if r < len(theirs) else []
                for c in range(max(len(a), len(b))):
                    x = a[c] if c < len(a) else ""
                    y = b[c] if c < len(b) else ""
                    if x == "" and y == "":
                        continue
                    cells += 1
                    if x != y:
                        diffs.append((rel, sheet, f"{col_letters(c + 1)}{r + 1}", x, y))
    return diffs, cells


def number(text):
    try:
        return float(text.strip().replace(",", ""))
    except ValueError:
        return None


def general_rounding(ours, theirs):
    """ours is LibreOffice's number cut to the General format's 11 characters."""
    a, b = number(ours), number(theirs)
    if a is None or b is None or len(ours.lstrip("-")) > 11 or (len(theirs) <= len(ours) and a != b):
        return False
    mantissa = re.sub(r"[eE].*$", "", ours).lstrip("-").replace(".", "").lstrip("0")
    digits = max(1, len(mantissa))
    return a == float(f"{b:.{digits}g}") or abs(a - b) <= abs(b) * 10 ** (1 - digits)


# (name, test(file, ours, libreoffice), reason, why)
RULES = [
    ("general", lambda f, o, t: general_rounding(o, t), 1,
     "the General format shows at most 11 characters (LibreOffice shows up to 15 significant digits)"),
    ("fill", lambda f, o, t: o != t and o.replace(" ", "") == t.replace(" ", "") and len(o) == len(t) + 1, 1,
     "a * fill in the format shows its character once in text; LibreOffice's export leaves it out"),
    ("before-1900", lambda f, o, t: set(o) == {"#"} and re.search(r"1[89]\d\d", t) is not None, 1,
     "dates before 1900-01-00 (negative serials) have no date display: the cell is filled with #"),
    ("leap-1900", lambda f, o, t: re.match(r"1900-0[12]-|1900-01-00", o) is not None and re.match(r"1899-12-|1900-0[12]-", t)
     is not None, 1, "the 1900 date system counts the day 1900-02-29 as Excel does: serials up to 60 are a day "
     "later than in LibreOffice, and serial 0 is 1900-01-00"),
    ("x000D", lambda f, o, t: ("_x000D_" in t and "_x000D_" not in o) or ("\r" in o and o.replace("\r", "") == t), 1,
     "_xHHHH_ escapes in texts are decoded, also in lower case (LibreOffice shows _x000D_ as written and drops "
     "_x000d_)"),
    ("lo-error", lambda f, o, t: re.fullmatch(r"Err:\d+", t) is not None, 2,
     "LibreOffice recalculated the cell and reports its own error (it cannot read the structured reference or "
     "the formula)"),
    ("lo-name", lambda f, o, t: t == "#NAME?" and o != "#NAME?", 2,
     "LibreOffice does not know the function (XLOOKUP) or name and shows #NAME?; ours computes it"),
    ("external", lambda f, o, t: o == "#NAME?" and number(t) is not None, 2,
     "a reference to another workbook: LibreOffice shows the value the file stored, which came from that workbook"),
]


REFUSED = (1, "the workbook part is read at xl/workbook.xml; this package keeps it elsewhere (wtf/workbook.xml), "
              "so it is refused with \"missing xl/workbook.xml\"")


def classify(diffs):
    out, unclassified = [], []
    for d in diffs:
        if d[3] == "(refused)":
            out.append((d, -1))
            continue
        for i, (name, test, reason, why) in enumerate(RULES):
            if test(d[0], d[3], d[4]):
                out.append((d, i))
                break
        else:
            unclassified.append(d)
    return out, unclassified


def write_table(classified):
    groups = collections.OrderedDict()
    for d, rule in classified:
        groups.setdefault((d[0], d[1], rule), []).append(d)
    with open(TABLE, "w", encoding="utf-8") as f:
        f.write("# Cells of the sampled corpus files that the grid shows differently from LibreOffice's CSV export\n"
                "# \"as shown\" (tests/fixtures/shown/), classified by tools/corpus_shown.py. Reasons: 1 a rule of\n"
                "# ours deliberately differs, 2 LibreOffice does not show what the author saw, 3 our fault.\n")
        f.write("file\tsheet\tcells\tours\tlibreoffice\treason\twhy\n")
        for (file, sheet, rule), members in groups.items():
            first = members[0]
            cells = ",".join(m[2] for m in members)
            esc = lambda s: s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
            reason, why = RULES[rule][2:] if rule >= 0 else REFUSED
            f.write("\t".join([file, sheet, cells, esc(first[3]), esc(first[4]), str(reason), why]) + "\n")


def hold_to_table(diffs):
    listed = {}
    with open(TABLE, encoding="utf-8") as f:
        lines = [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")][1:]
    for file, sheet, cells, *_ in lines:
        for cell in cells.split(","):
            listed[(file, sheet, cell)] = True
    problems, seen = [], set()
    for file, sheet, cell, ours, theirs in diffs:
        if (file, sheet, cell) not in listed:
            problems.append(f"{file} {sheet}!{cell}: shows {ours!r}, LibreOffice {theirs!r}: a new difference")
        seen.add((file, sheet, cell))
    for key in sorted(set(listed) - seen):
        problems.append(f"{key[0]} {key[1]}!{key[2]}: listed, but now shown as LibreOffice shows it")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?")
    ap.add_argument("--refresh", action="store_true")
    ap.add_argument("--write-table", action="store_true")
    args = ap.parse_args()
    if args.refresh:
        refresh()
        return 0
    if args.binary is None:
        ap.error("KELVO_CALC is needed")
    diffs, cells = compare(args.binary)
    classified, unclassified = classify(diffs)
    names = collections.Counter(RULES[rule][0] if rule >= 0 else "refused" for _, rule in classified)
    same = cells - len(diffs)
    print(f"figure: shown as LibreOffice shows them: {100.0 * same / max(cells, 1):.2f}% ({same} of {cells} non-empty "
          f"cells of {len(os.listdir(SHOWN))} sampled files); differences by rule: " +
          ", ".join(f"{n} {c}" for n, c in names.most_common()))
    if unclassified:
        for d in unclassified:
            print("UNCLASSIFIED: " + "\t".join(d))
        return 1
    if args.write_table:
        write_table(classified)
        return 0
    problems = hold_to_table(diffs)
    for p in problems[:100]:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
