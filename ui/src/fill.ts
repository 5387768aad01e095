// Filling: Ctrl+D copies the selection's top row down over it, Ctrl+R its left
// column to the right, and the fill handle (the small square at the
// selection's bottom-right corner) drags the selection longer in one
// direction, continuing the series it starts. Pure functions, so that the rules
// can be tested as tables; the grid draws the handle and follows the drag.

import { screenX, screenY, type Cell, type GridGeometry, type Rect, type Scroll } from './geometry.ts';

/** A fill: the block filled from, and the whole area filled, which holds it. */
export interface Fill {
  source: Rect;
  target: Rect;
}

/**
 * Ctrl+D (down) and Ctrl+R (right): the selection's first row (column) copied
 * over the rest of it; a selection one row high (one column wide) takes the row
 * above (the column to the left) instead. Null where there is nothing to fill from.
 */
export function fillFromEdge(sel: Rect, dir: 'down' | 'right'): Fill | null {
  if (dir === 'down') {
    if (sel.r2 > sel.r1) return { source: { ...sel, r2: sel.r1 }, target: { ...sel } };
    if (sel.r1 === 0) return null;
    return { source: { ...sel, r1: sel.r1 - 1, r2: sel.r1 - 1 }, target: { ...sel, r1: sel.r1 - 1 } };
  }
  if (sel.c2 > sel.c1) return { source: { ...sel, c2: sel.c1 }, target: { ...sel } };
  if (sel.c1 === 0) return null;
  return { source: { ...sel, c1: sel.c1 - 1, c2: sel.c1 - 1 }, target: { ...sel, c1: sel.c1 - 1 } };
}

/**
 * The area a drag of the fill handle from `source` to the cell under the pointer
 * covers: the source grown in the one direction the pointer went furthest past
 * its edges (rows win a tie), or the source itself while the pointer is inside it.
 */
export function fillDragTarget(source: Rect, cell: Cell): Rect {
  const down = cell.row - source.r2;
  const up = source.r1 - cell.row;
  const right = cell.col - source.c2;
  const left = source.c1 - cell.col;
  const rows = Math.max(down, up);
  const cols = Math.max(right, left);
  if (rows <= 0 && cols <= 0) return { ...source };
  if (rows >= cols) return down > 0 ? { ...source, r2: cell.row } : { ...source, r1: cell.row };
  return right > 0 ? { ...source, c2: cell.col } : { ...source, c1: cell.col };
}

/** A rectangle on the drawing surface. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where a selection's rectangle is drawn for the scroll and geometry. */
export function selectionBox(r: Rect, scroll: Scroll, g: GridGeometry): Box {
  const x = screenX(r.c1, scroll, g);
  const y = screenY(r.r1, scroll, g);
  return {
    x,
    y,
    width: screenX(r.c2, scroll, g) + g.cols.sizeOf(r.c2) - x,
    height: screenY(r.r2, scroll, g) + g.rows.sizeOf(r.r2) - y,
  };
}

/** The fill handle's side in px. */
export const HANDLE_SIZE = 7;
/** How far outside the handle (px) a press still takes it. */
const HANDLE_SLOP = 3;

/** The fill handle: a square centred on the selection's bottom-right corner. */
export function fillHandleBox(selection: Box): Box {
  const half = Math.floor(HANDLE_SIZE / 2);
  return { x: selection.x + selection.width - half - 1, y: selection.y + selection.height - half - 1, width: HANDLE_SIZE, height: HANDLE_SIZE };
}

/** True when a point of the drawing surface takes the fill handle. */
export function onFillHandle(x: number, y: number, handle: Box): boolean {
  return x >= handle.x - HANDLE_SLOP && x < handle.x + handle.width + HANDLE_SLOP && y >= handle.y - HANDLE_SLOP && y < handle.y + handle.height + HANDLE_SLOP;
}
