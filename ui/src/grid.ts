// The grid view: a drawing surface pinned over a scroll container whose content
// stands for the sheet's virtual extent, with the keyboard, mouse, clipboard
// and in-cell editor handling. A paint asks the engine for the visible
// rectangle only (one rangeDisplay and one rangeKinds).

import type { LayoutSizes } from './axis.ts';
import { paintStyle, type PaintStyle, type StyleRecord } from './cellstyle.ts';
import {
  COL_HEADER_HEIGHT,
  COL_WIDTH,
  FIXED_GEOMETRY,
  ROW_HEADER_WIDTH,
  MergeIndex,
  cellAt,
  cellSelection,
  contentSize,
  frozenPanes,
  mergeAt,
  screenX,
  screenY,
  selectMerge,
  growExtent,
  moveSelection,
  normalise,
  pageRows,
  scrollIntoView,
  visibleWindow,
  sheetGeometry,
  type Cell,
  type Extent,
  type GridGeometry,
  type Selection,
} from './geometry.ts';
import { DOWN, LEFT, RIGHT, UP, endSelection, jumpSelection, type Direction, type JumpBook, type JumpLayout } from './jump.ts';
import { columnEdgeAt, dragWidth, fitRowSpans, fitWidth, mergedRowsOf, withColumnWidths } from './colwidth.ts';
import { CELL_FONT, isDark, paintFrame, readTheme, type FrameLook, type MergeCell, type Pane } from './paint.ts';
import { fillDragTarget, fillFromEdge, fillHandleBox, onFillHandle, selectionBox, type Fill } from './fill.ts';
import { linesSelection, menuLines, rectSelection, selectedLines, type Lines } from './structure.ts';
import { ContextMenu } from './menu.ts';
import type { Window } from './geometry.ts';

/** What the grid reads: the book and the sheet on screen. */
export interface GridBook extends JumpBook {
  extent(sheet: number): ArrayLike<number>;
  inputText(sheet: number, row: number, col: number): string;
  rangeDisplay(sheet: number, r1: number, c1: number, r2: number, c2: number): string[];
  rangeKinds(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint8Array;
  rangeStyles(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint32Array;
  styles(first?: number): StyleRecord[];
  sheetLayout(sheet: number): SheetLook;
}

/** The parts of a sheet's layout the grid reads besides the sizes. */
export type SheetLook = LayoutSizes & {
  frozenRows: number;
  frozenCols: number;
  showGridLines: boolean;
  merged: ReadonlyArray<{ r1: number; c1: number; r2: number; c2: number }>;
};

/** A merged range in the layout's form. */
type Range = SheetLook['merged'][number];

/** A new book's sheets: no merged ranges. */
const NO_MERGES = new MergeIndex([]);

/** What the application window hands the grid: its state and the edit operations. */
export interface GridModel {
  book(): GridBook;
  sheet(): number;
  /** True when the book was opened from a file: its sheets keep their own row heights and column widths. */
  fromFile(): boolean;
  version(): number;
  /** Changes whenever the sheet's layout may have changed (rows or columns inserted, deleted or moved): the grid reads it again. */
  layoutVersion(): number;
  /** Widths in px the user gave columns of the sheet on screen, laid over the sheet's own; a new map after each change. */
  columnWidths(): ReadonlyMap<number, number>;
  /** Gives a column of the sheet on screen a width in px, as one step of the history. */
  setColumnWidth(col: number, width: number): void;
  selection(): Selection;
  setSelection(sel: Selection): void;
  /** Enters a cell's input; returns the engine's message when it is refused. */
  commit(row: number, col: number, text: string): string | null;
  clear(): void;
  undo(): void;
  redo(): void;
  copy(): string;
  /** Like copy, and the block moves at the next paste of what it gave. */
  cut(): string;
  paste(text: string): void;
  /** Inserts or deletes whole rows or columns; null when the selection is not made of them. */
  editLines(insert: boolean, lines: Lines | null): void;
  /** Fills the target from the source block: copies, or continues series. */
  fill(fill: Fill, series: boolean): void;
}

export type EditorMode = 'enter' | 'edit';

/** Marks set in the page's performance timeline, read by the end-to-end run. */
export const FIRST_PAINT_MARK = 'kelvo-first-paint';
export const PAINT_ENGINE_MEASURE = 'kelvo-paint-engine';
/** The whole paint: engine calls and drawing. */
export const PAINT_MEASURE = 'kelvo-paint';

export class GridView {
  readonly element: HTMLDivElement;
  private readonly scroller: HTMLDivElement;
  private readonly sizer: HTMLDivElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly editor: HTMLInputElement;
  private readonly errorTip: HTMLDivElement;
  private readonly model: GridModel;

  private viewport = { width: 800, height: 600 };
  private scroll = { left: 0, top: 0 };
  private extent: Extent = { rows: 1000, cols: 60 };
  private usedKey = '';
  private used: Extent = { rows: 0, cols: 0 };
  private geometry: GridGeometry = FIXED_GEOMETRY;
  /** The sheet's own geometry (from its layout, or the fixed one), before the user's column widths. */
  private baseGeometry: GridGeometry = FIXED_GEOMETRY;
  private geometryBook: GridBook | null = null;
  private geometrySheet = -1;
  private geometryWidths: ReadonlyMap<number, number> | null = null;
  private geometryPreview = '';
  private geometryLayout = -1;
  /** A column edge being dragged: the column, where the drag started, the width shown now. */
  private resizing: { col: number; startX: number; startWidth: number; width: number } | null = null;
  private sizedGeometry: GridGeometry | null = null;
  /** The opened sheet's merged ranges and gridline flag; none for a new book. */
  private merged = NO_MERGES;
  private gridLines = true;
  /** The book's style records, fetched once per book, and their paint form for one theme. */
  private styleBook: GridBook | null = null;
  private styleRecords: StyleRecord[] = [];
  private paintStyles: PaintStyle[] = [];
  private paintStylesKey = '';
  private editorMode: EditorMode | null = null;
  private editorError: string | null = null;
  private dragging = false;
  /** A drag of the fill handle: the selection it started from and the area it covers now. */
  private filling: Fill | null = null;
  private readonly menu: ContextMenu;
  private paintPending = false;
  private painted = false;
  private readonly observers: Array<() => void> = [];

  constructor(model: GridModel) {
    this.model = model;
    this.element = document.createElement('div');
    this.element.className = 'grid';
    this.scroller = document.createElement('div');
    this.scroller.className = 'grid-scroll';
    this.scroller.tabIndex = 0;
    this.scroller.setAttribute('aria-label', 'Grid');
    this.sizer = document.createElement('div');
    this.sizer.className = 'grid-sizer';
    this.scroller.append(this.sizer);
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'grid-canvas';
    this.editor = document.createElement('input');
    this.editor.className = 'cell-editor';
    this.editor.spellcheck = false;
    this.editor.autocomplete = 'off';
    this.editor.hidden = true;
    this.errorTip = document.createElement('div');
    this.errorTip.className = 'editor-error';
    this.errorTip.hidden = true;
    this.menu = new ContextMenu(() => this.focus());
    this.element.append(this.scroller, this.canvas, this.editor, this.errorTip, this.menu.element);

    this.scroller.addEventListener('scroll', () => this.onScroll());
    this.scroller.addEventListener('keydown', (e) => this.onGridKey(e));
    this.scroller.addEventListener('mousedown', (e) => this.onMouseDown(e));
    this.scroller.addEventListener('dblclick', (e) => this.onDoubleClick(e));
    this.scroller.addEventListener('mousemove', (e) => this.onHover(e));
    this.scroller.addEventListener('contextmenu', (e) => this.onContextMenu(e));
    this.editor.addEventListener('keydown', (e) => this.onEditorKey(e));
    this.editor.addEventListener('input', () => this.placeEditor());

    const onMove = (e: MouseEvent) => this.onMouseMove(e);
    const onUp = () => {
      this.dragging = false;
      this.endResize();
      this.endFill();
    };
    const onCopy = (e: ClipboardEvent) => this.onCopy(e, false);
    const onCut = (e: ClipboardEvent) => this.onCopy(e, true);
    const onPaste = (e: ClipboardEvent) => this.onPaste(e);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    document.addEventListener('copy', onCopy);
    document.addEventListener('cut', onCut);
    document.addEventListener('paste', onPaste);
    const resize = new ResizeObserver(() => this.onResize());
    resize.observe(this.scroller);
    const scheme = window.matchMedia('(prefers-color-scheme: dark)');
    const onScheme = () => this.requestPaint();
    scheme.addEventListener('change', onScheme);
    this.observers.push(
      () => window.removeEventListener('mousemove', onMove),
      () => window.removeEventListener('mouseup', onUp),
      () => document.removeEventListener('copy', onCopy),
      () => document.removeEventListener('cut', onCut),
      () => document.removeEventListener('paste', onPaste),
      () => resize.disconnect(),
      () => scheme.removeEventListener('change', onScheme),
    );
  }

  destroy(): void {
    for (const release of this.observers) release();
    this.observers.length = 0;
  }

  /**
   * Gives the grid the keyboard focus: the open editor when there is one (a
   * toolbar button or a tab leaves it open, and the grid's own keys are off
   * while it is), else the grid itself.
   */
  focus(): void {
    if (this.editorOpen) this.editor.focus({ preventScroll: true });
    else this.scroller.focus({ preventScroll: true });
  }

  get virtualExtent(): Extent {
    return { ...this.extent };
  }

  /** Called by the window after any change of book, sheet, version or selection. */
  update(): void {
    this.refreshExtent();
    this.placeEditor();
    this.requestPaint();
  }

  /** Opens the editor on the active cell (typing, F2, double-click, the formula bar). */
  openEditor(text: string, mode: EditorMode): void {
    this.editorError = null;
    this.editorMode = mode;
    this.editor.value = text;
    this.editor.hidden = false;
    this.placeEditor();
    this.editor.focus({ preventScroll: true });
    this.editor.setSelectionRange(text.length, text.length);
  }

  get editorOpen(): boolean {
    return this.editorMode !== null;
  }

  /**
   * Commits an open editor without moving, as a press on the grid does; false when
   * the engine refused the input and the editor stays open with its message.
   */
  finishEditing(): boolean {
    return !this.editorOpen || this.commitEditor(0, 0);
  }

  // ---- geometry and painting ----

  private onResize(): void {
    this.viewport = { width: this.scroller.clientWidth, height: this.scroller.clientHeight };
    this.update();
  }

  private onScroll(): void {
    this.scroll = { left: Math.max(0, this.scroller.scrollLeft), top: Math.max(0, this.scroller.scrollTop) };
    this.update();
  }

  /** The geometry of the sheet on screen: its own for a book opened from a file, else the fixed one. */
  private refreshGeometry(): GridGeometry {
    const book = this.model.book();
    const sheet = this.model.sheet();
    const widths = this.model.columnWidths();
    const preview = this.resizing === null ? '' : `${this.resizing.col}:${this.resizing.width}`;
    const layoutVersion = this.model.layoutVersion();
    let changed = false;
    if (book !== this.geometryBook || sheet !== this.geometrySheet || layoutVersion !== this.geometryLayout) {
      if (layoutVersion !== this.geometryLayout) this.styleBook = null;
      this.geometryBook = book;
      this.geometrySheet = sheet;
      this.geometryLayout = layoutVersion;
      changed = true;
      if (this.model.fromFile()) {
        const layout = book.sheetLayout(sheet);
        this.baseGeometry = sheetGeometry(layout);
        this.merged = new MergeIndex(layout.merged);
        this.gridLines = layout.showGridLines;
      } else {
        this.baseGeometry = FIXED_GEOMETRY;
        this.merged = NO_MERGES;
        this.gridLines = true;
      }
    }
    if (changed || widths !== this.geometryWidths || preview !== this.geometryPreview) {
      this.geometryWidths = widths;
      this.geometryPreview = preview;
      let shown = widths;
      if (this.resizing !== null) {
        const withPreview = new Map(widths);
        withPreview.set(this.resizing.col, this.resizing.width);
        shown = withPreview;
      }
      this.geometry = withColumnWidths(this.baseGeometry, shown);
    }
    return this.geometry;
  }

  /** The merged range holding a cell, if any. */
  private mergeAt(row: number, col: number): Range | null {
    this.refreshGeometry();
    return mergeAt(this.merged, row, col);
  }

  /** The file's look for a paint in the given theme, or undefined for a new book. */
  private frameLook(book: GridBook, theme: { gridBg: string; cellText: string }): FrameLook | undefined {
    if (!this.model.fromFile()) return undefined;
    if (book !== this.styleBook) {
      // The style table changes only with the layout (a block copied may bring its
      // styles): one call per book and layout.
      this.styleBook = book;
      this.styleRecords = book.styles(0);
      this.paintStylesKey = '';
    }
    const dark = isDark(theme as Parameters<typeof isDark>[0]);
    const key = `${dark}:${theme.cellText}`;
    if (key !== this.paintStylesKey) {
      this.paintStylesKey = key;
      this.paintStyles = this.styleRecords.map((r) => paintStyle(r, { dark, cellText: theme.cellText }));
    }
    return { table: this.paintStyles, gridLines: this.gridLines };
  }

  /**
   * A window's style indexes with the row shown above it and the column shown to
   * its left (0 where there is none): their lines meet the window's first edges.
   * Those are the cells just before the window unless frozen rows or columns
   * come between; then the last frozen ones, fetched apart.
   */
  private windowStyles(book: GridBook, sheet: number, win: Window): Uint32Array {
    const g = this.geometry;
    const fr = g.frozenRows ?? 0;
    const fc = g.frozenCols ?? 0;
    const prevRow = fr > 0 && win.firstRow >= fr ? fr - 1 : win.firstRow - 1;
    const prevCol = fc > 0 && win.firstCol >= fc ? fc - 1 : win.firstCol - 1;
    const r2 = win.firstRow + win.rows - 1;
    const c2 = win.firstCol + win.cols - 1;
    const width = win.cols + 1;
    if (prevRow === win.firstRow - 1 && prevCol === win.firstCol - 1) {
      // One call for the window grown by a row and a column.
      const got = book.rangeStyles(sheet, Math.max(0, prevRow), Math.max(0, prevCol), r2, c2);
      if (prevRow >= 0 && prevCol >= 0) return got;
      const out = new Uint32Array((win.rows + 1) * width);
      const padTop = prevRow < 0 ? 1 : 0;
      const padLeft = prevCol < 0 ? 1 : 0;
      const gotWidth = width - padLeft;
      for (let i = 0; i < win.rows + 1 - padTop; i++) out.set(got.subarray(i * gotWidth, (i + 1) * gotWidth), (i + padTop) * width + padLeft);
      return out;
    }
    const out = new Uint32Array((win.rows + 1) * width);
    const body = book.rangeStyles(sheet, win.firstRow, win.firstCol, r2, c2);
    for (let i = 0; i < win.rows; i++) out.set(body.subarray(i * win.cols, (i + 1) * win.cols), (i + 1) * width + 1);
    if (prevRow >= 0) out.set(book.rangeStyles(sheet, prevRow, win.firstCol, prevRow, c2), 1);
    if (prevCol >= 0) {
      const col = book.rangeStyles(sheet, win.firstRow, prevCol, r2, prevCol);
      for (let i = 0; i < win.rows; i++) out[(i + 1) * width] = col[i];
    }
    return out;
  }

  /** The merged ranges reaching into a window, with their top-left cells' contents. */
  private windowMerges(book: GridBook, sheet: number, win: Window, texts: string[], kinds: Uint8Array, styles: Uint32Array | undefined): MergeCell[] {
    const out: MergeCell[] = [];
    const r2 = win.firstRow + win.rows - 1;
    const c2 = win.firstCol + win.cols - 1;
    for (const m of this.merged.meeting(win.firstRow, win.firstCol, r2, c2)) {
      const inside = m.r1 >= win.firstRow && m.c1 >= win.firstCol;
      if (inside) {
        const k = (m.r1 - win.firstRow) * win.cols + (m.c1 - win.firstCol);
        const s = styles === undefined ? 0 : styles[(m.r1 - win.firstRow + 1) * (win.cols + 1) + m.c1 - win.firstCol + 1];
        out.push({ ...m, text: texts[k], kind: kinds[k], style: s });
      } else {
        // The top-left cell is scrolled off: a call for it alone (only ranges cut by the window's edge).
        out.push({
          ...m,
          text: book.rangeDisplay(sheet, m.r1, m.c1, m.r1, m.c1)[0] ?? '',
          kind: book.rangeKinds(sheet, m.r1, m.c1, m.r1, m.c1)[0] ?? 0,
          style: styles === undefined ? 0 : (book.rangeStyles(sheet, m.r1, m.c1, m.r1, m.c1)[0] ?? 0),
        });
      }
    }
    return out;
  }

  private sizeContent(extent: Extent, g: GridGeometry): void {
    const size = contentSize(extent, g);
    this.sizer.style.width = `${size.width}px`;
    this.sizer.style.height = `${size.height}px`;
    this.sizedGeometry = g;
  }

  private refreshExtent(): void {
    // The used area changes only with the version (every change to the book, New and Open
    // included) or the sheet on screen.
    const usedKey = `${this.model.version()}:${this.model.sheet()}`;
    if (usedKey !== this.usedKey) {
      const e = this.model.book().extent(this.model.sheet());
      this.used = { rows: e[0], cols: e[1] };
      this.usedKey = usedKey;
    }
    const g = this.refreshGeometry();
    const next = growExtent(this.extent, this.used, this.scroll, this.viewport, g);
    if (next.rows !== this.extent.rows || next.cols !== this.extent.cols || this.sizedGeometry !== g) {
      this.extent = next;
      this.sizeContent(next, g);
    }
  }

  requestPaint(): void {
    if (this.paintPending) return;
    this.paintPending = true;
    requestAnimationFrame(() => {
      this.paintPending = false;
      this.paint();
    });
  }

  private paint(): void {
    const { width, height } = this.viewport;
    if (width <= 0 || height <= 0) return;
    const dpr = window.devicePixelRatio || 1;
    const pw = Math.round(width * dpr);
    const ph = Math.round(height * dpr);
    if (this.canvas.width !== pw || this.canvas.height !== ph) {
      this.canvas.width = pw;
      this.canvas.height = ph;
    }
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    const ctx = this.canvas.getContext('2d');
    if (ctx === null) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

    const geometry = this.refreshGeometry();
    const win = visibleWindow(this.scroll, this.viewport, geometry);
    const book = this.model.book();
    const sheet = this.model.sheet();
    const styled = this.model.fromFile();
    const start = performance.now();
    // Per pane: one call each for the texts, the kinds and (for an opened file) the style indexes.
    const fetch = (w: Window): Pane => {
      const r2 = w.firstRow + w.rows - 1;
      const c2 = w.firstCol + w.cols - 1;
      const texts = book.rangeDisplay(sheet, w.firstRow, w.firstCol, r2, c2);
      const kinds = book.rangeKinds(sheet, w.firstRow, w.firstCol, r2, c2);
      const styles = styled ? this.windowStyles(book, sheet, w) : undefined;
      const merges = this.merged.size > 0 ? this.windowMerges(book, sheet, w, texts, kinds, styles) : undefined;
      return { win: w, texts, kinds, styles, merges, area: { x: 0, y: 0, width: 0, height: 0 } };
    };
    const main = fetch(win);
    const frozen = frozenPanes(win, this.viewport, geometry).map((p) => ({ ...fetch(p.win), area: p.area }));
    const end = performance.now();
    performance.clearMeasures(PAINT_ENGINE_MEASURE);
    performance.measure(PAINT_ENGINE_MEASURE, { start, end });

    const theme = readTheme(getComputedStyle(document.documentElement));
    const look = this.frameLook(book, theme);
    const selection = this.model.selection();
    const sel = normalise(selection);
    const m = this.merged.size > 0 ? this.mergeAt(sel.r1, sel.c1) : null;
    const selectionIsMerge = m !== null && m.r1 === sel.r1 && m.c1 === sel.c1 && m.r2 === sel.r2 && m.c2 === sel.c2;
    paintFrame(ctx, {
      viewport: this.viewport,
      scroll: this.scroll,
      win,
      selection,
      texts: main.texts,
      kinds: main.kinds,
      styles: main.styles,
      merges: main.merges,
      look,
      frozen,
      selectionIsMerge,
      fillHandle: !this.editorOpen,
      theme,
      geometry,
    });
    performance.clearMeasures(PAINT_MEASURE);
    performance.measure(PAINT_MEASURE, { start, end: performance.now() });
    if (!this.painted) {
      this.painted = true;
      performance.mark(FIRST_PAINT_MARK);
    }
  }

  // ---- selection ----

  private select(sel: Selection, reveal: boolean): void {
    this.model.setSelection(sel);
    if (reveal) this.reveal(sel.active);
  }

  private reveal(cell: Cell): void {
    const g = this.refreshGeometry();
    const next = scrollIntoView(cell, this.scroll, this.viewport, g);
    if (next.left !== this.scroll.left || next.top !== this.scroll.top) {
      // The extent must offer the target before the container can scroll there.
      this.refreshExtent();
      const needRows = Math.max(this.extent.rows, cell.row + 1);
      const needCols = Math.max(this.extent.cols, cell.col + 1);
      if (needRows !== this.extent.rows || needCols !== this.extent.cols) {
        this.extent = { rows: needRows, cols: needCols };
        this.sizeContent(this.extent, g);
      }
      this.scroller.scrollLeft = next.left;
      this.scroller.scrollTop = next.top;
      this.scroll = { left: this.scroller.scrollLeft, top: this.scroller.scrollTop };
      this.update();
    }
  }

  private move(dRow: number, dCol: number, extend: boolean): void {
    let sel = this.model.selection();
    const g = this.refreshGeometry();
    if (!extend && this.merged.size > 0) {
      // From a merged range, a move starts at its edge on the side it goes to.
      const m = this.mergeAt(sel.active.row, sel.active.col);
      if (m !== null) {
        const from = { row: dRow > 0 ? m.r2 : m.r1, col: dCol > 0 ? m.c2 : m.c1 };
        sel = { anchor: from, active: from };
      }
    }
    this.select(this.wholeMerge(moveSelection(sel, dRow, dCol, extend, g)), true);
  }

  /** Selects and scrolls the active cell into view (the name box, the find bar). */
  goTo(sel: Selection): void {
    this.select(sel, true);
  }

  /** Ctrl+Arrow: to the edge of the data in the direction; with Shift, the selection extends there. */
  private jump(dir: Direction, extend: boolean): void {
    this.select(jumpSelection(this.model.book(), this.model.sheet(), this.model.selection(), dir, extend, this.jumpLayout()), true);
  }

  /** What a data-edge jump obeys: the rows and columns shown and the merged ranges of the sheet on screen. */
  private jumpLayout(): JumpLayout {
    return { geometry: this.refreshGeometry(), merged: this.merged };
  }

  private wholeMerge(sel: Selection): Selection {
    this.refreshGeometry();
    return selectMerge(sel, this.merged);
  }

  private lastCell(): Cell {
    return { row: this.extent.rows - 1, col: this.extent.cols - 1 };
  }

  // ---- keyboard ----

  private onGridKey(e: KeyboardEvent): void {
    if (this.editorOpen || e.isComposing) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const shift = e.shiftKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let handled = true;
    switch (key) {
      case 'ArrowUp':
        if (ctrl) this.jump(UP, shift);
        else this.move(-1, 0, shift);
        break;
      case 'ArrowDown':
        if (ctrl) this.jump(DOWN, shift);
        else this.move(1, 0, shift);
        break;
      case 'ArrowLeft':
        if (ctrl) this.jump(LEFT, shift);
        else this.move(0, -1, shift);
        break;
      case 'ArrowRight':
        if (ctrl) this.jump(RIGHT, shift);
        else this.move(0, 1, shift);
        break;
      case 'PageUp':
        this.move(-pageRows(this.viewport.height), 0, shift);
        break;
      case 'PageDown':
        this.move(pageRows(this.viewport.height), 0, shift);
        break;
      case 'Home':
        if (ctrl) this.select(cellSelection(0, 0), true);
        else this.move(0, -100_000, shift);
        break;
      case 'End':
        if (ctrl) this.select(endSelection(this.model.book(), this.model.sheet(), this.model.selection(), shift, this.jumpLayout()), true);
        else handled = false;
        break;
      case 'Enter':
        this.move(shift ? -1 : 1, 0, false);
        break;
      case 'Tab':
        this.move(0, shift ? -1 : 1, false);
        break;
      case 'F2': {
        const a = this.model.selection().active;
        this.openEditor(this.model.book().inputText(this.model.sheet(), a.row, a.col), 'edit');
        break;
      }
      case 'Delete':
      case 'Backspace':
        this.model.clear();
        break;
      default:
        if (ctrl && !e.altKey && key === 'z') {
          if (shift) this.model.redo();
          else this.model.undo();
        } else if (ctrl && !e.altKey && key === 'y') {
          this.model.redo();
        } else if (ctrl && !e.altKey && key === 'a') {
          this.select({ anchor: { row: 0, col: 0 }, active: this.lastCell() }, false);
        } else if (ctrl && !e.altKey && (key === 'd' || key === 'r')) {
          const fill = fillFromEdge(normalise(this.model.selection()), key === 'd' ? 'down' : 'right');
          if (fill !== null) this.model.fill(fill, false);
        } else if (ctrl && !e.altKey && (key === '+' || (key === '=' && shift) || key === '-')) {
          // Ctrl+Plus inserts, Ctrl+Minus deletes the selected whole rows or columns.
          this.model.editLines(key !== '-', selectedLines(normalise(this.model.selection()), this.extent));
        } else if (!ctrl && !e.altKey && [...e.key].length === 1) {
          this.openEditor(e.key, 'enter');
        } else {
          handled = false;
        }
    }
    if (handled) e.preventDefault();
  }

  private onEditorKey(e: KeyboardEvent): void {
    if (this.editorMode === null || e.isComposing) return;
    const shift = e.shiftKey;
    switch (e.key) {
      case 'Enter':
        e.preventDefault();
        this.commitEditor(shift ? -1 : 1, 0);
        return;
      case 'Tab':
        e.preventDefault();
        this.commitEditor(0, shift ? -1 : 1);
        return;
      case 'Escape':
        e.preventDefault();
        this.cancelEditor();
        return;
      case 'F2':
        e.preventDefault();
        this.editorMode = this.editorMode === 'enter' ? 'edit' : 'enter';
        return;
    }
    if (this.editorMode === 'enter') {
      const step: Record<string, [number, number]> = {
        ArrowUp: [-1, 0],
        ArrowDown: [1, 0],
        ArrowLeft: [0, -1],
        ArrowRight: [0, 1],
      };
      const d = step[e.key];
      if (d) {
        e.preventDefault();
        this.commitEditor(d[0], d[1]);
      }
    }
  }

  /** Commits the editor's text; false when the engine refused it and the editor stays open. */
  private commitEditor(dRow: number, dCol: number): boolean {
    const a = this.model.selection().active;
    const message = this.model.commit(a.row, a.col, this.editor.value);
    if (message !== null) {
      this.editorError = message;
      this.placeEditor();
      return false;
    }
    this.closeEditor();
    this.focus();
    if (dRow !== 0 || dCol !== 0) this.move(dRow, dCol, false);
    return true;
  }

  private cancelEditor(): void {
    this.closeEditor();
    this.focus();
  }

  private closeEditor(): void {
    this.editorMode = null;
    this.editorError = null;
    this.editor.hidden = true;
    this.errorTip.hidden = true;
    this.element.classList.remove('editor-refused');
  }

  private placeEditor(): void {
    if (this.editorMode === null) return;
    const a = this.model.selection().active;
    const g = this.refreshGeometry();
    // Frozen rows and columns do not scroll, nor does an editor opened in one.
    const left = screenX(a.col, this.scroll, g);
    const top = screenY(a.row, this.scroll, g);
    this.editor.style.left = `${left}px`;
    this.editor.style.top = `${top}px`;
    this.editor.style.width = `${Math.max(COL_WIDTH, g.cols.sizeOf(a.col), this.textWidth(this.editor.value) + 16)}px`;
    const refused = this.editorError !== null;
    this.element.classList.toggle('editor-refused', refused);
    this.errorTip.hidden = !refused;
    this.errorTip.textContent = this.editorError ?? '';
    this.errorTip.style.left = `${left}px`;
    this.errorTip.style.top = `${top + 26}px`;
  }

  private measureContext: CanvasRenderingContext2D | null = null;

  private textWidth(text: string, font: string = CELL_FONT): number {
    this.measureContext ??= document.createElement('canvas').getContext('2d');
    if (this.measureContext === null) return 0;
    this.measureContext.font = font;
    return this.measureContext.measureText(text).width;
  }

  // ---- mouse ----

  /** The point relative to the drawing surface, or null over the scroll bars. */
  private pointIn(e: MouseEvent): { x: number; y: number } | null {
    const box = this.scroller.getBoundingClientRect();
    const x = e.clientX - box.left;
    const y = e.clientY - box.top;
    if (x < 0 || y < 0 || x >= this.scroller.clientWidth || y >= this.scroller.clientHeight) return null;
    return { x, y };
  }

  /** The fill handle's place on the drawing surface now, or null while it is not drawn. */
  private fillHandleAt(): ReturnType<typeof fillHandleBox> | null {
    if (this.editorOpen) return null;
    return fillHandleBox(selectionBox(normalise(this.model.selection()), this.scroll, this.refreshGeometry()));
  }

  /** True when a point of the drawing surface takes the fill handle (drawn in the cell area only). */
  private overFillHandle(x: number, y: number): boolean {
    if (x < ROW_HEADER_WIDTH || y < COL_HEADER_HEIGHT) return false;
    const handle = this.fillHandleAt();
    return handle !== null && onFillHandle(x, y, handle);
  }

  private onMouseDown(e: MouseEvent): void {
    if (e.button !== 0) return;
    const p = this.pointIn(e);
    if (p === null) return;
    e.preventDefault();
    if (this.editorOpen && !this.commitEditor(0, 0)) return;
    if (this.overFillHandle(p.x, p.y)) {
      // A press on the fill handle starts a fill drag from the selection.
      const source = normalise(this.model.selection());
      this.filling = { source, target: source };
      this.focus();
      return;
    }
    const edge = columnEdgeAt(p.x, p.y, this.scroll, this.refreshGeometry());
    if (edge !== null) {
      // A press on a column header's right edge starts resizing that column.
      const width = this.geometry.cols.sizeOf(edge);
      this.resizing = { col: edge, startX: e.clientX, startWidth: width, width };
      this.focus();
      return;
    }
    const sel = this.model.selection();
    const last = this.lastCell();
    if (p.x < ROW_HEADER_WIDTH && p.y < COL_HEADER_HEIGHT) {
      this.select({ anchor: { row: 0, col: 0 }, active: last }, false);
    } else if (p.y < COL_HEADER_HEIGHT) {
      const c = cellAt(p.x, p.y, this.scroll, this.refreshGeometry()).col;
      this.select({ anchor: e.shiftKey ? sel.anchor : { row: 0, col: c }, active: { row: last.row, col: c } }, false);
    } else if (p.x < ROW_HEADER_WIDTH) {
      const r = cellAt(p.x, p.y, this.scroll, this.refreshGeometry()).row;
      this.select({ anchor: e.shiftKey ? sel.anchor : { row: r, col: 0 }, active: { row: r, col: last.col } }, false);
    } else {
      const cell = cellAt(p.x, p.y, this.scroll, this.refreshGeometry());
      this.select(e.shiftKey ? { anchor: sel.anchor, active: cell } : this.wholeMerge({ anchor: cell, active: cell }), false);
      this.dragging = true;
    }
    this.focus();
  }

  private onMouseMove(e: MouseEvent): void {
    if (this.filling !== null) {
      if ((e.buttons & 1) === 0) {
        this.endFill();
        return;
      }
      const box = this.scroller.getBoundingClientRect();
      const x = Math.max(ROW_HEADER_WIDTH, e.clientX - box.left);
      const y = Math.max(COL_HEADER_HEIGHT, e.clientY - box.top);
      const target = fillDragTarget(this.filling.source, cellAt(x, y, this.scroll, this.refreshGeometry()));
      const t = this.filling.target;
      if (target.r1 !== t.r1 || target.c1 !== t.c1 || target.r2 !== t.r2 || target.c2 !== t.c2) {
        // The selection shows the area the fill will cover.
        this.filling.target = target;
        this.select(rectSelection(target), false);
      }
      return;
    }
    if (this.resizing !== null) {
      if ((e.buttons & 1) === 0) {
        this.endResize();
        return;
      }
      const width = dragWidth(this.resizing.startWidth, e.clientX - this.resizing.startX);
      if (width !== this.resizing.width) {
        // A live preview: the geometry shows the width, the history gets it on release.
        this.resizing.width = width;
        this.update();
      }
      return;
    }
    if (!this.dragging) return;
    if ((e.buttons & 1) === 0) {
      this.dragging = false;
      return;
    }
    const box = this.scroller.getBoundingClientRect();
    const x = Math.max(ROW_HEADER_WIDTH, e.clientX - box.left);
    const y = Math.max(COL_HEADER_HEIGHT, e.clientY - box.top);
    const cell = cellAt(x, y, this.scroll, this.refreshGeometry());
    const sel = this.model.selection();
    // Within the merged range that is the selection, a drag has not left the cell yet.
    const m = this.merged.size > 0 ? this.mergeAt(cell.row, cell.col) : null;
    const r = normalise(sel);
    if (m !== null && m.r1 === r.r1 && m.c1 === r.c1 && m.r2 === r.r2 && m.c2 === r.c2) return;
    if (cell.row !== sel.active.row || cell.col !== sel.active.col) this.select({ anchor: sel.anchor, active: cell }, false);
  }

  /** Ends a drag of the fill handle: the area it reached is filled, continuing series. */
  private endFill(): void {
    const f = this.filling;
    if (f === null) return;
    this.filling = null;
    const { source: s, target: t } = f;
    if (s.r1 === t.r1 && s.c1 === t.c1 && s.r2 === t.r2 && s.c2 === t.c2) return;
    // The selection goes back to the source first: the fill selects the target, undo the source.
    this.select(rectSelection(s), false);
    this.model.fill(f, true);
  }

  /**
   * A right click on a row or column header: the menu to insert or delete the
   * selected whole rows (columns) when they hold the clicked one, else the clicked
   * one, which is selected first.
   */
  private onContextMenu(e: MouseEvent): void {
    const p = this.pointIn(e);
    if (p === null) return;
    const inColHeader = p.y < COL_HEADER_HEIGHT && p.x >= ROW_HEADER_WIDTH;
    const inRowHeader = p.x < ROW_HEADER_WIDTH && p.y >= COL_HEADER_HEIGHT;
    if (!inColHeader && !inRowHeader) return;
    e.preventDefault();
    if (this.editorOpen && !this.commitEditor(0, 0)) return;
    const cell = cellAt(p.x, p.y, this.scroll, this.refreshGeometry());
    const axis = inRowHeader ? 'rows' : 'cols';
    const lines = menuLines(normalise(this.model.selection()), this.extent, axis, axis === 'rows' ? cell.row : cell.col);
    this.select(linesSelection(lines, this.extent), false);
    const edit = (insert: boolean) => () => this.model.editLines(insert, lines);
    const items =
      axis === 'rows'
        ? [
            { label: 'Insert rows above', run: edit(true) },
            { label: 'Delete rows', run: edit(false) },
          ]
        : [
            { label: 'Insert columns left', run: edit(true) },
            { label: 'Delete columns', run: edit(false) },
          ];
    const grid = this.element.getBoundingClientRect();
    this.menu.show(e.clientX - grid.left, e.clientY - grid.top, items);
  }

  /** Ends a drag of a column edge: the width it reached becomes one step of the history. */
  private endResize(): void {
    const r = this.resizing;
    if (r === null) return;
    this.resizing = null;
    if (r.width !== r.startWidth) this.model.setColumnWidth(r.col, r.width);
    else this.update();
  }

  /** The resize cursor over a column header's edge. */
  private onHover(e: MouseEvent): void {
    const p = this.pointIn(e);
    const edge = this.resizing !== null || (p !== null && columnEdgeAt(p.x, p.y, this.scroll, this.refreshGeometry()) !== null);
    const handle = this.filling !== null || (p !== null && this.overFillHandle(p.x, p.y));
    const cursor = edge ? 'col-resize' : handle ? 'crosshair' : '';
    if (this.scroller.style.cursor !== cursor) this.scroller.style.cursor = cursor;
  }

  /**
   * Fits a column to the widest display text among the rows on screen and the
   * first rows of the sheet (one or two rectangles of one column, whatever its length).
   */
  private fitColumn(col: number): void {
    const book = this.model.book();
    const sheet = this.model.sheet();
    const g = this.refreshGeometry();
    this.refreshExtent();
    const win = visibleWindow(this.scroll, this.viewport, g);
    const texts: string[] = [];
    const styleIndexes: number[] = [];
    const styled = this.model.fromFile();
    const inMerge = mergedRowsOf(this.merged.ranges, col);
    for (const [r1, r2] of fitRowSpans(win, this.used.rows)) {
      const got = book.rangeDisplay(sheet, r1, col, r2, col);
      const styles = styled ? book.rangeStyles(sheet, r1, col, r2, col) : null;
      for (let k = 0; k < got.length; k++) {
        const row = r1 + k;
        // Hidden rows and merged ranges wider than the column do not count.
        if (got[k] === '' || g.rows.sizeOf(row) <= 0 || inMerge(row)) continue;
        texts.push(got[k]);
        styleIndexes.push(styles === null ? 0 : styles[k]);
      }
    }
    const look = styled && texts.length > 0 ? this.frameLook(book, readTheme(getComputedStyle(document.documentElement))) : undefined;
    const width = fitWidth(texts, (text, font) => this.textWidth(text, font), this.baseGeometry.cols.defaultSize, CELL_FONT, (k) =>
      look === undefined ? null : (look.table[styleIndexes[k]] ?? null),
    );
    this.model.setColumnWidth(col, width);
  }

  private onDoubleClick(e: MouseEvent): void {
    const p = this.pointIn(e);
    if (p === null) return;
    const edge = columnEdgeAt(p.x, p.y, this.scroll, this.refreshGeometry());
    if (edge !== null) {
      e.preventDefault();
      this.resizing = null;
      this.fitColumn(edge);
      return;
    }
    if (p.x < ROW_HEADER_WIDTH || p.y < COL_HEADER_HEIGHT) return;
    e.preventDefault();
    const a = this.model.selection().active;
    this.openEditor(this.model.book().inputText(this.model.sheet(), a.row, a.col), 'edit');
  }

  // ---- clipboard ----

  private gridHasFocus(): boolean {
    return !this.editorOpen && document.activeElement === this.scroller;
  }

  private onCopy(e: ClipboardEvent, cut: boolean): void {
    if (!this.gridHasFocus() || e.clipboardData === null) return;
    e.clipboardData.setData('text/plain', cut ? this.model.cut() : this.model.copy());
    e.preventDefault();
  }

  private onPaste(e: ClipboardEvent): void {
    if (!this.gridHasFocus() || e.clipboardData === null) return;
    const text = e.clipboardData.getData('text/plain');
    if (text === '') return;
    e.preventDefault();
    this.model.paste(text);
  }
}
