#!/usr/bin/env python3
"""Computes a table of operator and math-function formulas in an independent
spreadsheet (Gnumeric's ssconvert) and writes tests/fixtures/reference_math.tsv,
which tests/unit/reference_test.cpp and tests/node/reference.test.mjs
hold both builds of the engine to.

Usage: python3 tools/reference_math.py [--ssconvert PATH] [--out FILE]

The script builds an .xlsx workbook itself (one cell per row of the table below,
plus a few data cells that the formulas read), has `ssconvert --recalc` compute it
and write it back as .xlsx, and reads the values from that output. Gnumeric keeps
formula results with their types (number, text, truth value, error), and the
Debian build computes in extended precision; each number is written as the
nearest double, with 17 significant digits.

Rows where this engine deliberately computes something else than the reference
carry a note saying why and the value this engine gives instead (`expected`);
the tests check that value for those rows and the reference's value for all
others. Volatile functions (RAND, RANDBETWEEN) are left out: their values are
not reproducible across two programs.
"""
import argparse
import functools
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from decimal import Decimal
from xml.etree import ElementTree
from xml.sax.saxutils import escape

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "tests", "fixtures", "reference_math.tsv")


class Err(str):
    """An error value in the expected column, written as its text."""


class Text(str):
    """A text value in the expected column."""


# Cells that the formulas read, with the input typed into each. The texts "5"
# and "x" come from formulas so that both programs hold a text, not a number.
DATA = [
    ("K1", "1"), ("K2", "2"), ("K3", "3"),
    ("L1", "4"), ("L2", "x"), ("L3", "6"),
    ("M1", '="5"'), ("M2", "TRUE"),  # M3 stays empty
    ("N1", "10"), ("N2", "20"), ("N3", "30"),
    ("P1", "7"), ("P2", "=1/(K1-1)"), ("P3", "9"),
]

# Formulas computed in column A from row 1 down, except those given a cell of
# their own (implicit intersection depends on the formula's row and column).
CASES = [
    # Arithmetic and precedence.
    "=1+2", "=7-10", "=6*7", "=1/3", "=2/3", "=-1/3", "=10/4", "=0.1+0.2", "=0.1*3", "=1-0.9",
    "=2^10", "=2^0.5", "=2^-1", "=(-2)^3", "=(-2)^2", "=-2^2", "=1+2*3", "=(1+2)*3", "=10-2-3",
    "=100/10/2", "=2*3^2", "=-3^2", "=2^3*2", "=1-2-3*4/5", "=(((1+2)))*((3))", "=--3", "=-(-3)",
    "=+5", "=50%", "=50%*2", "=1+50%", "=-50%", "=200%%", "=2^50%", "=1E+308", "=1E-307",
    "=123456789012345678", "=1E15+0.3", "=1E300*1E8", "=9.99E307/0.5", "=1E-300/1E10",
    "=2^3^2",
    # Coercion of operands.
    '="3"+4', '="3"*"4"', '=" 7 "+1', '="1,234"+1', '="1,234,567"*1', '="50%"*2', '="1e3"+0',
    '="1E3%"+0', '="5 %"+0', '="+5"+0', '="-.5"+0', '="5."+0', '="abc"+1', '=""+1', '="e5"+0',
    '="."+0', '="1,2345"+0', '="12,34"+0', '=",123"+0', '="inf"+0', '="TRUE"+0', '="1/2"+0',
    '="12:30"+0', '="$5"+0', "=TRUE+1", "=FALSE*5", "=TRUE+TRUE", "=K3+M1", "=M3+1", "=M2+1",
    "=L2+1", '=-"5"', '=+"5"', '=+"abc"', "=-TRUE", "=-M3", '=--"1,234"', '="2"^"3"', "=TRUE/2",
    # Division and errors.
    "=1/0", "=0/0", '="abc"/0', '=1/0+"x"', "=5/M3", '=1/"0"', "=M2/FALSE", "=#N/A+1", "=1+#N/A",
    "=#VALUE!+#N/A", "=#N/A+#VALUE!", "=#REF!*0", "=#NULL!", "=#NAME?", "=#NUM!&\"a\"",
    '=#DIV/0!&"a"', "=P2+1", "=P2*0", "=-P2", "=P2%", "=#N/A=1", "=1=#N/A", "=#N/A=#DIV/0!",
    # Powers.
    "=0^0", "=0^-1", "=0^2", "=(-8)^(1/3)", "=(-32)^(1/5)", "=(-8)^0.5", "=(-8)^(2/3)",
    "=(-1)^0.5", "=(-2)^-3", "=4^-0.5", "=1.0000001^10000000", "=2^1023", "=2^1024", "=10^-5",
    "=1E308*10", "=-1E308*10", "=1E308+1E308", "=1E-300*1E-300", "=2^-1080", "=M3^2",
    # Comparisons.
    "=1<2", "=2<1", "=1=1", "=1<>2", "=1>=1", "=1<=0", '=2<"1"', '="a"<"B"', '="abc"="ABC"',
    '="a"<"ab"', '="ab"<"b"', '=TRUE>"zzz"', "=1<TRUE", "=TRUE=1", '="1"=1', "=FALSE<TRUE",
    "=0.1+0.2=0.3", "=0.1*3=0.3", "=1E15+1>1E15", "=1E15+1=1E15", "=M3=0", '=M3=""', "=M3=FALSE",
    '=""=0', '="b">"a"', '="Ä"="ä"', '="abc"<>"abd"', "=-0=0", "=1+2=3", '="a"&"b"="ab"',
    "=1<2=TRUE", "=2*3>5", "=1=1=1", "=(1<2)+1",
    # Concatenation.
    '="a"&"b"', '="a"&TRUE&1.5', "=1&2", '="x"&M3', '="x"&K1', "=1&2+3", "=1+2&3", '="a"&1+2',
    '=1/3&""', '=2/3&""', '=0.1+0.2&""', '=1E15&""', '=1E14&""', '=123456789012345678&""',
    '=0.000000001&""', '=1E-10&""', '=-1234.5&""', '=-0&""', '=(1/0)&"a"', "=TRUE&FALSE",
    '=-1.5E-10&""', '=1E100&""', '=M1&M2', '=""&""',
    # Array constants, ranges and implicit intersection.
    "={1,2}+{10;20}", "=SUM({1,2}*{3,4})", "=SUM({1,2,3}+{1,2})", "=SUM({1,2}+{10;20})",
    ("=K1:K3", "B2"), ("=K1:K3*2", "C2"), ("=K1:K3+0", "B10"), ("=SUM(K1:K3*2)", "B3"),
    ("=ABS(K1:K3)", "B31"), ("=ROUND(K1:K3,0)", "B1"), ("=K1:M1", "L20"),
    "=M3", '=M3&""', "=ABS({-1,2})", "=SUM({-1,2})",
    # SUM, PRODUCT, SUMSQ.
    "=SUM(1,2,3)", '=SUM(1,"2",TRUE)', "=SUM(K1:K3)", "=SUM(K1:M3)", "=SUM(M1)", '=SUM("x")',
    "=SUM()", "=SUM(K1:K3,P2)", "=SUM(P1:P3)", "=SUM(0.1,0.2)", "=SUM(1E308,1E308)",
    '=SUM({1,"2",TRUE})', "=SUM(1,,2)", "=SUM(K:K)", "=SUM(M3)", "=SUM(K1:K3,N1:N3,100)",
    "=SUM(-1,1E-20)", "=sum(1,2)",
    "=PRODUCT(2,3,4)", "=PRODUCT(K1:K3)", "=PRODUCT(M3)", "=PRODUCT()", '=PRODUCT("2",TRUE,3)',
    "=PRODUCT(1E200,1E200)", "=PRODUCT(K1:L3)", "=PRODUCT(0.5,-4)", "=PRODUCT(P1:P3)",
    '=SUMSQ(1,2,"3")', "=SUMSQ(K1:K3)", "=SUMSQ(-2)", "=SUMSQ()", "=SUMSQ(K1:M3)", "=SUMSQ(1E200)",
    "=SUMSQ(0.1,0.2)",
    # SUMPRODUCT.
    "=SUMPRODUCT(K1:K3,N1:N3)", "=SUMPRODUCT(K1:K3,L1:L3)", "=SUMPRODUCT(K1:K3,N1:N4)",
    "=SUMPRODUCT((K1:K3>1)*1)", "=SUMPRODUCT(5,3)", "=SUMPRODUCT({1,2},{3,4})",
    "=SUMPRODUCT({1,2},{3;4})", "=SUMPRODUCT(K1:K3,P1:P3)", "=SUMPRODUCT(K1:K3*N1:N3)",
    '=SUMPRODUCT({1,"a",TRUE},{1,1,1})', "=SUMPRODUCT()", "=SUMPRODUCT(K1:K3)",
    "=SUMPRODUCT(K1:K3,N1:N3,L1:L3)", "=SUMPRODUCT(M1:M3,K1:K3)", "=SUMPRODUCT(K1:L3,N1:O3)",
    # ROUND, ROUNDUP, ROUNDDOWN, TRUNC.
    "=ROUND(2.345,2)", "=ROUND(1.005,2)", "=ROUND(2.5,0)", "=ROUND(-2.5,0)", "=ROUND(-1.5,0)",
    "=ROUND(0.5,0)", "=ROUND(1234.5,-2)", "=ROUND(0.05,0)", "=ROUND(5)", "=ROUND(5,M3)",
    "=ROUND(1.45,1)", "=ROUND(2.675,2)", "=ROUND(-0.5,0)", "=ROUND(123.456,-1)", "=ROUND(999.5,0)",
    "=ROUND(1E300,2)", "=ROUND(1.23456789012345678,10)", "=ROUND(0.1+0.2,16)", "=ROUND(1E-20,20)",
    "=ROUND(-0.0001,2)", "=ROUND(-0.4,0)", '=ROUND(2.345,"2")', '=ROUND("2.345",2)',
    "=ROUND(TRUE,0)", "=ROUND(2.5,0.9)", "=ROUND(2.5,-0.9)", "=ROUND(1,1E10)", "=ROUND(5.5,-1)",
    "=ROUND(4.5,-1)", "=ROUND(0.285,2)", "=ROUND(1.0049999999999999,2)", "=ROUND(-1234.5678,-2)",
    "=ROUND(1E15+0.5,0)", "=ROUND(0.000123456,5)", '=ROUND("x",1)', "=ROUND(P2,1)", "=ROUND(1,P2)",
    "=ROUND(555,-3)", "=ROUND(3.14159,4)",
    "=ROUNDUP(0.001,0)", "=ROUNDUP(3.2,0)", "=ROUNDUP(-3.2,0)", "=ROUNDUP(1.2345,2)",
    "=ROUNDUP(1234,-2)", "=ROUNDUP(0.1+0.2,1)", "=ROUNDUP(5)", "=ROUNDUP(0.5,-1)", "=ROUNDUP(3,0)",
    "=ROUNDUP(2.0000000000000004,0)", "=ROUNDUP(-0.0001,2)", "=ROUNDUP(1.1*1.1,2)",
    "=ROUNDDOWN(-2.78,1)", "=ROUNDDOWN(2.78,1)", "=ROUNDDOWN(1234,-2)", "=ROUNDDOWN(0.999,0)",
    "=ROUNDDOWN(5)", "=ROUNDDOWN(-0.5,0)", "=ROUNDDOWN(0.3-0.1,1)", "=ROUNDDOWN(99,-3)",
    "=TRUNC(8.9)", "=TRUNC(-8.9)", "=TRUNC(3.14159,2)", "=TRUNC(-0.5)", "=TRUNC(1234.5,-2)",
    "=TRUNC()", "=TRUNC(5.55,1)", "=TRUNC(0.3-0.1,1)", "=TRUNC(1E20)",
    # INT, EVEN, ODD.
    "=INT(8.9)", "=INT(-8.9)", "=INT(-0.5)", "=INT(2.9999999999999996)", '=INT("3.5")',
    "=INT(TRUE)", "=INT(M3)", "=INT(1E20)", "=INT(-1E-20)", "=INT(0.9999999999999999)",
    "=INT(5)", "=INT(-5)",
    "=EVEN(0)", "=EVEN(1)", "=EVEN(2.1)", "=EVEN(-1)", "=EVEN(-2.1)", "=EVEN(1.5)", "=EVEN(2)",
    "=EVEN(0.0001)", "=EVEN(2.0000000000000004)",
    "=ODD(0)", "=ODD(1.2)", "=ODD(-0.5)", "=ODD(2)", "=ODD(3)", "=ODD(-3)", "=ODD(-2)", "=ODD(1)",
    "=ODD(0.0001)",
    # CEILING, FLOOR.
    "=CEILING(2.5,1)", "=CEILING(-2.5,1)", "=CEILING(-2.5,-1)", "=CEILING(4.42,0.05)",
    "=CEILING(5,0)", "=CEILING(0.1*3,0.1)", "=CEILING(2.5)", "=CEILING(-2.5)", "=CEILING(2.5,-1)",
    "=CEILING(0,5)", "=CEILING(7,2)", "=CEILING(123.456,0.01)", "=CEILING(-7,2)",
    "=CEILING(1.5,0.1)", "=CEILING(0.7,0.1)", "=CEILING(10,3)", "=CEILING(-10,-3)",
    "=CEILING(P2,1)",
    "=FLOOR(2.5,1)", "=FLOOR(-2.5,1)", "=FLOOR(2.5,-1)", "=FLOOR(5,0)", "=FLOOR(0,0)",
    "=FLOOR(-2.5,-1)", "=FLOOR(4.46,0.05)", "=FLOOR(7,2)", "=FLOOR(2.5)", "=FLOOR(-2.5)",
    "=FLOOR(0.3,0.1)", "=FLOOR(1.5,0.1)", "=FLOOR(-7,2)", "=FLOOR(10,3)",
    # MOD, QUOTIENT.
    "=MOD(10,3)", "=MOD(-1,3)", "=MOD(1,-3)", "=MOD(5.5,2)", "=MOD(10,0)", "=MOD(-7,2)",
    "=MOD(7,-2)", "=MOD(0,5)", "=MOD(2.5,0.5)", "=MOD(5)", "=MOD(-0.5,1)", "=MOD(3,M3)",
    "=MOD(1E15,7)", "=MOD(0.3,0.1)", "=MOD(-7,-2)", '=MOD("7",TRUE+1)',
    "=QUOTIENT(7,2)", "=QUOTIENT(-7,2)", "=QUOTIENT(7,-2)", "=QUOTIENT(10,0)", "=QUOTIENT(5.9,1)",
    "=QUOTIENT(5)", "=QUOTIENT(-7,-2)", "=QUOTIENT(1,3)", "=QUOTIENT(1E15,7)",
    # POWER.
    "=POWER(2,10)", "=POWER(0,0)", "=POWER(0,-1)", "=POWER(-8,1/3)", "=POWER(-8,0.5)",
    "=POWER(-2,3)", "=POWER(2,0.5)", "=POWER(4,-0.5)", "=POWER(10,-2)", "=POWER(2,1024)",
    "=POWER(-27,1/3)", "=POWER(-1,1/3)", "=POWER(-8,2/3)", "=POWER(0,2)", "=POWER(5)",
    "=POWER(-2,-3)", "=POWER(-243,0.2)", "=POWER(1.5,2.5)", "=POWER(M3,M3)", '=POWER("2","3")',
    # SQRT, EXP, LN, LOG, LOG10.
    "=SQRT(4)", "=SQRT(2)", "=SQRT(0)", "=SQRT(-1)", '=SQRT("16")', "=SQRT(M3)", "=SQRT(1E308)",
    "=SQRT(1E-300)", "=SQRT(0.5)",
    "=EXP(0)", "=EXP(1)", "=EXP(-1)", "=EXP(709)", "=EXP(710)", "=EXP(1000)", "=EXP(-1000)",
    "=EXP(0.5)", "=EXP(-700)", "=EXP(LN(3))",
    "=LN(1)", "=LN(EXP(1))", "=LN(10)", "=LN(0)", "=LN(-1)", "=LN(1E308)", "=LN(1E-300)",
    "=LN(2)", "=LN(0.5)",
    "=LOG(8,2)", "=LOG(100)", "=LOG(100,)", "=LOG(10,1)", "=LOG(-1)", "=LOG(8,0)", "=LOG(8,-2)",
    "=LOG(0)", "=LOG(1000,10)", "=LOG(2,8)", "=LOG(8,M3)", "=LOG(1,2)", "=LOG(1000)",
    "=LOG(0.001)", "=LOG(81,3)", "=LOG(2,0.5)",
    "=LOG10(1000)", "=LOG10(0.001)", "=LOG10(0)", "=LOG10(-5)", "=LOG10(2)", "=LOG10(1E308)",
    "=LOG10(1E-300)", "=LOG10(1E15)",
    # Trigonometry.
    "=PI()", "=PI()*2", "=PI(1)", "=SIN(0)", "=SIN(1)", "=SIN(PI())", "=SIN(PI()/2)",
    "=SIN(-1)", "=SIN(1E6)", "=SIN(PI()/6)", '=SIN("1")', "=COS(0)", "=COS(1)", "=COS(PI())",
    "=COS(PI()/2)", "=COS(-2)", "=COS(PI()/3)", "=TAN(0)", "=TAN(1)", "=TAN(PI()/4)",
    "=TAN(-1.5)", "=TAN(1.5707963267948966)",
    "=ASIN(0.5)", "=ASIN(1)", "=ASIN(-1)", "=ASIN(2)", "=ASIN(-1.0001)", "=ASIN(0)",
    "=ACOS(0.5)", "=ACOS(-1)", "=ACOS(1.5)", "=ACOS(0)", "=ACOS(1)",
    "=ATAN(1)", "=ATAN(-1)", "=ATAN(1E10)", "=ATAN(0)", "=ATAN(0.5)",
    "=ATAN2(1,1)", "=ATAN2(0,0)", "=ATAN2(-1,0)", "=ATAN2(0,1)", "=ATAN2(1,0)", "=ATAN2(-1,-1)",
    "=ATAN2(0,-1)", "=ATAN2(1)", "=ATAN2(3,4)", "=ATAN2(-3,4)",
    "=SINH(1)", "=SINH(-1)", "=SINH(0)", "=SINH(710)", "=SINH(711)", "=SINH(1E-10)",
    "=COSH(0)", "=COSH(1)", "=COSH(-2)", "=COSH(711)",
    "=TANH(0.5)", "=TANH(100)", "=TANH(-100)", "=TANH(0)",
    "=ASINH(1)", "=ASINH(-1)", "=ASINH(1E200)", "=ASINH(0)",
    "=ACOSH(1)", "=ACOSH(2)", "=ACOSH(0.5)", "=ACOSH(1E200)",
    "=ATANH(0.5)", "=ATANH(-0.5)", "=ATANH(1)", "=ATANH(-1)", "=ATANH(0.999999)",
    "=ATANH(1E-10)", "=ATANH(0)",
    "=RADIANS(180)", "=RADIANS(90)", "=RADIANS(-45)", "=RADIANS(1)",
    "=DEGREES(PI())", "=DEGREES(1)", "=DEGREES(-0.5)", "=DEGREES(PI()/4)",
    # ABS, SIGN, FACT.
    "=ABS(-5)", "=ABS(5)", "=ABS(0)", '=ABS("-3")', "=ABS(TRUE)", "=ABS()", "=ABS(M3)",
    "=ABS(1,1/0)", "=ABS(-1E-300)", "=ABS(P2)",
    "=SIGN(-3)", "=SIGN(0)", "=SIGN(2.5)", "=SIGN(-0.0001)", "=SIGN(M3)", "=SIGN(-0)",
    "=FACT(0)", "=FACT(5)", "=FACT(0.5)", "=FACT(170)", "=FACT(171)", "=FACT(-1)", "=FACT(3.9)",
    "=FACT(20)", "=FACT(25)", "=FACT(1)", "=FACT(-0.5)",
    # Names the registry does not hold.
    "=FOO(1/0)",
]


def double_product(n):
    """1 x 2 x ... x n multiplied in that order in doubles."""
    return functools.reduce(lambda acc, k: acc * float(k), range(1, n + 1), 1.0)


# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why). Each value follows from the engine's own
# rules, not from its output.
DIFFERENCES = {
    # Numbers are 64-bit doubles. The reference computes in extended precision,
    # so results beyond the double range stay finite there and tiny ones stay
    # above zero.
    "=1E308*10": (Err("#NUM!"), "numbers are doubles: a result beyond the double range is #NUM!"),
    "=-1E308*10": (Err("#NUM!"), "numbers are doubles: a result beyond the double range is #NUM!"),
    "=1E308+1E308": (Err("#NUM!"), "numbers are doubles: a result beyond the double range is #NUM!"),
    "=2^1024": (Err("#NUM!"), "numbers are doubles: a result beyond the double range is #NUM!"),
    "=POWER(2,1024)": (Err("#NUM!"), "numbers are doubles: a result beyond the double range is #NUM!"),
    "=SUM(1E308,1E308)": (Err("#NUM!"), "numbers are doubles: a sum beyond the double range is #NUM!"),
    "=PRODUCT(1E200,1E200)": (Err("#NUM!"), "numbers are doubles: a product beyond the double range is #NUM!"),
    "=SUMSQ(1E200)": (Err("#NUM!"), "numbers are doubles: a square beyond the double range is #NUM!"),
    "=EXP(710)": (Err("#NUM!"), "numbers are doubles: e^710 is beyond the double range, so #NUM!"),
    "=EXP(1000)": (Err("#NUM!"), "numbers are doubles: e^1000 is beyond the double range, so #NUM!"),
    "=SINH(711)": (Err("#NUM!"), "numbers are doubles: sinh(711) is beyond the double range, so #NUM!"),
    "=COSH(711)": (Err("#NUM!"), "numbers are doubles: cosh(711) is beyond the double range, so #NUM!"),
    "=FACT(171)": (Err("#NUM!"), "numbers are doubles: 171! is beyond the double range, so #NUM!"),
    "=1E-300*1E-300": (0.0, "numbers are doubles: a product below the smallest double is 0"),
    "=2^-1080": (0.0, "numbers are doubles: a power below the smallest double is 0"),
    "=EXP(-1000)": (0.0, "numbers are doubles: e^-1000 is below the smallest double, so 0"),
    "=SIN(PI())": (math.sin(math.pi), "PI() is the double nearest pi, whose sine is 1.2246467991473532E-16"),
    "=COS(PI()/2)": (math.cos(math.pi / 2), "PI() is the double nearest pi, so the cosine of its half is 6.123233995736766E-17"),
    "=FACT(170)": (double_product(170), "FACT multiplies 1 x 2 x ... x n in order in doubles; the reference gives the correctly rounded 170!"),
    "=9.99E307/0.5": (Err("#NUM!"), "numbers are doubles: a quotient beyond the double range is #NUM!"),
    "=TAN(1.5707963267948966)": (math.tan(1.5707963267948966), "numbers are doubles: 1.5707963267948966 is the double just below pi/2, whose tangent is 1.633123935319537E+16"),
    "=1.0000001^10000000": (1.0000001 ** 10000000, "numbers are doubles: 1.0000001 is stored as 1.0000001000000000584, and the power of 10^7 magnifies that"),
    "=ATANH(0.999999)": (0.5 * math.log1p(2 * 0.999999 / (1 - 0.999999)), "numbers are doubles: 0.999999 is stored as 0.99999899999999997, and ATANH is steep near 1"),
    "=MOD(0.3,0.1)": (0.3 - 0.1 * math.floor(0.3 / 0.1), "MOD is n - d x floor(n / d) in doubles, and 0.3/0.1 is just below 3"),
    # Operators.
    "=2^3^2": (64.0, "^ is left-associative, so 2^3^2 is (2^3)^2"),
    "=(-8)^(1/3)": (-(8.0 ** (1 / 3)), "a power of a negative number with an odd-root exponent is defined: (-8)^(1/3) is -2"),
    "=(-32)^(1/5)": (-(32.0 ** (1 / 5)), "a power of a negative number with an odd-root exponent is defined: (-32)^(1/5) is -2"),
    "=POWER(-8,1/3)": (-(8.0 ** (1 / 3)), "a power of a negative number with an odd-root exponent is defined: POWER(-8,1/3) is -2"),
    "=POWER(-27,1/3)": (-(27.0 ** (1 / 3)), "a power of a negative number with an odd-root exponent is defined: POWER(-27,1/3) is -3"),
    "=POWER(-1,1/3)": (-(1.0 ** (1 / 3)), "a power of a negative number with an odd-root exponent is defined: POWER(-1,1/3) is -1"),
    "=POWER(-243,0.2)": (-(243.0 ** 0.2), "a power of a negative number with an odd-root exponent is defined: POWER(-243,0.2) is -3"),
    "=1E15+1>1E15": (False, "numbers compare by their 15-significant-digit expansion, and 1E15+1 rounds to 1E15"),
    "=1E15+1=1E15": (True, "numbers compare by their 15-significant-digit expansion, and 1E15+1 rounds to 1E15"),
    "=0^-1": (Err("#DIV/0!"), "0 to a negative power is #DIV/0!"),
    '="1,2345"+0': (Err("#VALUE!"), "grouping commas in a number text must separate groups of three digits"),
    "=SUM({1,2}*{3,4})": (11.0, "operators combine arrays element by element, and SUM adds the whole resulting array"),
    "=SUM({1,2,3}+{1,2})": (Err("#N/A"), "operators combine arrays element by element; the position the shorter array lacks is #N/A, which SUM returns"),
    "=SUM({1,2}+{10;20})": (66.0, "operators combine arrays element by element: a row and a column give the 2 x 2 array {11,12;21,22}"),
    '=+"5"': (5.0, "unary plus converts its operand to a number: +\"5\" is the number 5"),
    '=+"abc"': (Err("#VALUE!"), "unary plus converts its operand to a number: +\"abc\" is #VALUE!"),
    # Text to number: only plain decimal numbers with grouping commas and a
    # trailing percent sign are read; no dates, times, currency or truth values.
    '="1/2"+0': (Err("#VALUE!"), "a text that looks like a date is no number"),
    '="12:30"+0': (Err("#VALUE!"), "a text that looks like a time is no number"),
    '="$5"+0': (Err("#VALUE!"), "a text with a currency sign is no number"),
    '="TRUE"+0': (Err("#VALUE!"), "the text TRUE is no number"),
    # Number to text: through the 15-significant-digit expansion, with exponent
    # form outside 1E-9 to 1E+15.
    '=1/3&""': (Text("0.333333333333333"), "numbers turn into text through their 15-significant-digit expansion"),
    '=2/3&""': (Text("0.666666666666667"), "numbers turn into text through their 15-significant-digit expansion"),
    '=1E15&""': (Text("1E+15"), "numbers of 1E+15 and above turn into text in exponent form"),
    '=123456789012345678&""': (Text("1.23456789012346E+17"), "numbers turn into text through their 15-significant-digit expansion, in exponent form from 1E+15"),
    '=0.000000001&""': (Text("0.000000001"), "numbers down to 1E-9 turn into text in plain decimal form"),
    '=1E-10&""': (Text("1E-10"), "numbers below 1E-9 turn into text in exponent form with at least two exponent digits"),
    '=-1.5E-10&""': (Text("-1.5E-10"), "numbers below 1E-9 turn into text in exponent form with at least two exponent digits"),
    '=1E100&""': (Text("1E+100"), "numbers of 1E+15 and above turn into text in exponent form"),
    # Function arguments: missing required arguments give #VALUE!, a
    # one-argument function without its argument reads an empty value, and
    # surplus arguments are ignored.
    "=ABS()": (0.0, "a one-argument function called without its argument reads an empty value, 0"),
    "=ABS(1,1/0)": (1.0, "arguments beyond those a function uses are ignored and never evaluated"),
    "=PI(1)": (math.pi, "arguments beyond those a function uses are ignored"),
    "=MOD(5)": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=QUOTIENT(5)": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=POWER(5)": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=ATAN2(1)": (Err("#VALUE!"), "a function called without a required argument gives #VALUE!"),
    "=TRUNC()": (Err("#VALUE!"), "TRUNC needs its first argument; without it the result is #VALUE!"),
    "=ROUND(5)": (Err("#VALUE!"), "ROUND needs its number of places; without it the result is #VALUE!"),
    "=ROUNDUP(5)": (Err("#VALUE!"), "ROUNDUP needs its number of places; without it the result is #VALUE!"),
    "=ROUNDDOWN(5)": (Err("#VALUE!"), "ROUNDDOWN needs its number of places; without it the result is #VALUE!"),
    '=SUM(1,"2",TRUE)': (4.0, "numeric text and truth values typed as arguments count as numbers"),
    '=PRODUCT("2",TRUE,3)': (6.0, "numeric text and truth values typed as arguments count as numbers"),
    '=SUMSQ(1,2,"3")': (14.0, "numeric text and truth values typed as arguments count as numbers"),
    '=SUM("x")': (Err("#VALUE!"), "a text typed as an argument that is no number gives #VALUE!"),
    '=SUM({1,"2",TRUE})': (1.0, "inside an array only numbers count; texts and truth values are skipped"),
    "=PRODUCT()": (1.0, "PRODUCT of no numbers is 1"),
    "=PRODUCT(M3)": (1.0, "PRODUCT of no numbers is 1"),
    # Functions.
    "=INT(2.9999999999999996)": (3.0, "INT rounds to 15 significant digits first, and 2.9999999999999996 shows as 3"),
    "=INT(0.9999999999999999)": (1.0, "INT rounds to 15 significant digits first, and 0.9999999999999999 shows as 1"),
    "=ROUND(1.0049999999999999,2)": (1.01, "rounding works on the 15-significant-digit expansion, in which 1.0049999999999999 is 1.00500000000000"),
    "=ROUND(1E15+0.5,0)": (1e15, "rounding works on the 15-significant-digit expansion, in which 1E15+0.5 is 1.00000000000000E+15"),
    "=ROUNDUP(2.0000000000000004,0)": (2.0, "rounding works on the 15-significant-digit expansion, in which 2.0000000000000004 is 2.00000000000000"),
    "=EVEN(2.0000000000000004)": (2.0, "EVEN rounds up on the 15-significant-digit expansion, in which 2.0000000000000004 is 2"),
    "=LOG(10,1)": (Err("#DIV/0!"), "LOG with base 1 is #DIV/0!"),
    "=LOG(8,M3)": (Err("#NUM!"), "a base given as an empty cell is 0, and a base of 0 or below is #NUM!"),
    "=CEILING(-2.5,1)": (-2.0, "CEILING of a negative number with a positive significance rounds toward zero: -2"),
    "=CEILING(-7,2)": (-6.0, "CEILING of a negative number with a positive significance rounds toward zero: -6"),
    "=FLOOR(-2.5,1)": (-3.0, "FLOOR of a negative number with a positive significance rounds away from zero: -3"),
    "=FLOOR(-7,2)": (-8.0, "FLOOR of a negative number with a positive significance rounds away from zero: -8"),
    "=FACT(0.5)": (1.0, "FACT truncates its argument to an integer: FACT(0.5) is 0! = 1"),
    "=FACT(3.9)": (6.0, "FACT truncates its argument to an integer: FACT(3.9) is 3! = 6"),
    "=FACT(-0.5)": (Err("#NUM!"), "FACT of a negative number is #NUM!"),
}

# Formulas of CASES left out of the fixture because this engine currently gives
# a value that neither the reference nor its own rules give: formula -> what is
# wrong. Each is a known fault of the engine; remove its entry once it is fixed.
# (None at present.)
KNOWN_FAULTS = {
}


def parse_cell(ref):
    col = 0
    i = 0
    while i < len(ref) and ref[i].isalpha():
        col = col * 26 + ord(ref[i].upper()) - 64
        i += 1
    return int(ref[i:]), col


def rows_of_table():
    """(cell, input) for the data cells and every case, in fixture order."""
    import reference_family  # the family scripts' layout; it imports this module in turn
    return reference_family.rows_of_table(DATA, CASES, DIFFERENCES, KNOWN_FAULTS)


# The .xlsx package around one worksheet.
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
MAIN_NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def cell_xml(cell, text):
    """A cell holding what typing `text` gives: a formula, a truth value, a number or a text."""
    if text.startswith("="):
        return f'<c r="{cell}"><f>{escape(text[1:])}</f></c>'
    if text.upper() in ("TRUE", "FALSE"):
        return f'<c r="{cell}" t="b"><v>{1 if text.upper() == "TRUE" else 0}</v></c>'
    try:
        float(text)
        return f'<c r="{cell}"><v>{text}</v></c>'
    except ValueError:
        return f'<c r="{cell}" t="inlineStr"><is><t>{escape(text)}</t></is></c>'


def write_workbook(path, rows):
    by_row = {}
    for cell, text in rows:
        r, c = parse_cell(cell)
        by_row.setdefault(r, []).append((c, cell, text))
    xml_rows = []
    for r in sorted(by_row):
        cells = "".join(cell_xml(cell, text) for _, cell, text in sorted(by_row[r]))
        xml_rows.append(f'<row r="{r}">{cells}</row>')
    sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
             '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
             + "".join(xml_rows) + "</sheetData></worksheet>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        z.writestr("xl/worksheets/sheet1.xml", sheet)


def number_text(decimal_text):
    """A number from the reference as the nearest double with 17 significant
    digits; outside the double range the decimal value itself, to 17 digits."""
    exact = Decimal(decimal_text)
    x = float(exact)
    if math.isinf(x) or (x == 0 and exact != 0):
        return format(exact, ".16e")
    return "%.17g" % x


def read_results(path):
    """cell -> the value text of every cell in ssconvert's output workbook."""
    with zipfile.ZipFile(path) as z:
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ElementTree.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN_NS + "si"):
                shared.append("".join(t.text or "" for t in si.iter(MAIN_NS + "t")))
        sheet = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    out = {}
    for c in sheet.iter(MAIN_NS + "c"):
        kind = c.get("t", "n")
        v = c.find(MAIN_NS + "v")
        text = v.text if v is not None and v.text is not None else ""
        if kind == "n":
            out[c.get("r")] = number_text(text) if text else "0"
        elif kind == "b":
            out[c.get("r")] = "TRUE" if text == "1" else "FALSE"
        elif kind == "e":
            out[c.get("r")] = text
        elif kind == "s":
            out[c.get("r")] = '"' + shared[int(text)] + '"'
        elif kind == "str":
            out[c.get("r")] = '"' + text + '"'
        elif kind == "inlineStr":
            out[c.get("r")] = '"' + "".join(t.text or "" for t in c.iter(MAIN_NS + "t")) + '"'
        else:
            sys.exit(f"cell {c.get('r')}: unknown value type {kind}")
    return out


def value_text(v):
    """A value of the expected column in the fixture's notation."""
    if isinstance(v, Err):
        return str(v)
    if isinstance(v, Text):
        return '"' + v + '"'
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    return "%.17g" % v


ERROR_TEXTS = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"}


def reference_version(ssconvert):
    out = subprocess.run([ssconvert, "--version"], capture_output=True, text=True).stdout
    first = out.splitlines()[0] if out else ""
    return first.split("'")[1] if first.count("'") >= 2 else first.strip() or "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ssconvert", default=shutil.which("ssconvert") or "ssconvert")
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()
    rows = rows_of_table()
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.xlsx")
        dst = os.path.join(tmp, "out.xlsx")
        write_workbook(src, rows)
        run = subprocess.run([args.ssconvert, "--recalc", src, dst], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(dst):
            sys.exit(f"ssconvert failed:\n{run.stdout}{run.stderr}")
        if run.stderr.strip():
            sys.exit(f"ssconvert did not accept every formula:\n{run.stderr}")
        results = read_results(dst)
        version = reference_version(args.ssconvert)

    lines = [
        "# Operator and math-function results of an independent spreadsheet, and where this engine",
        "# deliberately differs. Generated; do not edit by hand. Regenerate with:",
        "#   python3 tools/reference_math.py",
        f"# Reference: Gnumeric {version} (Debian package gnumeric): ssconvert --recalc of an .xlsx the script",
        "# writes. It computes in extended precision; its numbers are given as the nearest double, or,",
        "# beyond the double range, as the decimal value itself.",
        "# Every input is typed into its cell of one sheet; then each cell's value must match.",
        "# Values: a number with 17 significant digits, \"text\", TRUE or FALSE, or an error text.",
        "# A row with a note checks `expected`, the value this engine gives by its own rules.",
        "cell\tinput\treference\tnote\texpected",
    ]
    for cell, text in rows:
        ref = results.get(cell)
        if ref is None:
            sys.exit(f"ssconvert gave no value for {cell} {text}")
        if ref.startswith("#") and ref not in ERROR_TEXTS:
            sys.exit(f"{cell} {text}: the reference gave the unexpected error {ref}")
        note, expected = "", ""
        if text in DIFFERENCES:
            value, note = DIFFERENCES[text]
            expected = value_text(value)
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
