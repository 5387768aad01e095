#!/usr/bin/env python3
"""Computes a table of engineering, matrix and multiple-rounding formulas (base
conversions, MMULT, MINVERSE, MDETERM, CEILING.MATH and its relatives, MROUND) in
an independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_engineering.tsv, which tests/unit/reference_test.cpp and
tests/node/reference.test.mjs hold the engine to.

Usage: python3 tools/reference_engineering.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its
output are those of tools/reference_math.py; the fixture has the same columns.
Array results are checked through SUMPRODUCT with distinct weights or by a formula
that keeps their top-left element.

CEILING.MATH, FLOOR.MATH, CEILING.PRECISE, FLOOR.PRECISE and ISO.CEILING are not in
the table: the reference (Gnumeric 1.12) does not have them and gives #NAME?.
tests/cases/engineering.case covers them instead. Rows where this engine deliberately computes
something else carry a note saying why and the value this engine gives instead.
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
import reference_math as rm  # noqa: E402
from reference_math import Err, Text  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_engineering.tsv")

# Cells that the formulas read: a text, two errors, a truth value, number texts; a
# 2 x 2 matrix in L1:M2 with a column beside it in N1:N2, a 3 x 3 matrix in L4:N6,
# a matrix with a text cell before an error cell in L8:M8. K9 stays empty.
DATA = [
    ("K1", "x"), ("K2", "=1/0"), ("K3", "=NA()"), ("K4", "TRUE"), ("K5", '=" 1A "'), ("K6", '="101"'),
    ("L1", "4"), ("M1", "7"), ("L2", "2"), ("M2", "6"), ("N1", "5"), ("N2", "6"),
    ("L4", "2"), ("M4", "1"), ("N4", "1"), ("L5", "1"), ("M5", "3"), ("N5", "2"), ("L6", "1"), ("M6", "0"),
    ("N6", "0"),
    ("L8", "x"), ("M8", "=1/0"),
]

CASES = [
    # HEX2DEC, BIN2DEC, OCT2DEC.
    '=HEX2DEC("ff")', "=HEX2DEC(K5)", '=HEX2DEC("G1")', '=HEX2DEC("")', '=HEX2DEC("12345678901")',
    "=BIN2DEC(101)", '=BIN2DEC("1000000000")', '=OCT2DEC("7777777777")', '=HEX2DEC("FFFFFFFFFF")',
    '=HEX2DEC("7FFFFFFFFF")', '=HEX2DEC("8000000000")', '=OCT2DEC("-17")', '=BIN2DEC("1111111111")',
    '=BIN2DEC("0111111111")', '=BIN2DEC("2")', '=OCT2DEC("8")', "=HEX2DEC(K2)", "=HEX2DEC(K3)", "=BIN2DEC(K4)",
    "=OCT2DEC(K6)", "=HEX2DEC(K9)", '=HEX2DEC("abcdef")', "=OCT2DEC(777)", "=BIN2DEC(1.5)", "=HEX2DEC()",
    '=OCT2DEC("4000000000")', '=BIN2DEC("11111111111")', "=HEX2DEC(10)", "=BIN2DEC(0)",
    # DEC2HEX, DEC2BIN, DEC2OCT.
    "=DEC2BIN(5)", "=DEC2BIN(5,8)", "=DEC2BIN(5,2)", "=DEC2BIN(-1)", "=DEC2BIN(-1,20)", "=DEC2BIN(512)",
    "=DEC2BIN(511)", "=DEC2BIN(-512)", "=DEC2BIN(-513)", "=DEC2HEX(255)", "=DEC2HEX(-1)", "=DEC2OCT(8)",
    "=DEC2HEX(0)", "=DEC2HEX(10.9)", "=DEC2HEX(-10.9)", "=DEC2HEX(549755813887)", "=DEC2HEX(549755813888)",
    "=DEC2HEX(-549755813888)", "=DEC2HEX(-549755813889)", "=DEC2OCT(536870911)", "=DEC2OCT(536870912)",
    "=DEC2OCT(-536870912)", "=DEC2OCT(-8)", '=DEC2HEX("x")', "=DEC2HEX(K2)", "=DEC2BIN(K9)", "=DEC2BIN(TRUE)",
    "=DEC2BIN(3,4.9)", "=DEC2BIN(3,10)", "=DEC2HEX(255,2)", "=DEC2HEX(255,1)", "=DEC2OCT(64,5)", "=DEC2HEX(1E300)",
    "=DEC2BIN(-1E300)", "=DEC2HEX(100,K2)", '=DEC2HEX("12")', "=DEC2BIN(-0.9)", "=DEC2BIN(0,1)",
    "=DEC2BIN(3,-4)", "=DEC2BIN(0,0)", "=DEC2HEX()", '=DEC2HEX(255,"x")', '=DEC2OCT(-1,"x")', '=HEX2DEC(" ")',
    '=DEC2BIN(7,"4")', "=DEC2OCT(7,K9)",
    # MMULT: the product's top-left element, or all elements by weights.
    "=MMULT({1,2;3,4},{5;6})", "=SUMPRODUCT(MMULT({1,2;3,4},{5;6})*{1;1000})", "=MMULT({1,2},{1,2})",
    "=SUMPRODUCT(MMULT(L1:M2,N1:N2)*{1;1000})", "=MMULT(L1:M2,K1:K2)", "=MMULT(K3,1)", "=MMULT(2,3)",
    "=SUMPRODUCT(MMULT({1;2},{3,4})*{1,10;100,1000})", "=MMULT(L8:M8,{1;1})", "=MMULT({1,2},{3;4})",
    "=SUMPRODUCT(MMULT(L4:N6,L4:N6)*{1,2,4;8,16,32;64,128,256})", "=MMULT({1,2;3,4},{1,2,3})",
    "=MMULT(L1:M2,L1:M2)", "=MMULT({0.1,0.2},{0.3;0.4})", "=MMULT(L1:N1,N1:N2)",
    # MDETERM and MINVERSE.
    "=MDETERM({1,2;3,4})", "=MDETERM({1,2;2,4})", "=MINVERSE({1,2;2,4})", "=MDETERM({1,2,3})", "=MDETERM(L1:M2)",
    "=MINVERSE(L1:M2)", "=SUMPRODUCT(MINVERSE(L1:M2)*{1,10;100,1000})", "=MINVERSE({1,2,3})", "=MDETERM(5)",
    "=MINVERSE(4)", "=MDETERM(L4:N6)", "=SUMPRODUCT(MINVERSE(L4:N6)*{1,2,4;8,16,32;64,128,256})",
    "=MDETERM({2,0,0;0,3,0;0,0,4})", "=MDETERM({0,1;1,0})", "=MDETERM({0,0;0,0})", "=MDETERM(L8:M8)",
    "=MDETERM(K2)", '=MINVERSE("a")', "=MDETERM({1,2,3;4,5,6;7,8,10})", "=MINVERSE(0)", "=MDETERM(L1:L2)",
    "=MDETERM({3,8;4,6})", "=SUMPRODUCT(MINVERSE({0,1;1,0})*{1,10;100,1000})",
    "=MDETERM({1,3,5,9;1,3,1,7;4,3,9,7;5,2,0,9})", "=MDETERM({1,2,3;4,5,6;7,8,9})", "=MMULT(K9,1)",
    "=MINVERSE({2})", "=MDETERM({1E200,0;0,1E200})",
    # MROUND.
    "=MROUND(10,3)", "=MROUND(1.3,0.2)", "=MROUND(-10,3)", "=MROUND(5,0)", "=MROUND(7.5,5)", "=MROUND(-10,-3)",
    "=MROUND(0,-3)", "=MROUND(0.15,0.1)", "=MROUND(-2.5,-5)", '=MROUND("x",1)', "=MROUND(2.5,1)",
    "=MROUND(1.25,0.5)", "=MROUND(6.05,0.1)", "=MROUND(K2,1)", "=MROUND(10,K9)", "=MROUND(1E300,1E-300)",
    "=MROUND(3.14159,0.01)", "=MROUND(10,-3)", "=MROUND(-0.5,-1)", "=MROUND(K9,3)", "=MROUND(TRUE,1)",
]

def gauss_jordan_determinant(m):
    """The determinant by this engine's elimination, in doubles: partial pivoting (the
    later row wins a tie), a pivot below 1e-300 making the matrix singular (0)."""
    a = [list(map(float, row)) for row in m]
    n, d = len(a), 1.0
    for c in range(n):
        pivot = c
        for r in range(c + 1, n):
            if abs(a[r][c]) >= abs(a[pivot][c]):
                pivot = r
        if abs(a[pivot][c]) < 1e-300:
            return 0.0
        if pivot != c:
            a[pivot], a[c] = a[c], a[pivot]
            d = -d
        p = a[c][c]
        d *= p
        a[c] = [x / p for x in a[c]]
        for r in range(n):
            f = a[r][c]
            if r != c and f != 0:
                a[r] = [x - f * y for x, y in zip(a[r], a[c])]
    return d


# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
DIFFERENCES = {
    "=HEX2DEC(K5)": (26.0, "white space around the digits of a base-16, -8 or -2 text is ignored"),
    '=OCT2DEC("-17")': (-15.0, "a text in another base may start with a sign: -17 in base 8 is -15"),
    "=BIN2DEC(K4)": (Err("#NUM!"), "the argument is read as a text: TRUE becomes the text TRUE, which is no binary number"),
    "=HEX2DEC(K9)": (0.0, "the argument is read as a text: an empty cell is the empty text, which is 0"),
    "=BIN2DEC(1.5)": (Err("#NUM!"), "the argument is read as a text: 1.5 has a point, which is no binary digit"),
    "=HEX2DEC()": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=DEC2HEX()": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=DEC2BIN(-1,20)": (Text("1111111111"), "a negative number is always written as ten digits of two's complement; places is ignored"),
    "=DEC2BIN(K9)": (Text("0"), "the number is read like any numeric argument: an empty cell is 0"),
    "=DEC2BIN(TRUE)": (Text("1"), "the number is read like any numeric argument: TRUE is 1"),
    '=DEC2OCT(-1,"x")': (Text("7777777777"), "places is ignored for a negative number, and not even read"),
    "=DEC2OCT(7,K9)": (Err("#NUM!"), "places given as an empty cell is 0, fewer than the one digit of the result"),
    '=HEX2DEC(" ")': (0.0, "white space around the digits is ignored, and a text with no digit left is 0"),
    "=MMULT(K9,1)": (Err("#VALUE!"), "a matrix element that is an empty cell is no number: #VALUE!"),
    "=MDETERM({1,2,3;4,5,6;7,8,9})": (gauss_jordan_determinant([[1, 2, 3], [4, 5, 6], [7, 8, 9]]), "the determinant comes from Gauss-Jordan elimination in doubles, in which the last pivot of this singular matrix is a rounding residue, not 0"),
    "=MDETERM({1E200,0;0,1E200})": (Err("#NUM!"), "numbers are doubles: a determinant of 1E400 is beyond their range"),
    '=MINVERSE("a")': (Err("#VALUE!"), "a matrix element that is no number gives #VALUE!"),
    "=MROUND(1.3,0.2)": (1.4000000000000001, "MROUND rounds the quotient's 15-digit expansion half away from zero: 1.3/0.2 is 6.5 there, so 7 x 0.2"),
    "=MROUND(0,-3)": (0.0, "0 is a multiple of every number, and 0 with a negative multiple is no sign conflict"),
    "=MROUND(1E300,1E-300)": (Err("#NUM!"), "the quotient 1E300/1E-300 lies beyond the double range, so the result is #NUM!"),
}


def main():
    rf.main("Engineering, matrix and multiple-rounding function results", "reference_engineering.py", DEFAULT_OUT,
            DATA, CASES, DIFFERENCES,
            about_reference=("# CEILING.MATH, FLOOR.MATH, CEILING.PRECISE, FLOOR.PRECISE and ISO.CEILING are left out:"
                             " the reference does not have them (#NAME?); tests/cases/engineering.case covers them.",))


if __name__ == "__main__":
    main()
