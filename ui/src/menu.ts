// A small context menu: a list of commands shown at a point of its container
// (the grid), closed by choosing one, by Escape, or by a press anywhere else.
// Arrow keys move between the commands and Enter runs one.

export interface MenuItem {
  label: string;
  run: () => void;
}

export class ContextMenu {
  readonly element: HTMLDivElement;
  private readonly onClose: () => void;
  private readonly release: Array<() => void> = [];

  /** `onClose` is called when the menu closes without a command (the keyboard goes back to the grid). */
  constructor(onClose: () => void) {
    this.onClose = onClose;
    this.element = document.createElement('div');
    this.element.className = 'context-menu';
    this.element.setAttribute('role', 'menu');
    this.element.hidden = true;
    this.element.addEventListener('keydown', (e) => this.onKey(e));
    // A press inside the menu must not reach the grid under it.
    this.element.addEventListener('mousedown', (e) => e.stopPropagation());
    this.element.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  /** Shows the commands with the menu's top-left corner at (x, y) of the container, kept inside it. */
  show(x: number, y: number, items: ReadonlyArray<MenuItem>): void {
    this.close(false);
    const buttons = items.map((item) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'context-item';
      b.setAttribute('role', 'menuitem');
      b.textContent = item.label;
      b.addEventListener('click', () => {
        this.close(false);
        item.run();
      });
      return b;
    });
    this.element.replaceChildren(...buttons);
    this.element.hidden = false;
    const parent = this.element.parentElement;
    const maxX = (parent?.clientWidth ?? Infinity) - this.element.offsetWidth - 2;
    const maxY = (parent?.clientHeight ?? Infinity) - this.element.offsetHeight - 2;
    this.element.style.left = `${Math.max(0, Math.min(x, maxX))}px`;
    this.element.style.top = `${Math.max(0, Math.min(y, maxY))}px`;
    buttons[0]?.focus({ preventScroll: true });
    const press = (e: MouseEvent) => {
      if (!(e.target instanceof Node && this.element.contains(e.target))) this.close(true);
    };
    const away = () => this.close(true);
    window.addEventListener('mousedown', press, { capture: true });
    window.addEventListener('blur', away);
    this.release.push(
      () => window.removeEventListener('mousedown', press, { capture: true }),
      () => window.removeEventListener('blur', away),
    );
  }

  /** Hides the menu; `notify` tells the owner it closed without a command. */
  close(notify = true): void {
    for (const r of this.release.splice(0)) r();
    if (this.element.hidden) return;
    this.element.hidden = true;
    this.element.replaceChildren();
    if (notify) this.onClose();
  }

  private onKey(e: KeyboardEvent): void {
    const items = Array.from(this.element.querySelectorAll<HTMLButtonElement>('.context-item'));
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      this.close(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    }
    // The grid's keys stay out of the menu.
    e.stopPropagation();
  }
}
