#!/usr/bin/env python3
"""Opens every file of the shared corpus with kelvo-calc --check and checks the outcome:
each file opens, or is refused with one of the reader's messages (encrypted packages and
files that are no ZIP archive must be refused); no crash, no hang, no sanitizer report.
Prints the fidelity of the recalculated formula values against the stored ones.

With --table, every differing cell must be listed in that table of known differences
(tests/fixtures/corpus_differences.tsv, written by tools/corpus_table.py), and every
listed cell must still differ, with the listed value for the first cell of each line.

Usage: corpus_check.py KELVO_CALC [--corpus DIR] [--jobs N] [--timeout S] [--diffs FILE] [--table FILE]
Exits 1 when any file fails or the differences do not match the table."""
import argparse
import concurrent.futures
import csv
import os
import re
import subprocess
import sys

from corpus_table import col_letters, split_cell

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus"))
REFUSALS = re.compile(
    r"^Could not open (?P<name>.+?): (invalid Zip archive: .+|unsupported Zip archive: .+|i/o error|"
    r"uncompressed size over limit|missing xl/workbook\.xml)\n?$")
SUMMARY = re.compile(
    r"^formula cells: (\d+) compared, (\d+) equal, \d+ different; (\d+) reading the clock or random draws; "
    r"(\d+) kept as stored, (\d+) without a stored value$")


def expand_cells(spec):
    """The cell names of a table line's "A1:B3,C7" list."""
    for part in spec.split(","):
        a, _, b = part.partition(":")
        (c1, r1), (c2, r2) = split_cell(a), split_cell(b or a)
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                yield f"{col_letters(c)}{r}"


def compare_with_table(diff_rows, table_path):
    """Problems of the differences against the table (empty when they match)."""
    listed, firsts, clock_files = {}, {}, set()
    with open(table_path, encoding="utf-8") as f:
        lines = [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")][1:]
    for i, (file, sheet, cells, formula, stored, ours, reason, why) in enumerate(lines):
        if cells == "clock":
            clock_files.add(file)
            continue
        names = list(expand_cells(cells))
        firsts[(file, sheet, names[0])] = (formula, stored, ours)
        for name in names:
            listed[(file, sheet, name)] = i
    problems, seen = [], set()
    for file, sheet, cell, formula, stored, ours, note in diff_rows:
        key = (file, sheet, cell)
        if note == "clock":
            if file not in clock_files:
                problems.append(f"{file} {sheet}!{cell}: reads the clock, but the table has no clock line for the file")
            continue
        if key not in listed:
            problems.append(f"{file} {sheet}!{cell}: {formula} gives {ours}, stored {stored}: a new difference")
            continue
        seen.add(key)
        if key in firsts and firsts[key] != (formula, stored, ours):
            problems.append(f"{file} {sheet}!{cell}: {formula} gives {ours}, stored {stored}; the table lists "
                            f"{firsts[key][2]}")
    for key in sorted(set(listed) - seen):
        problems.append(f"{key[0]} {key[1]}!{key[2]}: listed as differing, but now equals its stored value")
    return problems


def run(binary, path, timeout):
    env = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1", UBSAN_OPTIONS="exitcode=98")
    try:
        p = subprocess.run([binary, "--check", path], capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return path, None, b"", b"timed out"
    return path, p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--diffs", help="write every differing formula cell here")
    ap.add_argument("--table", help="the table of known differences to hold the results to")
    args = ap.parse_args()

    manifest = {}
    with open(os.path.join(args.corpus, "MANIFEST.tsv"), newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            manifest[row["relative_path"]] = row
    files = sorted(manifest)

    failures, opened, refused = [], 0, 0
    totals = [0] * 5
    diff_lines, diff_rows = [], []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, rc, out, err in pool.map(lambda p: run(args.binary, os.path.join(args.corpus, p), args.timeout), files):
            rel = os.path.relpath(path, args.corpus)
            text = err.decode("utf-8", "replace")
            kind = manifest[rel].get("encrypted_or_not_zip", "no")
            if rc is None:
                failures.append(f"{rel}: no answer within {args.timeout:.0f} s")
            elif rc == 0:
                lines = out.decode("utf-8", "replace").splitlines()
                m = SUMMARY.match(lines[-1]) if lines else None
                if m is None or text:
                    failures.append(f"{rel}: opened but printed {text[:300]!r}, last line {lines[-1:]!r}")
                elif kind in ("encrypted", "not_zip"):
                    failures.append(f"{rel}: a file that is no package opened")
                else:
                    opened += 1
                    for i, v in enumerate(m.groups()):
                        totals[i] += int(v)
                    diff_lines.extend(f"{rel}\t{line}" for line in lines[:-1])
                    diff_rows.extend([rel] + (line.split("\t") + [""] * 6)[:6] for line in lines[:-1])
            elif rc == 1 and REFUSALS.match(text):
                if kind in ("encrypted", "not_zip") and "invalid Zip archive: " not in text:
                    failures.append(f"{rel}: refused with {text.strip()!r}, expected an invalid Zip archive")
                else:
                    refused += 1
            else:
                failures.append(f"{rel}: exit status {rc}: {text[-2000:]}")

    if args.diffs:
        with open(args.diffs, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in diff_lines))
    compared, equal, clock, kept, without = totals
    pct = lambda a, b: 100.0 * a / b if b else 100.0
    print(f"corpus: {len(files)} files, {opened} opened, {refused} refused with the reader's message, "
          f"{len(failures)} failed")
    print(f"figure: corpus fidelity {pct(equal, compared):.2f}% ({equal} of {compared} recalculated formula cells "
          f"equal their stored value; {clock} more read the clock or random draws and are not compared; "
          f"{kept} kept as stored, {without} without a stored value)")
    if args.table:
        problems = compare_with_table(diff_rows, args.table)
        print(f"corpus differences against {os.path.basename(args.table)}: "
              f"{'all listed' if not problems else str(len(problems)) + ' not matching'}")
        failures.extend(problems[:200])
        if len(problems) > 200:
            failures.append(f"... and {len(problems) - 200} more")
    for line in failures:
        print("FAILED: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
