#!/usr/bin/env python3
"""Computes a table of lookup and reference function formulas (VLOOKUP, HLOOKUP,
MATCH, LOOKUP, INDEX, OFFSET, CHOOSE, ROW, COLUMN, ROWS, COLUMNS, TRANSPOSE) in an
independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_lookup.tsv, which tests/unit/reference_test.cpp and
tests/node/reference.test.mjs hold the engine to.

Usage: python3 tools/reference_lookup.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its
output are those of tools/reference_math.py; the fixture has the same columns.
Rows where this engine deliberately computes something else carry a note saying
why and the value this engine gives instead (`expected`).
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
import reference_math as rm  # noqa: E402
from reference_math import Err, Text  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_lookup.tsv")

# K1:M6: an ascending key column with a repeated key, names and amounts beside it.
# O1:O5: numbers with a text among them. P1:R2: a row table. S1:S4: texts of mixed
# case, one holding a wildcard character, one a number as text; T1:T3 an error among numbers.
DATA = [
    ("K1", "1"), ("K2", "2"), ("K3", "2"), ("K4", "4"), ("K5", "7"), ("K6", "9"),
    ("L1", "apple"), ("L2", "Banana"), ("L3", "cherry"), ("L4", "date"), ("L5", "elder"), ("L6", "fig"),
    ("M1", "10"), ("M2", "20"), ("M3", "30"), ("M4", "40"), ("M5", "50"), ("M6", "60"),
    ("O1", "1"), ("O2", "x"), ("O3", "3"), ("O4", "5"), ("O5", "7"),
    ("P1", "1"), ("Q1", "3"), ("R1", "5"), ("P2", "a"), ("Q2", "b"), ("R2", "c"),
    ("S1", "Apple"), ("S2", "BANANA"), ("S3", "a*c"), ("S4", '="2"'),
    ("T1", "5"), ("T2", "=NA()"), ("T3", "8"),
]

CASES = [
    # VLOOKUP.
    "=VLOOKUP(2,K1:M6,2,FALSE)", "=VLOOKUP(2,K1:M6,2,TRUE)", "=VLOOKUP(2,K1:M6,3)", "=VLOOKUP(3,K1:M6,3)",
    "=VLOOKUP(0,K1:M6,2)", "=VLOOKUP(100,K1:M6,2)", "=VLOOKUP(5,K1:M6,4)", "=VLOOKUP(5,K1:M6,0)",
    "=VLOOKUP(4,K1:M6,2.7,FALSE)", "=VLOOKUP(3,K1:M6,2,FALSE)", '=VLOOKUP("banana",L1:M6,2,FALSE)',
    '=VLOOKUP("b*",L1:M6,2,FALSE)', '=VLOOKUP("?ig",L1:M6,2,FALSE)', '=VLOOKUP("c",L1:M6,2)',
    '=VLOOKUP("zz",L1:M6,2)', "=VLOOKUP(4,{1,10;3,30;5,50},2)", "=VLOOKUP(5,{1,10;3,30;5,50},2,FALSE)",
    "=VLOOKUP(1/0,K1:M6,2)", "=VLOOKUP(2,K1:M6,1/0)", '=VLOOKUP(2,K1:M6,"two")', "=VLOOKUP(2,K1:M6,2,0)",
    "=VLOOKUP(2,K1:M6,2,1)", "=VLOOKUP(8,T1:T3,1)", "=VLOOKUP(2,S1:S4,1,FALSE)", '=VLOOKUP("2",S1:S4,1,FALSE)',
    '=VLOOKUP("a~*c",S1:S4,1,FALSE)', '=VLOOKUP("apple",S1:S4,1,FALSE)',
    # HLOOKUP.
    "=HLOOKUP(4,P1:R2,2)", "=HLOOKUP(5,P1:R2,2,FALSE)", "=HLOOKUP(5,P1:R2,3)", "=HLOOKUP(0,P1:R2,2)",
    '=HLOOKUP(3,{1,3;"x","y"},2,FALSE)', "=HLOOKUP(1,P1:R2,0)",
    # MATCH.
    "=MATCH(3,{1,2,3,4},0)", "=MATCH(2.5,{1,2,3,4})", "=MATCH(2.5,{4,3,2,1},-1)", "=MATCH(5,{4,3,2,1},-1)",
    "=MATCH(1,K1:L2,0)", "=MATCH(6,O1:O5)", "=MATCH(6,O1:O5,1)", "=MATCH(0,{1,2,3})", "=MATCH(99,O1:O5)",
    '=MATCH("x",O1:O5,0)', "=MATCH(2,K1:K6,0)", "=MATCH(2,K1:K6,1)", "=MATCH(8,K1:K6)", "=MATCH(3,P1:R1,0)",
    '=MATCH("BAN*",L1:L6,0)', '=MATCH("cherry",L1:L6)', "=MATCH(8,T1:T3,1)", "=MATCH(7,K1:K6,-1)",
    "=MATCH(0.1+0.2,{0.3},0)", "=MATCH(TRUE,{1,TRUE},0)", "=MATCH(1/0,K1:K6,0)", "=MATCH(2,K1:K6,0.5)",
    # LOOKUP.
    "=LOOKUP(3,{1,2,3,4},{10,20,30,40})", "=LOOKUP(2.5,K1:M6)", "=LOOKUP(0,{1,2})", "=LOOKUP(5,K1:K6,M1:M6)",
    "=LOOKUP(9,K1:K6,L1:L6)", "=LOOKUP(4,P1:R2)", "=LOOKUP(3,{1,2,3;4,5,6})", '=LOOKUP("c",L1:L6,M1:M6)',
    # INDEX.
    "=INDEX(K1:M6,2,3)", "=SUM(INDEX(K1:M6,0,3))", "=SUM(INDEX(K1:M6,2))", "=INDEX(P1:R1,2)",
    "=SUM(INDEX(K1:M6,0,0))", "=INDEX(K1:M6,7,1)", "=INDEX(K1:M6,1,4)", "=INDEX(K1:M6,-1)",
    "=INDEX({1,2;3,4},2,1)", "=INDEX({5,6,7},2)", "=INDEX({5;6;7},3)", "=INDEX(7,1)", "=INDEX(7,1,1)",
    "=SUM(K1:INDEX(K1:M6,3,3))", "=INDEX(INDEX(K1:M6,0,3),4)", "=INDEX(K1:M6,2.9,1.9)", "=INDEX(1/0,1)",
    "=ROWS(INDEX(K1:M6,0,2))", "=COLUMNS(INDEX(K1:M6,2,0))",
    # OFFSET.
    "=OFFSET(K1,1,1)", "=SUM(OFFSET(K1:L2,0,0,3,1))", "=OFFSET(K1,-1,0)", "=OFFSET(K1,0,0,0)",
    "=SUM(OFFSET(K1,2,2,2,1))", "=ROWS(OFFSET(K1:L2,1,1))", "=COLUMNS(OFFSET(K1,0,0,1,3))",
    "=OFFSET(K2,-1,1)", "=SUM(OFFSET(M6,-5,0,6))",
    # CHOOSE.
    "=CHOOSE(2,1/0,7)", "=CHOOSE(3,1,2)", "=CHOOSE(1.9,10,20)", "=SUM(CHOOSE(2,K1,K1:K6))", "=CHOOSE(0,1,2)",
    "=CHOOSE(1/0,1,2)", '=CHOOSE("2",5,6)', "=CHOOSE(TRUE,5,6)",
    # ROW, COLUMN, ROWS, COLUMNS.
    ("=ROW()", "H5"), ("=COLUMN()", "H6"), "=ROW(K3)", "=COLUMN(M1)", "=ROW(B7:B9)", "=SUM(ROW(B7:B9))",
    "=SUM(COLUMN(B1:D1))", "=ROWS(K1:M6)", "=COLUMNS(K1:M6)", "=ROWS({1,2,3})", "=COLUMNS({1,2,3})",
    "=ROWS({1;2})", "=ROWS(5)", "=ROWS(1/0)", "=COLUMNS(K:M)", "=ROWS(K:K)", "=ROWS(1:3)",
    # TRANSPOSE.
    "=ROWS(TRANSPOSE({1,2,3}))", "=INDEX(TRANSPOSE({1,2;3,4}),1,2)", "=SUMPRODUCT(TRANSPOSE(P1:R1)*{1;10;100})",
    "=COLUMNS(TRANSPOSE(K1:M6))", "=TRANSPOSE(5)",
]

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
ERROR_FIRST = "an error as the lookup value is the result, before any search"
WHOLE = ("INDEX with a row or column number of 0, or without a column number, selects the whole rows or "
         "columns of the reference, which the enclosing function reads")
ONE_ROW = "INDEX of a one-row range or array with one number takes it as the column number"
DIFFERENCES = {
    "=VLOOKUP(1/0,K1:M6,2)": (Err("#DIV/0!"), ERROR_FIRST),
    "=MATCH(1/0,K1:K6,0)": (Err("#DIV/0!"), ERROR_FIRST),
    "=MATCH(2,K1:K6,0.5)": (3.0, "the match type is used as given: any positive value is the ascending search, "
                            "which finds the last of equal values"),
    "=SUM(INDEX(K1:M6,0,3))": (210.0, WHOLE),
    "=SUM(INDEX(K1:M6,2))": (22.0, WHOLE),
    "=SUM(INDEX(K1:M6,0,0))": (235.0, WHOLE),
    "=INDEX(INDEX(K1:M6,0,3),4)": (40.0, WHOLE),
    "=ROWS(INDEX(K1:M6,0,2))": (6.0, WHOLE),
    "=COLUMNS(INDEX(K1:M6,2,0))": (3.0, WHOLE),
    "=INDEX(P1:R1,2)": (3.0, ONE_ROW),
    "=INDEX({5,6,7},2)": (6.0, ONE_ROW),
    "=INDEX(K1:M6,-1)": (Err("#VALUE!"), "a negative row or column number of INDEX is #VALUE!"),
    "=INDEX(7,1)": (7.0, "INDEX of a single value with position 1 is that value"),
    "=INDEX(7,1,1)": (7.0, "INDEX of a single value with position 1 is that value"),
    "=OFFSET(K1,0,0,0)": (Err("#REF!"), "a height or width of OFFSET below 1 is #REF!"),
    "=CHOOSE(1/0,1,2)": (Err("#DIV/0!"), "an error as CHOOSE's index is the result"),
    '=CHOOSE("2",5,6)': (6.0, "CHOOSE reads its index like any number argument: a numeric text counts"),
    "=CHOOSE(TRUE,5,6)": (5.0, "CHOOSE reads its index like any number argument: TRUE is 1"),
}


def main():
    rf.main("Lookup and reference function results", "reference_lookup.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=())


if __name__ == "__main__":
    main()
