#!/usr/bin/env python3
"""Computes a table of financial function formulas (PV, FV, PMT, NPER, IPMT, PPMT,
RATE, NPV) in an independent spreadsheet (Gnumeric's ssconvert) and writes
tests/fixtures/reference_financial.tsv, which tests/unit/reference_test.cpp and
tests/node/reference.test.mjs hold the engine to.

Usage: python3 tools/reference_financial.py [--ssconvert PATH] [--out FILE]

The workbook building, the recalculation by ssconvert and the reading of its
output are those of tools/reference_math.py; the fixture has the same columns.
Rows where this engine deliberately computes something else carry a note saying
why and the value this engine gives instead (`expected`), computed below from the
engine's own cash-flow equation.
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_family as rf  # noqa: E402
import reference_math as rm  # noqa: E402
from reference_math import Err  # noqa: E402

DEFAULT_OUT = os.path.join(rm.ROOT, "tests", "fixtures", "reference_financial.tsv")

# Cells that the formulas read: a principal, a text that is no number, a numeric
# text, a truth value, an error; K9 stays empty. L1:L6 is a column of cash flows
# with a text, a truth value and an empty cell among the numbers; M1:M3 holds an error.
DATA = [
    ("K1", "100"), ("K2", "x"), ("K3", '="2"'), ("K4", "TRUE"), ("K5", "=1/0"),
    ("L1", "-500"), ("L2", "300"), ("L3", "abc"), ("L4", "TRUE"), ("L5", "400"), ("L6", "500"),
    ("M1", "10"), ("M2", "=NA()"), ("M3", "30"),
]

CASES = [
    # PV.
    "=PV(0.1,2,-57.6190476190476)", "=PV(0.1,2,PMT(0.1,2,100))", "=PV(0.05,10,-100)", "=PV(0.05,10,-100,1000)",
    "=PV(0.05,10,-100,0,1)", "=PV(0.05,10,-100,0,2)", "=PV(0,5,-10)", "=PV(0,5,-10,-100)", "=PV(0.08/12,360,-1000)",
    "=PV(-0.5,3,10)", "=PV(0.1,0,-10)", "=PV(0.1,-2,-10)", "=PV(0.1,2.5,-10)", "=PV(1E-10,10,-10)",
    "=PV(-1,2,10)", "=PV(-2,0.5,10)", "=PV(0.1,2,-10,,)", "=PV(K2,2,-10)", "=PV(0.1,K3,-10)", "=PV(0.1,2,K5)",
    "=PV(K9,2,-10)", "=PV(0.1,2,-10,K4)", "=PV(0.1,1E6,-10)", "=PV(10,400,-1)",
    # FV.
    "=FV(0.1,2,-10)", "=FV(0,5,-10,-100)", "=FV(0.05,10,-100,-1000)", "=FV(0.05,10,-100,0,1)",
    "=FV(0.05,10,-100,0,-1)", "=FV(0.06/12,120,-200,-500,1)", "=FV(-0.1,3,-10)", "=FV(0.1,2.5,-10)",
    "=FV(1E-12,12,-100)", "=FV(2,1000,-1)", "=FV(-1,2,10)", "=FV(-3,2,-10)", '=FV("0.1",2,-10)', "=FV(0.1,2,-10,1/0)",
    "=FV(0.1,0,-10,-100)",
    # PMT.
    "=PMT(0.1,2,100)", "=PMT(0,4,100)", "=PMT(0.1,2,100,0,1)", "=PMT(0.1,2,100,0,2)", "=PMT(0.08/12,360,200000)",
    "=PMT(0.05,10,0,10000)", "=PMT(0.05,10,1000,-500,1)", "=PMT(0,4,100,20)", "=PMT(-0.05,10,1000)",
    "=PMT(0.1,0,100)", "=PMT(0,0,100)", "=PMT(0.1,-3,100)", "=PMT(1E-9,12,1200)", "=PMT(0.1,2,K1)",
    "=PMT(0.1,2,K2)", "=PMT(0.1,2,100,,1)", "=PMT(0.1,2,100,0,0.5)",
    # NPER.
    "=NPER(0,-25,100)", "=NPER(0,0,100)", "=NPER(0.1,-5,100)", "=NPER(0.1,-57.6190476190476,100)",
    "=NPER(0.01,-100,1000)", "=NPER(0.01,-100,1000,0,1)", "=NPER(0.05,-100,0,2000)", "=NPER(0.05,100,-1000)",
    "=NPER(0,-25,100,50)", "=NPER(-0.05,-100,1000)", "=NPER(0.1,-10,100)", "=NPER(0.1,0,100)",
    "=NPER(0.1,-10,100,0,2)", "=NPER(0.08/12,-1000,100000,-5000)", "=NPER(0.1,K5,100)",
    # IPMT and PPMT.
    "=IPMT(0.1,1,2,100)", "=PPMT(0.1,1,2,100)", "=IPMT(0.1,2,2,100)", "=PPMT(0.1,2,2,100)", "=IPMT(0.1,3,2,100)",
    "=PPMT(0.1,0,2,100)", "=IPMT(0.1,1,2,100,0,1)", "=IPMT(0.1,2,2,100,0,1)", "=PPMT(0.1,2,2,100,0,1)",
    "=IPMT(0.08/12,1,360,200000)", "=IPMT(0.08/12,360,360,200000)", "=PPMT(0.08/12,180,360,200000)",
    "=IPMT(0,2,4,100)", "=PPMT(0,2,4,100)", "=IPMT(0.05,3,10,1000,-200)", "=PPMT(0.05,3,10,1000,-200,1)",
    "=IPMT(0.1,1.5,3,100)", "=PPMT(0.1,2.5,3,100)", "=IPMT(0.1,0.5,2,100)", "=PPMT(0.1,2,2,100,0,2)",
    "=IPMT(-0.1,2,3,100)", "=PPMT(0.1,1,1,100)", "=IPMT(K2,1,2,100)", "=PPMT(0.1,1,2,K5)",
    # RATE.
    "=RATE(2,PMT(0.1,2,100),100)", "=RATE(2,0,0,100)", "=RATE(2,-60,100)", "=RATE(2,-60,100,0,0,0.5)",
    "=RATE(360,-1467.53,200000)", "=RATE(10,-100,1000,0,1)", "=RATE(10,0,-1000,2000)", "=RATE(4,-25,100)",
    "=RATE(12,-100,1000,-200)", "=RATE(5,100,1000)", "=RATE(10,-100,1000,0,0,-0.5)", "=RATE(2,-60,100,,,)",
    "=RATE(K5,-60,100)", "=RATE(3,-40,100,0,2)", "=RATE(0,-10,100)", "=RATE(48,-200,8000)",
    # NPV.
    "=NPV(0.1,110,121)", "=NPV(-1,5)", "=NPV(0.1,L1:L6)", "=NPV(0.08,-10000,3000,4200,6800)",
    '=NPV(0.1,"110",TRUE)', '=NPV(0.1,"abc")', "=NPV(0.1,M1:M3)", "=NPV(0.1,L3:L4)", "=NPV(0,1,2,3)",
    "=NPV(-0.5,1,1)", "=NPV(K2,1)", "=NPV(0.1,{100,200;300,400})", "=NPV(0.05,L1:L2,L5,1000)",
    "=NPV(0.1,1/0,2)", "=NPV(0.1,K9,110)", "=NPV(-2,1,2,3)",
]


def growth(r, n):
    """(1 + r)^n and (1 + r)^n - 1 as the engine computes them."""
    if r > -1:
        y = n * math.log1p(r)
        return math.exp(y), math.expm1(y)
    v = (1 + r) ** n
    return v, v - 1


def pmt(r, n, pv, fv=0.0, t=0.0):
    v, v1 = growth(r, n)
    return r * -(v * pv + fv) / ((1 + r * t) * v1)


def pv(r, n, p, fv=0.0, t=0.0):
    v, v1 = growth(r, n)
    return -(fv + p * (1 + r * t) * v1 / r) / v


def nper(r, p, pv_, fv=0.0, t=0.0):
    k = p * (1 + r * t)
    return math.log((k - r * fv) / (r * pv_ + k)) / math.log1p(r)


def ipmt(r, per, n, pv_, fv=0.0, t=0.0):
    w, w1 = growth(r, per - 1)
    i = r * -((pv_ * w * growth(r, n - per + 1)[1] - w1 * fv) / growth(r, n)[1])
    if t != 0:
        i = 0.0 if per == 1 else i / (1 + r)
    return i


def rate_residual(r, n, p, pv_, fv, t):
    if abs(r) < 1e-12:
        return pv_ + p * n + fv
    v, v1 = growth(r, n)
    return fv + pv_ * v + v1 * p * (1 + r * t) / r


def rate(n, p, pv_, fv=0.0, t=0.0, guess=0.1):
    """The engine's Newton's method, step for step."""
    r = guess
    for _ in range(100):
        y = rate_residual(r, n, p, pv_, fv, t)
        if abs(y) < 1e-10:
            return r
        h = max(abs(r), 0.0001) * 1e-7
        slope = (rate_residual(r + h, n, p, pv_, fv, t) - y) / h
        if slope == 0 or not math.isfinite(slope):
            return Err("#NUM!")
        nxt = r - y / slope
        if abs(nxt - r) < 1e-12:
            return nxt
        r = nxt
    return Err("#NUM!")


TYPE_AS_NUMBER = "the timing argument is used as the number it is, so a type of 2 is not read as 1"

NO_REPAYMENT = "a payment that does not exceed the interest never repays the loan, which leaves no logarithm: #NUM!"
NOT_FINITE = "a result that is not a finite number, a division by zero inside the function included, is #NUM!"
OVERFLOW = "the engine computes in double precision: (1 + rate)^nper beyond the largest double, about 1.8E+308, gives #NUM!"
RATE_STOP = "RATE stops once the residual of the equation is below 1E-10, so its root is exact to about 12 digits"
RATE_BELOW = ("for a whole number of periods (1 + rate)^nper is defined below a rate of -1, "
              "and RATE's Newton's method may settle on a root there")

# Rows where this engine deliberately gives another value than the reference:
# formula -> (the engine's value, why).
DIFFERENCES = {
    "=PV(0.05,10,-100,0,2)": (pv(0.05, 10, -100, 0, 2), TYPE_AS_NUMBER),
    "=PMT(0.1,2,100,0,2)": (pmt(0.1, 2, 100, 0, 2), TYPE_AS_NUMBER),
    "=PMT(0.1,2,100,0,0.5)": (pmt(0.1, 2, 100, 0, 0.5), TYPE_AS_NUMBER),
    "=FV(0.05,10,-100,0,-1)": (-(growth(0.05, 10)[0] * 0 + growth(0.05, 10)[1] * -100 * (1 - 0.05) / 0.05),
                               TYPE_AS_NUMBER),
    "=NPER(0.1,-10,100,0,2)": (nper(0.1, -10, 100, 0, 2), TYPE_AS_NUMBER),
    "=PPMT(0.1,2,2,100,0,2)": (pmt(0.1, 2, 100, 0, 2) - ipmt(0.1, 2, 2, 100, 0, 2), TYPE_AS_NUMBER),
    "=RATE(3,-40,100,0,2)": (rate(3, -40, 100, 0, 2), TYPE_AS_NUMBER),
    "=IPMT(0.1,1,2,100,0,1)": (0.0, "with payments at the start of each period the first payment is made at once and carries no interest"),
    "=NPER(0,0,100)": (Err("#NUM!"), "at a zero rate a zero payment never repays anything: #NUM!"),
    "=NPER(0.1,-5,100)": (Err("#NUM!"), NO_REPAYMENT),
    "=NPER(0.1,-10,100)": (Err("#NUM!"), NO_REPAYMENT),
    "=NPER(0.1,0,100)": (Err("#NUM!"), NO_REPAYMENT),
    "=PV(-1,2,10)": (Err("#NUM!"), NOT_FINITE),
    "=NPV(-1,5)": (Err("#NUM!"), NOT_FINITE),
    "=PV(10,400,-1)": (Err("#NUM!"), OVERFLOW),
    "=FV(2,1000,-1)": (Err("#NUM!"), OVERFLOW),
    '=NPV(0.1,"110",TRUE)': (110 / 1.1 + 1 / 1.1 ** 2, "NPV collects its values like SUM: a numeric text and a truth value given directly count"),
    '=NPV(0.1,"abc")': (Err("#VALUE!"), "NPV collects its values like SUM: a text given directly that is no number is #VALUE!"),
    "=RATE(2,-60,100)": (rate(2, -60, 100), RATE_STOP),
    "=RATE(2,-60,100,,,)": (rate(2, -60, 100), RATE_STOP),
    "=RATE(10,-100,1000,0,1)": (rate(10, -100, 1000, 0, 1), RATE_STOP),
    "=RATE(10,0,-1000,2000)": (rate(10, 0, -1000, 2000), RATE_STOP),
    "=RATE(4,-25,100)": (rate(4, -25, 100), RATE_STOP),
    "=RATE(5,100,1000)": (rate(5, 100, 1000), RATE_BELOW),
    "=RATE(10,-100,1000,0,0,-0.5)": (rate(10, -100, 1000, 0, 0, -0.5), RATE_BELOW),
    "=NPV(K2,1)": (Err("#VALUE!"), "the rate is read as a number: a text that is no number is #VALUE!"),
}


def main():
    rf.main("Financial function results", "reference_financial.py", DEFAULT_OUT, DATA, CASES, DIFFERENCES,
            about_reference=("# It computes in extended precision; its numbers are given as the nearest double.",))


if __name__ == "__main__":
    main()
