// The find bar: Ctrl+F opens it above the grid. It asks the engine once for the
// matches of the typed text on the sheet (displayed texts, or input texts with the
// formulas option), then steps through them in row-major order from the active cell
// without further engine calls until the text, the option, the sheet or the book
// changes.

import { cellName, type Cell } from './geometry.ts';

export interface FindBook {
  findText(sheet: number, text: string, inFormulas: boolean): { cells: Uint32Array; capped: boolean };
}

export interface FindModel {
  book(): FindBook;
  sheet(): number;
  version(): number;
  active(): Cell;
  /** Selects the cell and scrolls it into view. */
  goTo(cell: Cell): void;
  /** Gives the keyboard back to the grid. */
  done(): void;
}

/** The engine's cap on listed matches (it says when there were more). */
export const MAX_MATCHES = 100_000;

/**
 * The index of the match to go to from a cell, in row-major order and wrapping
 * around: the first one at or after it (`from` included) or strictly after or
 * before it. -1 when there are no matches.
 */
export function matchFrom(cells: ArrayLike<number>, at: Cell, step: 'here' | 'next' | 'previous'): number {
  const count = cells.length / 2;
  if (count === 0) return -1;
  // The first match not before the cell: a binary search over (row, column) pairs.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const r = cells[2 * mid];
    const c = cells[2 * mid + 1];
    if (r < at.row || (r === at.row && c < at.col)) lo = mid + 1;
    else hi = mid;
  }
  const exact = lo < count && cells[2 * lo] === at.row && cells[2 * lo + 1] === at.col;
  if (step === 'here') return lo % count;
  if (step === 'next') return (exact ? lo + 1 : lo) % count;
  return (lo - 1 + count) % count;
}

/** The bar's count: "n of m", "n of 100000+" when the engine listed only the first ones, or "No matches". */
export function findStatus(index: number, count: number, capped: boolean): string {
  if (count === 0) return 'No matches';
  return `${index + 1} of ${count}${capped ? '+' : ''}`;
}

export class FindBar {
  readonly element: HTMLDivElement;
  private readonly input: HTMLInputElement;
  private readonly formulas: HTMLInputElement;
  private readonly status: HTMLSpanElement;
  private readonly model: FindModel;
  private matches: { key: string; book: FindBook; cells: Uint32Array; capped: boolean } | null = null;
  private current = -1;

  constructor(model: FindModel) {
    this.model = model;
    this.element = document.createElement('div');
    this.element.className = 'find-bar';
    this.element.hidden = true;
    this.input = document.createElement('input');
    this.input.className = 'find-input';
    this.input.spellcheck = false;
    this.input.autocomplete = 'off';
    this.input.setAttribute('aria-label', 'Find');
    this.input.placeholder = 'Find';
    const option = document.createElement('label');
    option.className = 'find-option';
    this.formulas = document.createElement('input');
    this.formulas.type = 'checkbox';
    option.append(this.formulas, document.createTextNode(' Search formulas'));
    this.status = document.createElement('span');
    this.status.className = 'find-status';
    this.status.setAttribute('aria-live', 'polite');
    const previous = this.button('\u2191', 'Previous match (Shift+Enter)', () => this.step('previous'));
    const next = this.button('\u2193', 'Next match (Enter)', () => this.step('next'));
    const close = this.button('\u00d7', 'Close (Escape)', () => this.close());
    this.element.append(this.input, previous, next, option, this.status, close);

    this.input.addEventListener('input', () => this.step('here'));
    this.formulas.addEventListener('change', () => this.step('here'));
    this.element.addEventListener('keydown', (e) => this.onKey(e));
  }

  get isOpen(): boolean {
    return !this.element.hidden;
  }

  open(): void {
    this.element.hidden = false;
    this.input.focus();
    this.input.select();
    if (this.input.value !== '') this.step('here');
  }

  close(): void {
    this.element.hidden = true;
    this.model.done();
  }

  private button(label: string, title: string, action: () => void): HTMLButtonElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.addEventListener('click', action);
    return b;
  }

  private onKey(e: KeyboardEvent): void {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      this.step(e.shiftKey ? 'previous' : 'next');
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.close();
    }
  }

  /** The matches of the current text, asked again only when something they depend on changed. */
  private currentMatches(): { cells: Uint32Array; capped: boolean } {
    const text = this.input.value;
    const inFormulas = this.formulas.checked;
    const book = this.model.book();
    const key = JSON.stringify([text, inFormulas, this.model.sheet(), this.model.version()]);
    if (this.matches === null || this.matches.key !== key || this.matches.book !== book) {
      const found = text === '' ? { cells: new Uint32Array(0), capped: false } : book.findText(this.model.sheet(), text, inFormulas);
      this.matches = { key, book, cells: found.cells, capped: found.capped };
    }
    return this.matches;
  }

  /** Goes to a match ('here': the first at or after the active cell) and updates the count. */
  private step(step: 'here' | 'next' | 'previous'): void {
    const found = this.currentMatches();
    const count = found.cells.length / 2;
    if (this.input.value === '') {
      this.current = -1;
      this.status.textContent = '';
      return;
    }
    this.current = matchFrom(found.cells, this.model.active(), step);
    this.status.textContent = findStatus(this.current, count, found.capped);
    if (this.current >= 0) {
      const cell = { row: found.cells[2 * this.current], col: found.cells[2 * this.current + 1] };
      this.status.title = cellName(cell.row, cell.col);
      this.model.goTo(cell);
    }
  }
}
