#!/usr/bin/env python3
"""Saves a sample of the shared corpus (the smallest file of each producer family whose
formulas all agree with their stored values and read no clock) with kelvo-calc, and has
the peers open the original and the saved package: Gnumeric (ssconvert) and LibreOffice
(headless) each export every sheet of both as CSV, and the two exports must be the same.
A peer that is not installed is skipped; a file a peer cannot read before saving is not
counted against the writer.

Usage: corpus_peers.py KELVO_CALC [--corpus DIR] [--per-family N] [--keep DIR]
Exits 1 when a peer shows a saved package differently from its original."""
import argparse
import csv
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus"))
DIFFERENCES = os.path.join(HERE, "..", "tests", "fixtures", "corpus_differences.tsv")
# Files a peer shows differently after saving for a reason that is not the writer's,
# with the reason; they are saved and opened but not counted.
NOT_COMPARED = {
    "xlsx/roo/implicit_coordinates.xlsx": "Gnumeric misreads the original: its cells have no r attribute",
    "xlsx/sylvan/Date1900.xlsx": "Gnumeric misreads the original: its cells have no r attribute",
    "xlsx/calamine/date_iso.xlsx": "ISO date cells (t=\"d\") are read as text, so they are saved as text",
    "xlsx/sheetjs/xlsx-stream-d-date-cell.xlsx": "ISO date cells (t=\"d\") are read as text, so they are saved as text",
    "xlsx/closedxml/Formulas.xlsx": "the original stores no values; Gnumeric computes the member D6 of an array "
                                    "formula that the file does not list, which the reader does not create",
    "xlsx/poi/60289.xlsx": "an inline string holding a carriage return is saved as a shared string with the "
                           "package's escape _x000D_, which Gnumeric does not decode (nor the original's _x000d_)",
}
REFUSED = ("Could not open",)
# LibreOffice's CSV filter: comma, double quote, UTF-8, first line 1, cells as shown,
# every sheet into its own file.
LO_CSV = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def sample(corpus, per_family):
    """The smallest files of each producer family that open and agree with their values."""
    with open(DIFFERENCES, encoding="utf-8") as f:
        differing = {line.split("\t")[0] for line in f if not line.startswith("#")}
    by_family = {}
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["encrypted_or_not_zip"] != "no" or row["relative_path"] in differing:
                continue
            if not row["relative_path"].lower().endswith((".xlsx", ".xlsm")):
                continue
            by_family.setdefault(row["producer_family"], []).append((int(row["size_bytes"]), row["relative_path"]))
    out = []
    for family in sorted(by_family):
        out.extend(path for _, path in sorted(by_family[family])[:per_family])
    return out


def gnumeric_export(path, out_dir):
    """{sheet file: text} of every sheet as Gnumeric exports it, or None."""
    os.makedirs(out_dir, exist_ok=True)
    p = subprocess.run(["ssconvert", "-S", path, os.path.join(out_dir, "sheet%n.csv")],
                       capture_output=True, timeout=120)
    if p.returncode != 0:
        return None
    return read_exports(out_dir)


def libreoffice_export(paths, out_dir, profile):
    """Converts all the packages in one LibreOffice process; {path: {sheet file: text}}."""
    os.makedirs(out_dir, exist_ok=True)
    staged = []
    for i, path in enumerate(paths):
        # Distinct names, since LibreOffice names its output after the input.
        staged_path = os.path.join(out_dir, f"f{i}{os.path.splitext(path)[1]}")
        shutil.copyfile(path, staged_path)
        staged.append(staged_path)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", LO_CSV,
                    "--outdir", out_dir, *staged], capture_output=True, timeout=900)
    result = {}
    for i, path in enumerate(paths):
        files = sorted(glob.glob(os.path.join(out_dir, f"f{i}-*.csv")) + glob.glob(os.path.join(out_dir, f"f{i}.csv")))
        result[path] = {os.path.basename(f)[len(f"f{i}"):]: open(f, "rb").read() for f in files} if files else None
    return result


def read_exports(out_dir):
    return {name: open(os.path.join(out_dir, name), "rb").read() for name in sorted(os.listdir(out_dir))}


def same_field(x, y):
    """Equal texts, or numbers that are the same double: a peer may print a number with
    the digits the file wrote it with (0.77815125038364363 or 0.7781512503836436)."""
    if x == y:
        return True
    try:
        return float(x) == float(y)
    except ValueError:
        return False


def first_difference(a, b):
    if set(a) != set(b):
        return f"sheets {sorted(a)} became {sorted(b)}"
    for name in a:
        if a[name] == b[name]:
            continue
        ra = list(csv.reader(a[name].decode("utf-8", "replace").splitlines()))
        rb = list(csv.reader(b[name].decode("utf-8", "replace").splitlines()))
        if len(ra) != len(rb):
            return f"{name}: {len(ra)} lines became {len(rb)}"
        for i, (x, y) in enumerate(zip(ra, rb)):
            if len(x) != len(y) or not all(same_field(p, q) for p, q in zip(x, y)):
                return f"{name} line {i + 1}: {str(x)[:120]} became {str(y)[:120]}"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("--per-family", type=int, default=4)
    ap.add_argument("--keep")
    args = ap.parse_args()
    have_gnumeric = shutil.which("ssconvert") is not None
    have_lo = shutil.which("soffice") is not None
    if not have_gnumeric and not have_lo:
        print("peers: neither ssconvert nor soffice is installed; skipped")
        return 0
    tmp = args.keep or tempfile.mkdtemp(prefix="kelvo-peers-")
    files = sample(args.corpus, args.per_family)
    pairs = []  # (relative path, original, saved)
    failed = 0
    for rel in files:
        original = os.path.join(args.corpus, rel)
        saved = os.path.join(tmp, "saved", rel.replace("/", "__"))
        os.makedirs(os.path.dirname(saved), exist_ok=True)
        p = subprocess.run([args.binary, "--save", saved, original], capture_output=True, timeout=300)
        err = p.stderr.decode("utf-8", "replace").strip()
        if p.returncode == 1 and err.startswith(REFUSED):
            continue  # the reader refuses it: nothing to save
        if p.returncode != 0:
            print(f"FAILED {rel}: kelvo-calc --save: {err[:300]}")
            failed += 1
            continue
        if rel in NOT_COMPARED:
            print(f"not compared: {rel}: {NOT_COMPARED[rel]}")
            continue
        pairs.append((rel, original, saved))
    # Each peer's exports: {saved or original path: {sheet file: text} or None}.
    exports = {}
    if have_gnumeric:
        exports["Gnumeric"] = {}
        for i, (_, original, saved) in enumerate(pairs):
            for path, tag in ((original, "a"), (saved, "b")):
                exports["Gnumeric"][path] = gnumeric_export(path, os.path.join(tmp, "gnumeric", f"{i}{tag}"))
    if have_lo:
        profile = os.path.join(tmp, "lo-profile")
        exports["LibreOffice"] = {
            **libreoffice_export([o for _, o, _ in pairs], os.path.join(tmp, "lo-a"), profile),
            **libreoffice_export([s for _, _, s in pairs], os.path.join(tmp, "lo-b"), profile)}
    compared = {"Gnumeric": 0, "LibreOffice": 0}
    for peer, shown in exports.items():
        for rel, original, saved in pairs:
            a, b = shown.get(original), shown.get(saved)
            if a is None:
                continue  # the peer cannot read the original either
            diff = "it cannot open the saved package" if b is None else first_difference(a, b)
            if diff:
                print(f"FAILED {rel}: {peer}: {diff}")
                failed += 1
            else:
                compared[peer] += 1
    print(f"figure: peers show {compared['Gnumeric']} saved files as their originals in Gnumeric"
          + ("" if have_gnumeric else " (not installed)")
          + f" and {compared['LibreOffice']} in LibreOffice" + ("" if have_lo else " (not installed)")
          + f", of a sample of {len(files)}; {failed} differ")
    if not args.keep:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
