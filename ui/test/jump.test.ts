import { describe, expect, test } from 'vitest';
import { DOWN, LEFT, RIGHT, UP, endSelection, jumpSelection, type Direction, type JumpBook } from '../src/jump.ts';
import { MAX_COLS, MAX_ROWS, cellName, type Selection } from '../src/geometry.ts';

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
