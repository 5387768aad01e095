// The name box: an input that shows the selection and, when a reference is typed
// into it (a cell, a range, a sheet-qualified reference, a whole column or row, or
// a defined name), goes there on Enter. Escape, leaving the box, or a text that
// names no reference puts the selection's text back and changes nothing.

export interface NameBoxModel {
  /** The selection's text (B7, B2:D9). */
  selectionText(): string;
  /** Selects what the text names, switching sheet when needed; false when it names nothing. */
  goTo(text: string): boolean;
  /** Gives the keyboard back to the grid. */
  done(): void;
}

export class NameBox {
  readonly element: HTMLInputElement;
  private readonly model: NameBoxModel;

  constructor(model: NameBoxModel) {
    this.model = model;
    const input = document.createElement('input');
    input.className = 'name-box';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.setAttribute('aria-label', 'Name box');
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (e) => this.onKey(e));
    input.addEventListener('blur', () => this.show());
    this.element = input;
  }

  /** Shows the selection's text, unless the user is typing in the box. */
  show(): void {
    if (document.activeElement === this.element) return;
    this.element.value = this.model.selectionText();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      const text = this.element.value;
      const went = text.trim() !== '' && this.model.goTo(text);
      this.element.value = this.model.selectionText();
      if (went) this.model.done();
      else this.element.select();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.element.value = this.model.selectionText();
      this.model.done();
    }
  }
}
