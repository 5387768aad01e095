#!/usr/bin/env python3
"""Generates tests/cases/parse_errors.case: formulas that setInput must refuse with
the parser's exact message, in both builds.

The deep inputs (100,000 parentheses or minus signs, long sums, nesting just under
and just over the limit of 1000) are too long to write by hand, hence this script.

Usage: gen_parse_cases.py > tests/cases/parse_errors.case
The test command regenerates the file and compares it with the committed one.
"""
import sys
import unicodedata

TOO_DEEP = "The formula is nested too deeply"
LIMIT = 1000


def quote(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif unicodedata.category(ch)[0] == "C" or (unicodedata.category(ch)[0] == "Z" and ch != " "):
            out.append("\\u{%x}" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


# (formula after the "=", message)
LEXICAL = [
    ('"abc', "unterminated string"),
    ("'abc", "unterminated sheet name"),
    ("'abc'", "expected ! after sheet name"),
    ("'a b'!", "expected reference after !"),
    ("Sheet1!", "expected reference after !"),
    ("Sheet1 !A1", "bad char '!'"),
    ("T[abc", "unclosed ["),
    ("[a[b]", "unclosed ["),
    ("1..2", "bad number 1..2"),
    (".", "bad number ."),
    ("#FOO", "unknown error literal #FOO"),
    ("#ABCDEFGHIJKLMNOPQRSTU", "unknown error literal #ABCDEFGHIJKLMNO"),
    ("@A1", "bad char '@'"),
    ("1+~2", "bad char '~'"),
    ("$", "bad char '$'"),
    ("1 \u20ac 2", "bad char '\u20ac'"),
    ("\x01", "bad char '\\u{1}'"),
    ("\u200b", "bad char '\\u{200b}'"),
    (") \"abc", "unterminated string"),
]

SYNTAX = [
    ("", "The formula is incomplete"),
    ("1+", "The formula is incomplete"),
    ("-", "The formula is incomplete"),
    ("SUM(", "The formula is incomplete"),
    ("(1", "Missing closing parenthesis"),
    ("SUM(1", "Missing closing parenthesis"),
    ("(1 2)", "Expected ) but found number 2"),
    ("(1;", 'Expected ) but found ";"'),
    ("SUM(1 2)", "Expected , or ) but found number 2"),
    ("SUM(1}", 'Expected , or ) but found "}"'),
    ("1 2", "Unexpected number 2 in formula"),
    ("1 0.5", "Unexpected number 0.5 in formula"),
    ("1 1e300", "Unexpected number 1" + "0" * 300 + " in formula"),
    ("A1 B1", "Unexpected cell reference in formula"),
    ('1 "ab"', 'Unexpected text "ab" in formula'),
    ("1 #N/A", "Unexpected #N/A in formula"),
    ("1 x", 'Unexpected "x" in formula'),
    ("1 T[a]", "Unexpected table reference in formula"),
    ("1 Sheet1:Sheet2!A1", "Unexpected 3-D reference in formula"),
    ("1 [B]S!A1", "Unexpected external reference in formula"),
    ("*3", 'Unexpected "*" in formula'),
    (")", 'Unexpected ")" in formula'),
    ("{}", 'Unexpected "}" in formula'),
    ("1,2", 'Unexpected "," in formula'),
    ("1=<2", 'Unexpected "<" in formula'),
    ("==1", 'Unexpected "=" in formula'),
    ("(A1,B1", "unclosed union"),
    ("{1 2}", "bad array constant at Some(Num(2.0))"),
    ("{1,2", "bad array constant at None"),
    ("{1 x}", 'bad array constant at Some(Ident("x"))'),
    ("{1 )}", "bad array constant at Some(RParen)"),
    ("{1 #N/A}", "bad array constant at Some(Err(NA))"),
    ("{1 1e300}", "bad array constant at Some(Num(1e300))"),
    ("{1 A1}", "bad array constant at Some(Ref(RefExpr { sheet: None, start: CellRef { row: 0, col: 0, "
               "row_abs: false, col_abs: false }, end: CellRef { row: 0, col: 0, row_abs: false, col_abs: false } }))"),
]

# Formulas that parse ("=1" is the cell input ==1); until formulas can be stored
# they are refused as such.
ACCEPTED = [
    "1+2", "=1", "SUM(A1:B2)", "IF(A1,,2)", "(A1,B1)", "{1,2;3}", "Sheet1:Sheet3!A1", "[@Qty]",
    "'It''s'!B3*2", "-2^2%", "1e400",
]


# What the deepest accepted formulas evaluate to.
DEEP_VALUES = {
    "100000 arguments": "100001",
    f"sum nested {LIMIT} deep": str(LIMIT),
    f"minus signs nested {LIMIT} deep": "-1",
    f"parentheses nested {LIMIT} deep": "1",
    f"calls nested {LIMIT} deep": "#NAME?",
}


def deep_cases():
    n = 100000
    rows = [
        (f"{n} opening parentheses", "(" * n, TOO_DEEP),
        (f"{n} parentheses around a number", "(" * n + "1" + ")" * n, TOO_DEEP),
        (f"{n} minus signs", "-" * n + "1", TOO_DEEP),
        (f"{n} opening braces", "{" * n + "1", TOO_DEEP),
        (f"{n} nested calls", "F(" * n + "1" + ")" * n, TOO_DEEP),
        ("a sum of 5000 terms", "1" + "+1" * 4999, TOO_DEEP),
        (f"{n} percent signs", "1" + "%" * n, TOO_DEEP),
        (f"{n} arguments", "SUM(" + "1," * n + "1)", None),
    ]
    for name, under, over in [
        ("sum", "1" + "+1" * (LIMIT - 1), "1" + "+1" * LIMIT),
        ("minus signs", "-" * (LIMIT - 1) + "1", "-" * LIMIT + "1"),
        ("parentheses", "(" * (LIMIT - 1) + "1" + ")" * (LIMIT - 1), "(" * LIMIT + "1" + ")" * LIMIT),
        ("calls", "F(" * (LIMIT - 1) + "1" + ")" * (LIMIT - 1), "F(" * LIMIT + "1" + ")" * LIMIT),
    ]:
        rows.append((f"{name} nested {LIMIT} deep", under, None))
        rows.append((f"{name} nested {LIMIT + 1} deep", over, TOO_DEEP))
    return rows


def main():
    out = [
        "# Generated by tools/gen_parse_cases.py; do not edit by hand, rerun the script.",
        "# A formula that does not parse is refused with the parser's message; one that",
        "# parses is stored with its text, however deeply it nests up to the limit.",
        "",
        "== lexical errors",
    ]
    out += [f"set-fails A1 {quote('=' + f)} {quote(m)}" for f, m in LEXICAL]
    out += ["", "== syntax errors"]
    out += [f"set-fails A1 {quote('=' + f)} {quote(m)}" for f, m in SYNTAX]
    out += ["", "== formulas that parse"]
    for f in ACCEPTED:
        out += [f"set C10 {quote('=' + f)}", f"input C10 {quote('=' + f)}"]
    out += ["", "== a refused formula leaves the cell as it was", 'set A1 "5"',
            'set-fails A1 "=1+" "The formula is incomplete"', 'input A1 "5"', "kind A1 1"]
    for name, formula, message in deep_cases():
        if message is None:
            out += ["", f"== {name}", f"set C10 {quote('=' + formula)}", f"display C10 {quote(DEEP_VALUES[name])}"]
        else:
            out += ["", f"== {name}", f"set-fails A1 {quote('=' + formula)} {quote(message)}"]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
