#!/usr/bin/python3
"""Typed input compared with LibreOffice: each text of INPUTS is typed into a cell of
a new LibreOffice Calc document (en-US) exactly as a user types it (the dispatcher's
EnterString on the selected cell, so LibreOffice recognises dates, times, money and
percentages and gives the cell its format), and entered into a new Kelvo book with
kelvo-calc --set; the value, kind and format each gives are printed side by side as
tab-separated lines, with "same" or "differs" for the value and kind.

Run with Debian's Python, which has the UNO bridge (python3-uno):
    /usr/bin/python3 tools/input_reference.py build/native/kelvo-calc
LibreOffice runs headless with a profile of its own in a temporary folder.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile
import xml.etree.ElementTree as ET

INPUTS = [
    # Dates with numbers only.
    "2027-01-01", "2027/1/1", "1/1/2027", "1/1/27", "1/1/29", "1/1/30", "1/1/7", "1/1", "1/2", "1-1-2027",
    "1-2", "1/2027", "2/29/1900", "2/29/2027", "2027-02-30", "13/1/2027", "12/31/1899",
    # Dates with month names.
    "1-Jan-2027", "1 Jan 2027", "1-Jan-27", "1-Jan", "1 Jan", "Jan 1, 2027", "January 1, 2027", "Jan 1 2027",
    "Jan 1", "Jan-27", "Jan-32", "Feb-30", "Jan-2027", "Jan 2027", "January 2027",
    # A date and a time; times; durations.
    "2027-01-01 12:30", "1/1/2027 12:30", "1/1/2027 12:30:15", "1/1/2027 1:30 PM", "1/1/2027 25:00",
    "12:30", "12:30:15", "12:30:15.5", "12:30 PM", "12:30PM", "1 PM", "12 AM", "13 PM", "36:00", "25:30:00",
    "12:60", "0:30", "1A",
    # Money.
    "$1,000", "$1,000.50", "-$5", "$-5", "($5)", "$5%", "$ 5", "5$", "$1e3",
    # Grouping, percentages, parentheses, fractions, exponents.
    "1,000", "1,234,567.5", "1,234.5", "1,00", "5%", "5.5%", "-5%", "5 %", "(100)", "(1,000)", "(5%)",
    "1 1/2", "0 3/4", "-1 1/2", "1 3/2", "1 1/16", "1 1/0", "3/4", "1e3", "1.5E-3", "1e20",
    # Plain numbers, truth values, the apostrophe.
    "12", "+5", "-.5", "5.", "007", "TRUE", "'123", "'abc", "''x",
]

# The built-in number formats a package may name by id alone.
BUILTIN_FORMATS = {0: "General", 49: "@"}


def col_row(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    return m.group(1), int(m.group(2))


def libreoffice_readings(texts):
    """(kind, value, format, shown) for each text typed into A1, A2, ... of a new document."""
    import uno  # noqa: F401 (Debian's python3-uno)
    from com.sun.star.beans import PropertyValue
    from com.sun.star.lang import Locale

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    with tempfile.TemporaryDirectory() as profile:
        pipe = f"kelvo_input_reference_{os.getpid()}"
        office = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--invisible", "--norestore",
             f"--accept=pipe,name={pipe};urp;"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
            ctx = None
            for _ in range(200):
                try:
                    ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                    break
                except Exception:  # not listening yet
                    time.sleep(0.2)
            if ctx is None:
                sys.exit("LibreOffice did not start")
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
            locale = Locale()
            locale.Language, locale.Country = "en", "US"
            doc.CharLocale = locale
            sheet = doc.Sheets.getByIndex(0)
            frame = doc.CurrentController.Frame
            dispatcher = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
            out = []
            for i, text in enumerate(texts):
                dispatcher.executeDispatch(frame, ".uno:GoToCell", "", 0, (prop("ToPoint", f"$A${i + 1}"),))
                dispatcher.executeDispatch(frame, ".uno:EnterString", "", 0, (prop("StringName", text),))
                cell = sheet.getCellByPosition(0, i)
                kind = {"VALUE": "number", "TEXT": "text", "EMPTY": "empty", "FORMULA": "formula"}[cell.getType().value]
                value = repr(cell.getValue()) if kind == "number" else cell.getString()
                code = doc.NumberFormats.getByKey(cell.NumberFormat).FormatString
                if kind == "number" and code == "BOOLEAN":  # a truth value is a number shown so
                    kind, value = "bool", "TRUE" if cell.getValue() else "FALSE"
                out.append((kind, value, code, cell.getString()))
            doc.close(True)
            return out
        finally:
            office.terminate()
            office.wait()


def kelvo_readings(kelvo_calc, texts):
    """(kind, value, format, shown) for each text entered into A1, A2, ... of a new book."""
    with tempfile.TemporaryDirectory() as tmp:
        start = os.path.join(tmp, "start.csv")
        with open(start, "w") as f:
            f.write("x\n")
        sets = []
        for i, text in enumerate(texts):
            sets += ["--set", f"A{i + 1}={text}"]
        shown = subprocess.run([kelvo_calc, *sets, start], check=True, capture_output=True, text=True).stdout
        shown_lines = shown.split("\n")[1:]  # after "# Sheet1"
        saved = os.path.join(tmp, "out.xlsx")
        subprocess.run([kelvo_calc, *sets, start, "--save", saved], check=True)
        ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
        with zipfile.ZipFile(saved) as z:
            sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
            styles = ET.fromstring(z.read("xl/styles.xml"))
            strings = []
            if "xl/sharedStrings.xml" in z.namelist():
                for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
                    strings.append("".join(t.text or "" for t in si.iter(f"{{{ns['m']}}}t")))
        codes = dict(BUILTIN_FORMATS)
        for nf in styles.iter(f"{{{ns['m']}}}numFmt"):
            codes[int(nf.get("numFmtId"))] = nf.get("formatCode")
        xfs = [int(xf.get("numFmtId", "0")) for xf in styles.find("m:cellXfs", ns).findall("m:xf", ns)]
        cells = {}
        for c in sheet.iter(f"{{{ns['m']}}}c"):
            _, row = col_row(c.get("r"))
            v = c.find("m:v", ns)
            t = c.get("t", "n")
            code = codes.get(xfs[int(c.get("s", "0"))], "?")
            if t == "s":
                cells[row] = ("text", strings[int(v.text)], code)
            elif t in ("str", "inlineStr"):
                cells[row] = ("text", v.text if v is not None else "", code)
            elif t == "b":
                cells[row] = ("bool", "TRUE" if v.text == "1" else "FALSE", code)
            else:
                cells[row] = ("number", repr(float(v.text)), code)
        out = []
        for i in range(len(texts)):
            kind, value, code = cells.get(i + 1, ("empty", "", "General"))
            out.append((kind, value, code, shown_lines[i] if i < len(shown_lines) else ""))
        return out


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: /usr/bin/python3 {sys.argv[0]} path/to/kelvo-calc")
    ours = kelvo_readings(sys.argv[1], INPUTS)
    theirs = libreoffice_readings(INPUTS)
    print("input\tLibreOffice kind\tvalue\tformat\tshown\tKelvo kind\tvalue\tformat\tshown\tvalue and kind")
    for text, (lk, lv, lf, ls), (kk, kv, kf, ks) in zip(INPUTS, theirs, ours):
        same = lk == kk and (lv == kv if lk != "number" else float(lv) == float(kv))
        print("\t".join([text, lk, lv, lf, ls, kk, kv, kf, ks, "same" if same else "differs"]))


if __name__ == "__main__":
    main()
