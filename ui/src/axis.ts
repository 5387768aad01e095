// The sizes of the grid's rows or columns along one direction. Most rows and
// columns have the default size; only the others are stored, ascending, with the
// position at which each starts, so that a position lookup and a hit test are a
// binary search over them, whatever the number of rows. A hidden row or column has
// size 0. Sizes of an opened sheet come from its layout: column widths in
// characters and row heights in points, converted the way spreadsheet programs
// show them for their default font.

/** The widest column (in characters) and the tallest row (in points) spreadsheet programs allow. */
const MAX_WIDTH_CHARS = 255;
const MAX_HEIGHT_POINTS = 409;

/**
 * Pixels of a column `width` characters wide. A file's width already holds the
 * 5 px of padding (a column of 8 digits of 7 px is 9.140625 wide); programs show
 * it as trunc((256 w + trunc(128 / 7)) / 256 × 7) px, so 9.140625 gives 64 px.
 */
export function columnPixels(width: number): number {
  const w = Number.isFinite(width) ? Math.min(MAX_WIDTH_CHARS, Math.max(0, width)) : 0;
  return Math.trunc(((256 * w + Math.trunc(128 / 7)) / 256) * 7);
}

/** Pixels of a row `points` high (96 px to the inch, 72 points to the inch), rounded to whole pixels. */
export function rowPixels(points: number): number {
  const p = Number.isFinite(points) ? Math.min(MAX_HEIGHT_POINTS, Math.max(0, points)) : 0;
  return Math.round((p * 4) / 3);
}

export class Axis {
  /** Number of rows or columns. */
  readonly count: number;
  readonly defaultSize: number;
  /** Indexes that do not have the default size, ascending; their sizes; where each starts. */
  private index: Uint32Array;
  private size: Float64Array;
  private begin: Float64Array;

  /**
   * `indexes` ascending and distinct, each with its size at the same position of
   * `sizes`; those at or past `count` are left out.
   */
  constructor(count: number, defaultSize: number, indexes: ArrayLike<number> = [], sizes: ArrayLike<number> = []) {
    this.count = count;
    // A zero default would make every position past the stored sizes one index.
    this.defaultSize = Math.max(1, defaultSize);
    const n = Math.min(indexes.length, sizes.length);
    this.index = new Uint32Array(n);
    this.size = new Float64Array(n);
    this.begin = new Float64Array(n);
    let kept = 0;
    let prevEnd = 0;
    let prevIndex = -1;
    for (let k = 0; k < n; k++) {
      const i = indexes[k];
      const s = Math.max(0, sizes[k]);
      if (!(i > prevIndex) || i >= count || s === this.defaultSize) continue;
      this.index[kept] = i;
      this.size[kept] = s;
      this.begin[kept] = prevEnd + (i - prevIndex - 1) * this.defaultSize;
      prevEnd = this.begin[kept] + s;
      prevIndex = i;
      kept++;
    }
    if (kept < n) {
      this.index = this.index.slice(0, kept);
      this.size = this.size.slice(0, kept);
      this.begin = this.begin.slice(0, kept);
    }
  }

  /**
   * This axis with the sizes of some indexes replaced (index to size): the columns
   * whose width the user set. Costs the number of stored sizes, not of indexes.
   */
  withSizes(sizes: ReadonlyMap<number, number>): Axis {
    if (sizes.size === 0) return this;
    const merged = new Map<number, number>();
    for (let k = 0; k < this.index.length; k++) merged.set(this.index[k], this.size[k]);
    for (const [i, s] of sizes) if (Number.isInteger(i) && i >= 0 && i < this.count) merged.set(i, s);
    const indexes = [...merged.keys()].sort((a, b) => a - b);
    return new Axis(this.count, this.defaultSize, indexes, indexes.map((i) => merged.get(i)!));
  }

  /** True when every row or column has the default size. */
  get uniform(): boolean {
    return this.index.length === 0;
  }

  /** The number of stored sizes at indexes below i. */
  private storedBefore(i: number): number {
    let lo = 0;
    let hi = this.index.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.index[mid] < i) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** Where index i starts; i = count gives the whole length. */
  start(i: number): number {
    const k = this.storedBefore(i);
    if (k === 0) return i * this.defaultSize;
    return this.begin[k - 1] + this.size[k - 1] + (i - this.index[k - 1] - 1) * this.defaultSize;
  }

  sizeOf(i: number): number {
    const k = this.storedBefore(i);
    return k < this.index.length && this.index[k] === i ? this.size[k] : this.defaultSize;
  }

  /**
   * The first index from i on, going up (dir 1) or down (dir -1), that has a size:
   * i itself unless it is hidden; -1 when every index that way is hidden.
   */
  shownFrom(i: number, dir: 1 | -1): number {
    let k = this.storedBefore(i);
    // Hidden indexes are stored ones of size 0; walk over a run of consecutive ones.
    while (i >= 0 && i < this.count) {
      // k is where i would be stored: if it is not there, or not hidden, it is shown.
      if (k < 0 || k >= this.index.length || this.index[k] !== i || this.size[k] > 0) return i;
      i += dir;
      k += dir;
    }
    return -1;
  }

  get length(): number {
    return this.start(this.count);
  }

  /**
   * The index whose span holds the position (hidden ones hold none), clamped to
   * 0 .. count - 1: a position before the start gives 0, one past the end the last.
   */
  indexAt(pos: number): number {
    if (!(pos > 0)) return 0;
    // The last stored index starting at or before the position.
    let lo = 0;
    let hi = this.index.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.begin[mid] <= pos) lo = mid + 1;
      else hi = mid;
    }
    let i: number;
    if (lo === 0) {
      i = Math.floor(pos / this.defaultSize);
    } else {
      const k = lo - 1;
      const end = this.begin[k] + this.size[k];
      i = pos < end ? this.index[k] : this.index[k] + 1 + Math.floor((pos - end) / this.defaultSize);
    }
    return Math.min(this.count - 1, i);
  }

  /**
   * Indexes to fetch for a span of `extent` px starting at `pos`: those on screen and
   * one more. A span reaching past the end stops at the last index with a size, so
   * that hiding every column after the used ones (as files often do) does not make
   * each paint fetch all of them.
   */
  visibleCount(pos: number, extent: number): number {
    if (this.uniform) return Math.max(1, Math.ceil(extent / this.defaultSize) + 1);
    const end = Math.min(pos + extent, this.length - 1e-6);
    return Math.max(1, this.indexAt(end) - this.indexAt(pos) + 2);
  }
}

/** The part of the engine's sheet layout that the geometry reads; the grid hands the layout over as it is. */
export interface LayoutSizes {
  defaultColumnWidth: number;
  defaultRowHeight: number;
  /** In order; where two overlap, the later one counts. */
  columns: ReadonlyArray<{ first: number; last: number; width: number; hidden: boolean }>;
  /** One record per row, ascending: row indexes, heights in points, hidden flags (1 or 0). */
  rows: { row: ArrayLike<number>; height: ArrayLike<number>; hidden: ArrayLike<number> };
}

/** Column widths in pixels from column ranges, the later range winning where they overlap. */
function columnAxis(count: number, defaultSize: number, ranges: LayoutSizes['columns']): Axis {
  const size = new Float64Array(count).fill(-1);
  // Ranges are applied last first, each column set once: next[c] leads from c to
  // the first column at or after it that is not set yet, so overlapping ranges cost
  // no more than the columns they set.
  const next = new Int32Array(count + 1).map((_, i) => i);
  const find = (c: number): number => {
    let root = c;
    while (next[root] !== root) root = next[root];
    while (next[c] !== root) {
      const up = next[c];
      next[c] = root;
      c = up;
    }
    return root;
  };
  for (let k = ranges.length - 1; k >= 0; k--) {
    const r = ranges[k];
    const last = Math.min(count - 1, r.last);
    const px = r.hidden ? 0 : columnPixels(r.width);
    for (let c = find(Math.max(0, r.first)); c <= last; c = find(c)) {
      size[c] = px;
      next[c] = c + 1;
    }
  }
  const indexes: number[] = [];
  const sizes: number[] = [];
  for (let c = 0; c < count; c++) {
    if (size[c] >= 0) {
      indexes.push(c);
      sizes.push(size[c]);
    }
  }
  return new Axis(count, defaultSize, indexes, sizes);
}

export interface AxisPair {
  rows: Axis;
  cols: Axis;
}

/** Rows and columns as a sheet's layout gives them. */
export function layoutAxes(layout: LayoutSizes, rowCount: number, colCount: number): AxisPair {
  const { row, height, hidden } = layout.rows;
  const sizes = new Float64Array(row.length);
  for (let k = 0; k < row.length; k++) sizes[k] = hidden[k] ? 0 : rowPixels(height[k]);
  return {
    rows: new Axis(rowCount, rowPixels(layout.defaultRowHeight), row, sizes),
    cols: columnAxis(colCount, columnPixels(layout.defaultColumnWidth), layout.columns),
  };
}
