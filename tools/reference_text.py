#!/usr/bin/env python3
"""Computes a table of text function formulas in an
independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_text.tsv, which tests/unit/reference_test.cpp and tests/node/reference.test.mjs
holds the engine to.

Usage: python3 tools/reference_text.py [--ssconvert PATH] [--out FILE]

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

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_text.tsv")

# Cells that the formulas read: numbers, texts, a truth value, the empty text and
# an error; K9 and K10 stay empty.
DATA = [
    ("K1", "1"), ("K2", "abc"), ("K3", "TRUE"), ("K4", '=""'), ("K5", "=1/0"), ("K6", "hello world"),
    ("L1", "1234.567"), ("L2", '="12%"'), ("L3", "b"),
]

CASES = [
    # Joining.
    '=CONCATENATE("a",1,TRUE)', "=CONCATENATE(K1,K2,K9)", '=CONCATENATE("x",K5)', "=CONCATENATE(0.1+0.2)",
    "=CONCATENATE(1/3)", '=TEXTJOIN("-",TRUE,K1:K4)', '=TEXTJOIN("-",FALSE,K1:K4)', '=TEXTJOIN(", ",TRUE,"a","","b")',
    '=TEXTJOIN("-",TRUE,K1:K6)', '=CONCAT(K1:K4)', '=CONCAT(K1:K6)', '=CONCAT("a",{1,2;3,4})',
    # Lengths and slices.
    "=LEN(123.5)", "=LEN(TRUE)", "=LEN(1/3)", "=LEN(K6)", "=LEN(K9)", '=LEFT("hello",0)', '=LEFT("hello",-1)',
    '=LEFT("hello")', '=LEFT("hello",99)', '=RIGHT("hello",2)', '=RIGHT("hello",-1)', '=MID("hello",0,3)',
    '=MID("hello",6,3)', '=MID("hello",2,3)', '=MID("abc",1.9,1.9)', '=MID("hello",2,-1)', "=LEFT(12345,2)",
    '=REPLACE("abcdef",2,3,"X")', '=REPLACE("abc",5,1,"X")', '=REPLACE("abc",0,1,"X")', '=REPLACE("abc",2,99,"X")',
    # Case, trimming, cleaning.
    '=UPPER("hello World")', '=LOWER("HELLO World")', '=PROPER("hello WORLD")', "=PROPER(\"it's 2nd-place\")",
    '=PROPER("a1b c_d")', '=UPPER(TRUE)', '=LOWER(K3)', '=TRIM("  a   b  ")', '=TRIM(" x ")',
    '=CLEAN(CHAR(9)&"a"&CHAR(10)&"b")', '=LEN(CLEAN(CHAR(127)&"a"))',
    # Values.
    '=VALUE("1,234")', "=VALUE(L2)", "=VALUE(K9)", '=VALUE("abc")', '=VALUE(" 1e3 ")', "=VALUE(12)",
    "=T(1/0)", "=T(1)", '=T("x")', "=T(K3)", '=N("5")', "=N(TRUE)", "=N(K9)", "=N(7.5)",
    '=EXACT(1,"1")', '=EXACT("1.0",1)', '=EXACT("a","A")', '=EXACT("abc",K2)',
    # Repetition and substitution.
    '=REPT("ab",3)', '=REPT("ab",-1)', '=REPT("ab",2.9)', '=REPT("ab",0)', '=SUBSTITUTE("aaaa","aa","b")',
    '=SUBSTITUTE("aaaa","aa","b",2)', '=SUBSTITUTE("aaaa","aa","b",0)', '=SUBSTITUTE("aaaa","aa","b",3)',
    '=SUBSTITUTE("abc","","x")', '=SUBSTITUTE("aAa","a","x")', '=SUBSTITUTE(K6,"o","0",2)',
    # Search.
    '=FIND("","abc",4)', '=FIND("","abc",5)', '=FIND("B","abcb")', '=FIND("b","abcb",3)', '=FIND("a","abc",0)',
    '=SEARCH("b?","abcb")', '=SEARCH("~*","a*b")', '=SEARCH("B","abcb")', '=SEARCH("b*d","abcxd")',
    '=SEARCH("b*z","abcbd")', '=SEARCH("b","abcb",3)', '=SEARCH("o w",K6)', '=SEARCH("x",K6)',
    # Code page.
    "=CHAR(65)", "=CHAR(0)", "=CHAR(256)", "=CHAR(65.9)", '=CODE("A")', "=CODE(1)", "=CODE(TRUE)", '=CODE("")',
    '=CODE("abc")', "=CODE(CHAR(128))", "=CODE(CHAR(150))", "=CODE(CHAR(233))",
    # Numbers as text.
    '=TEXT(1234.567,"#,##0.00")', '=TEXT(45678,"dddd")', '=TEXT(0.25,"0%")', '=TEXT("abc","@@")',
    '=TEXT(45678,"yyyy-mm-dd")', '=TEXT(-5,"0.0;(0.0)")', '=TEXT(1/0,"0")', '=TEXT(L1,"0.0")',
    "=FIXED(1234.567)", "=FIXED(1234.567,-2)", "=FIXED(-0.001,2)", "=FIXED(1234.567,1,TRUE)", "=FIXED(2.5,0)",
    "=FIXED(-1234.567,1)", '=FIXED("x")', "=DOLLAR(1234.567)", "=DOLLAR(-1234.567)", "=DOLLAR(1234.567,0)",
]

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
DIFFERENCES = {
    # Number to text: through the 15-significant-digit expansion; the reference
    # writes its extended-precision digits.
    "=CONCATENATE(1/3)": (Text("0.333333333333333"), "numbers become text with 15 significant digits"),
    "=LEN(1/3)": (17, "numbers become text with 15 significant digits"),
    # CLEAN removes the characters below 32 only.
    '=LEN(CLEAN(CHAR(127)&"a"))': (2, "CLEAN keeps character 127"),
    # T gives an empty text for a non-text; the reference gives an empty value.
    "=T(1)": (Text(""), "T of a number is an empty text"),
    "=T(K3)": (Text(""), "T of a truth value is an empty text"),
    # N reads a text as 0 and an empty cell as 0.
    '=N("5")': (0, "N of a text is 0, even of a number's text"),
    "=N(K9)": (0, "N of an empty cell is 0"),
    # FIND with an empty find_text gives its start, up to the length plus 1.
    '=FIND("","abc",4)': (4, "an empty find_text is found at start, which may be the length plus 1"),
}


def main():
    rf.main("Text function results", "reference_text.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=())


if __name__ == "__main__":
    main()
