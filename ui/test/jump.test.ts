import { describe, expect, test } from 'vitest';
import { Axis } from '../src/axis.ts';
import { DOWN, LEFT, RIGHT, UP, endSelection, jumpSelection, type Direction, type JumpBook, type JumpLayout } from '../src/jump.ts';
import { COL_WIDTH, MAX_COLS, MAX_ROWS, MergeIndex, ROW_HEIGHT, cellName, type Rect, type Selection } from '../src/geometry.ts';

/** A book holding the named filled cells, answering as the engine does (by looking at every filled cell). */
function bookWith(names: string[]): JumpBook {
  const cells = names.map(parse);
  const has = (row: number, col: number) => cells.some((c) => c.row === row && c.col === col);
  const beyond = (row: number, col: number, dir: Direction) =>
    cells
      .filter((c) => (dir <= DOWN ? c.col === col : c.row === row))
      .map((c) => (dir <= DOWN ? c.row : c.col))
      .filter((at) => (dir === UP ? at < row : dir === DOWN ? at > row : dir === LEFT ? at < col : at > col));
  return {
    extent: () => [Math.max(0, ...cells.map((c) => c.row + 1)), Math.max(0, ...cells.map((c) => c.col + 1))],
    rangeKinds: (_s, r, c) => Uint8Array.of(has(r, c) ? 1 : 0),
    nextFilled: (_s, row, col, dir) => {
      const got = beyond(row, col, dir as Direction);
      if (got.length === 0) return -1;
      return dir === UP || dir === LEFT ? Math.max(...got) : Math.min(...got);
    },
    nextEmpty: (_s, row, col, dir) => {
      const step = dir === UP || dir === LEFT ? -1 : 1;
      const limit = dir <= DOWN ? MAX_ROWS : MAX_COLS;
      const taken = new Set(beyond(row, col, dir as Direction));
      for (let at = (dir <= DOWN ? row : col) + step; at >= 0 && at < limit; at += step) if (!taken.has(at)) return at;
      return -1;
    },
  };
}

function parse(name: string): { row: number; col: number } {
  const m = /^([A-Z]+)(\d+)$/.exec(name)!;
  let col = 0;
  for (const ch of m[1]) col = col * 26 + ch.charCodeAt(0) - 64;
  return { row: Number(m[2]) - 1, col: col - 1 };
}

function at(name: string): Selection {
  const c = parse(name);
  return { anchor: c, active: c };
}

function names(sel: Selection): string {
  const a = cellName(sel.anchor.row, sel.anchor.col);
  const b = cellName(sel.active.row, sel.active.col);
  return a === b ? a : `${a}>${b}`;
}

// Two blocks down column A (A2:A4 and A7:A9) and one along row 2 (C2:E2).
const BLOCKS = ['A2', 'A3', 'A4', 'A7', 'A8', 'A9', 'C2', 'D2', 'E2'];
const dirs = { up: UP, down: DOWN, left: LEFT, right: RIGHT } as const;

describe('Ctrl+Arrow lands on the edge of the data', () => {
  test.each([
    // from, key, Shift, where the selection ends (anchor>active when extended)
    ['A1', 'down', false, 'A2', 'empty start: the next filled cell'],
    ['A2', 'down', false, 'A4', 'inside a block: its last cell'],
    ['A3', 'down', false, 'A4', 'inside a block, from the middle'],
    ['A4', 'down', false, 'A7', 'at a block end: the next block'],
    ['A9', 'down', false, 'A1048576', 'after the last block: the last row'],
    ['A5', 'down', false, 'A7', 'from an empty cell between blocks'],
    ['A1048576', 'down', false, 'A1048576', 'at the last row it stays'],
    ['A1048576', 'up', false, 'A9', 'up from the bottom to the last block'],
    ['A9', 'up', false, 'A7', 'up inside a block'],
    ['A7', 'up', false, 'A4', 'up to the block above'],
    ['A2', 'up', false, 'A1', 'nothing above: row 1'],
    ['B5', 'up', false, 'B1', 'an empty column: row 1'],
    ['B5', 'down', false, 'B1048576', 'an empty column: the last row'],
    ['A2', 'right', false, 'C2', 'right to the next filled cell'],
    ['C2', 'right', false, 'E2', 'right inside a block'],
    ['E2', 'right', false, 'XFD2', 'after the last: the last column'],
    ['E2', 'left', false, 'C2', 'left inside a block'],
    ['C2', 'left', false, 'A2', 'left to the filled cell before'],
    ['A2', 'left', false, 'A2', 'at column A it stays'],
    ['B9', 'left', false, 'A9', 'left with nothing but column A'],
    ['A1', 'down', true, 'A1>A2', 'Shift extends to the next filled cell'],
    ['A2', 'down', true, 'A2>A4', 'Shift extends over a block'],
  ] as const)('%s Ctrl+%s (Shift %s) goes to %s: %s', (from, key, shift, to, _why) => {
    expect(names(jumpSelection(bookWith(BLOCKS), 0, at(from), dirs[key], shift))).toBe(to);
  });

  test('Shift keeps the anchor of an extended selection and moves its active cell', () => {
    const sel: Selection = { anchor: parse('B2'), active: parse('A2') };
    expect(names(jumpSelection(bookWith(BLOCKS), 0, sel, DOWN, true))).toBe('B2>A4');
  });

  test('a block that reaches the sheet edge ends there', () => {
    const book = bookWith(['A1048575', 'A1048576', 'XFC3', 'XFD3']);
    expect(names(jumpSelection(book, 0, at('A1048575'), DOWN, false))).toBe('A1048576');
    expect(names(jumpSelection(book, 0, at('XFC3'), RIGHT, false))).toBe('XFD3');
  });
});

describe('Ctrl+End goes to the last used cell', () => {
  test.each([
    [BLOCKS, 'C5', false, 'E9'],
    [BLOCKS, 'C5', true, 'C5>E9'],
    [[], 'C5', false, 'A1'],
  ] as const)('%j from %s (Shift %s) gives %s', (filled, from, shift, to) => {
    expect(names(endSelection(bookWith([...filled]), 0, at(from), shift))).toBe(to);
  });
});

/**
 * A sheet's look from its hidden rows (numbers as shown, "5:6" for a run), hidden
 * columns (letters, "C:D" for a run) and merged ranges ("B3:C4").
 */
function look(hidden: string[], merged: string[] = []): JumpLayout {
  const rows = new Set<number>();
  const cols = new Set<number>();
  for (const h of hidden) {
    const [a, b = a] = h.split(':');
    const isRow = /^\d+$/.test(a);
    const first = isRow ? Number(a) - 1 : parse(`${a}1`).col;
    const last = isRow ? Number(b) - 1 : parse(`${b}1`).col;
    for (let i = first; i <= last; i++) (isRow ? rows : cols).add(i);
  }
  const axis = (count: number, size: number, set: Set<number>) => {
    const at = [...set].sort((x, y) => x - y);
    return new Axis(count, size, at, at.map(() => 0));
  };
  const ranges: Rect[] = merged.map((m) => {
    const [a, b] = m.split(':').map(parse);
    return { r1: a.row, c1: a.col, r2: b.row, c2: b.col };
  });
  return { geometry: { rows: axis(MAX_ROWS, ROW_HEIGHT, rows), cols: axis(MAX_COLS, COL_WIDTH, cols) }, merged: new MergeIndex(ranges) };
}

describe('Ctrl+Arrow passes over hidden rows and columns as if they were absent', () => {
  test.each([
    // hidden, from, key, Shift, where the selection ends
    [['5:6'], 'A2', 'down', false, 'A9', 'hidden empty rows between two blocks join them'],
    [['5:6'], 'A9', 'up', false, 'A2', 'and upwards'],
    [['4'], 'A2', 'down', false, 'A3', 'a block whose last cell is hidden ends at the one before'],
    [['4'], 'A3', 'down', false, 'A7', 'from there, the hidden cell is no neighbour: the next block'],
    [['7:9'], 'A4', 'down', false, 'A1048576', 'a hidden block is no block at all'],
    [['7'], 'A5', 'down', false, 'A8', 'the next filled cell is the first shown one'],
    [['9'], 'A8', 'down', false, 'A1048576', 'a block end hidden: on to the edge'],
    [['1048570:1048576'], 'A9', 'down', false, 'A1048569', 'the sheet ends in hidden rows: the last shown one'],
    [['1048570:1048576'], 'A1048569', 'down', false, 'A1048569', 'nothing shown beyond: it stays'],
    [['1'], 'B5', 'up', false, 'B2', 'row 1 hidden: the first shown row'],
    [['1:2'], 'A4', 'up', false, 'A3', 'up through a block whose first cells are hidden: the first shown row'],
    [['D'], 'C2', 'right', false, 'E2', 'a hidden column inside a block'],
    [['C'], 'A2', 'right', false, 'D2', 'a hidden first cell of a block'],
    [['B'], 'C2', 'left', false, 'A2', 'hidden empty columns are no gap'],
    [['5:6'], 'A2', 'down', true, 'A2>A9', 'Shift extends as far'],
  ] as const)('%j hidden, %s Ctrl+%s (Shift %s) goes to %s: %s', (hidden, from, key, shift, to, _why) => {
    expect(names(jumpSelection(bookWith(BLOCKS), 0, at(from), dirs[key], shift, look([...hidden])))).toBe(to);
  });

  test('Ctrl+End lands on the shown cell nearest the last used one', () => {
    expect(names(endSelection(bookWith(BLOCKS), 0, at('A1'), false, look(['8:9', 'E'])))).toBe('D7');
    expect(names(endSelection(bookWith(BLOCKS), 0, at('A1'), true, look(['9']))) ).toBe('A1>E8');
  });
});

describe('Ctrl+Arrow and merged ranges', () => {
  // A1, A2 (the top-left cell of A2:A4) and A5 filled; A8 the top-left cell of A8:B9,
  // which holds nothing else; C3 the top-left cell of C3:D4; D7 filled.
  const book = bookWith(['A1', 'A2', 'A5', 'A8', 'C3', 'D7']);
  const merges = look([], ['A2:A4', 'A8:B9', 'C3:D4']);
  test.each([
    ['A1', 'down', false, 'A5', 'a filled merged range is no gap in a block'],
    ['A5', 'up', false, 'A1', 'and upwards'],
    ['B12', 'up', false, 'A8:B9', 'landing in a merged range selects it whole'],
    ['A2', 'down', false, 'A5', 'a jump out of a merged range starts at its far edge'],
    ['A5', 'down', false, 'A8:B9', 'the next filled cell is a merged range'],
    ['B1', 'down', false, 'A8:B9', 'an empty cell of a filled merged range counts as filled'],
    ['D1', 'down', false, 'C3:D4', 'so does one right of the top-left cell'],
    ['C3', 'down', false, 'C1048576', 'down from C3:D4 along column C, from row 4: the edge'],
    ['D3', 'down', false, 'D7', 'along column D from row 4: the next filled cell'],
    ['A8', 'down', false, 'A1048576', 'out of A8:B9 from row 9'],
    ['A8', 'right', false, 'XFD8', 'right out of A8:B9 from column B: the edge'],
    ['D8', 'left', false, 'A8:B9', 'left into a filled merged range: its near cell counts'],
    ['D1', 'down', true, 'D1>D3', 'Shift extends to the cell reached'],
  ] as const)('%s Ctrl+%s (Shift %s) gives %s: %s', (from, key, shift, to, _why) => {
    const got = jumpSelection(book, 0, at(from), dirs[key], shift, merges);
    const shown = shift ? names(got) : rangeName(got);
    expect(shown).toBe(to);
  });
});

/** A1 for one cell, A1:B2 for a rectangle. */
function rangeName(sel: Selection): string {
  const r1 = Math.min(sel.anchor.row, sel.active.row);
  const c1 = Math.min(sel.anchor.col, sel.active.col);
  const r2 = Math.max(sel.anchor.row, sel.active.row);
  const c2 = Math.max(sel.anchor.col, sel.active.col);
  const a = cellName(r1, c1);
  const b = cellName(r2, c2);
  return a === b ? a : `${a}:${b}`;
}
