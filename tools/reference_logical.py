#!/usr/bin/env python3
"""Computes a table of logical and information function formulas in an
independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_logical.tsv, which tests/unit/reference_test.cpp and tests/node/reference.test.mjs
holds the engine to.

Usage: python3 tools/reference_logical.py [--ssconvert PATH] [--out FILE]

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

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_logical.tsv")

# Cells that the formulas read: a number, a text, a truth value, the empty text,
# two errors; K9 and K10 stay empty.
DATA = [
    ("K1", "1"), ("K2", "x"), ("K3", "TRUE"), ("K4", '=""'), ("K5", "=1/0"), ("K6", "=NA()"),
    ("L1", "10"), ("L2", "20"), ("L3", "30"),
]

CASES = [
    # IF.
    "=IF(TRUE,1,2)", "=IF(FALSE,1,2)", "=IF(FALSE,1)", "=IF(FALSE,1,)", '=IF("true",1,2)',
    '=IF("FALSE",1,2)', '=IF(1,"a","b")', '=IF(0,"a","b")', "=IF(-0.5,1,2)", "=IF(K9,1,2)",
    '=IF(K1,"y","n")', '=IF(K3,"y","n")', "=IF(K5,1,2)", "=IF(K2,1,2)", '=IF("yes",1,2)',
    "=IF(TRUE,1,1/0)", "=IF(FALSE,1/0,2)", "=IF(TRUE,K2,K1)", "=IF(1/0,1,2)",
    "=SUM(IF(TRUE,K1:K3,L1:L3))", "=SUM(IF(FALSE,K1:K3,L1:L3))", "=SUM(IF({TRUE,FALSE,TRUE},1,2))",
    "=SUMPRODUCT(IF(L1:L3>15,L1:L3,0))", "=IF(TRUE)",
    # IFS.
    "=IFS(FALSE,1,TRUE,2)", "=IFS(TRUE,1,1/0)", "=IFS(1/0,1,TRUE,2)", "=IFS(FALSE,1)",
    '=IFS(K1,"one",TRUE,"other")', "=IFS(0,1,K3,3)",
    # SWITCH.
    "=SWITCH(2,1,10,2,20)", "=SWITCH(3,1,10,99)", "=SWITCH(3,1,10)", '=SWITCH("A","a","found","none")',
    '=SWITCH("b","a",1,"b",2)', "=SWITCH(K9,0,10)", "=SWITCH(1/0,1,10,5)", "=SWITCH(1,1/0,10,1,20)",
    '=SWITCH(0.1+0.2,0.3,"r","e")', '=SWITCH(1,TRUE,"b","o")', "=SWITCH(3,1,10,7/0)", "=SWITCH(1,1,5,1/0)",
    # IFERROR, IFNA.
    "=IFERROR(1/0,5)", "=IFERROR(1/0)", "=IFNA(1/0,5)", "=IFNA(NA(),5)", "=IFERROR(7,1/0)",
    '=IFERROR(K5,"e")', '=IFERROR(K6,"e")', '=IFNA(K6,"n")', '=IFNA(K5,"n")', "=IFERROR(1/0,)",
    '=IFERROR(K2,"e")', "=SUMPRODUCT(IFERROR(1/(L1:L3-20),100))",
    # AND, OR, XOR, NOT.
    '=AND(1,"TRUE")', '=AND(1,"maybe")', "=XOR(TRUE,TRUE,TRUE)", "=XOR(TRUE,TRUE)", '=OR(FALSE,0,"false")',
    "=AND(K9:K10)", "=OR(K1:K2)", "=AND(K1:K4)", "=OR(K1:K5)", "=AND({1,1,0})", "=OR({0,0},{0;1})",
    "=AND(TRUE,FALSE)", "=OR(FALSE,2)", "=XOR(K1:K3)", "=AND(K9:K10,TRUE)",
    "=NOT(TRUE)", "=NOT(0)", '=NOT("x")', "=NOT(1/0)", "=NOT(K9)", "=NOT(-2)",
    # Constants.
    "=TRUE()", "=FALSE()", "=NA()", "=TRUE()+1",
    # Kind tests.
    "=ISNUMBER(K1)", "=ISNUMBER(K2)", "=ISTEXT(K2)", "=ISTEXT(K1)", "=ISLOGICAL(K3)", "=ISLOGICAL(K1)",
    "=ISERR(K6)", "=ISERR(K5)", "=ISBLANK(K4)", "=ISTEXT(K4)", "=ISBLANK(K9)", "=ISBLANK(K1)",
    "=ISNA(K6)", "=ISNA(K5)", "=ISERROR(K6)", "=ISERROR(K5)", "=ISERROR(K1)", "=ISNONTEXT(K4)",
    "=ISNONTEXT(K9)", "=ISNONTEXT(K1)", '=ISNUMBER("1")', '=ISTEXT("")', "=ISLOGICAL(1)",
    "=ISREF(K1:K2)", "=ISREF(5)", "=ISREF(K9)", '=ISREF("K1")', "=ISREF(1/0)",
    ("=ISNUMBER(K1:K3)", "B1"), ("=ISNUMBER(K1:K3)", "B2"), ("=ISBLANK(K9:K10)", "B9"),
    # ISEVEN, ISODD.
    "=ISEVEN(-2.5)", "=ISODD(3.9)", '=ISEVEN("abc")', "=ISODD(-3)", '=ISEVEN("4")', "=ISODD(-0.9)",
    "=ISODD(TRUE)", "=ISEVEN(0)", "=ISODD(1/0)", "=ISEVEN(K9)", "=ISODD(2.5)", "=ISEVEN(-1)",
    # ERROR.TYPE.
    "=ERROR.TYPE(1/0)", "=ERROR.TYPE(5)", "=ERROR.TYPE(#NULL!)", "=ERROR.TYPE(#REF!)",
    "=ERROR.TYPE(#NAME?)", "=ERROR.TYPE(#NUM!)", "=ERROR.TYPE(NA())", '=ERROR.TYPE("x"+1)',
    "=ERROR.TYPE(K9)", "=ERROR.TYPE(K5)", "=ERROR.TYPE(SQRT(-1))",
]

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
DIFFERENCES = {
    "=IF(K2,1,2)": (Err("#VALUE!"), "a condition is a truth value: a text other than TRUE or FALSE is #VALUE!, also in a cell"),
    '=IF("yes",1,2)': (Err("#VALUE!"), "a condition is a truth value: a text other than TRUE or FALSE is #VALUE!"),
    "=IF(TRUE)": (0.0, "IF whose condition holds and which has no second argument gives 0"),
    "=SUM(IF({TRUE,FALSE,TRUE},1,2))": (4.0, "IF applies element by element over an array condition, giving {1,2,1}, which SUM adds"),
    "=SUMPRODUCT(IF(L1:L3>15,L1:L3,0))": (50.0, "SUMPRODUCT evaluates its arguments as array formulas, so IF applies element by element: {0,20,30}"),
    "=IFS(FALSE,1)": (Err("#N/A"), "IFS with no condition that holds gives #N/A"),
    '=SWITCH("A","a","found","none")': (Text("found"), "SWITCH compares like the = operator, texts ignoring case"),
    "=SWITCH(1,1/0,10,1,20)": (20.0, "an error candidate of SWITCH never matches, and the search goes on"),
    "=IFERROR(1/0)": (Text(""), "IFERROR without a second argument replaces an error with the empty text"),
    "=IFERROR(1/0,)": (Text(""), "an empty second argument of IFERROR counts as absent: the empty text"),
    '=AND(1,"maybe")': (Err("#VALUE!"), "a text typed as an argument of AND must read as TRUE or FALSE; any other is #VALUE!"),
}


def main():
    rf.main("Logical and information function results", "reference_logical.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=())


if __name__ == "__main__":
    main()
