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
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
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


def main():
    rf.main("Aggregation and statistical function results", "reference_stats.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=("# It computes in extended precision; its numbers are given as the nearest double.",))


if __name__ == "__main__":
    main()
