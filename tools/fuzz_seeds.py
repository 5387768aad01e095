#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets: from the behaviour cases the texts typed
into cells (for fuzz_input) and the format codes (for fuzz_format); the small
fixture packages and a Zip64 archive (for fuzz_zip); the XML parts of those packages
and a few hand-written documents (for fuzz_xml).
Usage: fuzz_seeds.py OUT_DIR  (creates OUT_DIR/input, OUT_DIR/format, OUT_DIR/zip
and OUT_DIR/xml)"""
import io
import os
import re
import struct
import sys
import zipfile
import zlib

HERE = os.path.dirname(__file__)
CASES = os.path.join(HERE, "..", "tests", "cases")
PACKAGES = os.path.join(HERE, "..", "tests", "fixtures", "xlsx")
XML_SNIPPETS = [
    b'<?xml version="1.0"?>\n<!DOCTYPE a [<!ENTITY e "]>"><!-- ]> -->]><a x="&lt;&#65;&#x1F600;">t&amp;<![CDATA[c]]></a>',
    b'<x:a xmlns:x="u" x:r="A1" s=\'1\'><?pi?><!-- c --><b/>text &#10; &bogus;</x:a>',
    b'<sst count="2"><si><t xml:space="preserve"> a_x000D_b </t></si><si><r><t>rich</t></r></si></sst>',
]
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
    write_container_seeds(out)


def zip64_archive():
    """A two-entry archive whose sizes and offsets sit in Zip64 extra fields, with a
    Zip64 end record and locator, as large packages are written."""
    data = [(b"xl/workbook.xml", b"<workbook><sheets><sheet name=\"A\" r:id=\"rId1\"/></sheets></workbook>"),
            (b"xl/worksheets/sheet1.xml", b"<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>")]
    out, central = io.BytesIO(), io.BytesIO()
    for name, content in data:
        packed = zlib.compress(content)[2:-4]
        crc = zlib.crc32(content)
        offset = out.tell()
        extra = struct.pack("<HHQQ", 1, 16, len(content), len(packed))
        out.write(struct.pack("<IHHHIIIIHH", 0x04034b50, 45, 0, 8, 0x210000, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                              len(name), len(extra)) + name + extra + packed)
        extra = struct.pack("<HHQQQ", 1, 24, len(content), len(packed), offset)
        central.write(struct.pack("<IHHHHIIIIHHHHHII", 0x02014b50, 45, 45, 0, 8, 0x210000, crc, 0xFFFFFFFF,
                                  0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra)
    cd_offset, cd = out.tell(), central.getvalue()
    out.write(cd)
    record = out.tell()
    out.write(struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, len(data), len(data), len(cd), cd_offset))
    out.write(struct.pack("<IIQI", 0x07064b50, 0, record, 1))
    out.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    return out.getvalue()


def write_container_seeds(out):
    os.makedirs(os.path.join(out, "zip"), exist_ok=True)
    os.makedirs(os.path.join(out, "xml"), exist_ok=True)
    packages = [zip64_archive()]
    for name in sorted(os.listdir(PACKAGES)) if os.path.isdir(PACKAGES) else []:
        path = os.path.join(PACKAGES, name)
        if os.path.getsize(path) <= 16384:
            with open(path, "rb") as f:
                packages.append(f.read())
    parts = list(XML_SNIPPETS)
    for i, package in enumerate(packages):
        with open(os.path.join(out, "zip", f"seed{i}"), "wb") as f:
            f.write(package)
        try:
            archive = zipfile.ZipFile(io.BytesIO(package))
            for info in archive.infolist():
                if info.filename.endswith((".xml", ".rels")) and info.file_size <= 16384:
                    parts.append(archive.read(info))
        except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
            continue  # the fixtures include damaged packages on purpose
    for i, part in enumerate(sorted(set(parts))):
        with open(os.path.join(out, "xml", f"seed{i}"), "wb") as f:
            f.write(part)


if __name__ == "__main__":
    main()
