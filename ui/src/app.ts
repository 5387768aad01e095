// The application window: owns the interface state (book, sheet, selection,
// file, status message, history, version) and lays out the toolbar, the
// formula bar with the name box, the find bar, the grid, the sheet tabs and the
// status line. Every change to
// the book goes through one of its operations, which increments the version
// once after the last engine call and redraws the views. It saves the book,
// asks before unsaved changes would be lost, and in the desktop host keeps a
// recovery copy while there are unsaved changes.

import type { Book } from '../../binding/ts/kelvo.mts';
import { cellSelection, isSingleCell, nameBoxText, normalise, type Rect, type Selection } from './geometry.ts';
import { History, applyFormat, clearRect, commitInput, copyText, errorMessage, pasteText, replay, replayWidths, type ColumnState, type EditRecord } from './history.ts';
import { editLines, isOwnClip, pasteArea, rectSelection, runOperations, shiftColumnState, sortRows, type Clip, type Lines } from './structure.ts';
import type { Fill } from './fill.ts';
import { afterNextPaint, decodeBase64, openFileWith } from './open.ts';
import { Dialogs } from './dialog.ts';
import { browserPlace, desktopPlace, type FilePlace, type SaveTarget } from './files.ts';
import type { DesktopHost, HostFile } from './host.ts';
import { NEW_BOOK_NAME, UNSAVED_MARK, bookBytes, columnCharacters, fileKind, layoutColumnWidth, saveAsSuggestion, windowTitle } from './save.ts';
import { statsText } from './stats.ts';
import { GridView } from './grid.ts';
import { NameBox } from './namebox.ts';
import { FindBar } from './find.ts';

export type BookClass = typeof Book;

const NO_WIDTHS: ReadonlyMap<number, number> = new Map();

/** What the window does with unsaved changes before they would be lost. */
type UnsavedAnswer = 'save' | 'discard' | 'cancel';

/** Media types of the files a book is saved as. */
const MEDIA_TYPES = {
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  csv: 'text/csv',
  tsv: 'text/tab-separated-values',
} as const;

/** Opens a file's bytes by its name: comma- or tab-separated text, else a package. */
export function openBookBytes(BookCtor: BookClass, name: string, bytes: Uint8Array): Book {
  const kind = fileKind(name);
  if (kind === 'csv') return BookCtor.openCsv(bytes);
  if (kind === 'tsv') return BookCtor.openCsv(bytes, '\t');
  return BookCtor.openXlsx(bytes);
}

/** Number-format presets of the Format selector: label and code. */
export const FORMAT_PRESETS: ReadonlyArray<readonly [string, string]> = [
  ['General', 'General'],
  ['Number', '#,##0.00'],
  ['Integer', '#,##0'],
  ['Percent', '0.0%'],
  ['Currency', '$#,##0.00_);[Red]($#,##0.00)'],
  ['Date', 'yyyy-mm-dd'],
  ['Date & time', 'yyyy-mm-dd hh:mm'],
  ['Time', 'hh:mm:ss'],
  ['Scientific', '0.00E+00'],
  ['Fraction', '# ?/?'],
  ['Text', '@'],
];

/** The start-up sample: (row, column, input) on the first sheet. */
export const SAMPLE_INPUTS: ReadonlyArray<readonly [number, number, string]> = [
  [0, 0, 'Item'],
  [0, 1, 'Qty'],
  [0, 2, 'Price'],
  [0, 3, 'Total'],
  [1, 0, 'Coffee'],
  [1, 1, '3'],
  [1, 2, '4.5'],
  [1, 3, '=B2*C2'],
  [2, 0, 'Bagel'],
  [2, 1, '2'],
  [2, 2, '3.25'],
  [2, 3, '=B3*C3'],
  [3, 0, 'Juice'],
  [3, 1, '1'],
  [3, 2, '5'],
  [3, 3, '=B4*C4'],
  [5, 2, 'Sum'],
  [5, 3, '=SUM(D2:D4)'],
  [6, 2, 'Largest'],
  [6, 3, '=INDEX(A2:A4,MATCH(MAX(D2:D4),D2:D4,0))'],
  [7, 2, 'Today'],
  [7, 3, '=TODAY()'],
];

/** Fills a new book with the start-up sample. */
export function fillSample(book: Book): void {
  for (const [row, col, text] of SAMPLE_INPUTS) {
    try {
      book.setInput(0, row, col, text);
    } catch {
      // A formula the engine cannot take yet leaves its cell empty.
    }
  }
  for (const row of [1, 2, 3, 5]) {
    for (const col of [2, 3]) book.setFormat(0, row, col, '$#,##0.00');
  }
  book.setFormat(0, 7, 3, 'd mmm yyyy');
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(label: string, title?: string): HTMLButtonElement {
  const b = el('button', undefined, label);
  b.type = 'button';
  if (title) b.title = title;
  return b;
}

export class App {
  private readonly BookCtor: BookClass;
  private book: Book;
  private sheet = 0;
  private version = 0;
  private selection: Selection = cellSelection(0, 0);
  /** The file the book is saved to; null for a book that has none yet. */
  private target: SaveTarget | null = null;
  /** Whether the book was opened from a file (its sheets keep their own sizes) rather than made new. */
  private fromFile = false;
  private statusMessage = '';
  /** Why the last edit was refused: shown in the status line until the selection or the book changes. */
  private notice = '';
  /** Changes whenever rows, columns or blocks may have moved: the grid reads the sheet's layout again. */
  private layoutVersion = 0;
  /** What the last copy or cut put on the clipboard; a paste of the same text copies (moves) the block itself. */
  private clip: Clip | null = null;
  private editRequest: { text: string; seq: number } | null = null;
  private dragOver = false;
  private dragDepth = 0;
  private readonly history = new History();
  /** Column widths (px) the user set, by sheet; each change makes a new map, which tells the grid to re-measure. */
  private columnWidths = new Map<number, ReadonlyMap<number, number>>();
  /** A sheet's column ranges as the book had them before the user's first width change: undo gives them back. */
  private originalColumns = new Map<number, ReadonlyArray<{ first: number; last: number; width: number }>>();
  private readonly host: DesktopHost | null;
  private readonly place: FilePlace;
  private readonly dialogs = new Dialogs();
  /** A save, an opening or a question about unsaved changes under way: another waits its turn. */
  private busy = false;
  /** Recovery copies (desktop host only): seconds between them at most, the timer of the next, the version the last one holds. */
  private recoverySeconds = 30;
  private recoveryTimer: ReturnType<typeof setTimeout> | null = null;
  private recoveryVersion = -1;
  private recoveryKept = false;

  private readonly grid: GridView;
  private readonly fileNameEl = el('span', 'file-name');
  private readonly unsavedEl = el('span', 'unsaved-mark', UNSAVED_MARK);
  private readonly fileInput = el('input');
  private readonly formatSelect = el('select');
  private readonly nameBox: NameBox;
  private readonly findBar: FindBar;
  private readonly formulaBar = el('input', 'formula-input');
  private readonly tabs = el('div', 'sheet-tabs');
  private readonly statusText = el('div', 'status-text');
  private readonly overlay = el('div', 'drop-overlay');
  private formatOptionsKey = '';
  private tabsKey = '';

  constructor(root: HTMLElement, BookCtor: BookClass, host: DesktopHost | null = null) {
    this.BookCtor = BookCtor;
    this.book = new BookCtor();
    fillSample(this.book);
    this.host = host;
    this.place = host !== null ? desktopPlace(host) : browserPlace((suggested) => this.dialogs.askName('Save as', suggested, 'Save'));

    this.grid = new GridView({
      book: () => this.book,
      sheet: () => this.sheet,
      fromFile: () => this.fromFile,
      version: () => this.version,
      layoutVersion: () => this.layoutVersion,
      columnWidths: () => this.widthsOf(this.sheet),
      setColumnWidth: (col, width) => this.setColumnWidth(col, width),
      selection: () => this.selection,
      setSelection: (sel) => this.setSelection(sel),
      commit: (row, col, text) => this.commit(row, col, text),
      clear: () => this.clear(),
      undo: () => this.undo(),
      redo: () => this.redo(),
      copy: () => this.remember(false),
      cut: () => this.remember(true),
      paste: (text) => this.paste(text),
      editLines: (insert, lines) => this.editLines(insert, lines),
      fill: (fill, series) => this.fill(fill, series),
    });
    this.nameBox = new NameBox({
      selectionText: () => nameBoxText(this.selection),
      goTo: (text) => this.goToReference(text),
      done: () => this.grid.focus(),
    });
    this.findBar = new FindBar({
      book: () => this.book,
      sheet: () => this.sheet,
      version: () => this.version,
      active: () => this.selection.active,
      goTo: (cell) => this.grid.goTo({ anchor: cell, active: cell }),
      done: () => this.grid.focus(),
    });

    root.replaceChildren(this.buildToolbar(), this.buildFormulaBar(), this.findBar.element, this.grid.element, this.buildStatusBar(), this.overlay, this.dialogs.element);
    this.overlay.append(el('div', 'drop-text', 'Drop an .xlsx or .csv file to open it'));
    this.listenForDrops();
    // Ctrl+F (the find bar), Ctrl+S (Save) and Ctrl+Shift+S (Save As) work wherever the
    // keyboard is (the grid, the cell editor, the name box, the find bar), never as the
    // browser's own find or save. Caught on the way down so that no field can keep them.
    window.addEventListener('keydown', (e) => this.onWindowKey(e), { capture: true });
    if (host === null) {
      // A browser asks itself before a tab with unsaved changes is closed or reloaded.
      window.addEventListener('beforeunload', (e) => {
        if (this.history.modified) e.preventDefault();
      });
    }
    this.render();
    this.grid.focus();
  }

  private onWindowKey(e: KeyboardEvent): void {
    if (e.isComposing || e.altKey || !(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key !== 'f' && key !== 's') return;
    e.preventDefault();
    // A question on screen keeps the keyboard.
    if (this.dialogs.open) return;
    if (key === 's') {
      void this.save(e.shiftKey);
      return;
    }
    // An input being typed is entered first (a refused one keeps the editor open).
    if (this.grid.finishEditing()) this.findBar.open();
  }

  // ---- layout ----

  private buildToolbar(): HTMLElement {
    const bar = el('div', 'toolbar');
    const brand = el('span', 'brand', 'Kelvo');
    const newButton = button('New');
    newButton.addEventListener('click', () => void this.newBook());
    const openButton = button('Open\u2026');
    this.fileInput.type = 'file';
    this.fileInput.accept = '.xlsx,.xlsm,.xltx,.csv,.tsv';
    this.fileInput.hidden = true;
    openButton.addEventListener('click', () => void this.chooseFile());
    this.fileInput.addEventListener('change', () => {
      const file = this.fileInput.files?.[0];
      this.fileInput.value = '';
      if (file) void this.openFile(file.name, () => file.arrayBuffer());
    });
    const saveButton = button('Save', 'Save (Ctrl+S)');
    saveButton.addEventListener('click', () => void this.save(false));
    const saveAsButton = button('Save As\u2026', 'Save As (Ctrl+Shift+S)');
    saveAsButton.addEventListener('click', () => void this.save(true));
    const undoButton = button('Undo', 'Undo (Ctrl+Z)');
    undoButton.addEventListener('click', () => this.undo());
    const redoButton = button('Redo', 'Redo (Ctrl+Y)');
    redoButton.addEventListener('click', () => this.redo());
    const sortUp = button('Sort ascending', "Sort the data around the active cell, or the selected rows, by the active cell's column, smallest first");
    sortUp.addEventListener('click', () => this.sort(true));
    const sortDown = button('Sort descending', "Sort the data around the active cell, or the selected rows, by the active cell's column, largest first");
    sortDown.addEventListener('click', () => this.sort(false));
    const formatLabel = el('label', 'format-label', 'Format');
    this.formatSelect.id = 'format-select';
    formatLabel.htmlFor = this.formatSelect.id;
    this.formatSelect.addEventListener('change', () => {
      const code = this.formatSelect.value;
      if (code !== '') this.applyFormat(code);
    });
    this.unsavedEl.title = 'Unsaved changes';
    bar.append(
      brand,
      this.unsavedEl,
      this.fileNameEl,
      newButton,
      openButton,
      this.fileInput,
      saveButton,
      saveAsButton,
      el('span', 'separator'),
      undoButton,
      redoButton,
      el('span', 'separator'),
      formatLabel,
      this.formatSelect,
      el('span', 'separator'),
      sortUp,
      sortDown,
    );
    return bar;
  }

  private buildFormulaBar(): HTMLElement {
    const bar = el('div', 'formula-bar');
    const fx = el('span', 'fx', 'fx');
    this.formulaBar.readOnly = true;
    this.formulaBar.spellcheck = false;
    this.formulaBar.setAttribute('aria-label', 'Formula bar');
    this.formulaBar.addEventListener('focus', () => {
      this.formulaBar.blur();
      this.requestEdit(this.activeInput());
    });
    bar.append(this.nameBox.element, fx, this.formulaBar);
    return bar;
  }

  private buildStatusBar(): HTMLElement {
    const bar = el('div', 'status-bar');
    bar.append(this.tabs, this.statusText);
    return bar;
  }

  // ---- derived values and drawing ----

  private activeInput(): string {
    const a = this.selection.active;
    return this.book.inputText(this.sheet, a.row, a.col);
  }

  private currentStatsText(): string {
    const r = normalise(this.selection);
    if (isSingleCell(r)) return '';
    return statsText(this.book.rangeStats(this.sheet, r.r1, r.c1, r.r2, r.c2));
  }

  /** The book's name: its file's, or Book1 for a book without one. */
  private get bookName(): string {
    return this.target?.name ?? NEW_BOOK_NAME;
  }

  /** Redraws every view from the state. */
  private render(): void {
    const a = this.selection.active;
    const unsaved = this.history.modified;
    this.fileNameEl.textContent = this.bookName;
    this.fileNameEl.title = this.bookName;
    this.unsavedEl.hidden = !unsaved;
    const title = windowTitle(this.bookName, unsaved);
    if (document.title !== title) document.title = title;
    this.nameBox.show();
    this.formulaBar.value = this.activeInput();
    this.renderFormatSelect(this.book.formatCode(this.sheet, a.row, a.col));
    this.renderTabs();
    const stats = this.currentStatsText();
    this.statusText.textContent = this.notice !== '' ? this.notice : stats !== '' ? stats : this.statusMessage;
    this.overlay.hidden = !this.dragOver;
    this.grid.update();
    this.keepRecoveryCopy();
  }

  private renderFormatSelect(activeFormat: string): void {
    const isPreset = FORMAT_PRESETS.some(([, code]) => code === activeFormat);
    const key = isPreset ? '' : activeFormat;
    if (key !== this.formatOptionsKey || this.formatSelect.options.length === 0) {
      const options: HTMLOptionElement[] = [];
      if (!isPreset) options.push(new Option(activeFormat, ''));
      for (const [label, code] of FORMAT_PRESETS) options.push(new Option(label, code));
      this.formatSelect.replaceChildren(...options);
      this.formatOptionsKey = key;
    }
    this.formatSelect.value = isPreset ? activeFormat : '';
  }

  private renderTabs(): void {
    const names: string[] = [];
    const count = this.book.sheetCount();
    for (let i = 0; i < count; i++) names.push(this.book.sheetName(i));
    const key = JSON.stringify([names, this.sheet]);
    if (key === this.tabsKey) return;
    this.tabsKey = key;
    const buttons = names.map((name, i) => {
      const b = button(name);
      b.className = i === this.sheet ? 'sheet-tab active' : 'sheet-tab';
      b.addEventListener('click', () => this.showSheet(i));
      return b;
    });
    const add = button('+', 'New sheet');
    add.className = 'add-sheet';
    add.addEventListener('click', () => this.addSheet());
    this.tabs.replaceChildren(...buttons, add);
  }

  private changed(): void {
    this.version++;
    this.notice = '';
    this.render();
  }

  /** Shows why an edit was refused, until the selection or the book changes. */
  private showNotice(text: string): void {
    this.notice = text;
    this.render();
  }

  // ---- selection and editing ----

  private setSelection(sel: Selection): void {
    this.selection = sel;
    this.notice = '';
    this.render();
  }

  /**
   * Selects what a typed reference names (the name box), switching sheet when it
   * names another one; the active cell is its top-left cell. False, changing
   * nothing, when the text names no reference.
   */
  private goToReference(text: string): boolean {
    const found = this.book.resolveReference(this.sheet, text);
    if (found === null) return false;
    const [sheet, r1, c1, r2, c2] = found;
    if (sheet !== this.sheet) this.sheet = sheet;
    this.grid.goTo({ anchor: { row: r2, col: c2 }, active: { row: r1, col: c1 } });
    return true;
  }

  private requestEdit(text: string): void {
    this.editRequest = { text, seq: Date.now() };
    this.grid.openEditor(this.editRequest.text, 'edit');
  }

  private pushRecord(record: EditRecord): void {
    this.history.push(record);
  }

  private commit(row: number, col: number, text: string): string | null {
    const result = commitInput(this.book, this.sheet, row, col, text);
    if ('error' in result) return result.error;
    this.pushRecord(result.record);
    this.changed();
    return null;
  }

  private clear(): void {
    this.pushRecord(clearRect(this.book, this.sheet, normalise(this.selection)));
    this.changed();
  }

  private applyFormat(code: string): void {
    this.pushRecord(applyFormat(this.book, this.sheet, normalise(this.selection), code));
    this.changed();
    this.grid.focus();
  }

  private widthsOf(sheet: number): ReadonlyMap<number, number> {
    return this.columnWidths.get(sheet) ?? NO_WIDTHS;
  }

  /** Gives a column of the sheet on screen a width in px, as one step of the history. */
  private setColumnWidth(col: number, width: number): void {
    const widths = this.widthsOf(this.sheet);
    const before = widths.get(col) ?? null;
    if (before === width) return;
    const record: EditRecord = { sheet: this.sheet, changes: [], widths: [{ col, before, after: width }] };
    this.pushRecord(record);
    this.setWidths(record, 'after');
    this.changed();
  }

  /**
   * Replays a record's width changes in the window and in the book, so that a saved
   * file has the widths on screen: a width in px as the characters that show it, the
   * sheet's own width (null) as the column had it before the user's first change.
   */
  private setWidths(record: EditRecord, direction: 'before' | 'after'): void {
    const changes = record.widths ?? [];
    if (changes.length === 0) return;
    const sheet = record.sheet;
    if (!this.originalColumns.has(sheet)) this.originalColumns.set(sheet, this.book.sheetLayout(sheet).columns);
    const original = this.originalColumns.get(sheet) ?? [];
    const after = replayWidths(this.widthsOf(sheet), record, direction);
    for (const { col } of changes) {
      const px = after.get(col);
      this.book.setColumnWidth(sheet, col, px === undefined ? layoutColumnWidth(original, col) : columnCharacters(px));
    }
    this.columnWidths.set(sheet, after);
  }

  private replay(record: EditRecord | undefined, direction: 'before' | 'after'): void {
    if (record === undefined) return;
    replay(this.book, record, direction);
    this.setWidths(record, direction);
    const operations = record.structural ?? 0;
    for (let k = 0; k < operations; k++) {
      const done = direction === 'before' ? this.book.undoStructuralEdit() : this.book.redoStructuralEdit();
      if (!done) console.warn(`The engine had no edit to ${direction === 'before' ? 'undo' : 'redo'}`);
    }
    if (record.columns !== undefined) this.setColumnState(record.sheet, record.columns[direction]);
    if (record.selection !== undefined) this.selection = record.selection[direction];
    if (operations > 0) this.layoutVersion++;
    this.sheet = record.sheet;
    this.changed();
  }

  private undo(): void {
    this.replay(this.history.takeUndo(), 'before');
  }

  private redo(): void {
    this.replay(this.history.takeRedo(), 'after');
  }

  /** What the window keeps of a sheet's column widths. */
  private columnState(sheet: number): ColumnState {
    return { widths: this.widthsOf(sheet), original: this.originalColumns.get(sheet) ?? null };
  }

  private setColumnState(sheet: number, state: ColumnState): void {
    this.columnWidths.set(sheet, state.widths);
    if (state.original === null) this.originalColumns.delete(sheet);
    else this.originalColumns.set(sheet, state.original);
  }

  /**
   * Runs engine operations on a sheet as one step of the history, which leaves the
   * selection `after` (undo gives back the selection before it); `lines` are the rows or columns they insert or delete, which the window's column
   * widths follow. A refusal shows the engine's message in the status line and
   * changes nothing. False when refused.
   */
  private structural(
    sheet: number,
    operations: Array<() => void>,
    step: { after: Selection; lines?: { lines: Lines; insert: boolean } },
  ): boolean {
    if (!this.grid.finishEditing()) return false;
    const { after, lines } = step;
    const before = this.selection;
    const columnsBefore = this.columnState(sheet);
    let count: number;
    try {
      count = runOperations(this.book, operations);
    } catch (e) {
      this.showNotice(errorMessage(e));
      return false;
    }
    const record: EditRecord = { sheet, changes: [], structural: count, selection: { before, after } };
    if (lines !== undefined && lines.lines.axis === 'cols') {
      const columnsAfter = shiftColumnState(columnsBefore, lines.lines, lines.insert);
      record.columns = { before: columnsBefore, after: columnsAfter };
      this.setColumnState(sheet, columnsAfter);
    }
    this.pushRecord(record);
    this.sheet = sheet;
    this.selection = after;
    this.layoutVersion++;
    this.changed();
    return true;
  }

  /** Inserts or deletes whole rows or columns; the selection stays on the same rows or columns. */
  private editLines(insert: boolean, lines: Lines | null): void {
    if (lines === null) {
      this.showNotice(`Select whole rows or columns to ${insert ? 'insert' : 'delete'} them`);
      return;
    }
    const sheet = this.sheet;
    this.structural(sheet, [() => editLines(this.book, sheet, lines, insert)], { after: this.selection, lines: { lines, insert } });
    this.grid.focus();
  }

  /** Fills an area from a block of it (a copy, or series continued); the area is selected after. */
  private fill(fill: Fill, series: boolean): void {
    const sheet = this.sheet;
    const { source: s, target: t } = fill;
    this.structural(sheet, [() => this.book.fillRange(sheet, s.r1, s.c1, s.r2, s.c2, t.r1, t.c1, t.r2, t.c2, series)], { after: rectSelection(t) });
  }

  /**
   * Sorts by the active cell's column: the selected rows when several are
   * selected, else the data region around the active cell, whose first row stays
   * in place when it reads as a header.
   */
  private sort(ascending: boolean): void {
    this.grid.focus();
    if (!this.grid.finishEditing()) return;
    const sheet = this.sheet;
    const sel = normalise(this.selection);
    const key = this.selection.active.col;
    let area: Rect;
    if (sel.r2 > sel.r1) {
      // Rows past the used ones are empty and stay last: they are left out.
      area = { ...sel, r2: Math.min(sel.r2, Math.max(sel.r1, this.book.extent(sheet)[0] - 1)) };
    } else {
      const [r1, c1, r2, c2] = this.book.currentRegion(sheet, this.selection.active.row, key);
      area = sortRows({ r1, c1, r2, c2 }, this.book.rangeKinds(sheet, r1, key, Math.min(r1 + 1, r2), key));
    }
    if (area.r2 <= area.r1) {
      this.showNotice('Nothing to sort: the active cell has no rows of data around it');
      return;
    }
    this.structural(sheet, [() => this.book.sortRange(sheet, area.r1, area.c1, area.r2, area.c2, [[key, ascending]])], { after: this.selection });
  }

  /** The selection's displayed texts for the clipboard; the block is remembered for a paste of the same text. */
  private remember(cut: boolean): string {
    const rect = normalise(this.selection);
    const text = copyText(this.book, this.sheet, rect);
    this.clip = { sheet: this.sheet, rect, cut, text };
    return text;
  }

  /**
   * Pastes the clipboard's text: the block the window copied (cut) itself, with
   * its formulas, formats and styles, when the text is what that copy gave; else
   * the text's fields, entered from the selection's top-left cell.
   */
  private paste(text: string): void {
    const clip = this.clip;
    if (isOwnClip(clip, text)) {
      this.pasteBlock(clip);
      return;
    }
    const r = normalise(this.selection);
    const result = pasteText(this.book, this.sheet, r.r1, r.c1, text);
    this.pushRecord(result.record);
    this.selection = { anchor: { row: result.rect.r1, col: result.rect.c1 }, active: { row: result.rect.r2, col: result.rect.c2 } };
    this.changed();
  }

  /**
   * Pastes a block copied or cut in the window at the selection's top-left cell: a
   * copy repeated over a selection that is a whole multiple of it; a cut moves the
   * block once, and is forgotten after.
   */
  private pasteBlock(clip: Clip): void {
    const sheet = this.sheet;
    const target = normalise(this.selection);
    const { r1, c1, r2, c2 } = clip.rect;
    if (clip.cut) {
      const { rect } = pasteArea(clip.rect, { ...target, r2: target.r1, c2: target.c1 });
      if (this.structural(sheet, [() => this.book.moveRange(clip.sheet, r1, c1, r2, c2, sheet, target.r1, target.c1)], { after: rectSelection(rect) })) this.clip = null;
      return;
    }
    const { rect, repeat } = pasteArea(clip.rect, target);
    const copy = repeat
      ? () => this.book.copyRange(clip.sheet, r1, c1, r2, c2, sheet, rect.r1, rect.c1, rect.r2, rect.c2)
      : () => this.book.copyRange(clip.sheet, r1, c1, r2, c2, sheet, rect.r1, rect.c1);
    this.structural(sheet, [copy], { after: rectSelection(rect) });
  }

  // ---- books and sheets ----

  private replaceBook(book: Book, fromFile: boolean, target: SaveTarget | null): void {
    this.book.free();
    this.book = book;
    this.fromFile = fromFile;
    this.target = target;
    this.sheet = 0;
    this.history.clear();
    this.clip = null;
    this.columnWidths = new Map();
    this.originalColumns = new Map();
  }

  /** New: an empty book without a file, once unsaved changes are saved or given up. */
  private async newBook(): Promise<void> {
    await this.oneAtATime(async () => {
      if (!(await this.settleUnsaved())) return;
      this.replaceBook(new this.BookCtor(), false, null);
      this.changed();
    }, undefined);
    this.grid.focus();
  }

  private addSheet(): void {
    this.sheet = this.book.addSheet(`Sheet${this.book.sheetCount() + 1}`);
    // Adding a sheet is not in the history: the book stays unsaved until it is saved.
    this.history.markUnrecorded();
    this.changed();
    this.grid.focus();
  }

  private showSheet(index: number): void {
    this.sheet = index;
    this.selection = cellSelection(0, 0);
    this.render();
    this.grid.focus();
  }

  /**
   * Opens a chosen or dropped file (with the desktop host's handle for it, if any),
   * once unsaved changes are saved or given up. Resolves to whether it was opened.
   */
  async openFile(name: string, read: () => Promise<ArrayBuffer | Uint8Array>, handle: string | null = null): Promise<boolean> {
    const opened = await this.oneAtATime(async () => (await this.settleUnsaved()) && (await this.openSettled(name, read, handle)), false);
    this.grid.focus();
    return opened;
  }

  /**
   * Opens a file: "Opening <name>…" is painted before the engine reads it; on
   * success the opened book replaces the current one, on failure only the status
   * message changes.
   */
  private openSettled(name: string, read: () => Promise<ArrayBuffer | Uint8Array>, handle: string | null): Promise<boolean> {
    return openFileWith(name, read, {
      showStatus: (text) => this.showStatus(text),
      painted: afterNextPaint,
      open: (bytes) => openBookBytes(this.BookCtor, name, bytes),
      adopt: (book, fileName, status) => {
        this.replaceBook(book, true, { name: fileName, handle });
        this.selection = cellSelection(0, 0);
        this.statusMessage = status;
        this.changed();
      },
      now: () => performance.now(),
    });
  }

  /**
   * Open…: in the desktop host, its open dialog once unsaved changes are saved or
   * given up; in a browser the page's file input, whose file is then opened like a
   * dropped one (asking about unsaved changes then).
   */
  private async chooseFile(): Promise<void> {
    const host = this.host;
    if (host === null) {
      if (!this.busy && !this.dialogs.open) this.fileInput.click();
      return;
    }
    await this.oneAtATime(async () => {
      if (!(await this.settleUnsaved())) return;
      let file: HostFile | null;
      try {
        file = await host.open();
      } catch (e) {
        this.showStatus(`Could not open the file: ${errorMessage(e)}`);
        return;
      }
      if (file !== null) {
        const data = file.data;
        await this.openSettled(file.name, async () => data, file.handle);
      }
    }, undefined);
    this.grid.focus();
  }

  private showStatus(text: string): void {
    this.statusMessage = text;
    this.render();
  }

  // ---- saving ----

  /**
   * Runs a step that may ask questions or wait for the host (a save, an opening,
   * New, closing) unless another is under way, when it gives `idle` at once.
   */
  private async oneAtATime<T>(step: () => Promise<T>, idle: T): Promise<T> {
    if (this.busy || this.dialogs.open) return idle;
    this.busy = true;
    try {
      return await step();
    } finally {
      this.busy = false;
    }
  }

  /**
   * Save (or Save As): writes the book to its file, or to one the person chooses
   * (a book without a file, Save As, a file the page cannot write back to). A name
   * ending in .csv (.tsv) gets the current sheet's values as comma- (tab-) separated
   * text, any other the package. Resolves to whether the book was saved; a failure
   * changes nothing but the status line.
   */
  async save(asNew: boolean): Promise<boolean> {
    const saved = await this.oneAtATime(() => this.saveNow(asNew), false);
    this.grid.focus();
    return saved;
  }

  private async saveNow(asNew: boolean): Promise<boolean> {
    // An input being typed is entered first; a refused one is not saved over.
    if (!this.grid.finishEditing()) return false;
    let target = this.target;
    if (asNew || target === null || !this.place.canWrite(target)) {
      const suggested = asNew ? saveAsSuggestion(target?.name ?? null) : (target?.name ?? saveAsSuggestion(null));
      try {
        target = await this.place.choose(suggested, this.target);
      } catch (e) {
        this.showStatus(`Could not save ${this.bookName}: ${errorMessage(e)}`);
        return false;
      }
      if (target === null) return false;
    }
    const book = this.book;
    const state = this.history.state();
    const kind = fileKind(target.name);
    try {
      const bytes = bookBytes(book, kind, this.sheet);
      await this.place.write(target, bytes, MEDIA_TYPES[kind]);
    } catch (e) {
      this.showStatus(`Could not save ${target.name}: ${errorMessage(e)}`);
      return false;
    }
    if (book !== this.book) return false;
    this.target = target;
    this.history.markSaved(state);
    this.showStatus(`Saved ${target.name}`);
    return true;
  }

  /**
   * Before unsaved changes would be lost: asks "Save changes to <name>?" and
   * resolves to whether the window may go on (saved, or the person chose not to).
   */
  private async settleUnsaved(): Promise<boolean> {
    if (!this.history.modified) return true;
    if (!this.grid.finishEditing()) return false;
    const answer = await this.dialogs.choose<UnsavedAnswer>(
      `Save changes to ${this.bookName}?`,
      [
        { label: 'Save', value: 'save', primary: true },
        { label: "Don't Save", value: 'discard' },
        { label: 'Cancel', value: 'cancel' },
      ],
      'cancel',
    );
    if (answer === 'save') return this.saveNow(false);
    return answer === 'discard';
  }

  /** The desktop host's close button: closes once unsaved changes are saved or given up. */
  async requestClose(): Promise<void> {
    const host = this.host;
    if (host === null) return;
    const close = await this.oneAtATime(() => this.settleUnsaved(), false);
    if (!close) {
      this.grid.focus();
      return;
    }
    this.stopRecoveryTimer();
    await host.close();
  }

  // ---- recovery copies (desktop host) ----

  /**
   * Starts the desktop host's services: the interval of recovery copies, and the
   * offer to restore a copy a window left when it did not close cleanly.
   */
  async startDesktop(): Promise<void> {
    const host = this.host;
    if (host === null) return;
    const hello = await host.hello();
    this.recoverySeconds = hello.recoverySeconds;
    const offer = hello.recovery;
    if (offer === null) return;
    await this.oneAtATime(async () => {
      const when = new Date(offer.savedAt).toLocaleString();
      const answer = await this.dialogs.choose(
        `Restore unsaved work on ${offer.name} from ${when}?`,
        [
          { label: 'Restore', value: 'restore', primary: true },
          { label: 'Discard', value: 'discard' },
        ],
        'later',
      );
      try {
        if (answer === 'discard') await host.discardRecovery();
        if (answer !== 'restore') return;
        const copy = await host.restoreRecovery();
        const book = this.BookCtor.openXlsx(copy.data);
        this.replaceBook(book, true, copy.named ? { name: copy.name, handle: copy.handle } : null);
        // The restored work was never saved. The host keeps the copy as this window's,
        // and it holds the book as restored (the version changed() is about to make).
        this.history.markUnrecorded();
        this.recoveryKept = true;
        this.recoveryVersion = this.version + 1;
        this.selection = cellSelection(0, 0);
        this.statusMessage = `Restored unsaved work on ${copy.name}`;
        this.changed();
      } catch (e) {
        this.showStatus(`Could not restore the unsaved work: ${errorMessage(e)}`);
      }
    }, undefined);
    this.grid.focus();
  }

  /**
   * While the book has unsaved changes, a recovery copy is written at most every
   * recoverySeconds: the first change after a copy starts the wait. Once nothing is
   * unsaved (saved, undone, another book) the copy is removed.
   */
  private keepRecoveryCopy(): void {
    const host = this.host;
    if (host === null) return;
    if (this.history.modified) {
      if (this.recoveryTimer === null && this.version !== this.recoveryVersion) {
        this.recoveryTimer = setTimeout(() => void this.writeRecoveryCopy(), this.recoverySeconds * 1000);
      }
    } else if (this.recoveryKept || this.recoveryTimer !== null) {
      this.stopRecoveryTimer();
      this.recoveryKept = false;
      this.recoveryVersion = -1;
      host.clearRecovery().catch((e) => console.warn('Removing the recovery copy failed:', e));
    }
  }

  private stopRecoveryTimer(): void {
    if (this.recoveryTimer !== null) clearTimeout(this.recoveryTimer);
    this.recoveryTimer = null;
  }

  private async writeRecoveryCopy(): Promise<void> {
    this.recoveryTimer = null;
    const host = this.host;
    if (host === null || !this.history.modified) return;
    const version = this.version;
    try {
      const bytes = this.book.saveXlsx();
      await host.writeRecovery(bytes, this.bookName, this.target !== null, this.target?.handle ?? null);
      this.recoveryKept = true;
    } catch (e) {
      console.warn('Writing the recovery copy failed:', e);
    }
    this.recoveryVersion = version;
    this.keepRecoveryCopy();
  }

  // ---- dropped files ----

  private listenForDrops(): void {
    // Chromium announces dragged files as "Files"; WebKitGTK only as a URI list.
    const hasFiles = (e: DragEvent) => {
      const types = Array.from(e.dataTransfer?.types ?? []);
      return types.includes('Files') || types.includes('text/uri-list');
    };
    window.addEventListener('dragenter', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      this.dragDepth++;
      this.setDragOver(true);
    });
    window.addEventListener('dragover', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('dragleave', (e) => {
      if (!hasFiles(e)) return;
      this.dragDepth = Math.max(0, this.dragDepth - 1);
      if (this.dragDepth === 0) this.setDragOver(false);
    });
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      this.dragDepth = 0;
      this.setDragOver(false);
      // Some web views hand the page an empty file list; their host then calls openDroppedFile.
      const file = e.dataTransfer?.files[0];
      if (file) void this.openFile(file.name, () => file.arrayBuffer());
    });
  }

  private setDragOver(over: boolean): void {
    if (this.dragOver === over) return;
    this.dragOver = over;
    this.overlay.hidden = !over;
  }

  /** Opens a file whose name, bytes (base64) and handle the desktop host read from a drop. */
  openDroppedFile(name: string, base64: string, handle: string | null = null): Promise<boolean> {
    this.dragDepth = 0;
    this.setDragOver(false);
    return this.openFile(name, async () => decodeBase64(base64), handle);
  }
}
