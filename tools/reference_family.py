"""What the reference-fixture scripts of the function families share (reference_stats.py,
reference_logical.py, reference_text.py): laying the cases out in cells, computing them
with ssconvert and writing the fixture with the rows where this engine deliberately
differs. The workbook writing and result reading come from reference_math.py."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import reference_math as rm


def rows_of_table(data, cases, differences, known_faults=()):
    """(cell, input) for the data cells and every case, in fixture order. A case is a
    formula, placed in the next free cell of column A, or a (formula, cell) pair.
    Cases listed in known_faults keep their cell but are left out of the table."""
    plain = [c for c in cases if not isinstance(c, tuple)]
    dupes = {f for f in plain if plain.count(f) > 1}
    if dupes:
        sys.exit(f"formulas listed twice: {sorted(dupes)}")
    rows = list(data)
    used = {cell for cell, _ in data}
    explicit = {case[1] for case in cases if isinstance(case, tuple)}
    next_row = 1
    for case in cases:
        formula, cell = case if isinstance(case, tuple) else (case, None)
        if cell is None:
            while f"A{next_row}" in used or f"A{next_row}" in explicit:
                next_row += 1
            cell = f"A{next_row}"
        if cell in used:
            sys.exit(f"two rows in cell {cell}")
        used.add(cell)
        rows.append((cell, formula))
    formulas = [f for _, f in rows]
    for f in list(differences) + list(known_faults):
        if f not in formulas:
            sys.exit(f"note for a formula that is not in the table: {f}")
    return [(cell, f) for cell, f in rows if f not in known_faults]


def main(description, script, default_out, data, cases, differences, about_reference=()):
    """Computes the cases and writes the fixture. description: what the results are
    ("Text function results"); about_reference: extra comment lines on the reference."""
    ap = argparse.ArgumentParser(description=f"Writes {os.path.basename(default_out)} from ssconvert's results.")
    ap.add_argument("--ssconvert", default=shutil.which("ssconvert") or "ssconvert")
    ap.add_argument("--out", default=default_out)
    args = ap.parse_args()
    rows = rows_of_table(data, cases, differences)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.xlsx")
        dst = os.path.join(tmp, "out.xlsx")
        rm.write_workbook(src, rows)
        run = subprocess.run([args.ssconvert, "--recalc", src, dst], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(dst):
            sys.exit(f"ssconvert failed:\n{run.stdout}{run.stderr}")
        if run.stderr.strip():
            sys.exit(f"ssconvert did not accept every formula:\n{run.stderr}")
        results = rm.read_results(dst)
        version = rm.reference_version(args.ssconvert)

    lines = [
        f"# {description} of an independent spreadsheet, and where this",
        "# engine deliberately differs. Generated; do not edit by hand. Regenerate with:",
        f"#   python3 tools/{script}",
        f"# Reference: Gnumeric {version} (Debian package gnumeric): ssconvert --recalc of an .xlsx the script writes.",
        *about_reference,
        "# Every input is typed into its cell of one sheet; then each cell's value must match.",
        "# Values: a number with 17 significant digits, \"text\", TRUE or FALSE, or an error text.",
        "# A row with a note checks `expected`, the value this engine gives by its own rules.",
        "cell\tinput\treference\tnote\texpected",
    ]
    for cell, text in rows:
        ref = results.get(cell)
        if ref is None:
            # A formula whose result is empty leaves no value in the output.
            sys.exit(f"ssconvert gave no value for {cell} {text}")
        if ref.startswith("#") and ref not in rm.ERROR_TEXTS:
            sys.exit(f"{cell} {text}: the reference gave the unexpected error {ref}")
        note, expected = "", ""
        if text in differences:
            value, note = differences[text]
            expected = rm.value_text(value)
            if expected == ref:
                print(f"warning: {text} has a note but the reference agrees: {ref}", file=sys.stderr)
        for field in (text, ref, note, expected):
            if "\t" in field or "\n" in field:
                sys.exit(f"{cell}: tab or line break in {field!r}")
        lines.append("\t".join((cell, text, ref, note, expected)))
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {args.out}: {len(rows)} rows, {sum(1 for _, t in rows if t in differences)} with a note")
