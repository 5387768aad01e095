#!/usr/bin/env python3
"""Checks that includes between the source folders run in one direction.

The engine's folders are layers: base <- formulas <- functions <- book, with format
(number formats) usable by functions and the book. A folder may include its own
headers and those of the layers below it, never one above. The one deliberate loop is
the evaluator's call into the function registry (engine/formulas/eval.cpp includes
engine/functions/registry.h). Outside the engine: the file reader and writer
(io-xlsx/) may include the engine; the binding may include both; nothing in the
engine or io-xlsx includes the binding, the command line or the desktop host.

Every project include is written from the repository root ("engine/base/value.h"),
so that a reader sees the layer at the include itself; a bare or relative include of
a project header is reported too.

Usage: check_layers.py [repository root]   (prints each violation; exit 1 if any)
"""
import os
import re
import sys

ENGINE_LAYERS = {
    "base": {"base"},
    "format": {"base", "format"},
    "formulas": {"base", "formulas"},
    "functions": {"base", "format", "formulas", "functions"},
    "book": {"base", "format", "formulas", "functions", "book"},
}
# (including file, included file): the loops that are meant.
ALLOWED_LOOPS = {("engine/formulas/eval.cpp", "engine/functions/registry.h")}
# Which top-level folders each folder may include (the engine is handled apart).
FOLDERS = {
    "io-xlsx": {"engine", "io-xlsx"},
    "io-csv": {"io-csv"},
    "binding": {"engine", "io-xlsx", "io-csv", "binding"},
    "cli": {"engine", "io-xlsx", "io-csv", "binding", "cli"},
    "tests": {"engine", "io-xlsx", "io-csv", "binding", "tests"},
    "bench": {"engine", "io-xlsx", "io-csv", "binding", "bench"},
}
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root, folder):
    for base, _dirs, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(base, name), root)


def violations(root):
    out = []
    for folder in ["engine", *FOLDERS]:
        for path in sources(root, folder):
            if path.startswith("engine/base/fmath/"):
                continue  # headers for the C math sources, included by the compiler
            with open(os.path.join(root, path), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                top = target.split("/", 1)[0]
                if "/" not in target or target.startswith(".."):
                    # A header beside the file is fine outside the engine and the
                    # file reader and writer; there every include names its folder.
                    if folder in ("engine", "io-xlsx", "io-csv"):
                        out.append(f"{path}: include \"{target}\" does not name its folder from the root")
                    continue
                if folder == "engine":
                    out.extend(engine_violation(path, target))
                elif top in ("engine", "io-xlsx", "io-csv", "binding", "cli", "tests", "bench", "desktop", "ui"):
                    if top not in FOLDERS[folder]:
                        out.append(f"{path}: {folder}/ may not include {target}")
                if not os.path.exists(os.path.join(root, target)) and top in ("engine", "io-xlsx", "io-csv", "binding"):
                    out.append(f"{path}: include \"{target}\" names no file")
    return out


def engine_violation(path, target):
    if not target.startswith("engine/"):
        return [f"{path}: the engine may not include {target}"]
    layer = path.split("/")[1]
    target_layer = target.split("/")[1]
    if layer not in ENGINE_LAYERS:
        return [f"{path}: engine file outside the layer folders {sorted(ENGINE_LAYERS)}"]
    if target_layer in ENGINE_LAYERS[layer] or (path, target) in ALLOWED_LOOPS:
        return []
    return [f"{path}: engine/{layer}/ may not include {target} (a higher layer)"]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = violations(root)
    for line in found:
        print(line)
    print(f"layers: {len(found)} violation(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
