// Data-edge moves (Ctrl+Arrow, Ctrl+End): where the selection lands, worked out from
// the engine's answers about the nearest filled and empty cells in a direction, so
// that a jump costs a few calls however far it goes.

import { MAX_COLS, MAX_ROWS, type Cell, type Selection } from './geometry.ts';

/** Engine directions: 0 up, 1 down, 2 left, 3 right. */
export type Direction = 0 | 1 | 2 | 3;
export const UP: Direction = 0;
export const DOWN: Direction = 1;
export const LEFT: Direction = 2;
export const RIGHT: Direction = 3;

/** What a jump reads from the book. */
export interface JumpBook {
  extent(sheet: number): ArrayLike<number>;
  rangeKinds(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint8Array;
  /** The row (up, down) or column (left, right) of the nearest filled cell beyond the position; -1 for none. */
  nextFilled(sheet: number, row: number, col: number, direction: number): number;
  /** The same for the nearest empty cell; -1 when the data reaches the sheet's edge. */
  nextEmpty(sheet: number, row: number, col: number, direction: number): number;
}

const vertical = (dir: Direction) => dir === UP || dir === DOWN;
const forward = (dir: Direction) => dir === DOWN || dir === RIGHT;

/** The cell at a row or column along the line through `from` in the direction. */
function along(from: Cell, dir: Direction, at: number): Cell {
  return vertical(dir) ? { row: at, col: from.col } : { row: from.row, col: at };
}

/** The sheet's edge in the direction: row 1, the last row, column A or the last column. */
function edge(from: Cell, dir: Direction): Cell {
  const last = vertical(dir) ? MAX_ROWS - 1 : MAX_COLS - 1;
  return along(from, dir, forward(dir) ? last : 0);
}

/**
 * Where Ctrl+Arrow goes from a cell: from a filled cell whose neighbour in the
 * direction is filled, to the last filled cell before the first empty one; else to
 * the next filled cell in the direction, or to the sheet's edge when there is none.
 */
export function dataEdge(book: JumpBook, sheet: number, from: Cell, dir: Direction): Cell {
  const step = forward(dir) ? 1 : -1;
  const position = vertical(dir) ? from.row : from.col;
  const next = book.nextFilled(sheet, from.row, from.col, dir);
  const filled = book.rangeKinds(sheet, from.row, from.col, from.row, from.col)[0] !== 0;
  if (filled && next === position + step) {
    const empty = book.nextEmpty(sheet, from.row, from.col, dir);
    return empty === -1 ? edge(from, dir) : along(from, dir, empty - step);
  }
  return next === -1 ? edge(from, dir) : along(from, dir, next);
}

/** The selection after Ctrl+Arrow (with Shift, the anchor stays and the active cell moves). */
export function jumpSelection(book: JumpBook, sheet: number, sel: Selection, dir: Direction, extend: boolean): Selection {
  const to = dataEdge(book, sheet, sel.active, dir);
  return extend ? { anchor: { ...sel.anchor }, active: to } : { anchor: { ...to }, active: to };
}

/** The last used cell: the sheet's last used row and column (A1 for an empty sheet). */
export function lastUsedCell(book: JumpBook, sheet: number): Cell {
  const e = book.extent(sheet);
  return { row: Math.max(0, e[0] - 1), col: Math.max(0, e[1] - 1) };
}

/** The selection after Ctrl+End, or Ctrl+Shift+End when extending. */
export function endSelection(book: JumpBook, sheet: number, sel: Selection, extend: boolean): Selection {
  const to = lastUsedCell(book, sheet);
  return extend ? { anchor: { ...sel.anchor }, active: to } : { anchor: { ...to }, active: to };
}
