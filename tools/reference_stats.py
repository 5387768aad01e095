#!/usr/bin/env python3
"""Computes a table of aggregation and statistical function formulas in an
independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_stats.tsv, which tests/unit/reference_test.cpp and tests/node/reference.test.mjs
holds the engine to.

Usage: python3 tools/reference_stats.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its
output are those of tools/reference_math.py; the fixture has the same columns.
Rows where this engine deliberately computes something else carry a note saying
why and the value this engine gives instead (`expected`).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_math as rm  # noqa: E402
from reference_math import Err  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_stats.tsv")

# Cells that the formulas read. K: numbers with a tie; L: a number, a text, a
# truth value, an empty text and an empty cell; M: an error among numbers;
# N: a sample with spread; P: bins out of order.
DATA = [
    ("K1", "5"), ("K2", "1"), ("K3", "3"), ("K4", "3"), ("K5", "8"),
    ("L1", "4"), ("L2", "abc"), ("L3", "TRUE"), ("L4", '=""'),  # L5 stays empty
    ("M1", "1"), ("M2", "=1/0"), ("M3", "2"),
    ("N1", "2.5"), ("N2", "-1.25"), ("N3", "7"), ("N4", "0.1"), ("N5", "1E-3"), ("N6", "12"),
    ("P1", "4"), ("P2", "2"), ("P3", "6"),
]

CASES = [
    # Averages and extremes.
    "=AVERAGE(K1:K5)", "=AVERAGE(L1:L5)", "=AVERAGEA(L1:L5)", '=AVERAGE(1,"2",TRUE)', "=AVERAGE(Q1:Q5)",
    "=AVERAGE(K1:K5,M1:M3)", "=AVERAGE(N1:N6)", "=AVERAGEA(K1:K5,L1:L3)", '=AVERAGE("x")',
    "=MIN(K1:K5)", "=MAX(K1:K5)", "=MIN(Q1:Q5)", "=MAX(L1:L5)", "=MINA(L1:L5)", "=MAXA(L2:L5)",
    '=MAX(K1:K5,"9")', "=MIN(N1:N6,-2)", "=MAX(M1:M3)", "=MINA(N1:N6)", "=MAX({1,TRUE,\"9\"})",
    # Counts.
    '=COUNT(1,"2","x",TRUE,1/0)', "=COUNT(L1:L5)", "=COUNT(K1:M5)", "=COUNT(M1:M3)", "=COUNT()",
    "=COUNTA(L1:L5)", "=COUNTA(M1:M3)", '=COUNTA(1,"",TRUE)', "=COUNTA(Q1:Q3)", "=COUNTA({1,\"\"})",
    "=COUNTBLANK(L1:L5)", "=COUNTBLANK(Q1:R4)", "=COUNTBLANK(K1:K5)",
    # Median and order statistics.
    "=MEDIAN(K1:K5)", "=MEDIAN(1,2,3,4)", "=MEDIAN(N1:N6)", "=MEDIAN(Q1:Q3)", "=MEDIAN(M1:M3)",
    "=LARGE(K1:K5,1)", "=LARGE(K1:K5,2)", "=LARGE(K1:K5,1.2)", "=LARGE(K1:K5,6)", "=SMALL(K1:K5,0)",
    "=SMALL(K1:K5,3)", "=SMALL(N1:N6,1)", "=LARGE({3,1,2},3)", "=SMALL(L1:L5,1)", "=LARGE(K1:K5,-1)",
    # Dispersion.
    "=STDEV(K1:K5)", "=_xlfn.STDEV.S(N1:N6)", "=STDEVP(K1:K5)", "=_xlfn.STDEV.P(N1:N6)", "=STDEV(5)",
    "=STDEVP(5)", "=VAR(K1:K5)", "=_xlfn.VAR.S(1,2,3,4)", "=VARP(N1:N6)", "=_xlfn.VAR.P(1,2,3,4)", "=VAR(Q1:Q3)",
    "=VARP(Q1:Q3)", "=AVEDEV(K1:K5)", "=AVEDEV(N1:N6)", "=DEVSQ(K1:K5)", "=DEVSQ(N1:N6)",
    "=DEVSQ(1E200,-1E200)", "=STDEV(M1:M3)", "=VAR(L1:L5)", "=_xlfn.VAR.S(1E15+1,1E15+2,1E15+3)",
    "=_xlfn.STDEV.S(0.1,0.2,0.3)",
    # Mode.
    "=MODE(K1:K5)", "=MODE(1,2,2,3,3)", "=MODE(1,2,3)", "=_xlfn.MODE.SNGL(3,1,1,3,3)", "=MODE(N1:N6)",
    # Ranks.
    "=RANK(3,K1:K5)", "=RANK(3,K1:K5,1)", "=_xlfn.RANK.EQ(8,K1:K5)", "=_xlfn.RANK.AVG(3,K1:K5)",
    "=_xlfn.RANK.AVG(3,K1:K5,1)", "=RANK(4,K1:K5)", "=RANK(-1.25,N1:N6,1)", "=RANK(0.1,N1:N6)",
    "=RANK(1,M1:M3)",
    # Percentiles and quartiles.
    "=PERCENTILE(K1:K5,0.25)", "=PERCENTILE(K1:K5,0)", "=PERCENTILE(K1:K5,1)", "=PERCENTILE(K1:K5,1.1)",
    "=_xlfn.PERCENTILE.INC(N1:N6,0.3)", "=_xlfn.PERCENTILE.EXC(N1:N6,0.3)", "=_xlfn.PERCENTILE.EXC(K1:K5,0.1)",
    "=_xlfn.PERCENTILE.EXC(K1:K5,0.5)", "=PERCENTILE(Q1:Q3,0.5)",
    "=QUARTILE(K1:K5,1)", "=QUARTILE(K1:K5,3)", "=QUARTILE(K1:K5,4.7)", "=QUARTILE(K1:K5,5)",
    "=_xlfn.QUARTILE.INC(N1:N6,2)", "=_xlfn.QUARTILE.EXC(N1:N6,1)", "=_xlfn.QUARTILE.EXC(N1:N6,3)", "=_xlfn.QUARTILE.EXC(K1:K5,0)",
    # FREQUENCY: weighed by powers of ten to read the whole column in one cell.
    "=SUMPRODUCT(FREQUENCY(K1:K5,P1:P3)*{1000;100;10;1})", "=SUMPRODUCT(FREQUENCY(N1:N6,P1:P3)*{1000;100;10;1})",
    "=SUMPRODUCT(FREQUENCY({1,2,3,4,5},{2,4})*{100;10;1})",
]

# Functions with a dot in their name are written as files store them, with the
# _xlfn. prefix; the engine's parser drops it.

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
DIFFERENCES = {
    '=AVERAGE(1,"2",TRUE)': (4 / 3, "numeric text and truth values typed as arguments count as numbers"),
    '=AVERAGE("x")': (Err("#VALUE!"), "a text typed as an argument that is no number gives #VALUE!"),
    '=MAX(K1:K5,"9")': (9.0, "numeric text typed as an argument counts as a number"),
    '=MAX({1,TRUE,"9"})': (1.0, "inside an array only numbers count; texts and truth values are skipped"),
    '=COUNT(1,"2","x",TRUE,1/0)': (3.0, "COUNT counts numeric text and truth values typed as arguments"),
    "=DEVSQ(1E200,-1E200)": (Err("#NUM!"), "numbers are doubles: a sum of squares beyond the double range is #NUM!"),
    "=RANK(4,K1:K5)": (Err("#N/A"), "a value that is not in the list has no rank: #N/A"),
    "=SUMPRODUCT(FREQUENCY(K1:K5,P1:P3)*{1000;100;10;1})": (
        2111.0, "FREQUENCY keeps each count at its bin's position in the bin list, not in ascending order"),
    "=SUMPRODUCT(FREQUENCY(N1:N6,P1:P3)*{1000;100;10;1})": (
        1302.0, "FREQUENCY keeps each count at its bin's position in the bin list, not in ascending order"),
}


def rows_of_table():
    """(cell, input) for the data cells and every case, in fixture order."""
    rows = list(DATA)
    used = {cell for cell, _ in DATA}
    next_row = 1
    for formula in CASES:
        while f"A{next_row}" in used:
            next_row += 1
        cell = f"A{next_row}"
        used.add(cell)
        rows.append((cell, formula))
    formulas = [f for _, f in rows]
    for f in DIFFERENCES:
        if f not in formulas:
            sys.exit(f"note for a formula that is not in the table: {f}")
    dupes = {f for f in CASES if CASES.count(f) > 1}
    if dupes:
        sys.exit(f"formulas listed twice: {sorted(dupes)}")
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ssconvert", default=shutil.which("ssconvert") or "ssconvert")
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()
    rows = rows_of_table()
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.xlsx")
        dst = os.path.join(tmp, "out.xlsx")
        rm.write_workbook(src, rows)
        run = subprocess.run([args.ssconvert, "--recalc", src, dst], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(dst):
            sys.exit(f"ssconvert failed:\n{run.stdout}{run.stderr}")
        if run.stderr.strip():
            sys.exit(f"ssconvert did not accept every formula:\n{run.stderr}")
        results = rm.read_results(dst)
        version = rm.reference_version(args.ssconvert)

    lines = [
        "# Aggregation and statistical function results of an independent spreadsheet, and where this",
        "# engine deliberately differs. Generated; do not edit by hand. Regenerate with:",
        "#   python3 tools/reference_stats.py",
        f"# Reference: Gnumeric {version} (Debian package gnumeric): ssconvert --recalc of an .xlsx the script",
        "# writes. It computes in extended precision; its numbers are given as the nearest double.",
        "# Every input is typed into its cell of one sheet; then each cell's value must match.",
        "# Values: a number with 17 significant digits, \"text\", TRUE or FALSE, or an error text.",
        "# A row with a note checks `expected`, the value this engine gives by its own rules.",
        "cell\tinput\treference\tnote\texpected",
    ]
    for cell, text in rows:
        ref = results.get(cell)
        if ref is None:
            sys.exit(f"ssconvert gave no value for {cell} {text}")
        if ref.startswith("#") and ref not in rm.ERROR_TEXTS:
            sys.exit(f"{cell} {text}: the reference gave the unexpected error {ref}")
        note, expected = "", ""
        if text in DIFFERENCES:
            value, note = DIFFERENCES[text]
            expected = rm.value_text(value)
            if expected == ref:
                print(f"warning: {text} has a note but the reference agrees: {ref}", file=sys.stderr)
        for field in (text, ref, note, expected):
            if "\t" in field or "\n" in field:
                sys.exit(f"{cell}: tab or line break in {field!r}")
        lines.append("\t".join((cell, text, ref, note, expected)))
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {args.out}: {len(rows)} rows, {sum(1 for _, t in rows if t in DIFFERENCES)} with a note")


if __name__ == "__main__":
    main()
