import { expect, test } from 'vitest';
import { findStatus, matchFrom } from '../src/find.ts';

// Matches at B1, A3, C3 and A7 (row, column pairs in row-major order).
const MATCHES = Uint32Array.of(0, 1, 2, 0, 2, 2, 6, 0);

test.each([
  // active cell, step, index of the match gone to
  [{ row: 0, col: 0 }, 'here', 0],
  [{ row: 0, col: 1 }, 'here', 0],
  [{ row: 0, col: 1 }, 'next', 1],
  [{ row: 0, col: 1 }, 'previous', 3],
  [{ row: 2, col: 1 }, 'here', 2],
  [{ row: 2, col: 1 }, 'next', 2],
  [{ row: 2, col: 1 }, 'previous', 1],
  [{ row: 6, col: 0 }, 'next', 0],
  [{ row: 9, col: 9 }, 'here', 0],
  [{ row: 9, col: 9 }, 'previous', 3],
] as const)('from %o, %s goes to match %i (row-major, wrapping)', (at, step, index) => {
  expect(matchFrom(MATCHES, at, step)).toBe(index);
});

test('no matches gives no index', () => {
  expect(matchFrom(new Uint32Array(0), { row: 0, col: 0 }, 'next')).toBe(-1);
});

test.each([
  [2, 12, false, '3 of 12'],
  [0, 1, false, '1 of 1'],
  [-1, 0, false, 'No matches'],
  [99_999, 100_000, true, '100000 of 100000+'],
])('match %i of %i (capped %s) reads %s', (index, count, capped, text) => {
  expect(findStatus(index, count, capped)).toBe(text);
});
