// Data-edge moves (Ctrl+Arrow, Ctrl+End): where the selection lands, worked out from
// the engine's answers about the nearest filled and empty cells in a direction, so
// that a jump costs a few calls however far it goes. Hidden rows and columns count
// as absent (a jump looks at shown cells only and never lands on a hidden one), and
// a merged range counts as filled all over when its top-left cell is, a jump out of
// one starting at its edge on the side it goes to.

import { FIXED_GEOMETRY, MAX_COLS, MAX_ROWS, MergeIndex, mergeAt, selectMerge, type Cell, type GridGeometry, type Rect, type Selection } from './geometry.ts';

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

/** The sheet's look a jump obeys: hidden rows and columns (size 0) and merged ranges. */
export interface JumpLayout {
  geometry: GridGeometry;
  merged: ReadonlyArray<Rect> | MergeIndex;
}

/** A new book's sheets: nothing hidden, nothing merged. */
const PLAIN: JumpLayout = { geometry: FIXED_GEOMETRY, merged: [] };

const vertical = (dir: Direction) => dir === UP || dir === DOWN;
const forward = (dir: Direction) => dir === DOWN || dir === RIGHT;

/**
 * The row or column through a cell in a direction, seen as positions (rows for up
 * and down, columns for left and right) with the questions a jump asks about them.
 */
class Line {
  private readonly vertical: boolean;
  /** +1 towards the sheet's last row or column, -1 towards the first. */
  readonly step: 1 | -1;
  private readonly axis: GridGeometry['rows'];

  constructor(
    private readonly book: JumpBook,
    private readonly sheet: number,
    private readonly through: Cell,
    private readonly dir: Direction,
    private readonly merged: JumpLayout['merged'],
    geometry: GridGeometry,
  ) {
    this.vertical = vertical(dir);
    this.step = forward(dir) ? 1 : -1;
    this.axis = this.vertical ? geometry.rows : geometry.cols;
  }

  cell(p: number): Cell {
    return this.vertical ? { row: p, col: this.through.col } : { row: this.through.row, col: p };
  }

  /** Where a jump from a cell starts: the cell itself, or the edge of its merged range on the side the jump goes to. */
  start(from: Cell): number {
    const m = this.mergeAt(this.vertical ? from.row : from.col);
    const own = this.vertical ? from.row : from.col;
    if (m === null) return own;
    if (this.vertical) return this.step > 0 ? m.r2 : m.r1;
    return this.step > 0 ? m.c2 : m.c1;
  }

  /** True when b lies beyond a in the direction. */
  beyond(b: number, a: number): boolean {
    return this.step > 0 ? b > a : b < a;
  }

  hidden(p: number): boolean {
    return this.axis.shownFrom(p, this.step) !== p;
  }

  /** The first shown position from p on in the direction (p itself when shown); -1 for none. */
  shownFrom(p: number, step: 1 | -1 = this.step): number {
    return p < 0 || p >= this.axis.count ? -1 : this.axis.shownFrom(p, step);
  }

  /** The first shown position beyond p; -1 for none. */
  nextShown(p: number): number {
    return this.shownFrom(p + this.step);
  }

  /** The last shown position towards the sheet's edge (never -1 while one lies beyond the start). */
  lastShown(): number {
    return this.shownFrom(this.step > 0 ? this.axis.count - 1 : 0, this.step > 0 ? -1 : 1);
  }

  private kind(row: number, col: number): number {
    return this.book.rangeKinds(this.sheet, row, col, row, col)[0] ?? 0;
  }

  private mergeAt(p: number): Rect | null {
    if (this.merged instanceof MergeIndex ? this.merged.size === 0 : this.merged.length === 0) return null;
    const c = this.cell(p);
    return mergeAt(this.merged, c.row, c.col);
  }

  /** A cell is filled when it holds a value or lies in a merged range whose top-left cell does. */
  filled(p: number): boolean {
    const c = this.cell(p);
    if (this.kind(c.row, c.col) !== 0) return true;
    const m = this.mergeAt(p);
    return m !== null && this.kind(m.r1, m.c1) !== 0;
  }

  /** The merged range with a filled top-left cell that holds position p, if any. */
  private filledMergeAt(p: number): Rect | null {
    const m = this.mergeAt(p);
    return m !== null && this.kind(m.r1, m.c1) !== 0 ? m : null;
  }

  private engineNext(p: number, filled: boolean): number {
    const c = this.cell(p);
    return filled ? this.book.nextFilled(this.sheet, c.row, c.col, this.dir) : this.book.nextEmpty(this.sheet, c.row, c.col, this.dir);
  }

  /** A merged range's first and last position along the line. */
  private span(m: Rect): [number, number] {
    return this.vertical ? [m.r1, m.r2] : [m.c1, m.c2];
  }

  /** The first shown filled position beyond p; -1 for none. */
  nextFilledShown(p: number): number {
    let q = this.engineNext(p, true);
    // A filled cell in a hidden run does not count: look on from the run's end.
    while (q !== -1 && this.hidden(q)) {
      const v = this.shownFrom(q);
      if (v === -1) q = -1;
      else if (this.filled(v)) q = v;
      else q = this.engineNext(v, true);
    }
    // Empty cells of a merged range whose top-left cell lies off the line or further on may come first.
    const m = this.nextInFilledMerge(p, q);
    return m !== -1 && (q === -1 || this.beyond(q, m)) ? m : q;
  }

  /** The first shown position beyond p, before `limit` (-1: none), inside a merged range whose top-left cell is filled; -1 for none. */
  private nextInFilledMerge(p: number, limit: number): number {
    if (this.merged instanceof MergeIndex ? this.merged.size === 0 : this.merged.length === 0) return -1;
    const a = p + this.step;
    const b = limit !== -1 ? limit : this.step > 0 ? this.axis.count - 1 : 0;
    if (this.beyond(a, b)) return -1;
    const lo = Math.min(a, b);
    const hi = Math.max(a, b);
    const r = this.vertical
      ? { r1: lo, c1: this.through.col, r2: hi, c2: this.through.col }
      : { r1: this.through.row, c1: lo, r2: this.through.row, c2: hi };
    const meets = (m: Rect) => m.r2 >= r.r1 && m.r1 <= r.r2 && m.c2 >= r.c1 && m.c1 <= r.c2;
    const found = this.merged instanceof MergeIndex ? this.merged.meeting(r.r1, r.c1, r.r2, r.c2) : this.merged.filter(meets);
    // Nearest first: merged ranges do not overlap, so their near edges order them.
    const near = (m: Rect) => (this.step > 0 ? this.span(m)[0] : this.span(m)[1]);
    found.sort((x, y) => (near(x) - near(y)) * this.step);
    for (const m of found) {
      if (this.kind(m.r1, m.c1) === 0) continue;
      const [first, last] = this.span(m);
      const v = this.shownFrom(this.step > 0 ? Math.max(first, a) : Math.min(last, a));
      if (v !== -1 && v >= first && v <= last) return v;
    }
    return -1;
  }

  /** The first shown empty position beyond p; -1 when the data reaches the sheet's edge. */
  nextEmptyShown(p: number): number {
    let at = p;
    for (;;) {
      const e = this.engineNext(at, false);
      if (e === -1) return -1;
      if (this.hidden(e)) {
        // An empty cell in a hidden run does not end the data: the first shown one after the run may.
        const v = this.shownFrom(e);
        if (v === -1) return -1;
        if (!this.filled(v)) return v;
        at = v;
        continue;
      }
      const m = this.filledMergeAt(e);
      if (m === null) return e;
      // Filled all over: the data goes on past the merged range's far edge.
      const [first, last] = this.span(m);
      at = this.step > 0 ? last : first;
    }
  }
}

/**
 * Where Ctrl+Arrow goes from a cell: from a filled cell whose neighbour in the
 * direction is filled, to the last filled cell before the first empty one; else to
 * the next filled cell in the direction, or to the sheet's edge when there is none.
 * Only shown cells count, and the answer is always a shown cell (or `from` itself
 * when nothing is shown beyond it).
 */
export function dataEdge(book: JumpBook, sheet: number, from: Cell, dir: Direction, layout: JumpLayout = PLAIN): Cell {
  const line = new Line(book, sheet, from, dir, layout.merged, layout.geometry);
  const p = line.start(from);
  const n = line.nextShown(p);
  if (n === -1) return { ...from };
  if (line.filled(p) && line.filled(n)) {
    const empty = line.nextEmptyShown(p);
    // The last shown cell before the empty one: n at the nearest.
    return line.cell(empty === -1 ? line.lastShown() : line.shownFrom(empty - line.step, line.step > 0 ? -1 : 1));
  }
  const next = line.nextFilledShown(p);
  return line.cell(next === -1 ? line.lastShown() : next);
}

/**
 * The selection after Ctrl+Arrow: with Shift, the anchor stays and the active cell
 * moves; without, the cell reached, or the whole merged range it lies in.
 */
export function jumpSelection(book: JumpBook, sheet: number, sel: Selection, dir: Direction, extend: boolean, layout: JumpLayout = PLAIN): Selection {
  const to = dataEdge(book, sheet, sel.active, dir, layout);
  return extend ? { anchor: { ...sel.anchor }, active: to } : selectMerge({ anchor: { ...to }, active: to }, layout.merged);
}

/**
 * The last used cell: the sheet's last used row and column (A1 for an empty sheet),
 * or the shown ones nearest before them when they are hidden.
 */
export function lastUsedCell(book: JumpBook, sheet: number, layout: JumpLayout = PLAIN): Cell {
  const e = book.extent(sheet);
  const shown = (axis: GridGeometry['rows'], last: number) => {
    const before = axis.shownFrom(last, -1);
    if (before !== -1) return before;
    const after = axis.shownFrom(last, 1);
    return after !== -1 ? after : last;
  };
  const g = layout.geometry;
  return { row: shown(g.rows, Math.min(MAX_ROWS - 1, Math.max(0, e[0] - 1))), col: shown(g.cols, Math.min(MAX_COLS - 1, Math.max(0, e[1] - 1))) };
}

/** The selection after Ctrl+End, or Ctrl+Shift+End when extending. */
export function endSelection(book: JumpBook, sheet: number, sel: Selection, extend: boolean, layout: JumpLayout = PLAIN): Selection {
  const to = lastUsedCell(book, sheet, layout);
  return extend ? { anchor: { ...sel.anchor }, active: to } : selectMerge({ anchor: { ...to }, active: to }, layout.merged);
}
