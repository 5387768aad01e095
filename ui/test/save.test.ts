import { describe, expect, test } from 'vitest';
import { columnPixels } from '../src/axis.ts';
import { MAX_COLUMN_WIDTH } from '../src/colwidth.ts';
import { encodeBase64 } from '../src/host.ts';
import { decodeBase64 } from '../src/open.ts';
import { History, type EditRecord } from '../src/history.ts';
import {
  bookBytes,
  columnCharacters,
  csvToTsv,
  fileKind,
  layoutColumnWidth,
  saveAsSuggestion,
  typedFileName,
  windowTitle,
} from '../src/save.ts';

describe('file names', () => {
  test.each([
    ['book.xlsx', 'xlsx'],
    ['Macros.XLSM', 'xlsx'],
    ['template.xltx', 'xlsx'],
    ['data.csv', 'csv'],
    ['DATA.CSV', 'csv'],
    ['table.tsv', 'tsv'],
    ['notes.txt', 'xlsx'],
    ['no extension', 'xlsx'],
    ['.csv', 'xlsx'],
    ['archive.csv.xlsx', 'xlsx'],
  ])('%s is written as %s', (name, kind) => {
    expect(fileKind(name)).toBe(kind);
  });

  test.each([
    [null, 'Book1.xlsx'],
    ['report.xlsx', 'report.xlsx'],
    ['macros.xlsm', 'macros.xlsm'],
    ['prices.csv', 'prices.xlsx'],
    ['table.TSV', 'table.xlsx'],
  ])('Save As offers %s as %s', (name, suggested) => {
    expect(saveAsSuggestion(name)).toBe(suggested);
  });

  test.each([
    ['prices', 'prices.xlsx'],
    ['  prices.csv ', 'prices.csv'],
    ['Prices.XLSX', 'Prices.XLSX'],
    ['v1.2', 'v1.2.xlsx'],
    ['', null],
    ['   ', null],
    ['..', null],
    ['folder/prices.xlsx', null],
    ['folder\\prices.xlsx', null],
  ])('a typed name %j is saved as %j', (typed, name) => {
    expect(typedFileName(typed)).toBe(name);
  });

  test('the title carries the book\'s name and the unsaved mark', () => {
    expect(windowTitle('Book1', false)).toBe('Book1 \u2014 Kelvo');
    expect(windowTitle('report.xlsx', true)).toBe('\u2022 report.xlsx \u2014 Kelvo');
  });
});

describe('column widths in characters', () => {
  test('every width a column can have is shown as the same px again, and 64 px is 9.140625', () => {
    expect(columnCharacters(64)).toBe(9.140625);
    for (let px = 0; px <= MAX_COLUMN_WIDTH; px++) expect(columnPixels(columnCharacters(px))).toBe(px);
  });

  test('a column takes the width of the last layout range holding it, else the default (0)', () => {
    const columns = [
      { first: 0, last: 3, width: 12 },
      { first: 2, last: 2, width: 20 },
      { first: 5, last: 5, width: 3.5 },
    ];
    expect([0, 1, 2, 3, 4, 5, 6].map((c) => layoutColumnWidth(columns, c))).toEqual([12, 12, 20, 12, 0, 3.5, 0]);
  });
});

describe('tab-separated text from comma-separated text', () => {
  test.each([
    ['a,b\r\nc,d\r\n', 'a\tb\r\nc\td\r\n'],
    ['a,b\nc,d', 'a\tb\nc\td'],
    ['"Tea, green",2\r\n', 'Tea, green\t2\r\n'],
    ['"say ""hi""",x\r\n', '"say ""hi"""\tx\r\n'],
    ['"two\r\nlines",x\r\n', '"two\r\nlines"\tx\r\n'],
    ['tab\there,x\r\n', '"tab\there"\tx\r\n'],
    [',,\r\n', '\t\t\r\n'],
    ['a,""', 'a\t'],
    ['', ''],
  ])('%j', (csv, tsv) => {
    expect(csvToTsv(csv)).toBe(tsv);
  });

  test('a book is written as its package, or its sheet as UTF-8 text', () => {
    const book = {
      saveXlsx: () => new Uint8Array([80, 75, 3, 4]),
      saveCsv: (sheet: number) => `Caf\u00e9,${sheet}\r\n"a,b",2\r\n`,
    };
    expect([...bookBytes(book, 'xlsx', 1)]).toEqual([80, 75, 3, 4]);
    expect(new TextDecoder().decode(bookBytes(book, 'csv', 1))).toBe('Caf\u00e9,1\r\n"a,b",2\r\n');
    expect(new TextDecoder().decode(bookBytes(book, 'tsv', 2))).toBe('Caf\u00e9\t2\r\na,b\t2\r\n');
  });
});

describe('base64 for the desktop host', () => {
  test('bytes of every value, over several blocks, come back the same', () => {
    const bytes = new Uint8Array(100_003);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
    const text = encodeBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(decodeBase64(text)).toEqual(bytes);
    expect(encodeBase64(new Uint8Array(0))).toBe('');
  });
});

describe('unsaved changes in the history', () => {
  const edit = (after: string): EditRecord => ({ sheet: 0, changes: [{ row: 0, col: 0, before: '', after }] });

  test('undo and redo move between saved and unsaved; a new edit after undoing leaves the saved state behind', () => {
    const h = new History();
    const steps: Array<[string, () => unknown, boolean]> = [
      ['a new book', () => undefined, false],
      ['an edit', () => h.push(edit('a')), true],
      ['undone', () => h.takeUndo(), false],
      ['redone', () => h.takeRedo(), true],
      ['saved', () => h.markSaved(), false],
      ['another edit', () => h.push(edit('b')), true],
      ['undone to the saved state', () => h.takeUndo(), false],
      ['undone past it', () => h.takeUndo(), true],
      ['a different edit', () => h.push(edit('c')), true],
      ['undone: the saved state cannot come back', () => h.takeUndo(), true],
      ['an edit that records nothing', () => h.push({ sheet: 0, changes: [] }), true],
    ];
    for (const [what, step, modified] of steps) {
      step();
      expect(h.modified, what).toBe(modified);
    }
  });

  test('a save marks the state its bytes were made from; a change outside the history is unsaved until the next save; clearing starts clean', () => {
    const h = new History();
    h.push(edit('a'));
    const state = h.state();
    h.push(edit('b'));
    h.markSaved(state);
    expect(h.modified).toBe(true);
    h.takeUndo();
    expect(h.modified).toBe(false);
    h.markUnrecorded();
    expect(h.modified).toBe(true);
    h.takeRedo();
    h.takeUndo();
    expect(h.modified).toBe(true);
    h.markSaved();
    expect(h.modified).toBe(false);
    h.push(edit('c'));
    h.clear();
    expect(h.modified).toBe(false);
  });
});
