// Display texts as the engine gives them, and the tab-separated clipboard form.
// A display text may hold the fill marker U+0001 followed by the character that
// repeats to fill the cell's width.

export const FILL_MARKER = '\u0001';

export interface FillParts {
  left: string;
  fill: string;
  right: string;
}

/** Splits a display text at its first fill marker; null when it has none. */
export function splitFill(text: string): FillParts | null {
  const at = text.indexOf(FILL_MARKER);
  if (at < 0) return null;
  const rest = text.slice(at + 1);
  const fill = rest.length > 0 ? String.fromCodePoint(rest.codePointAt(0)!) : '';
  const right = rest.slice(fill.length).split(FILL_MARKER).join('');
  return { left: text.slice(0, at), fill, right };
}

/** The display text without fill markers and the characters they repeat. */
export function stripFillMarkers(text: string): string {
  const pieces = text.split(FILL_MARKER);
  let out = pieces[0];
  for (let i = 1; i < pieces.length; i++) {
    const p = pieces[i];
    out += p.length > 0 ? p.slice(String.fromCodePoint(p.codePointAt(0)!).length) : '';
  }
  return out;
}

/** Clipboard text: lines of tab-separated fields, no final line break. */
export function splitPaste(text: string): string[][] {
  let t = text.replace(/\r\n/g, '\n');
  if (t.endsWith('\n')) t = t.slice(0, -1);
  return t.split('\n').map((line) => line.split('\t'));
}

export function joinCopy(rows: string[][]): string {
  return rows.map((fields) => fields.map(stripFillMarkers).join('\t')).join('\n');
}
