import { describe, expect, test } from 'vitest';
import {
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
