// The window's own modal questions: a message with a row of buttons ("Save
// changes to Book1?") and a file name to type (the page's save dialog where no
// desktop host offers one). One <dialog> shown modally, so that the grid and the
// toolbar take no input while a question is open; Escape gives the question's
// cancel answer.

export interface Choice<T> {
  label: string;
  value: T;
  /** The button that has the focus when the question opens (Enter presses it). */
  primary?: boolean;
}

export class Dialogs {
  readonly element: HTMLDialogElement;
  private readonly message: HTMLParagraphElement;
  private readonly field: HTMLInputElement;
  private readonly buttons: HTMLDivElement;
  /** Resolves the question on screen with its cancel answer (Escape, or another question taking its place). */
  private cancelOpen: (() => void) | null = null;

  constructor() {
    this.element = document.createElement('dialog');
    this.element.className = 'kelvo-dialog';
    this.message = document.createElement('p');
    this.message.className = 'dialog-message';
    this.field = document.createElement('input');
    this.field.className = 'dialog-field';
    this.field.spellcheck = false;
    this.field.autocomplete = 'off';
    this.buttons = document.createElement('div');
    this.buttons.className = 'dialog-buttons';
    this.element.append(this.message, this.field, this.buttons);
    this.element.addEventListener('cancel', (e) => {
      e.preventDefault();
      this.cancelOpen?.();
    });
  }

  /** Whether a question is on screen. */
  get open(): boolean {
    return this.cancelOpen !== null;
  }

  /** Asks a question; resolves to the value of the button pressed, or `cancel` on Escape. */
  choose<T>(message: string, choices: ReadonlyArray<Choice<T>>, cancel: T): Promise<T> {
    return this.show(message, null, choices, cancel).then((r) => r.value);
  }

  /**
   * Asks for a file name, starting from `initial` with the part before its
   * extension selected; resolves to the typed text, or null when cancelled.
   */
  async askName(message: string, initial: string, accept: string): Promise<string | null> {
    const r = await this.show(message, initial, [
      { label: accept, value: true, primary: true },
      { label: 'Cancel', value: false },
    ], false);
    return r.value ? r.text : null;
  }

  private show<T>(message: string, initial: string | null, choices: ReadonlyArray<Choice<T>>, cancel: T): Promise<{ value: T; text: string }> {
    this.cancelOpen?.();
    return new Promise((resolve) => {
      const finish = (value: T) => {
        if (this.cancelOpen !== onCancel) return;
        this.cancelOpen = null;
        const text = this.field.value;
        if (this.element.open) this.element.close();
        resolve({ value, text });
      };
      const onCancel = () => finish(cancel);
      this.cancelOpen = onCancel;
      this.message.textContent = message;
      this.field.hidden = initial === null;
      this.field.value = initial ?? '';
      this.field.setAttribute('aria-label', 'File name');
      let primary: HTMLButtonElement | null = null;
      const buttons = choices.map((c) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = c.label;
        if (c.primary) {
          b.className = 'primary';
          primary = b;
        }
        b.addEventListener('click', () => finish(c.value));
        return b;
      });
      this.buttons.replaceChildren(...buttons);
      this.field.onkeydown = (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          (primary as HTMLButtonElement | null)?.click();
        }
      };
      this.element.setAttribute('aria-label', message);
      this.element.showModal();
      if (initial !== null) {
        this.field.focus();
        const dot = initial.lastIndexOf('.');
        this.field.setSelectionRange(0, dot > 0 ? dot : initial.length);
      } else {
        (primary as HTMLButtonElement | null)?.focus();
      }
    });
  }
}
