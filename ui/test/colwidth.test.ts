import { describe, expect, test } from 'vitest';
import { Axis } from '../src/axis.ts';
import {
  FIT_SAMPLE_ROWS,
  MAX_COLUMN_WIDTH,
  MIN_COLUMN_WIDTH,
  columnEdgeAt,
  dragWidth,
  fitRowSpans,
  fitWidth,
  mergedRowsOf,
  withColumnWidths,
} from '../src/colwidth.ts';
import { FIXED_GEOMETRY, MAX_COLS, MAX_ROWS, cellAt, type GridGeometry } from '../src/geometry.ts';

describe('the user\'s widths over a sheet\'s own', () => {
  // Columns of 64 px but B 192 px and C hidden.
  const own = new Axis(MAX_COLS, 64, [1, 2], [192, 0]);

  test.each([
    ['a new book\'s column', new Axis(MAX_COLS, 100), new Map([[1, 150]]), [0, 100, 250, 350], 100],
    ['a widened column of a file', own, new Map([[0, 100]]), [0, 100, 292, 292], 100],
    ['a narrowed wide column', own, new Map([[1, 30]]), [0, 64, 94, 94], 64],
    ['a hidden column shown again', own, new Map([[2, 50]]), [0, 64, 256, 306], 64],
    ['a width equal to the default', own, new Map([[1, 64]]), [0, 64, 128, 128], 64],
  ])('%s', (_, cols, widths, starts, first) => {
    const g = withColumnWidths({ rows: FIXED_GEOMETRY.rows, cols }, widths);
    expect([0, 1, 2, 3].map((c) => g.cols.start(c))).toEqual(starts);
    expect(g.cols.sizeOf(0)).toBe(first);
    // The row axis and every column past those set are untouched.
    expect(g.rows).toBe(FIXED_GEOMETRY.rows);
    expect(g.cols.start(10_000) - g.cols.start(9_000)).toBe(1000 * cols.defaultSize);
  });

  test('no widths leave the geometry as it is', () => {
    expect(withColumnWidths(FIXED_GEOMETRY, new Map())).toBe(FIXED_GEOMETRY);
  });

  test('hit testing follows the changed width', () => {
    const g = withColumnWidths(FIXED_GEOMETRY, new Map([[0, 40]]));
    expect(cellAt(52 + 45, 30, { left: 0, top: 0 }, g)).toEqual({ row: 0, col: 1 });
    expect(cellAt(52 + 145, 30, { left: 0, top: 0 }, g)).toEqual({ row: 0, col: 2 });
  });
});

describe('grabbing a column header\'s edge', () => {
  const fileCols: GridGeometry = { rows: new Axis(MAX_ROWS, 20), cols: new Axis(MAX_COLS, 64, [1, 2], [192, 0]) };
  const frozen: GridGeometry = { ...FIXED_GEOMETRY, frozenCols: 1 };
  const top = { left: 0, top: 0 };

  test.each([
    ['on A\'s right edge', 52 + 100, 10, top, FIXED_GEOMETRY, 0],
    ['3 px left of it', 52 + 97, 10, top, FIXED_GEOMETRY, 0],
    ['4 px right of it, in B', 52 + 104, 10, top, FIXED_GEOMETRY, 0],
    ['in the middle of B', 52 + 150, 10, top, FIXED_GEOMETRY, null],
    ['on B\'s right edge', 52 + 200, 23, top, FIXED_GEOMETRY, 1],
    ['below the header', 52 + 100, 24, top, FIXED_GEOMETRY, null],
    ['over the row header', 50, 10, top, FIXED_GEOMETRY, null],
    ['at the left edge of A', 53, 10, top, FIXED_GEOMETRY, null],
    ['after scrolling 30 px, C\'s right edge', 52 + 270, 10, { left: 30, top: 0 }, FIXED_GEOMETRY, 2],
    // B is 192 px and C hidden: the edge at 256 px belongs to B, not to the hidden C.
    ['the edge before a hidden column', 52 + 256, 10, top, fileCols, 1],
    ['just past it', 52 + 259, 10, top, fileCols, 1],
    ['the edge after the hidden column', 52 + 320, 10, top, fileCols, 3],
    // A frozen: its edge stays put, and a scrolled column's edge under it cannot be grabbed.
    ['the frozen column\'s edge, scrolled', 52 + 100, 10, { left: 250, top: 0 }, frozen, 0],
    ['the first scrolled column\'s edge', 52 + 150, 10, { left: 250, top: 0 }, frozen, 3],
  ])('%s', (_, x, y, scroll, g, col) => expect(columnEdgeAt(x, y, scroll, g)).toBe(col));

  test.each([
    [100, 37, 137],
    [100, -60, 40],
    [100, -200, MIN_COLUMN_WIDTH],
    [1700, 500, MAX_COLUMN_WIDTH],
    [64, 10.4, 74],
  ])('a drag from %i px by %f px gives %i px', (start, dx, width) => expect(dragWidth(start, dx)).toBe(width));
});

describe('fitting a column to its content', () => {
  // Every character 7 px in the default font, 10 px in a bold one.
  const measure = (text: string, font: string) => [...text].length * (font.startsWith('bold') ? 10 : 7);
  const PLAIN = '13px sans-serif';

  test.each([
    ['the widest text and 4 px each side', ['ab', 'abcdefghij', 'abc'], 100, 70 + 8],
    ['only empty cells: the default width', ['', ''], 64, 64],
    ['no cells at all', [], 100, 100],
    ['a fill marker: the two parts, not the fill', ['$\u0001 12.00'], 100, 7 + 35 + 8],
    ['several lines: the widest line', ['one\nthree\nfour'], 100, 35 + 8],
    ['a one-character text', ['.'], 100, 15],
    ['nothing to show and no default: the narrowest width', [''], 0, MIN_COLUMN_WIDTH],
    ['a huge text stops at the widest', ['x'.repeat(1000)], 100, MAX_COLUMN_WIDTH],
  ])('%s', (_, texts, fallback, width) => expect(fitWidth(texts, measure, fallback, PLAIN)).toBe(width));

  test('a cell\'s font and indent count', () => {
    const styles = [null, { font: 'bold 13px sans-serif', indent: 0 }, { font: PLAIN, indent: 18 }];
    expect(fitWidth(['abcdefgh', 'abcdef', 'abcdefgh'], measure, 64, PLAIN, (k) => styles[k])).toBe(56 + 18 + 8);
    expect(fitWidth(['abcdefgh', 'abcdefg'], measure, 64, PLAIN, (k) => styles[k])).toBe(70 + 8);
  });

  test.each([
    ['a short sheet on screen: one span', { firstRow: 0, rows: 40 }, 12, [[0, 39]]],
    ['a sheet inside the sample, scrolled within it', { firstRow: 100, rows: 40 }, 500, [[0, 499]]],
    ['scrolled far down a long column', { firstRow: 500_000, rows: 40 }, 1_000_000, [[0, FIT_SAMPLE_ROWS - 1], [500_000, 500_039]]],
    ['a window reaching past the sample', { firstRow: 990, rows: 40 }, 1_000_000, [[0, 1029]]],
    ['a window just after the sample', { firstRow: 1000, rows: 40 }, 1_000_000, [[0, 1039]]],
    ['an empty sheet', { firstRow: 0, rows: 40 }, 0, [[0, 39]]],
  ])('rows read: %s', (_, win, used, spans) => {
    const got = fitRowSpans(win, used);
    expect(got).toEqual(spans);
    // Never more than two calls, and never more rows than the sample and the screen.
    expect(got.length).toBeLessThanOrEqual(2);
    expect(got.reduce((n, [a, b]) => n + b - a + 1, 0)).toBeLessThanOrEqual(FIT_SAMPLE_ROWS + win.rows);
  });

  test('merged ranges wider than the column are passed over, one-column ones are not', () => {
    const merged = [
      { r1: 0, c1: 0, r2: 0, c2: 3 },
      { r1: 5, c1: 1, r2: 7, c2: 1 },
      { r1: 9, c1: 2, r2: 9, c2: 4 },
    ];
    const inB = mergedRowsOf(merged, 1);
    expect([0, 1, 5, 6, 9].map(inB)).toEqual([true, false, false, false, false]);
    const inC = mergedRowsOf(merged, 2);
    expect([0, 9, 10].map(inC)).toEqual([true, true, false]);
  });
});
