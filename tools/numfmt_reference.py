#!/usr/bin/env python3
"""Builds the number-format reference fixture with Gnumeric.

Writes a small Gnumeric workbook (uncompressed XML) holding one cell per
(format code, value) pair, has Gnumeric's ssconvert export it as text with every
cell formatted as displayed, and writes tests/fixtures/numfmt_reference.tsv:
one row per cell, "code<TAB>kind<TAB>value<TAB>display". The native test
tests/unit/numfmt_reference_test.cpp compares our rendering with it, so the
test needs no Gnumeric; this script is only run to regenerate the fixture:

    apt-get install -y gnumeric && python3 tools/numfmt_reference.py
"""
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, '..', 'tests', 'fixtures', 'numfmt_reference.tsv')

NUMBERS = ['0', '1', '-1', '0.5', '-0.5', '0.015', '2.5', '12.345', '1234.5', '-1234.567', '1234567.891',
           '0.001', '12345678.9', '1E+20', '0.75', '3.14159265', '0.999', '0.1234', '99.995', '-0.004',
           '1E-10', '123456789012']
DATES = ['0', '1', '59', '60', '61', '0.5', '45678.75', '45678.123456', '45678.999999', '36526', '2958465',
         '45678.0001', '1.5', '0.000011574', '44255.3333333333', '-1', '2958466']
GENERAL = ['0', '1', '-1', '0.5', '0.333333333333333', '-0.666666666666667', '1234.5', '-1234.567',
           '123456789012', '99999999999', '333333333333.333', '1E+15', '1E-10', '0.000142857142857',
           '3.14159265E-05', '123456.7890123', '1E+100', '9.99999999995', '0.30000000000000004',
           '9007199254740992', '0.00000999999999', '0.000000001', '-2.5E-300']
TEXTS = ['abc', '  spaced  ', 'TRUE?']

CODES = [
    ('General', GENERAL),
    ('#,##0.00', NUMBERS),
    ('#,##0', NUMBERS),
    ('0.0%', NUMBERS),
    ('$#,##0.00_);[Red]($#,##0.00)', NUMBERS),
    ('yyyy-mm-dd', DATES),
    ('yyyy-mm-dd hh:mm', DATES),
    ('hh:mm:ss', DATES),
    ('0.00E+00', NUMBERS),
    ('# ?/?', NUMBERS),
    ('@', NUMBERS[:6]),
    ('d mmm yyyy', DATES),
]


def cells():
    """(code, kind, value) for every cell: n number, t text, b truth value."""
    for code, values in CODES:
        for v in values:
            yield code, 'n', v
        for t in TEXTS:
            yield code, 't', t
        yield code, 'b', 'TRUE'


def workbook(rows):
    styles, body = [], []
    for r, (code, kind, value) in enumerate(rows):
        styles.append('<gnm:StyleRegion startCol="0" startRow="%d" endCol="0" endRow="%d">'
                      '<gnm:Style Format=%s/></gnm:StyleRegion>' % (r, r, quoteattr(code)))
        value_type = {'n': 40, 't': 60, 'b': 20}[kind]
        body.append('<gnm:Cell Row="%d" Col="0" ValueType="%d">%s</gnm:Cell>' % (r, value_type, escape(value)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">'
            '<gnm:SheetNameIndex><gnm:SheetName>Sheet1</gnm:SheetName></gnm:SheetNameIndex>'
            '<gnm:Sheets><gnm:Sheet><gnm:Name>Sheet1</gnm:Name>'
            '<gnm:MaxCol>1</gnm:MaxCol><gnm:MaxRow>%d</gnm:MaxRow>'
            '<gnm:Styles>%s</gnm:Styles><gnm:Cells>%s</gnm:Cells>'
            '</gnm:Sheet></gnm:Sheets></gnm:Workbook>\n' % (len(rows), ''.join(styles), ''.join(body)))


def main():
    rows = list(cells())
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'formats.gnumeric')
        out = os.path.join(tmp, 'formats.txt')
        with open(src, 'w', encoding='utf-8') as f:
            f.write(workbook(rows))
        subprocess.run(['ssconvert', '-T', 'Gnumeric_stf:stf_assistant',
                        '-O', 'format=preserve separator="\t" quoting-mode=never eol=unix',
                        src, out], check=True, capture_output=True)
        with open(out, encoding='utf-8') as f:
            shown = f.read().split('\n')
    if shown and shown[-1] == '':
        shown.pop()
    if len(shown) != len(rows):
        sys.exit('ssconvert gave %d lines for %d cells' % (len(shown), len(rows)))
    version = subprocess.run(['ssconvert', '--version'], capture_output=True, text=True).stdout.split('\n')[0]
    with open(FIXTURE, 'w', encoding='utf-8') as f:
        f.write('# Number formats rendered by Gnumeric (%s), one cell per row:\n' % version.strip())
        f.write('# code<TAB>kind (n number, t text, b truth value)<TAB>value<TAB>display.\n')
        f.write('# Regenerate with: apt-get install -y gnumeric && python3 tools/numfmt_reference.py\n')
        for (code, kind, value), display in zip(rows, shown):
            f.write('%s\t%s\t%s\t%s\n' % (code, kind, value, display))
    print('wrote %d rows to %s' % (len(rows), os.path.relpath(FIXTURE)))


if __name__ == '__main__':
    main()
