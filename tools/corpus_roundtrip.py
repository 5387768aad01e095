#!/usr/bin/env python3
"""Saves every file of the shared corpus that opens, opens what was saved, and checks
that nothing was lost: kelvo-calc --round-trip compares the two books (displayed values,
inputs, number formats, styles and layout, as of one moment), and the saved package
must still hold every part of the original except the calculation chain. Where
openpyxl is installed (Debian's python3-openpyxl), it must load every saved package.

Prints one line per file that fails and a summary figure.

Usage: corpus_roundtrip.py KELVO_CALC [--corpus DIR] [--jobs N] [--timeout S] [--sample N] [--keep DIR]
                           [--no-openpyxl]
Exits 1 when any file fails."""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus"))
SUMMARY = re.compile(r"^round trip: (\d+) cells compared, (\d+) different$", re.M)
REFUSED = re.compile(r"^Could not open .+?: (invalid Zip archive: .+|unsupported Zip archive: .+|i/o error|"
                     r"uncompressed size over limit|missing xl/workbook\.xml)\n?$")

# Loads each package named on standard input (saved, original) with openpyxl; prints
# the saved ones it cannot load while it loads the original.
OPENPYXL_SCRIPT = r"""
import sys, warnings
warnings.filterwarnings("ignore")
import openpyxl
for line in sys.stdin:
    saved, original = line.rstrip("\n").split("\t")
    try:
        openpyxl.load_workbook(saved).close()
    except Exception as e:
        try:
            openpyxl.load_workbook(original).close()
        except Exception:
            continue
        print(f"{original}\t{type(e).__name__}: {e}"[:400], flush=True)
"""


def openpyxl_python():
    """A Python that has openpyxl (this one, or Debian's), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import openpyxl"],
                                                     capture_output=True).returncode == 0:
            return python
    return None


def corpus_files(root):
    for base, _dirs, names in os.walk(root):
        for name in sorted(names):
            if name.lower().endswith((".xlsx", ".xlsm", ".xltx")):
                yield os.path.join(base, name)


def part_names(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename.lower() for i in z.infolist()}


def check_file(binary, path, name, out_dir, timeout):
    """(state, detail): state "refused", "ok" or "failed"; detail (cells, parts) or a message."""
    saved = os.path.join(out_dir, name.replace(os.sep, "__"))
    try:
        p = subprocess.run([binary, "--round-trip", "--save", saved, path], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "failed", f"timed out after {timeout} s"
    err = p.stderr.decode("utf-8", "replace")
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode == 1 and REFUSED.match(err):
        return "refused", None
    if p.returncode != 0:
        return "failed", f"exit {p.returncode}: {err.strip()[-400:]}"
    m = SUMMARY.search(out)
    if not m:
        return "failed", "no summary: " + out[-400:]
    cells, different = int(m.group(1)), int(m.group(2))
    if different:
        return "failed", f"{different} cells differ after saving:\n" + "\n".join(out.splitlines()[:8])
    try:
        before = part_names(path)
    except zipfile.BadZipFile:
        before = None  # opened by our reader though Python's refuses it: parts not compared
    after = part_names(saved)
    if before is not None:
        lost = sorted(n for n in before - after if n != "xl/calcchain.xml" and not n.endswith("/"))
        if lost:
            return "failed", "parts lost: " + ", ".join(lost[:8])
    return "ok", (cells, len(before or ()), saved)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--sample", type=int, default=0, help="only the N largest files")
    ap.add_argument("--keep", help="write the saved packages here")
    ap.add_argument("--no-openpyxl", action="store_true", help="do not load the saved packages with openpyxl")
    args = ap.parse_args()
    files = list(corpus_files(args.corpus))
    if args.sample:
        files = sorted(files, key=os.path.getsize, reverse=True)[:args.sample]
    out_dir = args.keep or tempfile.mkdtemp(prefix="kelvo-roundtrip-")
    os.makedirs(out_dir, exist_ok=True)
    counts = {"ok": 0, "refused": 0, "failed": 0}
    cells = parts = 0
    saved_files = []  # (saved, original) of the files that passed
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {pool.submit(check_file, args.binary, f, os.path.relpath(f, args.corpus), out_dir, args.timeout): f
                for f in files}
        for job in concurrent.futures.as_completed(jobs):
            state, detail = job.result()
            counts[state] += 1
            rel = os.path.relpath(jobs[job], args.corpus)
            if state == "failed":
                print(f"FAILED {rel}: {detail}")
            elif state == "ok":
                cells += detail[0]
                parts += detail[1]
                saved_files.append((detail[2], jobs[job]))
    # openpyxl, where installed, loads every saved package (one process for all); a
    # package it cannot load before saving either is not counted against the writer.
    python = None if args.no_openpyxl else openpyxl_python()
    if python is not None:
        listing = "".join(f"{a}\t{b}\n" for a, b in saved_files)
        p = subprocess.run([python, "-c", OPENPYXL_SCRIPT], input=listing.encode(), capture_output=True)
        failures = [l for l in p.stdout.decode("utf-8", "replace").splitlines() if l]
        if p.returncode != 0:
            failures.append("openpyxl check did not run: " + p.stderr.decode("utf-8", "replace")[-300:])
        for line in failures:
            print(f"FAILED openpyxl cannot load the saved {os.path.relpath(line.split(chr(9))[0], args.corpus)}: "
                  f"{line.split(chr(9), 1)[-1]}")
        counts["failed"] += len(failures)
        counts["ok"] -= len(failures)
    if not args.keep:
        for saved, _ in saved_files:
            os.remove(saved)
    print(f"round trip: {len(files)} files, {counts['ok']} saved and reopened alike, {counts['refused']} refused "
          f"on opening, {counts['failed']} failed")
    print(f"figure: round trip {counts['ok']} of {counts['ok'] + counts['failed']} files saved with every part kept "
          f"and {cells} displayed cells equal after reopening ({parts} parts kept)"
          + ("; openpyxl loads them" if python is not None else "; openpyxl not run"))
    if not args.keep:
        try:
            os.rmdir(out_dir)
        except OSError:
            pass
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
