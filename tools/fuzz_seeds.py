#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the behaviour cases: the texts typed
into cells (for fuzz_input) and the format codes (for fuzz_format).
Usage: fuzz_seeds.py OUT_DIR  (creates OUT_DIR/input and OUT_DIR/format)"""
import os
import re
import struct
import sys

CASES = os.path.join(os.path.dirname(__file__), "..", "tests", "cases")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def unescape(s):
    s = re.sub(r"\\u\{([0-9A-Fa-f]+)\}", lambda m: chr(int(m.group(1), 16)), s)
    return s.replace('\\"', '"').replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "input"), exist_ok=True)
    os.makedirs(os.path.join(out, "format"), exist_ok=True)
    inputs, codes = [], []
    for name in sorted(os.listdir(CASES)):
        if not name.endswith(".case"):
            continue
        with open(os.path.join(CASES, name), encoding="utf-8") as f:
            for line in f:
                parts = line.split(" ", 2)
                if len(parts) < 3 or parts[0] not in ("set", "set-fails", "format"):
                    continue
                m = QUOTED.search(parts[2])
                if not m or len(m.group(1)) > 4096:
                    continue
                (codes if parts[0] == "format" else inputs).append(unescape(m.group(1)))
    # Inputs in groups of four lines, so formulas have neighbours to read.
    for i in range(0, len(inputs), 4):
        with open(os.path.join(out, "input", f"seed{i // 4}"), "wb") as f:
            f.write("\n".join(inputs[i:i + 4]).encode("utf-8", "surrogatepass"))
    for i, code in enumerate(codes):
        with open(os.path.join(out, "format", f"seed{i}"), "wb") as f:
            f.write(struct.pack("<d", 1234.5678 + i) + code.encode("utf-8", "surrogatepass"))


if __name__ == "__main__":
    main()
