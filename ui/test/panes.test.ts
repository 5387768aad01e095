import { describe, expect, test } from 'vitest';
import {
  MergeIndex,
  cellAt,
  frozenPanes,
  mergeAt,
  scrollIntoView,
  screenX,
  screenY,
  selectMerge,
  sheetGeometry,
  visibleWindow,
  type Selection,
} from '../src/geometry.ts';

// Rows 20 px, columns 64 px but A 192 px; the first two rows and column A frozen.
const frozen = sheetGeometry({
  defaultColumnWidth: 9.140625,
  defaultRowHeight: 15,
  frozenRows: 2,
  frozenCols: 1,
  columns: [{ first: 0, last: 0, width: 27.42578125, hidden: false }],
  rows: { row: new Uint32Array(0), height: new Float64Array(0), hidden: new Uint8Array(0) },
});
const viewport = { width: 52 + 192 + 640, height: 24 + 40 + 400 };

describe('frozen rows and columns', () => {
  test.each([
    ['a frozen corner cell ignores the scroll', 52 + 10, 24 + 10, { left: 500, top: 5000 }, { row: 0, col: 0 }],
    ['a frozen row keeps its place, its columns scroll', 52 + 192 + 10, 24 + 30, { left: 640, top: 5000 }, { row: 1, col: 11 }],
    ['a frozen column keeps its place, its rows scroll', 52 + 100, 24 + 45, { left: 640, top: 5000 }, { row: 252, col: 0 }],
    ['the scrolled part starts after the frozen ones', 52 + 192 + 1, 24 + 40 + 1, { left: 0, top: 0 }, { row: 2, col: 1 }],
    ['and moves by the scroll', 52 + 192 + 1, 24 + 40 + 1, { left: 64, top: 20 }, { row: 3, col: 2 }],
  ])('%s', (_name, x, y, scroll, expected) => expect(cellAt(x, y, scroll, frozen)).toEqual(expected));

  test.each([
    ['a frozen row is in view at any scroll', { row: 0, col: 5 }, { left: 0, top: 5000 }, { left: 0, top: 5000 }],
    ['a frozen column is in view at any scroll', { row: 300, col: 0 }, { left: 640, top: 0 }, { left: 640, top: 5580 }],
    ['a cell scrolled under the frozen rows comes back below them', { row: 10, col: 3 }, { left: 0, top: 1000 }, { left: 0, top: 160 }],
    ['a cell below the window lands on its last row', { row: 50, col: 1 }, { left: 0, top: 0 }, { left: 0, top: 580 }],
    ['a cell right of the window lands at its right', { row: 2, col: 15 }, { left: 0, top: 0 }, { left: 320, top: 0 }],
  ])('%s', (_name, cell, scroll, expected) => expect(scrollIntoView(cell, scroll, viewport, frozen)).toEqual(expected));

  test('the scrolled window starts under the frozen rows and right of the frozen columns', () => {
    const win = visibleWindow({ left: 128, top: 200 }, viewport, frozen);
    expect(win).toMatchObject({ firstRow: 12, firstCol: 3, x0: 52 + 192, y0: 24 + 40 });
    expect(screenY(12, { left: 128, top: 200 }, frozen)).toBe(24 + 40);
    expect(screenY(1, { left: 128, top: 200 }, frozen)).toBe(24 + 20);
    expect(screenX(3, { left: 128, top: 200 }, frozen)).toBe(52 + 192);
    expect(screenX(0, { left: 128, top: 200 }, frozen)).toBe(52);
  });

  test('three panes beside the scrolled window: the frozen rows, the frozen columns and their corner', () => {
    const win = visibleWindow({ left: 128, top: 200 }, viewport, frozen);
    const panes = frozenPanes(win, viewport, frozen);
    expect(panes.map((p) => [p.win.firstRow, p.win.rows, p.win.firstCol, p.win.cols, p.win.x0, p.win.y0])).toEqual([
      [0, 2, 3, win.cols, 52 + 192, 24],
      [12, win.rows, 0, 1, 52, 24 + 40],
      [0, 2, 0, 1, 52, 24],
    ]);
    expect(panes.map((p) => p.area)).toEqual([
      { x: 52 + 192, y: 24, width: 640, height: 40 },
      { x: 52, y: 24 + 40, width: 192, height: 400 },
      { x: 52, y: 24, width: 192, height: 40 },
    ]);
  });

  test('a sheet without frozen rows or columns has no panes', () => {
    const plain = sheetGeometry({ ...frozenLayout(), frozenRows: 0, frozenCols: 0 });
    expect(frozenPanes(visibleWindow({ left: 0, top: 0 }, viewport, plain), viewport, plain)).toEqual([]);
  });

  test('a frozen count past the grid is held to it', () => {
    const g = sheetGeometry({ ...frozenLayout(), frozenRows: 5e9, frozenCols: -3 });
    expect([g.frozenRows, g.frozenCols]).toEqual([1048575, 0]);
    // Only what a screen shows of them is fetched.
    const [top] = frozenPanes(visibleWindow({ left: 0, top: 0 }, viewport, g), viewport, g);
    expect(top.win.rows).toBeLessThan(30);
  });
});

function frozenLayout() {
  return {
    defaultColumnWidth: 9.140625,
    defaultRowHeight: 15,
    columns: [],
    rows: { row: new Uint32Array(0), height: new Float64Array(0), hidden: new Uint8Array(0) },
  };
}

describe('merged ranges', () => {
  const merged = [
    { r1: 0, c1: 0, r2: 0, c2: 3 },
    { r1: 5, c1: 1, r2: 6, c2: 2 },
  ];
  const one = (row: number, col: number): Selection => ({ anchor: { row, col }, active: { row, col } });
  test.each([
    ['a click in the middle of a range', one(0, 2), { anchor: { row: 0, col: 3 }, active: { row: 0, col: 0 } }],
    ['a click on its top-left cell', one(5, 1), { anchor: { row: 6, col: 2 }, active: { row: 5, col: 1 } }],
    ['a click on its bottom-right cell', one(6, 2), { anchor: { row: 6, col: 2 }, active: { row: 5, col: 1 } }],
    ['a cell just outside stays alone', one(0, 4), one(0, 4)],
    ['a rectangle is left as it is', { anchor: { row: 0, col: 0 }, active: { row: 2, col: 2 } }, { anchor: { row: 0, col: 0 }, active: { row: 2, col: 2 } }],
  ] as Array<[string, Selection, Selection]>)('%s', (_name, sel, expected) => expect(selectMerge(sel, merged)).toEqual(expected));

  test.each([
    [0, 3, merged[0]],
    [6, 1, merged[1]],
    [4, 1, null],
    [1, 0, null],
  ])('the range holding (%i, %i)', (row, col, expected) => expect(mergeAt(merged, row, col)).toEqual(expected));
});

describe('the merged-range index', () => {
  // Ranges across block edges (64 rows), a tall one over 5,000 rows, two that overlap
  // (the first in the sheet's order wins), and one far down.
  const ranges = [
    { r1: 60, c1: 0, r2: 70, c2: 1 },
    { r1: 0, c1: 5, r2: 5000, c2: 5 },
    { r1: 200, c1: 2, r2: 201, c2: 4 },
    { r1: 200, c1: 3, r2: 202, c2: 6 },
    { r1: 1_048_000, c1: 0, r2: 1_048_575, c2: 16_383 },
    { r1: 127, c1: 8, r2: 128, c2: 9 },
  ];
  const index = new MergeIndex(ranges);
  const linear = (r1: number, c1: number, r2: number, c2: number) => ranges.filter((m) => m.r2 >= r1 && m.r1 <= r2 && m.c2 >= c1 && m.c1 <= c2);

  test.each([
    ['the top of the sheet', 0, 0, 40, 20],
    ['rows across a block edge', 63, 0, 64, 1],
    ['a window meeting only the tall range', 3000, 0, 3040, 20],
    ['the overlapping pair, in order', 195, 0, 230, 10],
    ['columns left of everything in those rows', 195, 0, 230, 1],
    ['the last rows of the sheet', 1_048_500, 100, 1_048_575, 120],
    ['a window over thousands of rows', 0, 0, 1_048_575, 16_383],
    ['the range ending at a block\'s first row', 128, 9, 128, 9],
  ])('ranges meeting %s', (_name, r1, c1, r2, c2) => expect(index.meeting(r1, c1, r2, c2)).toEqual(linear(r1, c1, r2, c2)));

  test.each([
    [65, 1],
    [64, 2],
    [4999, 5],
    [5001, 5],
    [201, 3],
    [202, 3],
    [201, 5],
    [1_048_575, 16_383],
    [127, 9],
    [129, 9],
  ])('the range holding (%i, %i) is the one a walk finds', (row, col) => {
    expect(index.at(row, col)).toEqual(mergeAt(ranges, row, col));
    expect(mergeAt(index, row, col)).toEqual(mergeAt(ranges, row, col));
  });

  test('a lookup after many others still finds each range once', () => {
    for (let k = 0; k < 1000; k++) index.meeting(k, 0, k + 40, 20);
    expect(index.meeting(50, 0, 260, 10)).toEqual(linear(50, 0, 260, 10));
  });

  test('no ranges', () => {
    const none = new MergeIndex([]);
    expect(none.meeting(0, 0, 100, 100)).toEqual([]);
    expect(none.at(0, 0)).toBeNull();
  });
});
