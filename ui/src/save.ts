// Saving: what a file's name says about how the book is written and read, the
// window's title, and the conversions between the grid's pixels and the widths
// a file stores. Pure functions, so that the rules can be tested as tables.

/** How a book is written to or read from a file of that name. */
export type FileKind = 'xlsx' | 'csv' | 'tsv';

/** The name of a book that has no file yet. */
export const NEW_BOOK_NAME = 'Book1';

/** The product's name, after the book's in the window's title. */
export const PRODUCT_NAME = 'Kelvo';

/** The mark before the book's name while it has unsaved changes. */
export const UNSAVED_MARK = '\u2022';

/** The name's extension in lower case with its dot ('.xlsx'), '' when it has none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 || dot === name.length - 1 ? '' : name.slice(dot).toLowerCase();
}

/** A name ending in .csv is written and read as comma-separated text, .tsv as tab-separated; any other as a package. */
export function fileKind(name: string): FileKind {
  const ext = extensionOf(name);
  return ext === '.csv' ? 'csv' : ext === '.tsv' ? 'tsv' : 'xlsx';
}

/** The extensions the window opens and saves. */
export const KNOWN_EXTENSIONS: ReadonlyArray<string> = ['.xlsx', '.xlsm', '.xltx', '.csv', '.tsv'];

/**
 * The name Save As offers: "Book1.xlsx" for a book without a file, the name of
 * a text file with .xlsx in place of its extension (its sheets, formats and
 * widths fit only a package), else the file's own name.
 */
export function saveAsSuggestion(name: string | null): string {
  if (name === null) return `${NEW_BOOK_NAME}.xlsx`;
  if (fileKind(name) === 'xlsx') return name;
  return `${name.slice(0, name.length - extensionOf(name).length)}.xlsx`;
}

/**
 * The file name for a name typed into the page's own save dialog: trimmed, with
 * .xlsx added unless it ends in an extension the window knows; null when nothing
 * is left or the name holds a path separator.
 */
export function typedFileName(text: string): string | null {
  const name = text.trim();
  if (name === '' || name === '.' || name === '..' || /[/\\]/.test(name)) return null;
  return KNOWN_EXTENSIONS.includes(extensionOf(name)) ? name : `${name}.xlsx`;
}

/** The window's title: the book's name, marked while it has unsaved changes, then the product's. */
export function windowTitle(name: string, unsaved: boolean): string {
  return `${unsaved ? `${UNSAVED_MARK} ` : ''}${name} \u2014 ${PRODUCT_NAME}`;
}

/**
 * The width in characters a file stores for a column shown `px` pixels wide: the
 * largest multiple of 1/256 that is shown as `px` again (64 px gives 9.140625).
 */
export function columnCharacters(px: number): number {
  return Math.floor((Math.max(0, px) * 256) / 7) / 256;
}

/**
 * The column width (characters) a sheet's layout gives a column, or 0 when none
 * of its ranges holds it (the sheet's default width). A later range wins where
 * two overlap, as in the layout.
 */
export function layoutColumnWidth(columns: ReadonlyArray<{ first: number; last: number; width: number }>, col: number): number {
  let width = 0;
  for (const c of columns) if (c.first <= col && col <= c.last) width = c.width;
  return width;
}

/**
 * Comma-separated text (RFC 4180: quoted fields with doubled quotes, CRLF or LF
 * line ends) as tab-separated text of the same fields and line ends. A field
 * holding a tab, a quote or a line break is quoted the same way.
 */
export function csvToTsv(csv: string): string {
  let out = '';
  let field = '';
  let quoted = false;
  let i = 0;
  const endField = () => {
    out += /[\t"\r\n]/.test(field) ? `"${field.replace(/"/g, '""')}"` : field;
    field = '';
  };
  while (i < csv.length) {
    const ch = csv[i];
    if (quoted) {
      if (ch === '"') {
        if (csv[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += ch;
      }
      i++;
    } else if (ch === '"') {
      quoted = true;
      i++;
    } else if (ch === ',') {
      endField();
      out += '\t';
      i++;
    } else if (ch === '\r' || ch === '\n') {
      endField();
      const lineEnd = ch === '\r' && csv[i + 1] === '\n' ? '\r\n' : ch;
      out += lineEnd;
      i += lineEnd.length;
    } else {
      field += ch;
      i++;
    }
  }
  if (field !== '' || (csv.length > 0 && !/[\r\n]$/.test(csv))) endField();
  return out;
}

/** What writing a book needs of the engine's Book. */
export interface SavableBook {
  saveXlsx(): Uint8Array;
  saveCsv(sheet: number): string;
}

/** The bytes of the book for a file of the given kind: a package, or the sheet's values as UTF-8 text. */
export function bookBytes(book: SavableBook, kind: FileKind, sheet: number): Uint8Array {
  if (kind === 'xlsx') return book.saveXlsx();
  const csv = book.saveCsv(sheet);
  return new TextEncoder().encode(kind === 'csv' ? csv : csvToTsv(csv));
}
