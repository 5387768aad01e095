#!/usr/bin/env python3
"""Writes tests/fixtures/corpus_differences.tsv: every corpus formula cell whose
recalculated value differs from the value its file stored, grouped and classified.

Usage: corpus_table.py DIFFS [--out FILE]
DIFFS is the list that `tools/corpus_check.py KELVO_CALC --diffs DIFFS` writes.

Each difference is classified by the first rule below that matches it. A reason is
one of three kinds:
  1  a rule of this engine deliberately differs from the program that wrote the file
  2  no program can compute the stored value when it opens the file (the clock or
     random draws, other workbooks, values written without recalculating)
  3  a fault of ours, not fixed yet
A difference that no rule matches stops the script: classify it (or fix it) first.
Cells that read the clock or random draws are classified per file.

The table is the yardstick of the test command (corpus_check.py --table and
tests/node/corpus.test.mjs): a difference outside it, or a listed cell that no
longer differs, fails the test, so the table is rewritten whenever results change."""
import argparse
import collections
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "tests", "fixtures", "corpus_differences.tsv")

LAST_DIGIT = ("the producer's arithmetic differs from the IEEE double result in the last bits "
              "(its own power, pow, cos, tanh or summation order); the values agree to 14 digits")
EXTERNAL = "refers to another workbook, which is not opened: the stored value came from that workbook"

# (file, sheet or None, cells or None, formula pattern or None, reason, why)
RULES = [
    ("poi/NumberFormatTests.xlsx", None, None, r"^=TEXT\(", 1,
     "fraction formats with literals among the digits (|#-#-#\\:#/#|, |#\\:#=/=#|, |#_#/#|): the integer "
     "digits are written as one block at the first integer placeholder and a zero fraction drops the "
     "tokens after the denominator"),
    ("npoi/NumberFormatTests.xlsx", None, None, r"^=TEXT\(", 1, "same fraction-format rules as poi/NumberFormatTests.xlsx"),
    ("poi/NumberFormatApproxTests.xlsx", None, None, r"^=TEXT\(", 1,
     "same fraction-format rules as poi/NumberFormatTests.xlsx"),
    ("umya/issue_216.xlsx", "Techs", None, r"^=IFERROR\(.*,\)$", 1,
     "IFERROR with an empty second argument gives the empty text; Excel gives 0"),
    ("openxmlsdk/NoExtDataA1.xlsx", None, None, None, 1, LAST_DIGIT),
    ("openxmlsdk/NoExtDataA2.xlsx", None, None, None, 1, LAST_DIGIT),
    ("calamine/issue644.xlsx", None, None, None, 1, LAST_DIGIT),
    ("poi/47813.xlsx", None, {"C218", "C679", "C680"}, None, 1, LAST_DIGIT),
    ("poi/47813.xlsx", None, None, None, 1,
     "SIN and COS of RADIANS(n*90): the platform's sin and cos of the double nearest to a multiple of pi/2 "
     "(6.12323E-17); Excel's own give 6.12574E-17"),
    ("sheetjs/formula_stress_test.xlsx", "Finance", None, None, 1,
     "FV, NPER, PV and RATE are computed term by term as written down; Excel's evaluation order differs in "
     "the last digits"),
    ("sheetjs/formula_stress_test.xlsx", "Math", None, r"TANH", 1, LAST_DIGIT),
    ("sheetjs/formula_stress_test.xlsx", "Text", None, r"CHAR|CODE", 1,
     "CHAR and CODE use Windows-1252; the file was written by Mac Excel 2011, which uses Mac Roman"),
    ("closedxml/functions-excel-2010.xlsx", None, None, None, 1,
     LAST_DIGIT + "; the TRUE/FALSE cells compare such results with ROUND(...,12) and AND over them"),
    ("FormulaEvalTestData_Copy.xlsx", "FinanceLibTests", None, None, 1,
     "FV is computed term by term as written down: -(pv*v + (v-1)*p*k/r); Excel's evaluation order differs "
     "in the last digits"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=\+", 1,
     "unary plus converts its operand to a number (a text or a multi-cell range gives #VALUE!)"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=COUNTIF\(", 1,
     "COUNTIF returns an error criterion instead of counting cells that hold it"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=(HLOOKUP|LOOKUP)\(", 1,
     "approximate lookups over unsorted data of mixed kinds: the binary search from the middle, skipping "
     "other kinds, ends elsewhere than Excel's"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=MODE\(", 1,
     "MODE counts numeric texts typed as arguments and returns an error argument"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=(NPER|PV)\(", 1,
     "NPER and PV are computed term by term as written down; the values agree to 14 digits"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=PRODUCT\(", 1,
     "PRODUCT of ranges without numbers is 1 (the empty product)"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=SUMIF\(", 1,
     "a SUMIF criterion given as a two-cell range is reduced to one value by implicit intersection, which "
     "fails outside its rows (#VALUE!)"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=SUMPRODUCT\(", 1,
     "SUMPRODUCT counts a text element as 0"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=T\(", 1,
     "T of a multi-cell range takes the cell by implicit intersection (#VALUE! outside its rows and columns)"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=TANH\(", 1, LAST_DIGIT),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=VALUE\(", 1,
     "VALUE reads numbers without currency signs: \"$1,000\" is no number"),
    ("FormulaEvalTestData_Copy.xlsx", "EverythingTests", None, r"^=DOLLAR\(", 1,
     "DOLLAR of a multi-cell range takes the cell by implicit intersection (#VALUE! outside its rows)"),
    ("phpspreadsheet/issue.3613.xlsx", "5月", None, None, 1,
     "an empty criterion cell ($A4, $A5 are empty on this sheet) matches empty cells, so SUMIF adds the rows "
     "without a name; WPS Office matched none (0); the cells below follow"),
    ("poi/MatrixFormulaEvalTestData.xlsx", None, None, None, 1,
     "an array formula's cell whose result element is empty stays empty (TRANSPOSE over empty cells); "
     "Excel stores 0"),
    ("poi/clone_sheet.xlsx", None, None, None, 2,
     "the formula text has a decimal comma, =L6-(-4,3), written by a library in a Polish locale: as written "
     "it is a union of constants, and no program reading it computes the stored L6-(-4.3)"),
    ("closedxml/named-ranges-global.xlsx", "Sheet2", {"B4", "C4", "A5", "B5", "C5"}, None, 2,
     "LibreOffice wrote the members of the array formula {=Global4} (A4:C5) as plain =A4 formulas"),
    ("closedxml/named-ranges-global.xlsx", "Sheet2", {"A6"}, None, 1,
     "defined names are matched ignoring case: Global5 finds global5's definition; LibreOffice stored #NAME?"),
    ("sheetjs/LONumbers.xlsx", None, None, None, 2,
     "LibreOffice wrote an empty text as the value of =C37 where C37 holds a number; Gnumeric's "
     "ssconvert --recalc gives C37's numbers, as we do"),
    ("phpspreadsheet/issue.3811b.xlsx", "Лист1", {"L1", "T1", "U1", "V1"}, None, 1,
     "the operand cells hold texts with a decimal comma (\"48,34%\"); text-to-number conversion reads only "
     "the full stop"),
    ("phpspreadsheet/issue.3811b.xlsx", "Лист1", {"N1"}, None, 2,
     "PhpSpreadsheet wrote the value rounded to 10 digits (5.963176471)"),
    ("calamine/errors.xlsx", None, None, r"\[1\]", 2, EXTERNAL),
    ("poi/bug67784.xlsx", None, None, r"\[1\]", 2, EXTERNAL),
    ("poi/stress020.xlsx", None, None, r"\[1\]", 2, EXTERNAL),
    ("poi/link-external-workbook-b.xlsx", None, None, None, 2, EXTERNAL),
    ("openpyxl/book1.xlsx", None, None, None, 2,
     EXTERNAL + " (the name references_nr_in_ext_wb and its shared followers)"),
    ("sheetjs/named_ranges_2011.xlsx", None, None, None, 1,
     "a bracketed workbook prefix ([0]!col1_, as Mac Excel 2011 writes for this workbook) is an external "
     "reference and evaluates to #NAME?"),
    ("calamine/errors.xlsx", None, None, r"^=VLOOKUP", 1,
     "a column index below 1 gives #VALUE! before any search; Excel gives #N/A for the empty lookup value"),
    ("umya/pr_204.xlsx", None, None, r"^=VLOOKUP", 1,
     "a column index below 1 gives #VALUE! before any search; Excel gives #N/A for the empty lookup value"),
    ("umya/issue_296.xlsx", None, None, None, 1,
     "SUBTOTAL never skips error values (D5 holds #REF!); Excel's COUNTA code counts the error cell"),
    ("poi/bug67784.xlsx", None, None, r"^=FLOOR\(", 1, "surplus arguments are ignored (FLOOR(1.2,1,2) is 1)"),
    ("umya/libre.xlsm", None, None, None, 1,
     "the file stored TRUE() as <v>1</v> without a type, and a value without a type is a number"),
    ("closedxml/bug-fixes.xlsx", None, None, None, 2,
     "ClosedXML wrote #NAME? without calculating; AVERAGEIF with too few arguments gives #VALUE!"),
    ("excelize/CalcChain.xlsx", None, None, None, 2,
     "excelize wrote the value 1 without calculating over the empty C1:D1; Gnumeric's ssconvert --recalc "
     "gives 0, as we do"),
    ("npoi/57535.xlsx", None, None, None, 1,
     "a cycle is evaluated once from the previous values; Excel iterates"),
    ("phpspreadsheet/issue.2301.xlsx", None, None, None, 2,
     "PhpSpreadsheet wrote stale values without recalculating: AO56 is empty and AM57 holds 38980, so the "
     "condition is TRUE and the result \"M\"; Gnumeric's ssconvert --recalc also gives M"),
    ("poi/ConditionalFormattingSamples.xlsx", None, None, None, 1,
     "row 7 is hidden inside the table, so it counts as filtered and SUBTOTAL 9 leaves it out; Excel "
     "counts a row hidden by hand for code 9"),
]

CLOCK_WHY = ("reads NOW, TODAY, RAND or RANDBETWEEN (itself, through a defined name or through the cells it "
             "reads): the stored value is the clock or a draw at the moment the file was saved")


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def col_letters(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def split_cell(name):
    m = re.fullmatch(r"([A-Z]+)(\d+)", name)
    return col_number(m.group(1)), int(m.group(2))


def compact(cells):
    """A1-style ranges covering exactly the given cells: runs of rows per column,
    then equal runs of neighbouring columns joined."""
    by_col = collections.defaultdict(list)
    for c, r in sorted(set(cells)):
        by_col[c].append(r)
    runs = []  # (first col, last col, first row, last row)
    for c in sorted(by_col):
        rows = by_col[c]
        start = prev = rows[0]
        for r in rows[1:] + [None]:
            if r is not None and r == prev + 1:
                prev = r
                continue
            for i, (c1, c2, r1, r2) in enumerate(runs):
                if c2 == c - 1 and (r1, r2) == (start, prev):
                    runs[i] = (c1, c, r1, r2)
                    break
            else:
                runs.append((c, c, start, prev))
            if r is not None:
                start = prev = r
    out = []
    for c1, c2, r1, r2 in sorted(runs, key=lambda x: (x[2], x[0])):
        a = f"{col_letters(c1)}{r1}"
        b = f"{col_letters(c2)}{r2}"
        out.append(a if a == b else f"{a}:{b}")
    return ",".join(out)


def classify(row):
    file, sheet, cell, formula = row[0], row[1], row[2], row[3]
    for i, (f, s, cells, pattern, reason, why) in enumerate(RULES):
        if not file.endswith(f):
            continue
        if s is not None and sheet != s:
            continue
        if cells is not None and cell not in cells:
            continue
        if pattern is not None and not re.search(pattern, formula):
            continue
        return i
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("diffs")
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()
    rows = []
    with open(args.diffs, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rows.append(fields + [""] * (7 - len(fields)))
    groups = collections.OrderedDict()
    clock_files = collections.OrderedDict()
    unclassified = []
    for row in rows:
        if row[6] == "clock":
            clock_files.setdefault(row[0], 0)
            clock_files[row[0]] += 1
            continue
        rule = classify(row)
        if rule is None:
            unclassified.append(row)
            continue
        groups.setdefault((row[0], row[1], rule), []).append(row)
    if unclassified:
        for row in unclassified:
            print("unclassified: " + "\t".join(row[:6]), file=sys.stderr)
        return 1
    lines = []
    for (file, sheet, rule), members in groups.items():
        first = members[0]
        cells = compact(split_cell(m[2]) for m in members)
        lines.append((file, sheet, cells, first[3], first[4], first[5], str(RULES[rule][4]), RULES[rule][5]))
    for file, n in clock_files.items():
        lines.append((file, "*", "clock", "", "", "", "2", CLOCK_WHY))
    lines.sort(key=lambda l: (l[0], l[1] == "*", l[1]))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("# Corpus formula cells whose recalculated value differs from the stored one, classified\n"
                "# (written by tools/corpus_table.py; reasons: 1 a rule of ours deliberately differs from the\n"
                "# producer, 2 the stored value cannot be computed at opening, 3 our fault, not fixed yet).\n"
                "# cells \"clock\": every cell of the file that reads the clock or random draws.\n")
        f.write("file\tsheet\tcells\tformula\tstored\tours\treason\twhy\n")
        for line in lines:
            f.write("\t".join(line) + "\n")
    kinds = collections.Counter()
    for (file, sheet, rule), members in groups.items():
        kinds[RULES[rule][4]] += len(members)
    print(f"{len(lines)} lines; differing cells by reason: " +
          ", ".join(f"{k}: {kinds[k]}" for k in sorted(kinds)) +
          f"; cells reading the clock: {sum(clock_files.values())} in {len(clock_files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
