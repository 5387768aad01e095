import { describe, expect, test } from 'vitest';
import { HANDLE_SIZE, fillDragTarget, fillFromEdge, fillHandleBox, onFillHandle, selectionBox } from '../src/fill.ts';
import { FIXED_GEOMETRY } from '../src/geometry.ts';

const rect = (r1: number, c1: number, r2: number, c2: number) => ({ r1, c1, r2, c2 });

describe('Ctrl+D and Ctrl+R', () => {
  test.each([
    ['down over B2:C5 from its top row', rect(1, 1, 4, 2), 'down', { source: rect(1, 1, 1, 2), target: rect(1, 1, 4, 2) }],
    ['down on one row takes the row above', rect(3, 1, 3, 2), 'down', { source: rect(2, 1, 2, 2), target: rect(2, 1, 3, 2) }],
    ['down on the first row: nothing above', rect(0, 0, 0, 3), 'down', null],
    ['right over B2:E3 from its left column', rect(1, 1, 2, 4), 'right', { source: rect(1, 1, 2, 1), target: rect(1, 1, 2, 4) }],
    ['right on one column takes the column to the left', rect(1, 3, 2, 3), 'right', { source: rect(1, 2, 2, 2), target: rect(1, 2, 2, 3) }],
    ['right in column A: nothing to the left', rect(4, 0, 6, 0), 'right', null],
  ] as const)('%s', (_, sel, dir, fill) => {
    expect(fillFromEdge(sel, dir)).toEqual(fill);
  });
});

describe('dragging the fill handle', () => {
  // The source block B2:C3.
  const source = rect(1, 1, 2, 2);
  test.each([
    ['inside the block', { row: 2, col: 1 }, source],
    ['four rows down', { row: 6, col: 2 }, rect(1, 1, 6, 2)],
    ['up past the top', { row: 0, col: 1 }, rect(0, 1, 2, 2)],
    ['to the right', { row: 2, col: 5 }, rect(1, 1, 2, 5)],
    ['to the left', { row: 1, col: 0 }, rect(1, 0, 2, 2)],
    ['down and further right: right wins', { row: 4, col: 6 }, rect(1, 1, 2, 6)],
    ['as far down as right: down wins', { row: 4, col: 4 }, rect(1, 1, 4, 2)],
  ])('%s', (_, cell, target) => {
    expect(fillDragTarget(source, cell)).toEqual(target);
  });

  test('the handle sits on the selection\'s bottom-right corner and takes presses a little around it', () => {
    // B2:C3 of a new book: from (152, 48), 200 x 48 px.
    const box = selectionBox(source, { left: 0, top: 0 }, FIXED_GEOMETRY);
    expect(box).toEqual({ x: 152, y: 48, width: 200, height: 48 });
    const handle = fillHandleBox(box);
    expect(handle.width).toBe(HANDLE_SIZE);
    expect(handle.x < 352 && handle.x + handle.width > 352).toBe(true);
    expect(handle.y < 96 && handle.y + handle.height > 96).toBe(true);
    expect(onFillHandle(352, 96, handle)).toBe(true);
    expect(onFillHandle(352 + 8, 96, handle)).toBe(false);
    expect(onFillHandle(300, 96, handle)).toBe(false);
  });
});
