// The Book operations that give the views a file's look (rangeStyles, styles,
// sheetLayout) through the WebAssembly build, against look.xlsx and a new book;
// tests/unit/book_look_test.cpp holds the native side to the same fixture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';
import { fixtureBytes } from './case_file.mjs';

const { Book } = await loadKelvo();

test('rangeStyles gives every position its style index, 0 where no cell is stored', () => {
  const book = Book.openXlsx(fixtureBytes('look.xlsx'));
  try {
    assert.deepEqual([...book.rangeStyles(0, 0, 0, 3, 2)], [1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]);
    assert.ok(book.rangeStyles(0, 0, 0, 3, 2) instanceof Uint32Array);
    assert.equal(book.rangeStyles(0, 3, 2, 0, 0).length, 0);
    assert.deepEqual([...book.rangeStyles(7, 0, 0, 0, 1)], [0, 0]);
  } finally {
    book.free();
  }
});

test('styles gives each record with its font, fill, borders and alignment', () => {
  const book = Book.openXlsx(fixtureBytes('look.xlsx'));
  try {
    assert.equal(book.styleCount(), 3);
    const [plain, title, number] = book.styles();
    assert.deepEqual(title, {
      fontName: 'Arial',
      fontSize: 1400,
      bold: true,
      italic: true,
      underline: 1,
      strike: true,
      verticalPosition: 0,
      fontColour: 0xffc00000,
      fill: 0xffffff00,
      borders: {
        left: { style: 0, colour: 0xff000000 },
        right: { style: 6, colour: 0xff00ff00 },
        top: { style: 3, colour: 0xff4472c4 },
        bottom: { style: 2, colour: 0xff0000ff },
      },
      horizontal: 2,
      vertical: 0,
      wrap: true,
      indent: 2,
      rotation: 0,
    });
    assert.equal(plain.fontName, 'Calibri');
    assert.equal(plain.fontSize, 1100);
    assert.equal(plain.fill, null);
    assert.deepEqual(plain.borders, { left: null, right: null, top: null, bottom: null });
    assert.equal(number.horizontal, 3);
    assert.equal(number.vertical, 2);
    // From an index on: only the records after it.
    assert.deepEqual(book.styles(2), [number]);
    assert.deepEqual(book.styles(3), []);
  } finally {
    book.free();
  }
});

test('sheetLayout gives widths, heights, hidden rows and columns, the frozen pane, merges and gridlines', () => {
  const book = Book.openXlsx(fixtureBytes('look.xlsx'));
  try {
    assert.deepEqual(book.sheetLayout(0), {
      defaultColumnWidth: 11.42578125,
      defaultRowHeight: 18,
      frozenRows: 2,
      frozenCols: 1,
      showGridLines: false,
      columns: [
        { first: 1, last: 1, width: 27.42578125, hidden: false },
        { first: 3, last: 4, width: 5, hidden: true },
        { first: 2, last: 2, width: 12, hidden: false },
      ],
      rows: {
        row: Uint32Array.of(0, 2, 4, 7),
        height: Float64Array.of(30, 18, 18, 25),
        hidden: Uint8Array.of(0, 1, 1, 0),
      },
      merged: [
        { r1: 0, c1: 0, r2: 0, c2: 3 },
        { r1: 5, c1: 1, r2: 6, c2: 2 },
      ],
    });
  } finally {
    book.free();
  }
});

test('a new book has one default style and the default layout, its sheets drawn 100 px wide and 24 px high', () => {
  const book = new Book();
  try {
    book.setInput(0, 0, 0, 'x');
    assert.deepEqual([...book.rangeStyles(0, 0, 0, 0, 1)], [0, 0]);
    const [style] = book.styles();
    assert.equal(book.styleCount(), 1);
    assert.equal(style.fontName, 'Calibri');
    assert.equal(style.fontSize, 1100);
    const empty = {
      defaultColumnWidth: 9.140625,
      defaultRowHeight: 15,
      frozenRows: 0,
      frozenCols: 0,
      showGridLines: true,
      columns: [],
      rows: { row: new Uint32Array(0), height: new Float64Array(0), hidden: new Uint8Array(0) },
      merged: [],
    };
    // The window's geometry for a new book: 14.28125 characters is 100 px, 18 points 24 px.
    assert.deepEqual(book.sheetLayout(0), { ...empty, defaultColumnWidth: 14.28125, defaultRowHeight: 18 });
    assert.equal(book.addSheet('Two'), 1);
    assert.deepEqual(book.sheetLayout(1), { ...empty, defaultColumnWidth: 14.28125, defaultRowHeight: 18 });
    // A sheet that does not exist has the file format's defaults.
    assert.deepEqual(book.sheetLayout(9), empty);
    assert.throws(() => book.sheetLayout(-1), RangeError);
  } finally {
    book.free();
  }
});
