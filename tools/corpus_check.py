#!/usr/bin/env python3
"""Opens every file of the shared corpus with kelvo-calc --check and checks the outcome:
each file opens, or is refused with one of the reader's messages (encrypted packages and
files that are no ZIP archive must be refused); no crash, no hang, no sanitizer report.
Prints the fidelity of the recalculated formula values against the stored ones.

Usage: corpus_check.py KELVO_CALC [--corpus DIR] [--jobs N] [--timeout S] [--diffs FILE]
Exits 1 when any file fails."""
import argparse
import concurrent.futures
import csv
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus"))
REFUSALS = re.compile(
    r"^Could not open (?P<name>.+?): (invalid Zip archive: .+|unsupported Zip archive: .+|i/o error|"
    r"uncompressed size over limit|missing xl/workbook\.xml)\n?$")
SUMMARY = re.compile(
    r"^formula cells: (\d+) compared, (\d+) equal, \d+ different; (\d+) kept as stored, (\d+) without a stored "
    r"value; without calls of functions not implemented yet: (\d+) compared, (\d+) equal$")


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
    args = ap.parse_args()

    manifest = {}
    with open(os.path.join(args.corpus, "MANIFEST.tsv"), newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            manifest[row["relative_path"]] = row
    files = sorted(manifest)

    failures, opened, refused = [], 0, 0
    totals = [0] * 6
    diff_lines = []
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
    compared, equal, kept, without, impl_compared, impl_equal = totals
    pct = lambda a, b: 100.0 * a / b if b else 100.0
    print(f"corpus: {len(files)} files, {opened} opened, {refused} refused with the reader's message, "
          f"{len(failures)} failed")
    print(f"figure: corpus fidelity {pct(equal, compared):.2f}% ({equal} of {compared} recalculated formula cells "
          f"equal their stored value; {kept} kept as stored, {without} without a stored value)")
    print(f"figure: corpus fidelity without functions not implemented yet {pct(impl_equal, impl_compared):.2f}% "
          f"({impl_equal} of {impl_compared})")
    for line in failures:
        print("FAILED: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
