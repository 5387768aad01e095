// The application window: owns the interface state (book, sheet, selection,
// file name, status message, history, version) and lays out the toolbar, the
// formula bar with the name box, the find bar, the grid, the sheet tabs and the
// status line. Every change to
// the book goes through one of its operations, which increments the version
// once after the last engine call and redraws the views.

import type { Book } from '../../binding/ts/kelvo.mts';
import { cellSelection, isSingleCell, nameBoxText, normalise, type Selection } from './geometry.ts';
import { History, applyFormat, clearRect, commitInput, copyText, errorMessage, pasteText, replay, replayWidths, type EditRecord } from './history.ts';
import { afterNextPaint, decodeBase64, openFileWith } from './open.ts';
import { statsText } from './stats.ts';
import { GridView } from './grid.ts';
import { NameBox } from './namebox.ts';
import { FindBar } from './find.ts';

export type BookClass = typeof Book;

const NO_WIDTHS: ReadonlyMap<number, number> = new Map();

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
  private fileName = 'Untitled';
  /** Whether the book was opened from a file (its sheets keep their own sizes) rather than made new. */
  private fromFile = false;
  private statusMessage = '';
  private editRequest: { text: string; seq: number } | null = null;
  private dragOver = false;
  private dragDepth = 0;
  private readonly history = new History();
  /** Column widths (px) the user set, by sheet; each change makes a new map, which tells the grid to re-measure. */
  private columnWidths = new Map<number, ReadonlyMap<number, number>>();

  private readonly grid: GridView;
  private readonly fileNameEl = el('span', 'file-name');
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

  constructor(root: HTMLElement, BookCtor: BookClass) {
    this.BookCtor = BookCtor;
    this.book = new BookCtor();
    fillSample(this.book);

    this.grid = new GridView({
      book: () => this.book,
      sheet: () => this.sheet,
      fromFile: () => this.fromFile,
      version: () => this.version,
      columnWidths: () => this.widthsOf(this.sheet),
      setColumnWidth: (col, width) => this.setColumnWidth(col, width),
      selection: () => this.selection,
      setSelection: (sel) => this.setSelection(sel),
      commit: (row, col, text) => this.commit(row, col, text),
      clear: () => this.clear(),
      undo: () => this.undo(),
      redo: () => this.redo(),
      copy: () => this.copy(),
      paste: (text) => this.paste(text),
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

    root.replaceChildren(this.buildToolbar(), this.buildFormulaBar(), this.findBar.element, this.grid.element, this.buildStatusBar(), this.overlay);
    this.overlay.append(el('div', 'drop-text', 'Drop an .xlsx file to open it'));
    this.listenForDrops();
    // Ctrl+F is the find bar's wherever the keyboard is (the grid, the cell editor, the
    // name box, the bar itself), never the browser's own find. Caught on the way down
    // so that no field can keep it.
    window.addEventListener('keydown', (e) => this.onWindowKey(e), { capture: true });
    this.render();
    this.grid.focus();
  }

  private onWindowKey(e: KeyboardEvent): void {
    if (e.isComposing || e.altKey || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'f') return;
    e.preventDefault();
    // An input being typed is entered first (a refused one keeps the editor open).
    if (this.grid.finishEditing()) this.findBar.open();
  }

  // ---- layout ----

  private buildToolbar(): HTMLElement {
    const bar = el('div', 'toolbar');
    const brand = el('span', 'brand', 'Kelvo');
    const newButton = button('New');
    newButton.addEventListener('click', () => this.newBook());
    const openButton = button('Open\u2026');
    this.fileInput.type = 'file';
    this.fileInput.accept = '.xlsx,.xlsm,.xltx';
    this.fileInput.hidden = true;
    openButton.addEventListener('click', () => this.fileInput.click());
    this.fileInput.addEventListener('change', () => {
      const file = this.fileInput.files?.[0];
      this.fileInput.value = '';
      if (file) void this.openFile(file.name, () => file.arrayBuffer());
    });
    const undoButton = button('Undo', 'Undo (Ctrl+Z)');
    undoButton.addEventListener('click', () => this.undo());
    const redoButton = button('Redo', 'Redo (Ctrl+Y)');
    redoButton.addEventListener('click', () => this.redo());
    const formatLabel = el('label', 'format-label', 'Format');
    this.formatSelect.id = 'format-select';
    formatLabel.htmlFor = this.formatSelect.id;
    this.formatSelect.addEventListener('change', () => {
      const code = this.formatSelect.value;
      if (code !== '') this.applyFormat(code);
    });
    bar.append(
      brand,
      this.fileNameEl,
      newButton,
      openButton,
      this.fileInput,
      el('span', 'separator'),
      undoButton,
      redoButton,
      el('span', 'separator'),
      formatLabel,
      this.formatSelect,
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

  /** Redraws every view from the state. */
  private render(): void {
    const a = this.selection.active;
    this.fileNameEl.textContent = this.fileName;
    this.fileNameEl.title = this.fileName;
    this.nameBox.show();
    this.formulaBar.value = this.activeInput();
    this.renderFormatSelect(this.book.formatCode(this.sheet, a.row, a.col));
    this.renderTabs();
    const stats = this.currentStatsText();
    this.statusText.textContent = stats !== '' ? stats : this.statusMessage;
    this.overlay.hidden = !this.dragOver;
    this.grid.update();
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
    this.render();
  }

  // ---- selection and editing ----

  private setSelection(sel: Selection): void {
    this.selection = sel;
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
    this.columnWidths.set(this.sheet, replayWidths(widths, record, 'after'));
    this.changed();
  }

  private replay(record: EditRecord | undefined, direction: 'before' | 'after'): void {
    if (record === undefined) return;
    replay(this.book, record, direction);
    this.columnWidths.set(record.sheet, replayWidths(this.widthsOf(record.sheet), record, direction));
    this.sheet = record.sheet;
    this.changed();
  }

  private undo(): void {
    this.replay(this.history.takeUndo(), 'before');
  }

  private redo(): void {
    this.replay(this.history.takeRedo(), 'after');
  }

  private copy(): string {
    return copyText(this.book, this.sheet, normalise(this.selection));
  }

  private paste(text: string): void {
    const r = normalise(this.selection);
    const result = pasteText(this.book, this.sheet, r.r1, r.c1, text);
    this.pushRecord(result.record);
    this.selection = { anchor: { row: result.rect.r1, col: result.rect.c1 }, active: { row: result.rect.r2, col: result.rect.c2 } };
    this.changed();
  }

  // ---- books and sheets ----

  private replaceBook(book: Book, fromFile: boolean): void {
    this.book.free();
    this.book = book;
    this.fromFile = fromFile;
    this.sheet = 0;
    this.history.clear();
    this.columnWidths = new Map();
  }

  private newBook(): void {
    this.replaceBook(new this.BookCtor(), false);
    this.fileName = 'Untitled';
    this.changed();
    this.grid.focus();
  }

  private addSheet(): void {
    this.sheet = this.book.addSheet(`Sheet${this.book.sheetCount() + 1}`);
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
   * Opens a chosen or dropped file: "Opening <name>…" is painted before the engine
   * reads it; on success the opened book replaces the current one, on failure only
   * the status message changes.
   */
  openFile(name: string, read: () => Promise<ArrayBuffer | Uint8Array>): Promise<boolean> {
    return openFileWith(name, read, {
      showStatus: (text) => {
        this.statusMessage = text;
        this.render();
      },
      painted: afterNextPaint,
      open: (bytes) => this.BookCtor.openXlsx(bytes),
      adopt: (book, fileName, status) => {
        this.replaceBook(book, true);
        this.selection = cellSelection(0, 0);
        this.fileName = fileName;
        this.statusMessage = status;
        this.changed();
        this.grid.focus();
      },
      now: () => performance.now(),
    });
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

  /** Opens a file whose name and bytes (base64) the desktop host read from a drop. */
  openDroppedFile(name: string, base64: string): Promise<boolean> {
    this.dragDepth = 0;
    this.setDragOver(false);
    return this.openFile(name, async () => decodeBase64(base64));
  }
}
