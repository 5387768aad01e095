// The status line's statistics text for a multi-cell selection.

/** A number as the status line shows it: exponential for huge or tiny values, else at most 10 decimals. */
export function formatStatNumber(x: number): string {
  const ax = Math.abs(x);
  if (ax >= 1e15 || (x !== 0 && ax < 1e-9)) return x.toExponential(6);
  // toFixed rounds the exact decimal expansion; String gives the shortest text that reads back.
  const rounded = Number(x.toFixed(10));
  return String(rounded === 0 ? 0 : rounded);
}

/**
 * stats is rangeStats over the selection: count, numeric count, sum; null for a
 * one-cell selection, whose text is empty.
 */
export function statsText(stats: ArrayLike<number> | null): string {
  if (stats === null) return '';
  const count = stats[0];
  const numeric = stats[1];
  const sum = stats[2];
  if (count === 0) return '';
  if (numeric > 0) {
    return `Average: ${formatStatNumber(sum / numeric)}    Count: ${count}    Sum: ${formatStatNumber(sum)}`;
  }
  return `Count: ${count}`;
}
