import { describe, expect, test } from 'vitest';
import {
  isOwnClip,
  menuLines,
  pasteArea,
  runOperations,
  selectedLines,
  shiftColumnState,
  shiftRanges,
  shiftWidths,
  sortRows,
  type Lines,
} from '../src/structure.ts';

const EXTENT = { rows: 1000, cols: 60 };
const rect = (r1: number, c1: number, r2: number, c2: number) => ({ r1, c1, r2, c2 });

describe('whole rows and columns of a selection', () => {
  test.each([
    ['row 3 from its header', rect(2, 0, 2, 59), { axis: 'rows', first: 2, count: 1 }],
    ['rows 3 to 5', rect(2, 0, 4, 59), { axis: 'rows', first: 2, count: 3 }],
    ['columns C to D', rect(0, 2, 999, 3), { axis: 'cols', first: 2, count: 2 }],
    ['a column past the offered rows', rect(0, 1, 4000, 1), { axis: 'cols', first: 1, count: 1 }],
    ['a block of cells', rect(1, 1, 3, 3), null],
    ['a row short of the last column', rect(2, 0, 2, 58), null],
    ['a row not from the first column', rect(2, 1, 2, 59), null],
    ['the whole sheet', rect(0, 0, 999, 59), null],
  ])('%s', (_, r, lines) => {
    expect(selectedLines(r, EXTENT)).toEqual(lines);
  });

  test.each<[string, ReturnType<typeof rect>, Lines['axis'], number, Lines]>([
    ['a row inside the selected rows acts on them all', rect(2, 0, 4, 59), 'rows', 3, { axis: 'rows', first: 2, count: 3 }],
    ['a row outside them acts alone', rect(2, 0, 4, 59), 'rows', 7, { axis: 'rows', first: 7, count: 1 }],
    ['a row inside a block of cells acts alone', rect(2, 1, 4, 3), 'rows', 3, { axis: 'rows', first: 3, count: 1 }],
    ['a column while rows are selected acts alone', rect(2, 0, 4, 59), 'cols', 3, { axis: 'cols', first: 3, count: 1 }],
    ['a column inside the selected columns', rect(0, 1, 999, 4), 'cols', 4, { axis: 'cols', first: 1, count: 4 }],
  ])('the header menu: %s', (_, r, axis, index, lines) => {
    expect(menuLines(r, EXTENT, axis, index)).toEqual(lines);
  });
});

describe('column widths follow inserted and deleted columns', () => {
  const widths = new Map([[0, 40], [2, 150], [5, 80]]);
  test.each<[string, Lines, boolean, Array<[number, number]>]>([
    ['two columns inserted before C', { axis: 'cols', first: 2, count: 2 }, true, [[0, 40], [4, 150], [7, 80]]],
    ['a column inserted after the last one set', { axis: 'cols', first: 6, count: 1 }, true, [[0, 40], [2, 150], [5, 80]]],
    ['C and D deleted', { axis: 'cols', first: 2, count: 2 }, false, [[0, 40], [3, 80]]],
    ['B deleted', { axis: 'cols', first: 1, count: 1 }, false, [[0, 40], [1, 150], [4, 80]]],
    ['rows inserted leave them', { axis: 'rows', first: 0, count: 3 }, true, [[0, 40], [2, 150], [5, 80]]],
  ])('%s', (_, lines, insert, expected) => {
    expect([...shiftWidths(widths, lines, insert)].sort((a, b) => a[0] - b[0])).toEqual(expected);
  });

  // A file's columns: B:D 20 characters, F 30.
  const ranges = [
    { first: 1, last: 3, width: 20 },
    { first: 5, last: 5, width: 30 },
  ];
  test.each<[string, Lines, boolean, Array<[number, number, number]>]>([
    ['inserted before B: both move', { axis: 'cols', first: 1, count: 2 }, true, [[3, 5, 20], [7, 7, 30]]],
    ['inserted inside B:D: the range grows', { axis: 'cols', first: 2, count: 1 }, true, [[1, 4, 20], [6, 6, 30]]],
    ['C deleted: the range shrinks', { axis: 'cols', first: 2, count: 1 }, false, [[1, 2, 20], [4, 4, 30]]],
    ['A:C deleted: D is left, first', { axis: 'cols', first: 0, count: 3 }, false, [[0, 0, 20], [2, 2, 30]]],
    ['F deleted: its range goes', { axis: 'cols', first: 5, count: 1 }, false, [[1, 3, 20]]],
    ['C:G deleted: B is left', { axis: 'cols', first: 2, count: 5 }, false, [[1, 1, 20]]],
  ])('a sheet\'s own ranges: %s', (_, lines, insert, expected) => {
    expect(shiftRanges(ranges, lines, insert).map((r) => [r.first, r.last, r.width])).toEqual(expected);
  });

  test('a sheet whose own columns were never read keeps none', () => {
    const after = shiftColumnState({ widths: new Map([[3, 90]]), original: null }, { axis: 'cols', first: 0, count: 1 }, true);
    expect(after.original).toBeNull();
    expect([...after.widths]).toEqual([[4, 90]]);
  });
});

describe('pasting a block copied in the window', () => {
  test.each([
    ['one cell onto one cell', rect(0, 0, 0, 0), rect(5, 5, 5, 5), rect(5, 5, 5, 5), false],
    ['one cell over a column of four', rect(0, 0, 0, 0), rect(5, 5, 8, 5), rect(5, 5, 8, 5), true],
    ['a 2 x 2 block over 4 x 6', rect(0, 0, 1, 1), rect(2, 2, 5, 7), rect(2, 2, 5, 7), true],
    ['a 2 x 2 block over 3 x 4: once', rect(0, 0, 1, 1), rect(2, 2, 4, 5), rect(2, 2, 3, 3), false],
    ['a 2 x 2 block onto one cell', rect(0, 0, 1, 1), rect(9, 1, 9, 1), rect(9, 1, 10, 2), false],
    ['a 3-row block onto a smaller selection: once', rect(0, 0, 2, 0), rect(4, 0, 5, 0), rect(4, 0, 6, 0), false],
  ])('%s', (_, block, target, expected, repeat) => {
    expect(pasteArea(block, target)).toEqual({ rect: expected, repeat });
  });

  test.each([
    ['the same text', 'a\tb\nc', true],
    ['with CRLF line ends', 'a\tb\r\nc', true],
    ['another text', 'a\tb\nd', false],
  ])('a paste of %s is the window\'s own', (_, text, own) => {
    expect(isOwnClip({ sheet: 0, rect: rect(0, 0, 1, 1), cut: false, text: 'a\tb\nc' }, text)).toBe(own);
  });

  test('nothing copied: any text is pasted as text', () => {
    expect(isOwnClip(null, '')).toBe(false);
  });
});

describe('the rows a sort moves', () => {
  const NUMBER = 1;
  const TEXT = 2;
  const BOOL = 3;
  const EMPTY = 0;
  test.each([
    ['a text over a number: a header stays', [TEXT, NUMBER], rect(1, 0, 4, 3)],
    ['numbers only', [NUMBER, NUMBER], rect(0, 0, 4, 3)],
    ['texts only', [TEXT, TEXT], rect(0, 0, 4, 3)],
    ['a text over an empty key', [TEXT, EMPTY], rect(0, 0, 4, 3)],
    ['a text over a truth value', [TEXT, BOOL], rect(0, 0, 4, 3)],
  ])('%s', (_, kinds, expected) => {
    expect(sortRows(rect(0, 0, 4, 3), kinds)).toEqual(expected);
  });

  test('a region of one row has no header', () => {
    expect(sortRows(rect(3, 0, 3, 2), [TEXT])).toEqual(rect(3, 0, 3, 2));
  });
});

describe('a step of engine operations', () => {
  /** Records the operations done and taken back. */
  function engine() {
    const log: string[] = [];
    return {
      log,
      book: {
        undoStructuralEdit: () => {
          log.push('undo');
          return true;
        },
      },
      op: (name: string, refuse = false) => () => {
        if (refuse) throw new Error(`${name} cannot be done`);
        log.push(name);
      },
    };
  }

  test('gives the number of operations done', () => {
    const e = engine();
    expect(runOperations(e.book, [e.op('a'), e.op('b')])).toBe(2);
    expect(e.log).toEqual(['a', 'b']);
  });

  test('a refusal takes back those done before it and throws its message', () => {
    const e = engine();
    expect(() => runOperations(e.book, [e.op('a'), e.op('b'), e.op('c', true), e.op('d')])).toThrow('c cannot be done');
    expect(e.log).toEqual(['a', 'b', 'undo', 'undo']);
  });
});
