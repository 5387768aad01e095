import { describe, expect, test } from 'vitest';
import {
  cellAt,
  columnName,
  growExtent,
  moveSelection,
  nameBoxText,
  normalise,
  pageRows,
  scrollIntoView,
  visibleWindow,
  type Selection,
} from '../src/geometry.ts';

const sel = (ar: number, ac: number, r = ar, c = ac): Selection => ({ anchor: { row: ar, col: ac }, active: { row: r, col: c } });

describe('column names and the name box', () => {
  test.each([
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
    [16383, 'XFD'],
  ])('column %i is %s', (col, name) => expect(columnName(col)).toBe(name));

  test.each([
    [sel(0, 0), 'A1'],
    [sel(1, 1, 6, 3), 'B2:D7'],
    [sel(6, 3, 1, 1), 'B2:D7'],
    [sel(1048575, 16383), 'XFD1048576'],
  ])('%o shows %s', (s, text) => expect(nameBoxText(s)).toBe(text));

  test('the rectangle is normalised whichever corner is the anchor', () => {
    expect(normalise(sel(5, 4, 2, 7))).toEqual({ r1: 2, c1: 4, r2: 5, c2: 7 });
  });
});

describe('moving the selection', () => {
  test.each<[string, Selection, number, number, boolean, Selection]>([
    ['one down', sel(0, 0), 1, 0, false, sel(1, 0)],
    ['extend down keeps the anchor', sel(0, 0, 2, 0), 1, 0, true, sel(0, 0, 3, 0)],
    ['a plain move collapses an extended selection', sel(0, 0, 3, 0), 1, 0, false, sel(4, 0)],
    ['Ctrl+Up lands on row 0', sel(899, 3), -10_000_000, 0, false, sel(0, 3)],
    ['Ctrl+Left lands on column A', sel(8, 3), 0, -100_000, false, sel(8, 0)],
    ['the last row stays', sel(1048575, 2), 1, 0, false, sel(1048575, 2)],
    ['the last column stays', sel(4, 16383), 0, 1, false, sel(4, 16383)],
    ['Shift+Home extends to column A', sel(8, 3), 0, -100_000, true, sel(8, 3, 8, 0)],
  ])('%s', (_name, from, dRow, dCol, extend, to) => {
    expect(moveSelection(from, dRow, dCol, extend)).toEqual(to);
  });

  test('Shift+ArrowDown three times from A1 selects A1:A4, then ArrowDown selects A5', () => {
    let s = sel(0, 0);
    for (let i = 0; i < 3; i++) s = moveSelection(s, 1, 0, true);
    expect(nameBoxText(s)).toBe('A1:A4');
    expect(nameBoxText(moveSelection(s, 1, 0, false))).toBe('A5');
  });
});

describe('scrolling a cell into view', () => {
  const client = { width: 852, height: 264 }; // 8 columns and 10 rows of cells
  test.each([
    ['already visible', { row: 3, col: 2 }, { left: 0, top: 0 }, { left: 0, top: 0 }],
    ['below the view', { row: 10, col: 0 }, { left: 0, top: 0 }, { left: 0, top: 24 }],
    ['right of the view', { row: 0, col: 8 }, { left: 0, top: 0 }, { left: 100, top: 0 }],
    ['above the view', { row: 2, col: 0 }, { left: 0, top: 480 }, { left: 0, top: 48 }],
    ['left of the view', { row: 0, col: 1 }, { left: 700, top: 0 }, { left: 100, top: 0 }],
    ['A1 from far away', { row: 0, col: 0 }, { left: 5000, top: 9000 }, { left: 0, top: 0 }],
  ])('%s', (_name, cell, scroll, expected) => {
    expect(scrollIntoView(cell, scroll, client)).toEqual(expected);
  });
});

describe('points, pages and the visible window', () => {
  test.each([
    [52, 24, { left: 0, top: 0 }, { row: 0, col: 0 }],
    [151, 47, { left: 0, top: 0 }, { row: 0, col: 0 }],
    [152, 48, { left: 0, top: 0 }, { row: 1, col: 1 }],
    [60, 30, { left: 250, top: 30 }, { row: 1, col: 2 }],
    [110, 30, { left: 250, top: 30 }, { row: 1, col: 3 }],
    [10, 5, { left: 0, top: 0 }, { row: 0, col: 0 }],
    // Dragged below the window at the last row, and right of it at the last column.
    [60, 24 + 600, { left: 0, top: 1048576 * 24 - 576 }, { row: 1048575, col: 0 }],
    [52 + 900, 30, { left: 16384 * 100 - 800, top: 0 }, { row: 0, col: 16383 }],
  ])('point (%i, %i) scrolled %o is cell %o', (x, y, scroll, cell) => {
    expect(cellAt(x, y, scroll)).toEqual(cell);
  });

  test.each([
    [600, 23],
    [48, 1],
    [24, 1],
  ])('a page of a %i px view is %i rows', (h, rows) => expect(pageRows(h)).toBe(rows));

  test('a 1280 x 800 view scrolled part-way', () => {
    expect(visibleWindow({ left: 130, top: 30 }, { width: 1280, height: 800 })).toEqual({
      firstRow: 1,
      firstCol: 1,
      rows: 34,
      cols: 14,
      x0: 22,
      y0: 18,
    });
  });

  test('the window never reaches past the last row and column', () => {
    const w = visibleWindow({ left: 16383 * 100, top: 1048575 * 24 }, { width: 800, height: 600 });
    expect([w.firstRow + w.rows, w.firstCol + w.cols]).toEqual([1048576, 16384]);
  });
});

describe('the virtual extent', () => {
  const view = { width: 800, height: 600 };
  test.each([
    ['starts at 1000 x 60', { rows: 1000, cols: 60 }, { rows: 0, cols: 0 }, { left: 0, top: 0 }, { rows: 1000, cols: 60 }],
    ['follows the used area', { rows: 1000, cols: 60 }, { rows: 5000, cols: 70 }, { left: 0, top: 0 }, { rows: 5200, cols: 90 }],
    ['grows by three screens at the bottom', { rows: 1000, cols: 60 }, { rows: 0, cols: 0 }, { left: 0, top: 24 * 990 }, { rows: 1065, cols: 60 }],
    ['never shrinks', { rows: 3000, cols: 90 }, { rows: 0, cols: 0 }, { left: 0, top: 0 }, { rows: 3000, cols: 90 }],
    ['stops at the grid limits', { rows: 1048000, cols: 16380 }, { rows: 1048576, cols: 16384 }, { left: 0, top: 0 }, { rows: 1048576, cols: 16384 }],
  ])('%s', (_name, current, used, scroll, expected) => {
    expect(growExtent(current, used, scroll, view)).toEqual(expected);
  });
});
