#!/usr/bin/env python3
"""Computes a table of conditional counting and aggregation formulas in an independent
spreadsheet (Gnumeric's ssconvert) and writes tests/fixtures/reference_criteria.tsv,
which tests/unit/reference_test.cpp and tests/node/reference.test.mjs hold the engine to.

Usage: python3 tools/reference_criteria.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its output are
those of tools/reference_math.py; the fixture has the same columns. Rows where this
engine deliberately computes something else carry a note saying why and the value this
engine gives instead (`expected`).
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
import reference_math as rm  # noqa: E402
from reference_math import Err  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_criteria.tsv")

# The ranges the formulas read. K: numbers, a numeric text, texts, a truth value, an
# error, an empty text; L: amounts beside them; M: keys for the -IFS functions.
DATA = [
    ("K1", "4"), ("K2", "5"), ("K3", '="6"'), ("K4", "7"), ("K5", "Apple"), ("K6", "abc"), ("K7", "bad"),
    ("K8", "*"), ("K9", "TRUE"), ("K10", "=NA()"), ("K11", '=""'), ("K12", "=0.1+0.2"),
    ("L1", "10"), ("L2", "20"), ("L3", "30"), ("L4", "40"), ("L5", "50"), ("L6", "60"), ("L7", "70"),
    ("L8", "80"), ("L9", "90"), ("L10", "100"), ("L11", "110"), ("L12", "120"),
    ("M1", "x"), ("M2", "y"), ("M3", "x"), ("M4", "y"), ("M5", "x"), ("M6", "y"), ("M7", "x"),
    ("M8", "y"), ("M9", "x"), ("M10", "y"), ("M11", "x"), ("M12", "y"),
    ("N1", "1"), ("N2", "=1/0"), ("N3", "3"),
]

CASES = [
    # COUNTIF: operators, kinds, texts and patterns.
    '=COUNTIF(K1:K4,">=5")', "=COUNTIF(K1:K4,5)", '=COUNTIF(K1:K4,"6")', "=COUNTIF(K1:K4,6)",
    '=COUNTIF(K1:K12,"a*")', '=COUNTIF(K1:K12,"A*")', '=COUNTIF(K1:K12,"~*")', '=COUNTIF(K1:K12,"?")',
    '=COUNTIF(K1:K12,"???")', '=COUNTIF(K1:K12,"*")', '=COUNTIF(K1:K12,"<>")', '=COUNTIF(K1:K12,"TRUE")',
    '=COUNTIF(K1:K12,"#N/A")', '=COUNTIF(K1:K12,"apple")', '=COUNTIF(K1:K12,"<b")', '=COUNTIF(K1:K12,">=b")',
    '=COUNTIF(K1:K12,"<>apple")', "=COUNTIF(K1:K12,0.3)", '=COUNTIF(K1:K12,"<5")', '=COUNTIF(K1:K12,"<=5")',
    '=COUNTIF(K1:K12,"=7")', '=COUNTIF(K1:K12,"<>7")', '=COUNTIF(K1:K12,"*p*")', '=COUNTIF(K1:K12,"a?c")',
    '=COUNTIF(K1:K12,"> 4")', "=COUNTIF(K1:K12,TRUE)", '=COUNTIF(K1:K12,"=")',
    # SUMIF and AVERAGEIF, with and without a resized target.
    '=SUMIF(K1:K4,">4",L1:L4)', '=SUMIF(K1:K4,">4",L1)', '=SUMIF(K1:K4,">4")', '=SUMIF(K1:K12,"a*",L1:L12)',
    '=SUMIF(M1:M12,"x",L1:L12)', '=AVERAGEIF(M1:M12,"y",L1:L12)', '=AVERAGEIF(K1:K4,">100")',
    '=AVERAGEIF(K1:K4,"<>5",L1:L4)', '=SUMIF(M1:M3,"<>",N1:N3)', '=SUMIF(M1:M3,"x",N1:N3)',
    '=SUMIF(K1:K4,NA())', '=COUNTIF(K1:K4,1/0)',
    # The -IFS functions.
    '=COUNTIFS(M1:M12,"x",L1:L12,">50")', '=SUMIFS(L1:L12,M1:M12,"y",K1:K12,"<>")',
    '=AVERAGEIFS(L1:L12,M1:M12,"x",L1:L12,"<=70")', '=MAXIFS(L1:L12,M1:M12,"x")', '=MINIFS(L1:L12,M1:M12,"y")',
    '=MAXIFS(L1:L12,M1:M12,"z")', '=MINIFS(L1:L12,M1:M12,"z")', '=AVERAGEIFS(L1:L12,M1:M12,"z")',
    '=SUMIFS(L1:L3,M1:M3,"x",K1:K2,"<>")', '=SUMIFS(L1:L12,M1:M12,"x",K1:K12,"a*")',
    '=COUNTIFS(K1:K12,"<>",M1:M12,"y")', '=SUMIFS(N1:N3,M1:M3,"x")',
]

DIFFERENCES = {
    '=COUNTIF(K1:K12,"<>")': (11.0, "an error inside a criteria range is an ordinary value to match: <> counts it as non-empty"),
    '=COUNTIF(K1:K12,"#N/A")': (1.0, "a criterion text naming an error matches the cells holding that error"),
    '=COUNTIF(K1:K12,"<>apple")': (11.0, "an error inside a criteria range is an ordinary value: it is not apple"),
    '=COUNTIF(K1:K12,"<>7")': (11.0, "an error inside a criteria range is an ordinary value: it is not 7"),
    '=COUNTIF(K1:K12,"=")': (1.0, "the criterion = with nothing after it matches empty cells and empty texts"),
    '=SUMIF(K1:K4,">4",L1)': (60.0, "SUMIF resizes its sum range from its top-left cell to the criteria range's shape"),
    '=MAXIFS(L1:L12,M1:M12,"z")': (0.0, "MAXIFS with no matching cell gives 0"),
    '=MINIFS(L1:L12,M1:M12,"z")': (0.0, "MINIFS with no matching cell gives 0"),
    '=COUNTIFS(K1:K12,"<>",M1:M12,"y")': (6.0, "an error inside a criteria range is an ordinary value to match"),
}


def main():
    rf.main("Conditional counting and aggregation results", "reference_criteria.py", DEFAULT_OUT, DATA, CASES,
            DIFFERENCES)


if __name__ == "__main__":
    main()
