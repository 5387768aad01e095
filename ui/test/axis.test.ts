import { describe, expect, test } from 'vitest';
import { Axis, columnPixels, layoutAxes, rowPixels, type LayoutSizes } from '../src/axis.ts';
import { FIXED_GEOMETRY, cellAt, contentSize, moveSelection, scrollIntoView, sheetGeometry, visibleWindow, type Selection } from '../src/geometry.ts';

/** Row records given one by one, as the layout's three arrays. */
function rowRecords(records: ReadonlyArray<{ row: number; height: number; hidden: boolean }>): LayoutSizes['rows'] {
  return {
    row: Uint32Array.from(records, (r) => r.row),
    height: Float64Array.from(records, (r) => r.height),
    hidden: Uint8Array.from(records, (r) => (r.hidden ? 1 : 0)),
  };
}

describe('sizes from a file', () => {
  test.each([
    [9.140625, 64], // the default of baseColWidth 8
    [11.42578125, 80], // the default of baseColWidth 10
    [27.42578125, 192],
    [12, 84],
    [8.43, 59],
    [0, 0],
    [-3, 0],
    [Number.NaN, 0],
    [1000, 1785], // held at 255 characters
  ])('a column %f characters wide is %i px', (width, px) => expect(columnPixels(width)).toBe(px));

  test.each([
    [15, 20],
    [30, 40],
    [12.75, 17],
    [25, 33],
    [0, 0],
    [-5, 0],
    [1000, 545], // held at 409 points
  ])('a row %f points high is %i px', (points, px) => expect(rowPixels(points)).toBe(px));
});

// Rows of 20 px but row 0 at 40, rows 2 and 4 hidden, rows 5 and 6 hidden together,
// row 9 at 33.
const rows = layoutAxes(
  {
    defaultColumnWidth: 9.140625,
    defaultRowHeight: 15,
    columns: [],
    rows: rowRecords([
      { row: 0, height: 30, hidden: false },
      { row: 2, height: 15, hidden: true },
      { row: 4, height: 15, hidden: true },
      { row: 5, height: 40, hidden: true },
      { row: 6, height: 15, hidden: true },
      { row: 9, height: 25, hidden: false },
    ]),
  },
  100,
  10,
).rows;

describe('positions along an axis', () => {
  test.each([
    [0, 0, 40],
    [1, 40, 20],
    [2, 60, 0],
    [3, 60, 20],
    [4, 80, 0],
    [5, 80, 0],
    [6, 80, 0],
    [7, 80, 20],
    [9, 120, 33],
    [10, 153, 20],
    [100, 153 + 90 * 20, 20],
  ])('row %i starts at %i and is %i px high', (row, start, size) => {
    expect(rows.start(row)).toBe(start);
    if (row < rows.count) expect(rows.sizeOf(row)).toBe(size);
  });

  test.each([
    [-10, 0],
    [0, 0],
    [39.9, 0],
    [40, 1],
    [59, 1],
    [60, 3], // row 2 is hidden
    [79, 3],
    [80, 7], // rows 4 to 6 are hidden
    [119, 8],
    [120, 9],
    [152.5, 9],
    [153, 10],
    [1e9, 99], // past the end: the last row
  ])('position %f is in row %i', (pos, row) => expect(rows.indexAt(pos)).toBe(row));

  test('columns: later ranges win where they overlap, hidden ones take no space', () => {
    const cols = (ranges: Array<{ first: number; last: number; width: number; hidden: boolean }>) =>
      layoutAxes({ defaultColumnWidth: 9.140625, defaultRowHeight: 15, columns: ranges, rows: rowRecords([]) }, 10, 12).cols;
    const wide = { first: 0, last: 9, width: 20, hidden: false }; // 140 px
    const narrow = { first: 3, last: 4, width: 5, hidden: false }; // 35 px
    const hidden = { first: 1, last: 1, width: 20, hidden: true };
    expect([0, 3, 4, 5, 10, 11].map((c) => cols([wide, narrow]).sizeOf(c))).toEqual([140, 35, 35, 140, 64, 64]);
    expect([0, 3, 4, 5].map((c) => cols([narrow, wide]).sizeOf(c))).toEqual([140, 140, 140, 140]);
    const withHidden = cols([wide, hidden]);
    expect([withHidden.start(1), withHidden.start(2), withHidden.indexAt(140)]).toEqual([140, 140, 2]);
    // A range past the last column is cut there.
    expect(cols([{ first: 8, last: 16383, width: 20, hidden: false }]).length).toBe(8 * 64 + 4 * 140);
  });

  test('a million rows of alternating heights: positions and hit tests agree', () => {
    const indexes = new Uint32Array(500_000).map((_, k) => 2 * k);
    const axis = new Axis(1_048_576, 20, indexes, new Float64Array(500_000).fill(40));
    const startOf = (r: number) => (r < 1_000_000 ? Math.floor(r / 2) * 60 + (r % 2) * 40 : 30_000_000 + (r - 1_000_000) * 20);
    for (const r of [0, 1, 2, 777_777, 999_998, 999_999, 1_000_000, 1_048_575]) {
      expect(axis.start(r)).toBe(startOf(r));
      expect(axis.indexAt(startOf(r))).toBe(r);
      expect(axis.indexAt(startOf(r) + axis.sizeOf(r) - 0.5)).toBe(r);
    }
    expect(axis.length).toBe(startOf(1_048_576));
  });
});

describe('the grid with a sheet geometry', () => {
  // Columns 80 px by default, B 192 px, C 84 px, D and E hidden; rows 24 px by
  // default, row 1 40 px, row 3 hidden.
  const g = sheetGeometry({
    defaultColumnWidth: 11.42578125,
    defaultRowHeight: 18,
    columns: [
      { first: 1, last: 1, width: 27.42578125, hidden: false },
      { first: 3, last: 4, width: 5, hidden: true },
      { first: 2, last: 2, width: 12, hidden: false },
    ],
    rows: rowRecords([
      { row: 0, height: 30, hidden: false },
      { row: 2, height: 18, hidden: true },
    ]),
  });

  test.each([
    [52, 24, { left: 0, top: 0 }, { row: 0, col: 0 }],
    [52 + 79, 24 + 39, { left: 0, top: 0 }, { row: 0, col: 0 }],
    [52 + 80, 24 + 40, { left: 0, top: 0 }, { row: 1, col: 1 }],
    [52 + 272, 24 + 64, { left: 0, top: 0 }, { row: 3, col: 2 }], // the hidden row 3 is passed over
    [52 + 356, 30, { left: 0, top: 0 }, { row: 0, col: 5 }], // so are the hidden D and E
    [60, 30, { left: 272, top: 64 }, { row: 3, col: 2 }],
  ])('point (%i, %i) scrolled %o is cell %o', (x, y, scroll, cell) => {
    expect(cellAt(x, y, scroll, g)).toEqual(cell);
  });

  test.each([
    ['the wide column right of the view', { row: 0, col: 1 }, { left: 0, top: 0 }, { width: 52 + 200, height: 300 }, { left: 72, top: 0 }],
    ['a row below the tall first row', { row: 10, col: 0 }, { left: 0, top: 0 }, { width: 800, height: 24 + 200 }, { left: 0, top: 64 + 7 * 24 + 24 - 200 }],
    ['a column left of the view', { row: 0, col: 2 }, { left: 500, top: 0 }, { width: 800, height: 300 }, { left: 272, top: 0 }],
  ])('scrolling %s into view', (_name, cell, scroll, client, expected) => {
    expect(scrollIntoView(cell, scroll, client, g)).toEqual(expected);
  });

  test('the visible window starts at the row and column under the scroll position', () => {
    const w = visibleWindow({ left: 100, top: 50 }, { width: 52 + 400, height: 24 + 100 }, g);
    // Row 1 (40 to 64) and column B (80 to 272) are first; the view ends in row 6
    // and column G, and one more of each is fetched.
    expect(w).toEqual({ firstRow: 1, firstCol: 1, rows: 7, cols: 7, x0: 52 - 20, y0: 24 - 10 });
  });

  test('hiding every column after the used ones keeps the window to the columns shown', () => {
    const hiddenTail = sheetGeometry({
      defaultColumnWidth: 9.140625,
      defaultRowHeight: 15,
      columns: [{ first: 5, last: 16383, width: 9.140625, hidden: true }],
      rows: rowRecords([]),
    });
    // A to E are 64 px each: 320 px, all of it in a 1280 px view.
    expect(visibleWindow({ left: 0, top: 0 }, { width: 1280, height: 800 }, hiddenTail)).toMatchObject({ firstCol: 0, cols: 6 });
  });

  test('a block of hidden rows on screen is not fetched whole', () => {
    const hiddenBlock = sheetGeometry({
      defaultColumnWidth: 9.140625,
      defaultRowHeight: 15,
      columns: [],
      rows: rowRecords(Array.from({ length: 900_000 }, (_, k) => ({ row: 10 + k, height: 15, hidden: true }))),
    });
    const w = visibleWindow({ left: 0, top: 0 }, { width: 1280, height: 800 }, hiddenBlock);
    expect(w.rows).toBe(2048);
  });

  test('the content size follows the sizes', () => {
    expect(contentSize({ rows: 5, cols: 6 }, g)).toEqual({ width: 52 + 80 + 192 + 84 + 80, height: 24 + 40 + 24 + 24 + 24 });
    expect(contentSize({ rows: 1000, cols: 60 }, FIXED_GEOMETRY)).toEqual({ width: 52 + 6000, height: 24 + 24000 });
  });
});

describe('the keyboard passes over hidden rows and columns', () => {
  // Rows 1 and 2 (indexes 0 and 1), row 6 and the last six rows hidden; columns D and E hidden.
  const g = sheetGeometry({
    defaultColumnWidth: 9.140625,
    defaultRowHeight: 15,
    columns: [{ first: 3, last: 4, width: 9, hidden: true }],
    rows: rowRecords([0, 1, 5, 1048570, 1048571, 1048572, 1048573, 1048574, 1048575].map((row) => ({ row, height: 15, hidden: true }))),
  });
  const sel = (ar: number, ac: number, r = ar, c = ac): Selection => ({ anchor: { row: ar, col: ac }, active: { row: r, col: c } });
  test.each<[string, Selection, number, number, boolean, Selection]>([
    ['down over row 6', sel(4, 0), 1, 0, false, sel(6, 0)],
    ['up over row 6', sel(6, 0), -1, 0, false, sel(4, 0)],
    ['right over D and E', sel(2, 2), 0, 1, false, sel(2, 5)],
    ['left over D and E', sel(2, 5), 0, -1, false, sel(2, 2)],
    ['extending keeps the anchor', sel(4, 0), 1, 0, true, sel(4, 0, 6, 0)],
    ['Ctrl+Up lands on the first shown row', sel(9, 1), -10_000_000, 0, false, sel(2, 1)],
    ['up from the first shown row stays', sel(2, 1), -1, 0, false, sel(2, 1)],
    ['down from the last shown row stays', sel(1048569, 1), 1, 0, false, sel(1048569, 1)],
    ['a page down past the end lands on the last shown row', sel(1048500, 1), 100, 0, false, sel(1048569, 1)],
  ])('%s', (_name, from, dRow, dCol, extend, to) => {
    expect(moveSelection(from, dRow, dCol, extend, g)).toEqual(to);
  });
});
