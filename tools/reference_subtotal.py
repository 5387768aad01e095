#!/usr/bin/env python3
"""Computes a table of SUBTOTAL and AGGREGATE formulas in an independent spreadsheet
(Gnumeric's ssconvert) and writes tests/fixtures/reference_subtotal.tsv, which
tests/unit/reference_test.cpp and tests/node/reference.test.mjs hold the engine to.

Usage: python3 tools/reference_subtotal.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its output are
those of tools/reference_math.py; the fixture has the same columns. Rows where this
engine deliberately computes something else carry a note saying why and the value this
engine gives instead (`expected`).

The reference knows SUBTOTAL with the function numbers 1 to 11 only, and no AGGREGATE.
The other rows are computed by the reference through a stand-in: a formula that must give
the same value on this data. Nothing is hidden in the workbook, so SUBTOTAL(101+n, ...)
stands for SUBTOTAL(1+n, ...); an AGGREGATE row stands for the plain function its number
names (AVERAGE, COUNT, ..., LARGE, QUARTILE.EXC), over the same cells, or over column P,
which holds column N's numbers without its errors, when the options skip errors; with
options that leave out nested subtotals, the stand-in is SUBTOTAL itself. Hidden and
filtered rows cannot be written into this workbook; the behaviour cases cover them.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
import reference_math as rm  # noqa: E402
from reference_math import Err  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_subtotal.tsv")

# K: numbers among nested subtotals (a typed lower-case call and a text that only
# looks like one); L: numbers among a text and a truth value; M: an error between
# numbers; N: numbers with two errors; P: N's numbers without the errors, in order;
# Q: empty.
DATA = [
    ("K1", "1"), ("K2", "2"), ("K3", "=SUBTOTAL(9,K1:K2)"), ("K4", "=SUM(K1:K2)"), ("K5", "=1+subtotal(9,K1)"),
    ("K6", '="aggregate("'),
    ("L1", "2"), ("L2", "4"), ("L3", "x"), ("L4", "TRUE"), ("L5", "4"), ("L6", "5"),
    ("M1", "1"), ("M2", "=NA()"), ("M3", "3"),
    ("N1", "2.5"), ("N2", "=1/0"), ("N3", "-1.25"), ("N4", "7"), ("N5", "=NA()"), ("N6", "0.1"), ("N7", "12"),
    ("N8", "7"),
    ("P1", "2.5"), ("P2", "-1.25"), ("P3", "7"), ("P4", "0.1"), ("P5", "12"), ("P6", "7"),
]

# The plain function each reducer code names, as the reference spells it.
PLAIN = {1: "AVERAGE", 2: "COUNT", 3: "COUNTA", 4: "MAX", 5: "MIN", 6: "PRODUCT", 7: "STDEV", 8: "STDEVP",
         9: "SUM", 10: "VAR", 11: "VARP", 12: "MEDIAN", 13: "MODE", 14: "LARGE", 15: "SMALL", 16: "PERCENTILE",
         17: "QUARTILE", 18: "_xlfn.PERCENTILE.EXC", 19: "_xlfn.QUARTILE.EXC"}

CASES = [
    # SUBTOTAL, every code over mixed cells, plain numbers and nothing.
    *[f"=SUBTOTAL({c},L1:L6)" for c in range(1, 12)],
    *[f"=SUBTOTAL({c},P1:P6)" for c in range(1, 12)],
    *[f"=SUBTOTAL({c},Q1:Q3)" for c in range(1, 12)],
    "=SUBTOTAL(7,5)", "=SUBTOTAL(10,5)", "=SUBTOTAL(8,5)", "=SUBTOTAL(9,L1:L6,P1:P3)", "=SUBTOTAL(4,L1:L6,10)",
    # Typed values and arrays: numbers are reduced, texts and truth values only counted.
    "=SUBTOTAL(9,5,TRUE)", '=SUBTOTAL(2,5,TRUE,"7")', '=SUBTOTAL(3,5,TRUE,"7","")', '=SUBTOTAL(9,"7")',
    "=SUBTOTAL(9,5,,3)", "=SUBTOTAL(3,5,,3)", "=SUBTOTAL(9,{1,2;3,4})", '=SUBTOTAL(3,{1,"a",TRUE})',
    "=SUBTOTAL(1,{1,2,3,4})",
    # Nested subtotals, the function number read as a number, errors.
    "=SUBTOTAL(9,K1:K6)", "=SUBTOTAL(3,K1:K6)", "=SUBTOTAL(9.9,L1:L6)", '=SUBTOTAL("9",L1:L6)', "=SUBTOTAL(9)",
    "=SUBTOTAL(1/0,L1:L6)", "=SUBTOTAL(9,M1:M3)", "=SUBTOTAL(3,M1:M3)", "=SUBTOTAL(1,N1:N8)",
    '=SUBTOTAL("x",L1:L6)', "=SUBTOTAL(0,L1:L6)", "=SUBTOTAL(12,L1:L6)", "=SUBTOTAL(-9,L1:L6)", "=SUBTOTAL()",
    "=SUBTOTAL(12,1/0)",
    # SUBTOTAL 101 to 111 with nothing hidden.
    *[f"=SUBTOTAL({100 + c},L1:L6)" for c in range(1, 12)],
    "=SUBTOTAL(109,K1:K6)", "=SUBTOTAL(109.5,P1:P6)",
    # AGGREGATE, every code: over numbers, over mixed cells, skipping errors.
    *[f"=AGGREGATE({c},4,P1:P6)" for c in range(1, 14)],
    *[f"=AGGREGATE({c},4,L1:L6)" for c in (1, 2, 3, 4, 9, 12)],
    *[f"=AGGREGATE({c},6,N1:N8)" for c in range(1, 14)],
    "=AGGREGATE(14,6,N1:N8,1)", "=AGGREGATE(14,6,N1:N8,2.5)", "=AGGREGATE(15,6,N1:N8,1)", "=AGGREGATE(15,6,N1:N8,6)",
    "=AGGREGATE(15,6,N1:N8,7)", "=AGGREGATE(16,6,N1:N8,0.3)", "=AGGREGATE(16,6,N1:N8,1)",
    "=AGGREGATE(17,6,N1:N8,1)", "=AGGREGATE(17,6,N1:N8,3.5)", "=AGGREGATE(18,6,N1:N8,0.3)",
    "=AGGREGATE(18,6,N1:N8,0.1)", "=AGGREGATE(19,6,N1:N8,3)", "=AGGREGATE(19,6,N1:N8,0)",
    "=AGGREGATE(14,4,{3,1,2},1)", "=AGGREGATE(15,4,{3,1,2},4)", "=AGGREGATE(16,0,{1,2,3,4},0.25)",
    "=AGGREGATE(17,0,{1,2,3,4},4.7)",
    # The options: nested subtotals and errors.
    *[f"=AGGREGATE(9,{o},K1:K6)" for o in range(0, 8)],
    *[f"=AGGREGATE(9,{o},M1:M3)" for o in range(0, 8)],
    "=AGGREGATE(3,4,K1:K6)", "=AGGREGATE(3,0,K1:K6)", "=AGGREGATE(9,,K1:K6)", "=AGGREGATE(9,3.9,M1:M3)",
    "=AGGREGATE(9,8,K1:K6)",
]

# Column P holds the numbers of N without its errors; M1,M3 the numbers of M.
WITHOUT_ERRORS = {"N1:N8": "P1:P6", "M1:M3": "M1,M3"}


def stand_in(text):
    """The formula the reference computes for a row it cannot compute itself, or None."""
    m = re.fullmatch(r"=SUBTOTAL\((1\d\d(?:\.\d+)?),(.*)\)", text)
    if m and 101 <= int(float(m[1])) <= 111:
        return f"=SUBTOTAL({int(float(m[1])) - 100},{m[2]})"
    m = re.fullmatch(r"=AGGREGATE\((\d+),([\d.]*),(\{[^}]*\}|[^,]+)(,.*)?\)", text)
    if not m:
        return None
    code, options, data, k = int(m[1]), int(float(m[2] or 0)), m[3], m[4] or ""
    if options in (2, 3, 6, 7):
        data = WITHOUT_ERRORS.get(data, data)
    if 0 <= options <= 3 and data.startswith("K"):
        return f"=SUBTOTAL({code},{data}{k})"
    return f"={PLAIN[code]}({data}{k})"


STAND_INS = {c: s for c in CASES if not isinstance(c, tuple) and (s := stand_in(c)) is not None}

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
UNKNOWN_CODE = "an unknown function number gives #VALUE!"
DIFFERENCES = {
    "=SUBTOTAL(3,K1:K6)": (3.0, "a cell is a nested subtotal when its formula text holds SUBTOTAL( or AGGREGATE("
                           " anywhere, inside a string too"),
    "=AGGREGATE(3,0,K1:K6)": (3.0, "a cell is a nested subtotal when its formula text holds SUBTOTAL( or AGGREGATE("
                              " anywhere, inside a string too"),
    "=SUBTOTAL(3,M1:M3)": (Err("#N/A"), "an error in the data ends every SUBTOTAL, the counts included"),
    '=SUBTOTAL("x",L1:L6)': (Err("#VALUE!"), "a function number that is no number gives #VALUE!"),
    "=SUBTOTAL(0,L1:L6)": (Err("#VALUE!"), UNKNOWN_CODE),
    "=SUBTOTAL(12,L1:L6)": (Err("#VALUE!"), UNKNOWN_CODE),
    "=SUBTOTAL(-9,L1:L6)": (Err("#VALUE!"), UNKNOWN_CODE),
    "=SUBTOTAL()": (Err("#VALUE!"), "SUBTOTAL without arguments gives #VALUE!"),
    "=SUBTOTAL(12,1/0)": (Err("#DIV/0!"), "an error in the data is met before the function number is checked"),
}


def main():
    write = rm.write_workbook

    def write_with_stand_ins(path, rows):
        write(path, [(cell, STAND_INS.get(text, text)) for cell, text in rows])

    rm.write_workbook = write_with_stand_ins
    about = ["# Rows the reference computes through a stand-in (see tools/reference_subtotal.py):"]
    about += [f"#   {text}  as  {s}" for text, s in STAND_INS.items()]
    rf.main("SUBTOTAL and AGGREGATE results", "reference_subtotal.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=tuple(about))


if __name__ == "__main__":
    main()
