// End-to-end tests of the built interface in headless Chromium, with the real
// WebAssembly engine, served on 127.0.0.1 the way `make serve` serves it.
// Expectations that depend on the engine's current abilities (formulas, the
// file reader) are taken from the same engine loaded here in Node.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { serve } from '../../ui/serve.mjs';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';
import { decodePng, hasInk, hasNear, hex, rgbOf } from './png.mjs';
import { REPORT_SCROLLED, REPORT_TOP } from './report_look.mjs';
import { engineMessage } from '../support/engine.mjs';

const ROOT = new URL('../../', import.meta.url);
const { Book } = await loadKelvo();

const LIGHT = { gridBg: '#ffffff', hdrBg: '#f3f4f6', hdrActive: '#dcefe6', sel: '#1a7f5a', gridLine: '#e3e6ea', cellError: '#c2362f' };
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DARK = { gridBg: '#17191c', hdrBg: '#1f2226', hdrActive: '#24382f', sel: '#4cc38a' };


/** The start-up sample as the window enters it, in a Book of the same engine. */
function sampleBook() {
  const book = new Book();
  const inputs = [
    [0, 0, 'Item'], [0, 1, 'Qty'], [0, 2, 'Price'], [0, 3, 'Total'],
    [1, 0, 'Coffee'], [1, 1, '3'], [1, 2, '4.5'], [1, 3, '=B2*C2'],
    [2, 0, 'Bagel'], [2, 1, '2'], [2, 2, '3.25'], [2, 3, '=B3*C3'],
    [3, 0, 'Juice'], [3, 1, '1'], [3, 2, '5'], [3, 3, '=B4*C4'],
    [5, 2, 'Sum'], [5, 3, '=SUM(D2:D4)'], [6, 2, 'Largest'],
    [6, 3, '=INDEX(A2:A4,MATCH(MAX(D2:D4),D2:D4,0))'], [7, 2, 'Today'], [7, 3, '=TODAY()'],
  ];
  for (const [r, c, t] of inputs) {
    try {
      book.setInput(0, r, c, t);
    } catch {
      // Left empty, as the window does.
    }
  }
  return book;
}

/** The engine's result of opening bytes: { message } or { sheets }. */
function engineOpen(bytes) {
  try {
    const book = Book.openXlsx(bytes);
    const sheets = book.sheetCount();
    book.free();
    return { sheets };
  } catch (e) {
    return { message: e.message };
  }
}

const TWO_SHEETS = readFileSync(new URL('fixtures/two_sheets.xlsx', import.meta.url));
const NOT_A_SPREADSHEET = Buffer.from('Shopping list: milk, eggs\n');
// Until the file reader is in the engine, every file is refused with one message.
const READER_MISSING = (() => {
  const refusal = engineOpen(TWO_SHEETS).message;
  return refusal !== undefined && refusal === engineOpen(NOT_A_SPREADSHEET).message;
})();

let server;
let url;
let browser;

// Playwright starts Chromium with a fresh, temporary profile of its own.
before(async () => {
  ({ server, url } = await serve(new URL('build/ui', ROOT).pathname, 0));
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

/**
 * Installed in the page before its scripts run: records every change of the status
 * text with the number of frame callbacks run so far, and every call of the
 * engine's open function with the status text and the frame callbacks run since
 * that text appeared. Two callbacks after a change mean the frame after the change
 * has been painted. The engine is reached by wrapping the instance the page creates.
 */
function watchOpening() {
  const watch = { statuses: [], engineCalls: [], frames: 0 };
  window.__opening = watch;
  const tick = () => {
    watch.frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let shown = null;
  let shownAt = 0;
  new MutationObserver(() => {
    const text = document.querySelector('.status-text')?.textContent ?? null;
    if (text === null || text === shown) return;
    shown = text;
    shownAt = watch.frames;
    watch.statuses.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async function (...args) {
    const result = await instantiate.apply(this, args);
    const instance = result instanceof WebAssembly.Instance ? result : result.instance;
    const exports = { ...instance.exports };
    exports.kelvo_book_open = (...callArgs) => {
      const status = document.querySelector('.status-text');
      watch.engineCalls.push({ status: status?.textContent, visible: status?.checkVisibility() ?? false, framesSinceStatus: watch.frames - shownAt });
      return instance.exports.kelvo_book_open(...callArgs);
    };
    return result instanceof WebAssembly.Instance ? { exports } : { module: result.module, instance: { exports } };
  };
}

async function openApp({ watch = false, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, permissions: ['clipboard-read', 'clipboard-write'], ...options });
  if (watch) await context.addInitScript(watchOpening);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('kelvo-first-paint').length > 0);
  const box = await page.locator('.grid-canvas').boundingBox();
  const app = {
    page,
    errors,
    box,
    /** Cell size: 100 x 24 for a new book; an opened file's sheets have their own. */
    cell: { width: 100, height: 24 },
    /** Page coordinates of a point inside cell (row, col) at offset (dx, dy) from its top-left corner. */
    point(row, col, dx = 50, dy = 12) {
      return { x: box.x + 52 + app.cell.width * col + dx, y: box.y + 24 + app.cell.height * row + dy };
    },
    async click(row, col, modifiers = []) {
      const p = app.point(row, col);
      for (const m of modifiers) await page.keyboard.down(m);
      await page.mouse.click(p.x, p.y);
      for (const m of modifiers) await page.keyboard.up(m);
    },
    nameBox: () => page.getByRole('textbox', { name: 'Name box' }).inputValue(),
    formula: () => page.locator('.formula-input').inputValue(),
    status: () => page.locator('.status-text').textContent(),
    async typeInto(row, col, text, key = 'Enter') {
      await app.click(row, col);
      await page.keyboard.type(text);
      await page.keyboard.press(key);
    },
    async inputAt(row, col) {
      await app.click(row, col);
      return app.formula();
    },
    async frame() {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    },
    async shot() {
      await app.frame();
      return decodePng(await page.screenshot());
    },
    close: () => context.close(),
  };
  return app;
}

describe('the start-up window', () => {
  test('shows the sample, the headers and the selection at A1 (pixels at known cells)', async () => {
    const app = await openApp();
    try {
      assert.equal(await app.page.title(), 'Book1 \u2014 Kelvo');
      assert.equal(await app.nameBox(), 'A1');
      assert.equal(await app.formula(), 'Item');
      assert.equal(await app.page.locator('.file-name').textContent(), 'Book1');
      assert.deepEqual(await app.page.locator('.sheet-tab').allTextContents(), ['Sheet1']);
      const img = await app.shot();
      const { x, y } = app.box;
      // Corner and header bands, with the active column and row highlighted.
      assert.equal(hex(img.at(x + 10, y + 5)), LIGHT.hdrBg);
      assert.equal(hex(img.at(x + 52 + 8, y + 4)), LIGHT.hdrActive, 'column A header is highlighted');
      assert.equal(hex(img.at(x + 152 + 8, y + 4)), LIGHT.hdrBg, 'column B header is not');
      assert.equal(hex(img.at(x + 4, y + 24 + 4)), LIGHT.hdrActive, 'row 1 header is highlighted');
      assert.equal(hex(img.at(x + 4, y + 48 + 4)), LIGHT.hdrBg, 'row 2 header is not');
      // The 2 px selection border round A1, grid lines and the background.
      assert.equal(hex(img.at(x + 53, y + 36)), LIGHT.sel);
      assert.equal(hex(img.at(x + 452 + 50, y + 24 + 24 + 2)), LIGHT.gridBg);
      assert.equal(hex(img.at(x + 452 + 50, y + 72)), LIGHT.gridLine, 'horizontal grid line under row 2');
      // Texts: left-aligned item names, right-aligned numbers, empty cells blank.
      const bg = rgbOf(LIGHT.gridBg);
      const ink = (row, col, x1, x2) => hasInk(img, x + 52 + 100 * col + x1, y + 24 + 24 * row + 6, x + 52 + 100 * col + x2, y + 24 + 24 * row + 18, bg);
      assert.ok(ink(1, 0, 4, 30), 'Coffee starts at the left of A2');
      assert.ok(!ink(1, 0, 70, 96), 'Coffee does not reach the right of A2');
      assert.ok(ink(1, 1, 80, 96), '3 sits at the right of B2');
      assert.ok(!ink(1, 1, 4, 60), 'B2 has nothing on its left');
      assert.ok(ink(5, 2, 4, 20), 'Sum in C6');
      assert.ok(!ink(4, 0, 4, 96) && !ink(1, 5, 4, 96), 'A5 and F2 are empty');
      // Products and the sum right-aligned in their currency format; the largest
      // item's name (INDEX of MATCH of MAX) left-aligned like any text.
      assert.ok(ink(1, 3, 80, 96) && !ink(1, 3, 4, 40), '$13.50 at the right of D2');
      assert.ok(ink(5, 3, 80, 96) && !ink(5, 3, 4, 40), '$25.00 at the right of D6');
      assert.ok(ink(6, 3, 4, 30) && !ink(6, 3, 70, 96), 'Coffee at the left of D7');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('the grid repaints with the dark colour set when the system scheme changes', async () => {
    const app = await openApp();
    try {
      const { x, y } = app.box;
      let img = await app.shot();
      assert.equal(hex(img.at(x + 502, y + 100)), LIGHT.gridBg);
      await app.page.emulateMedia({ colorScheme: 'dark' });
      img = await app.shot();
      assert.equal(hex(img.at(x + 502, y + 100)), DARK.gridBg);
      assert.equal(hex(img.at(x + 10, y + 5)), DARK.hdrBg);
      assert.equal(hex(img.at(x + 52 + 8, y + 4)), DARK.hdrActive);
      assert.equal(hex(img.at(x + 53, y + 36)), DARK.sel);
      assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(23, 25, 28)');
    } finally {
      await app.close();
    }
  });
});

describe('the start-up sample', () => {
  test('shows the price list with its sum, the largest item and today\'s date', async () => {
    const app = await openApp();
    try {
      await app.click(0, 2);
      await app.click(7, 3, ['Shift']);
      assert.equal(await app.nameBox(), 'C1:D8');
      await app.page.keyboard.press('Control+c');
      const now = new Date();
      const today = `${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()}`;
      assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), [
        'Price\tTotal', '$4.50\t$13.50', '$3.25\t$6.50', '$5.00\t$5.00', '\t', 'Sum\t$25.00',
        'Largest\tCoffee', `Today\t${today}`,
      ].join('\n'));
      await app.click(7, 3);
      assert.equal(await app.formula(), '=TODAY()');
      assert.equal(await app.page.locator('select option').first().textContent(), 'd mmm yyyy');
    } finally {
      await app.close();
    }
  });
});

describe('editing', () => {
  test('typing into a cell changes the grid and the formula bar; Escape leaves a cell as it was', async () => {
    const app = await openApp();
    try {
      await app.typeInto(9, 1, 'hello world');
      assert.equal(await app.nameBox(), 'B11');
      assert.equal(await app.inputAt(9, 1), 'hello world');
      const img = await app.shot();
      assert.ok(hasInk(img, app.point(9, 1, 4).x, app.point(9, 1, 0, 6).y, app.point(9, 1, 40).x, app.point(9, 1, 0, 18).y, rgbOf(LIGHT.gridBg)));
      // Typing 5 then ArrowRight commits and moves; Escape cancels.
      await app.click(3, 5);
      await app.page.keyboard.type('5');
      assert.equal(await app.page.locator('.cell-editor').inputValue(), '5');
      await app.page.keyboard.press('ArrowRight');
      assert.equal(await app.nameBox(), 'G4');
      assert.equal(await app.inputAt(3, 5), '5');
      await app.page.keyboard.type('zzz');
      await app.page.keyboard.press('Escape');
      assert.equal(await app.page.locator('.cell-editor').isHidden(), true);
      assert.equal(await app.formula(), '5');
      // A typed formula shows its value, and follows a change of its precedent.
      const shown = async (row, col) => {
        await app.click(row, col);
        await app.page.keyboard.press('Control+c');
        return app.page.evaluate(() => navigator.clipboard.readText());
      };
      await app.typeInto(1, 5, '=B2*10');
      assert.equal(await app.inputAt(1, 5), '=B2*10');
      assert.equal(await shown(1, 5), '30');
      await app.typeInto(1, 1, '4');
      assert.equal(await shown(1, 5), '40');
      assert.equal(await shown(1, 3), '$18.00', 'the sample total follows too');
    } finally {
      await app.close();
    }
  });

  test('a refused formula shows the engine message under the editor, which stays open', async () => {
    const app = await openApp();
    try {
      const expected = 'The formula is incomplete';
      assert.equal(engineMessage('=1+'), expected);
      await app.typeInto(10, 0, '=1+');
      const tip = app.page.locator('.editor-error');
      assert.equal(await tip.isVisible(), true);
      assert.equal(await tip.textContent(), expected);
      const editor = app.page.locator('.cell-editor');
      assert.equal(await editor.inputValue(), '=1+');
      assert.equal(await editor.evaluate((e) => getComputedStyle(e).borderTopColor), 'rgb(194, 54, 47)');
      const [editorBox, tipBox] = [await editor.boundingBox(), await tip.boundingBox()];
      assert.equal(tipBox.y - editorBox.y, 26);
      assert.equal(tipBox.x, editorBox.x);
      assert.equal(await app.nameBox(), 'A11', 'the selection did not move');
      await app.page.keyboard.press('Escape');
      assert.equal(await tip.isHidden(), true);
      assert.equal(await app.formula(), '');
    } finally {
      await app.close();
    }
  });

  test('F2 edits in place, ArrowRight moves the caret, and the formula bar opens the editor', async () => {
    const app = await openApp();
    try {
      await app.click(1, 0);
      await app.page.keyboard.press('F2');
      const editor = app.page.locator('.cell-editor');
      assert.equal(await editor.inputValue(), 'Coffee');
      await app.page.keyboard.press('Home');
      await app.page.keyboard.press('ArrowRight');
      await app.page.keyboard.type('X');
      await app.page.keyboard.press('Enter');
      assert.equal(await app.nameBox(), 'A3');
      assert.equal(await app.inputAt(1, 0), 'CXoffee');
      await app.page.locator('.formula-input').focus();
      assert.equal(await editor.isVisible(), true);
      assert.equal(await editor.inputValue(), 'CXoffee');
      assert.equal(await editor.evaluate((e) => document.activeElement === e), true);
      await app.page.keyboard.press('End');
      await app.page.keyboard.type('!');
      await app.page.keyboard.press('Tab');
      assert.equal(await app.nameBox(), 'B2');
      assert.equal(await app.inputAt(1, 0), 'CXoffee!');
    } finally {
      await app.close();
    }
  });

  test('an editor left open while a format is chosen keeps the keyboard and commits where it was opened', async () => {
    const app = await openApp();
    try {
      await app.click(4, 4);
      await app.page.keyboard.type('abc');
      await app.page.locator('select').selectOption({ label: 'Percent' });
      const editor = app.page.locator('.cell-editor');
      assert.equal(await editor.isVisible(), true);
      assert.equal(await editor.evaluate((e) => document.activeElement === e), true, 'the editor has the keyboard');
      await app.page.keyboard.type('d');
      await app.page.keyboard.press('Enter');
      assert.equal(await editor.isHidden(), true);
      assert.equal(await app.nameBox(), 'E6');
      assert.equal(await app.inputAt(4, 4), 'abcd');
      assert.equal(await app.page.locator('select').inputValue(), '0.0%');
    } finally {
      await app.close();
    }
  });

  test('undo and redo by keys and buttons, and Delete', async () => {
    const app = await openApp();
    try {
      await app.typeInto(11, 2, '42');
      await app.typeInto(12, 2, '43');
      await app.page.keyboard.press('Control+z');
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.inputAt(11, 2), '');
      assert.equal(await app.inputAt(12, 2), '');
      await app.page.keyboard.press('Control+y');
      assert.equal(await app.inputAt(11, 2), '42');
      assert.equal(await app.inputAt(12, 2), '');
      await app.page.getByRole('button', { name: 'Redo' }).click();
      assert.equal(await app.inputAt(12, 2), '43');
      // Delete clears the selection A2:B3; Undo brings it back.
      await app.click(1, 0);
      await app.click(2, 1, ['Shift']);
      assert.equal(await app.nameBox(), 'A2:B3');
      await app.page.keyboard.press('Delete');
      assert.equal(await app.inputAt(1, 0), '');
      assert.equal(await app.inputAt(2, 1), '');
      await app.page.getByRole('button', { name: 'Undo' }).click();
      assert.equal(await app.inputAt(1, 0), 'Coffee');
      assert.equal(await app.inputAt(2, 1), '2');
      assert.equal(await app.page.getByRole('button', { name: 'Undo' }).getAttribute('title'), 'Undo (Ctrl+Z)');
    } finally {
      await app.close();
    }
  });

  test('a format preset applies to the selection and undo restores the earlier codes', async () => {
    const app = await openApp();
    try {
      const select = app.page.locator('select');
      assert.deepEqual(await select.locator('option').allTextContents(),
        ['General', 'Number', 'Integer', 'Percent', 'Currency', 'Date', 'Date & time', 'Time', 'Scientific', 'Fraction', 'Text']);
      // C2 carries the sample's currency code, which is no preset: an extra first option shows it.
      await app.click(1, 2);
      assert.equal(await select.locator('option').first().textContent(), '$#,##0.00');
      assert.equal(await select.inputValue(), '');
      await app.typeInto(14, 1, '0.25');
      await app.click(14, 1);
      await app.click(15, 1, ['Shift']);
      await select.selectOption({ label: 'Percent' });
      assert.equal(await select.inputValue(), '0.0%');
      await app.click(15, 1);
      assert.equal(await select.inputValue(), '0.0%');
      await app.page.keyboard.press('Control+z');
      await app.click(14, 1);
      assert.equal(await select.inputValue(), 'General');
      assert.equal(await app.formula(), '0.25');
    } finally {
      await app.close();
    }
  });
});

describe('selection and status line', () => {
  test('statistics of a selection, keyboard extension and header clicks', async () => {
    const app = await openApp();
    try {
      await app.click(1, 1);
      await app.click(2, 2, ['Shift']);
      assert.equal(await app.nameBox(), 'B2:C3');
      assert.equal(await app.status(), 'Average: 3.1875    Count: 4    Sum: 12.75');
      await app.click(0, 0);
      await app.click(3, 0, ['Shift']);
      assert.equal(await app.status(), 'Count: 4');
      await app.click(0, 0);
      for (let i = 0; i < 3; i++) await app.page.keyboard.press('Shift+ArrowDown');
      assert.equal(await app.nameBox(), 'A1:A4');
      await app.page.keyboard.press('ArrowDown');
      assert.equal(await app.nameBox(), 'A5');
      await app.page.keyboard.press('Control+ArrowUp');
      assert.equal(await app.nameBox(), 'A4', 'up to the data above');
      await app.page.keyboard.press('Control+ArrowUp');
      assert.equal(await app.nameBox(), 'A1', 'through the block to its first cell');
      // Column header C, then Shift on E.
      await app.page.mouse.click(app.box.x + 52 + 250, app.box.y + 12);
      assert.equal(await app.nameBox(), 'C1:C1000');
      await app.page.keyboard.down('Shift');
      await app.page.mouse.click(app.box.x + 52 + 450, app.box.y + 12);
      await app.page.keyboard.up('Shift');
      assert.equal(await app.nameBox(), 'C1:E1000');
      const book = sampleBook();
      const [count] = book.rangeStats(0, 0, 2, 999, 4);
      book.free();
      assert.ok(count >= 8);
      assert.match(await app.status(), new RegExp(`^Average: .*    Count: ${count}    Sum: .*$`));
    } finally {
      await app.close();
    }
  });

  test('PageDown scrolls the active cell into view and the extent grows', async () => {
    const app = await openApp();
    try {
      await app.click(0, 0);
      for (let i = 0; i < 50; i++) await app.page.keyboard.press('PageDown');
      const name = await app.nameBox();
      const row = Number(name.slice(1));
      assert.ok(row > 1000, `moved to ${name}`);
      const scroller = app.page.locator('.grid-scroll');
      const [scrollTop, clientHeight, scrollHeight] = await scroller.evaluate((e) => [e.scrollTop, e.clientHeight, e.scrollHeight]);
      assert.ok(24 * (row - 1) >= scrollTop && 24 * row <= scrollTop + clientHeight - 24, 'the active row is visible');
      assert.ok(scrollHeight > 24 + 24 * 1000);
      await app.page.keyboard.press('Control+Home');
      assert.equal(await app.nameBox(), 'A1');
      assert.equal(await scroller.evaluate((e) => e.scrollTop), 0);
    } finally {
      await app.close();
    }
  });
});

describe('moving and finding', () => {
  /** Enters texts into cells of the current sheet through the grid's editor. */
  async function fill(app, cells) {
    for (const [row, col, text] of cells) {
      await app.page.getByRole('textbox', { name: 'Name box' }).fill(`${String.fromCharCode(65 + col)}${row + 1}`);
      await app.page.keyboard.press('Enter');
      await app.page.keyboard.type(text);
      await app.page.keyboard.press('Enter');
    }
  }

  test('Ctrl+ArrowDown goes through two blocks to the last row and back up; Ctrl+End and Shift extend', async () => {
    const app = await openApp();
    try {
      await app.page.getByRole('button', { name: '+' }).click();
      // Two blocks down column B: B3:B5 and B20:B22.
      await fill(app, [[2, 1, 'a'], [3, 1, 'b'], [4, 1, 'c'], [19, 1, 'd'], [20, 1, 'e'], [21, 1, 'f']]);
      await app.page.getByRole('textbox', { name: 'Name box' }).fill('B1');
      await app.page.keyboard.press('Enter');
      const stops = [];
      for (let i = 0; i < 5; i++) {
        await app.page.keyboard.press('Control+ArrowDown');
        stops.push(await app.nameBox());
      }
      assert.deepEqual(stops, ['B3', 'B5', 'B20', 'B22', 'B1048576']);
      const scroller = app.page.locator('.grid-scroll');
      const [top, height] = await scroller.evaluate((e) => [e.scrollTop, e.clientHeight]);
      assert.ok(24 * 1048575 >= top && 24 * 1048576 <= top + height - 24, 'the last row is in view');
      const back = [];
      for (let i = 0; i < 5; i++) {
        await app.page.keyboard.press('Control+ArrowUp');
        back.push(await app.nameBox());
      }
      assert.deepEqual(back, ['B22', 'B20', 'B5', 'B3', 'B1']);
      await app.page.keyboard.press('Control+Shift+ArrowDown');
      assert.equal(await app.nameBox(), 'B1:B3');
      await app.page.keyboard.press('Control+End');
      assert.equal(await app.nameBox(), 'B22');
      await app.page.keyboard.press('Control+ArrowRight');
      assert.equal(await app.nameBox(), 'XFD22');
      await app.page.keyboard.press('Control+Home');
      await app.page.keyboard.press('Control+Shift+End');
      assert.equal(await app.nameBox(), 'A1:B22');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('the name box goes to a cell on another sheet, a range and a column, and refuses nonsense', async () => {
    const app = await openApp();
    try {
      await app.page.getByRole('button', { name: '+' }).click();
      await app.typeInto(6, 2, 'on two');
      await app.page.locator('.sheet-tab', { hasText: 'Sheet1' }).click();
      const box = app.page.getByRole('textbox', { name: 'Name box' });
      await box.fill('Sheet2!C7');
      await box.press('Enter');
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet2');
      assert.equal(await app.nameBox(), 'C7');
      assert.equal(await app.formula(), 'on two');
      assert.equal(await app.page.evaluate(() => document.activeElement?.className), 'grid-scroll', 'the grid has the keyboard again');
      await box.fill('Sheet1!d500');
      await box.press('Enter');
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet1');
      assert.equal(await app.nameBox(), 'D500');
      const [top, height] = await app.page.locator('.grid-scroll').evaluate((e) => [e.scrollTop, e.clientHeight]);
      assert.ok(24 * 499 >= top && 24 * 500 <= top + height - 24, 'D500 is scrolled into view');
      await box.fill('B2:C3');
      await box.press('Enter');
      assert.equal(await app.nameBox(), 'B2:C3');
      assert.equal(await app.status(), 'Average: 3.1875    Count: 4    Sum: 12.75');
      for (const nonsense of ['nonsense', 'Nowhere!A1', '1+2']) {
        await box.fill(nonsense);
        await box.press('Enter');
        assert.equal(await app.nameBox(), 'B2:C3', `${nonsense} changes nothing`);
      }
      await box.fill('A9');
      await box.press('Escape');
      assert.equal(await app.nameBox(), 'B2:C3', 'Escape restores the text');
      await box.fill('C:C');
      await box.press('Enter');
      assert.equal(await app.nameBox(), 'C1:C1048576');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('Find steps through matches with "n of m", backwards too, and searches formulas on request', async () => {
    const app = await openApp();
    try {
      await app.click(0, 0);
      await app.page.keyboard.press('Control+f');
      const find = app.page.getByRole('textbox', { name: 'Find' });
      await assert.doesNotReject(find.waitFor({ state: 'visible' }));
      assert.equal(await app.page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Find');
      const count = () => app.page.locator('.find-status').textContent();
      // Displayed texts containing "i", ignoring case, in row-major order: Item, Price,
      // Juice (no month name of the date in D8 has an i).
      await find.fill('I');
      assert.equal(await count(), '1 of 3');
      assert.equal(await app.nameBox(), 'A1');
      const seen = [];
      for (let i = 0; i < 3; i++) {
        await find.press('Enter');
        seen.push([await app.nameBox(), await count()]);
      }
      assert.deepEqual(seen, [['C1', '2 of 3'], ['A4', '3 of 3'], ['A1', '1 of 3']]);
      await find.press('Shift+Enter');
      assert.deepEqual([await app.nameBox(), await count()], ['A4', '3 of 3']);
      // Displayed values through formats: $13.50 is shown, 13.5 is not.
      await find.fill('$13.5');
      assert.equal(await count(), '1 of 1');
      assert.equal(await app.nameBox(), 'D2');
      await find.fill('b2*');
      assert.equal(await count(), 'No matches');
      await app.page.getByLabel('Search formulas').check();
      assert.equal(await count(), '1 of 1');
      assert.equal(await app.nameBox(), 'D2');
      await find.press('Escape');
      assert.equal(await find.isVisible(), false);
      assert.equal(await app.page.evaluate(() => document.activeElement?.className), 'grid-scroll');
      await app.page.keyboard.press('ArrowDown');
      assert.equal(await app.nameBox(), 'D3', 'the grid has the keyboard again');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
  test('Ctrl+F opens the find bar from the name box and from the formula bar, never the browser\'s find', async () => {
    const app = await openApp();
    try {
      // Whether each Ctrl+F reached the window with its default action (the browser's find) suppressed.
      await app.page.evaluate(() => {
        window.__ctrlF = [];
        window.addEventListener('keydown', (e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') window.__ctrlF.push(e.defaultPrevented);
        });
      });
      const find = app.page.getByRole('textbox', { name: 'Find' });
      const focused = () => app.page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
      await app.page.getByRole('textbox', { name: 'Name box' }).click();
      await app.page.keyboard.press('Control+f');
      assert.equal(await find.isVisible(), true);
      assert.equal(await focused(), 'Find');
      await find.press('Escape');
      assert.equal(await find.isVisible(), false);
      // The formula bar opens the cell editor on A1; Ctrl+F enters what was typed and goes to the bar.
      await app.page.getByRole('textbox', { name: 'Formula bar' }).click();
      await app.page.keyboard.type('s');
      await app.page.keyboard.press('Control+f');
      assert.equal(await find.isVisible(), true);
      assert.equal(await focused(), 'Find');
      assert.equal(await app.formula(), 'Items', 'the edit was entered');
      await find.fill('items');
      assert.equal(await app.page.locator('.find-status').textContent(), '1 of 1');
      await find.press('Control+f');
      assert.equal(await focused(), 'Find', 'from the bar itself it stays there');
      assert.deepEqual(await app.page.evaluate(() => window.__ctrlF), [true, true, true]);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('Ctrl+ArrowDown passes over hidden rows, and a jump that lands in a merged range selects it', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openApp();
    try {
      // subtotal_rows.xlsx, sheet Rows: A1:A4 and A6:A10 filled, rows 2, 4, 7 and 9 hidden.
      const bytes = readFileSync(new URL('tests/fixtures/xlsx/subtotal_rows.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'subtotal_rows.xlsx', mimeType: 'application/octet-stream', buffer: bytes });
      assert.match(await openedStatus(app, 'subtotal_rows.xlsx'), /^Opened subtotal_rows\.xlsx in \d+ ms$/);
      const stops = [];
      for (let i = 0; i < 4; i++) {
        await app.page.keyboard.press('Control+ArrowDown');
        stops.push(await app.nameBox());
      }
      assert.deepEqual(stops, ['A3', 'A6', 'A10', 'A1048576']);
      // look.xlsx: the title in A1 merged over A1:D1, rows 3 and 5 hidden, 8 in A8.
      const look = readFileSync(new URL('tests/fixtures/xlsx/look.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'look.xlsx', mimeType: 'application/octet-stream', buffer: look });
      assert.match(await openedStatus(app, 'look.xlsx'), /^Opened look\.xlsx in \d+ ms$/);
      await app.page.keyboard.press('Control+ArrowDown');
      assert.equal(await app.nameBox(), 'A8', 'past the hidden 3 in A3');
      await app.page.getByRole('textbox', { name: 'Name box' }).fill('C2');
      await app.page.keyboard.press('Enter');
      await app.page.keyboard.press('Control+ArrowUp');
      assert.equal(await app.nameBox(), 'A1:D1');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

describe('clipboard', () => {
  test('copy puts the displayed texts on the clipboard, tab-separated', async () => {
    const app = await openApp();
    try {
      await app.click(0, 0);
      await app.click(1, 1, ['Shift']);
      await app.page.keyboard.press('Control+c');
      assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), 'Item\tQty\nCoffee\t3');
    } finally {
      await app.close();
    }
  });

  test('paste fills cells from the top-left corner and stores a refused field behind an apostrophe', async () => {
    const app = await openApp();
    try {
      await app.page.evaluate(() => navigator.clipboard.writeText('x\ty\r\n=1+\tz\r\n'));
      await app.click(19, 5);
      await app.page.keyboard.press('Control+v');
      assert.equal(await app.nameBox(), 'F20:G21');
      assert.equal(await app.inputAt(19, 6), 'y');
      assert.equal(await app.inputAt(20, 5), "'=1+");
      assert.equal(await app.inputAt(20, 6), 'z');
      await app.click(20, 5);
      await app.page.keyboard.press('Control+c');
      // The copy gives the cell's display text, as the engine shows such an input.
      const book = new Book();
      book.setInput(0, 0, 0, "'=1+");
      const shown = book.rangeDisplay(0, 0, 0, 0, 0)[0];
      book.free();
      assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), shown, 'the copy is what the grid shows');
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.inputAt(19, 5), '');
      assert.equal(await app.inputAt(20, 5), '');
    } finally {
      await app.close();
    }
  });
});

// Until the engine has its row, column and block operations, the window cannot offer them.
const STRUCTURE_MISSING = typeof Book.prototype.insertRows !== 'function' && 'waiting for the engine\'s row, column and block operations';

describe('editing rows, columns and blocks', () => {
  /** What the window shows of A1:L14 and the inputs of column D: the book as a person sees it. */
  async function look(app) {
    await app.click(0, 0);
    await app.click(13, 11, ['Shift']);
    await app.page.keyboard.press('Control+c');
    // A copy stops at the used area, which emptied cells may leave larger: blank lines at the end do not count.
    const shown = (await app.page.evaluate(() => navigator.clipboard.readText())).replace(/(\n\t*)+$/, '');
    const formulas = [];
    for (let row = 0; row < 10; row++) formulas.push(await app.inputAt(row, 3));
    return { shown, formulas };
  }
  /** The displayed texts of a rectangle, from the clipboard. */
  async function shown(app, r1, c1, r2, c2) {
    await app.click(r1, c1);
    if (r2 !== r1 || c2 !== c1) await app.click(r2, c2, ['Shift']);
    await app.page.keyboard.press('Control+c');
    return app.page.evaluate(() => navigator.clipboard.readText());
  }

  test('insert a row, fill down, sort, copy and move blocks and drag the fill handle; undo takes each back, redo does it again', { skip: STRUCTURE_MISSING }, async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const looks = [await look(app)];
      const step = async () => looks.push(await look(app));

      // A right click on row 3's header selects it and offers to insert a row above:
      // the sum below grows over it and moves down.
      await page.mouse.click(app.box.x + 26, app.box.y + 24 + 24 * 2 + 12, { button: 'right' });
      assert.equal(await app.nameBox(), 'A3:BH3');
      assert.deepEqual(await page.getByRole('menuitem').allTextContents(), ['Insert rows above', 'Delete rows']);
      await page.getByRole('menuitem', { name: 'Insert rows above' }).click();
      assert.equal(await page.locator('.context-menu').isHidden(), true);
      assert.equal(await app.inputAt(6, 3), '=SUM(D2:D5)');
      assert.equal(await app.inputAt(7, 3), '=INDEX(A2:A5,MATCH(MAX(D2:D5),D2:D5,0))');
      assert.equal(await shown(app, 2, 0, 3, 0), '\nBagel');
      assert.equal(await shown(app, 6, 3, 6, 3), '$25.00');
      await step();

      // A new item in the empty row; Ctrl+D copies the total's formula and format down to it.
      await app.typeInto(2, 0, 'Tea');
      await app.typeInto(2, 1, '4');
      await app.typeInto(2, 2, '1.5');
      await step();
      await app.click(1, 3);
      await app.click(2, 3, ['Shift']);
      await page.keyboard.press('Control+d');
      assert.equal(await app.inputAt(2, 3), '=B3*C3');
      assert.equal(await shown(app, 2, 3, 2, 3), '$6.00');
      assert.equal(await shown(app, 6, 3, 6, 3), '$31.00', 'the sum counts the new row');
      await step();

      // Sort descending by the total: the header row stays, the rows move whole.
      await app.click(3, 3);
      await page.getByRole('button', { name: 'Sort descending' }).click();
      assert.equal(await shown(app, 0, 0, 4, 0), 'Item\nCoffee\nBagel\nTea\nJuice');
      assert.equal(await shown(app, 1, 3, 4, 3), '$13.50\n$6.50\n$6.00\n$5.00');
      assert.equal(await app.inputAt(4, 3), '=B5*C5');
      await step();

      // Cut the quantities and prices and paste them at F2: the totals read them there.
      await app.click(1, 1);
      await app.click(4, 2, ['Shift']);
      await page.keyboard.press('Control+x');
      await app.click(1, 5);
      await page.keyboard.press('Control+v');
      assert.equal(await app.nameBox(), 'F2:G5');
      assert.equal(await app.inputAt(1, 3), '=F2*G2');
      assert.equal(await app.inputAt(1, 1), '');
      assert.equal(await shown(app, 1, 5, 1, 6), '3\t$4.50', 'the price keeps its format');
      assert.equal(await shown(app, 6, 3, 6, 3), '$31.00');
      await step();

      // Copy two totals and paste them over four rows of column I: formulas repeated, shifted.
      await app.click(1, 3);
      await app.click(2, 3, ['Shift']);
      await page.keyboard.press('Control+c');
      await app.click(1, 8);
      await app.click(4, 8, ['Shift']);
      await page.keyboard.press('Control+v');
      assert.equal(await app.nameBox(), 'I2:I5');
      assert.equal(await app.inputAt(1, 8), '=K2*L2');
      assert.equal(await app.inputAt(4, 8), '=K5*L5');
      await step();

      // 1 and 2 in H10:H11; the fill handle dragged down to row 14 continues the series.
      await app.typeInto(9, 7, '1');
      await app.typeInto(10, 7, '2');
      await step();
      await app.click(9, 7);
      await app.click(10, 7, ['Shift']);
      const corner = app.point(10, 7, 99, 23);
      await page.mouse.move(corner.x, corner.y);
      assert.equal(await page.locator('.grid-scroll').evaluate((e) => e.style.cursor), 'crosshair');
      await page.mouse.down();
      await page.mouse.move(corner.x, app.point(12, 7).y, { steps: 3 });
      await page.mouse.move(corner.x, app.point(13, 7).y, { steps: 3 });
      await page.mouse.up();
      assert.equal(await app.nameBox(), 'H10:H14');
      assert.equal(await shown(app, 9, 7, 13, 7), '1\n2\n3\n4\n5');
      await step();

      // Undo takes the steps back one by one (the typed inputs each a step of their own),
      // down to the book as it started, with nothing unsaved; redo does them all again.
      const typed = new Map([[2, 3], [7, 2]]);
      for (let k = looks.length - 1; k > 0; k--) {
        const undos = typed.get(k) ?? 1;
        for (let u = 0; u < undos; u++) await page.keyboard.press('Control+z');
        assert.deepEqual(await look(app), looks[k - 1], `undo back to before step ${k}`);
      }
      assert.equal(await page.title(), 'Book1 \u2014 Kelvo');
      for (let k = 0; k < 11; k++) await page.keyboard.press('Control+y');
      assert.deepEqual(await look(app), looks[looks.length - 1], 'redo gives every step back');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('Ctrl+Plus and Ctrl+Minus insert and delete the selected columns, whose widths go with them; the status line says why a selection of cells or a refused insertion does nothing', { skip: STRUCTURE_MISSING }, async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const { x, y } = app.box;
      const nameAt = async (dx) => {
        await page.mouse.click(x + 52 + dx, y + 24 + 24 * 11 + 12);
        return app.nameBox();
      };
      // Widen B (Qty) to 150 px by its header's edge.
      await page.mouse.move(x + 52 + 200, y + 12);
      await page.mouse.down();
      await page.mouse.move(x + 52 + 250, y + 12, { steps: 4 });
      await page.mouse.up();
      assert.equal(await nameAt(245), 'B12');

      // A selection of cells: the status line says what Ctrl+Minus needs.
      await app.click(1, 1);
      await app.click(2, 2, ['Shift']);
      await page.keyboard.press('Control+Minus');
      assert.equal(await app.status(), 'Select whole rows or columns to delete them');
      assert.equal(await app.inputAt(1, 1), '3');

      // Column B selected by its header: Ctrl+Plus inserts a column of the default width
      // before it; Qty and its 150 px move to C, the totals read C and D.
      await page.mouse.click(x + 52 + 120, y + 12);
      assert.equal(await app.nameBox(), 'B1:B1000');
      await page.keyboard.press('Control+Shift+Equal');
      assert.equal(await app.nameBox(), 'B1:B1000', 'the selection stays on column B');
      assert.equal(await nameAt(195), 'B12');
      assert.equal(await nameAt(205), 'C12');
      assert.equal(await nameAt(345), 'C12', 'C is 150 px wide');
      assert.equal(await nameAt(355), 'D12');
      assert.equal(await app.inputAt(1, 2), '3');
      assert.equal(await app.inputAt(1, 4), '=C2*D2');

      // Undo gives B its width and contents back; redo inserts again; Ctrl+Minus on
      // the new column deletes it.
      await page.keyboard.press('Control+z');
      assert.equal(await nameAt(245), 'B12');
      assert.equal(await app.inputAt(1, 3), '=B2*C2');
      await page.keyboard.press('Control+y');
      assert.equal(await nameAt(345), 'C12');
      await page.mouse.click(x + 52 + 120, y + 12);
      await page.keyboard.press('Control+Minus');
      assert.equal(await nameAt(245), 'B12');
      assert.equal(await app.inputAt(1, 1), '3');
      assert.equal(await app.inputAt(1, 3), '=B2*C2');
      // Back through the deletion and the insertion to the widened B, then its 100 px.
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+z');
      assert.equal(await nameAt(245), 'B12');
      assert.equal(await app.inputAt(1, 3), '=B2*C2');
      await page.keyboard.press('Control+z');
      assert.equal(await nameAt(245), 'C12');

      // With a value in the last column, no column can be inserted: the engine's reason shows.
      const reason = (() => {
        const book = sampleBook();
        book.setInput(0, 0, 16383, 'edge');
        try {
          book.insertColumns(0, 1, 1);
          return null;
        } catch (e) {
          return e.message;
        } finally {
          book.free();
        }
      })();
      assert.ok(reason, 'the engine refuses the insertion');
      await page.getByRole('textbox', { name: 'Name box' }).fill('XFD1');
      await page.keyboard.press('Enter');
      await page.keyboard.type('edge');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Control+Home');
      await page.mouse.click(x + 52 + 120, y + 12);
      await page.keyboard.press('Control+Shift+Equal');
      assert.equal(await app.status(), reason);
      assert.equal(await app.inputAt(1, 1), '3', 'nothing moved');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

describe('books, sheets and files', () => {
  test('add sheets, switch tabs, New', async () => {
    const app = await openApp();
    try {
      await app.click(2, 2);
      await app.page.getByRole('button', { name: '+' }).click();
      await app.page.getByRole('button', { name: '+' }).click();
      assert.deepEqual(await app.page.locator('.sheet-tab').allTextContents(), ['Sheet1', 'Sheet2', 'Sheet3']);
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet3');
      assert.equal(await app.nameBox(), 'C3', 'adding a sheet keeps the selection');
      assert.equal(await app.formula(), '');
      await app.typeInto(0, 0, 'on three');
      await app.page.locator('.sheet-tab', { hasText: 'Sheet1' }).click();
      assert.equal(await app.nameBox(), 'A1');
      assert.equal(await app.formula(), 'Item');
      // Undo of a change on Sheet3 switches back to it.
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet3');
      await app.click(4, 4);
      await app.page.getByRole('button', { name: 'New' }).click();
      await answer(app.page, "Don't Save");
      assert.deepEqual(await app.page.locator('.sheet-tab').allTextContents(), ['Sheet1']);
      assert.equal(await app.page.locator('.file-name').textContent(), 'Book1');
      assert.equal(await app.nameBox(), 'E5', 'New keeps the selection');
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.inputAt(0, 0), '', 'the new book is empty and its history too');
    } finally {
      await app.close();
    }
  });

  test('opening a chosen file: a spreadsheet and a file that is not one', async () => {
    const app = await openApp();
    try {
      const notes = Buffer.from('just some notes\n');
      const notesResult = engineOpen(notes);
      assert.ok(notesResult.message, 'a text file is refused by the engine');
      await app.click(2, 1);
      await app.page.locator('input[type=file]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: notes });
      await app.page.waitForFunction(() => document.querySelector('.status-text')?.textContent?.startsWith('Could not open'));
      assert.equal(await app.status(), `Could not open notes.txt: ${notesResult.message}`);
      assert.equal(await app.nameBox(), 'B3', 'the selection is untouched');
      assert.equal(await app.page.locator('.file-name').textContent(), 'Book1');

      const xlsx = readFileSync(new URL('fixtures/small.xlsx', import.meta.url));
      const xlsxResult = engineOpen(xlsx);
      await app.page.locator('input[type=file]').setInputFiles({ name: 'small.xlsx', mimeType: 'application/octet-stream', buffer: xlsx });
      await app.page.waitForFunction(() => !document.querySelector('.status-text')?.textContent?.startsWith('Could not open notes'));
      await app.page.waitForFunction(() => !document.querySelector('.status-text')?.textContent?.startsWith('Opening'));
      if (xlsxResult.message !== undefined) {
        assert.equal(await app.status(), `Could not open small.xlsx: ${xlsxResult.message}`);
      } else {
        assert.match(await app.status(), /^Opened small\.xlsx in \d+ ms$/);
        assert.equal(await app.page.locator('.file-name').textContent(), 'small.xlsx');
        assert.equal(await app.nameBox(), 'A1');
        assert.equal(await app.formula(), 'Opened');
        assert.equal(await app.page.locator('.sheet-tab').count(), xlsxResult.sheets);
      }
    } finally {
      await app.close();
    }
  });

  test('dropping files shows the overlay and opens the first file only', async () => {
    const app = await openApp();
    try {
      const message = engineOpen(Buffer.from('first')).message;
      const overlay = app.page.locator('.drop-overlay');
      assert.equal(await overlay.isHidden(), true);
      await app.page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(['first'], 'first.txt'));
        dt.items.add(new File(['second'], 'second.txt'));
        window.__drop = dt;
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
      assert.equal(await overlay.isVisible(), true);
      assert.equal(await overlay.textContent(), 'Drop an .xlsx or .csv file to open it');
      await app.page.evaluate(() => {
        document.body.dispatchEvent(new DragEvent('dragleave', { dataTransfer: window.__drop, bubbles: true }));
      });
      assert.equal(await overlay.isHidden(), true, 'dragging out removes the overlay');
      await app.page.evaluate(() => {
        const dt = window.__drop;
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
      await app.page.waitForFunction(() => document.querySelector('.status-text')?.textContent?.startsWith('Could not open'));
      assert.equal(await app.status(), `Could not open first.txt: ${message}`);
      assert.equal(await overlay.isHidden(), true);
    } finally {
      await app.close();
    }
  });
});

/** The three ways a file reaches the window: the chooser, a drop event, the desktop host's hand-over. */
const WAYS_IN = [
  ['the file chooser', (page, name, bytes) => page.locator('input[type=file]').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: bytes })],
  ['a drop of two files', (page, name, bytes) => page.evaluate(([name, data]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(data)], name));
    dt.items.add(new File(['second'], 'second.txt'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [name, [...bytes]])],
  ['the desktop host', (page, name, bytes) => page.evaluate(([name, data]) => {
    // Not awaited: the page may first ask about unsaved changes.
    void window.kelvoOpenDroppedFile(name, data);
  }, [name, bytes.toString('base64')])],
];

/** Waits for the window's question and presses the button of that label; resolves once that question has gone. */
async function answer(page, label) {
  const dialog = page.locator('.kelvo-dialog[open]');
  await dialog.waitFor();
  const asked = await dialog.locator('.dialog-message').textContent();
  await dialog.getByRole('button', { name: label, exact: true }).click();
  // The same dialog may ask the next question (Save asks for a name).
  await page.waitForFunction((asked) => {
    const open = document.querySelector('.kelvo-dialog[open]');
    return open === null || open.querySelector('.dialog-message')?.textContent !== asked;
  }, asked);
}

/** Waits until opening `name` has ended and returns the status text. */
async function openedStatus(app, name) {
  await app.page.waitForFunction((name) => {
    const text = document.querySelector('.status-text')?.textContent ?? '';
    return text.startsWith(`Opened ${name} in `) || text.startsWith(`Could not open ${name}: `);
  }, name);
  return app.status();
}

describe('opening files', () => {
  for (const [way, deliver] of WAYS_IN) {
    test(`by ${way}, "Opening <name>…" is painted before the engine reads the file`, async () => {
      const app = await openApp({ watch: true });
      try {
        const { message } = engineOpen(NOT_A_SPREADSHEET);
        await deliver(app.page, 'x.txt', NOT_A_SPREADSHEET);
        assert.equal(await openedStatus(app, 'x.txt'), `Could not open x.txt: ${message}`);
        const watch = await app.page.evaluate(() => window.__opening);
        assert.deepEqual(watch.statuses.slice(-2), ['Opening x.txt\u2026', `Could not open x.txt: ${message}`]);
        assert.equal(watch.engineCalls.length, 1, 'the engine is asked once, for the first file only');
        const [call] = watch.engineCalls;
        assert.equal(call.status, 'Opening x.txt\u2026');
        assert.ok(call.visible, 'the status line is visible');
        assert.ok(call.framesSinceStatus >= 2, `a frame was painted in between (${call.framesSinceStatus} frame callbacks)`);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }

  test('a file that is not a spreadsheet changes nothing but the status line', async () => {
    const app = await openApp();
    try {
      const { message } = engineOpen(NOT_A_SPREADSHEET);
      assert.ok(message, 'the engine refuses the text');
      if (!READER_MISSING) assert.equal(message, 'invalid Zip archive: Could not find EOCD');
      await app.typeInto(1, 4, 'kept');
      await app.page.getByRole('button', { name: '+' }).click();
      await app.typeInto(2, 1, 'on two');
      await app.click(3, 2);
      await app.page.locator('input[type=file]').setInputFiles({ name: 'x.txt', mimeType: 'text/plain', buffer: NOT_A_SPREADSHEET });
      // Giving up the unsaved changes lets the file be read; a refusal keeps them all the same.
      await answer(app.page, "Don't Save");
      assert.equal(await openedStatus(app, 'x.txt'), `Could not open x.txt: ${message}`);
      assert.equal(await app.page.locator('.file-name').textContent(), 'Book1');
      assert.equal(await app.page.title(), '\u2022 Book1 \u2014 Kelvo', 'the changes are still unsaved');
      assert.deepEqual(await app.page.locator('.sheet-tab').allTextContents(), ['Sheet1', 'Sheet2']);
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet2');
      assert.equal(await app.nameBox(), 'C4');
      assert.equal(await app.inputAt(2, 1), 'on two');
      // The history is the book's own still: two undos take back both entries.
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.inputAt(2, 1), '');
      await app.page.keyboard.press('Control+z');
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Sheet1');
      assert.equal(await app.inputAt(1, 4), '');
      assert.equal(await app.inputAt(1, 0), 'Coffee', 'the sample is still there');
    } finally {
      await app.close();
    }
  });

  for (const [way, deliver] of WAYS_IN.filter(([way]) => way !== 'a drop of two files')) {
    test(`a package opened by ${way} replaces the book: its sheets, values and formats, an empty history`, { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
      const app = await openApp({ watch: true });
      try {
        const copied = async () => {
          await app.page.keyboard.press('Control+c');
          return app.page.evaluate(() => navigator.clipboard.readText());
        };
        // An undo and a redo record from the sample book.
        await app.typeInto(0, 0, '99');
        await app.typeInto(1, 0, '98');
        await app.page.keyboard.press('Control+z');
        await app.click(5, 3);
        await deliver(app.page, 'two_sheets.xlsx', TWO_SHEETS);
        await answer(app.page, "Don't Save");
        assert.match(await openedStatus(app, 'two_sheets.xlsx'), /^Opened two_sheets\.xlsx in \d+ ms$/);
        // Its sheets set no sizes: columns of 9.140625 characters (64 px), rows of 15 points (20 px).
        app.cell = { width: 64, height: 20 };
        const watch = await app.page.evaluate(() => window.__opening);
        assert.equal(watch.engineCalls[0].status, 'Opening two_sheets.xlsx\u2026');
        assert.equal(await app.page.locator('.file-name').textContent(), 'two_sheets.xlsx');
        assert.deepEqual(await app.page.locator('.sheet-tab').allTextContents(), ['Data', 'Notes']);
        assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Data');
        assert.equal(await app.nameBox(), 'A1');
        assert.equal(await app.formula(), '10');
        // Undo and Redo have nothing to replay: a replayed record would write 'Item' to A1 or '98' to A2.
        await app.page.getByRole('button', { name: 'Undo' }).click();
        await app.page.getByRole('button', { name: 'Redo' }).click();
        await app.click(0, 0);
        await app.click(3, 1, ['Shift']);
        assert.equal(await copied(), '10\tWidgets\n20\t12.50%\n12.5\t\n42.5\t');
        assert.equal(await app.inputAt(3, 0), '=SUM(A1:A3)');
        assert.equal(await app.page.locator('select option').first().textContent(), 'General');
        await app.click(1, 1);
        assert.equal(await app.page.locator('select option').first().textContent(), '0.00%');
        await app.page.locator('.sheet-tab', { hasText: 'Notes' }).click();
        await app.click(0, 1, ['Shift']);
        assert.equal(await copied(), 'Checked by Ana\t7');
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});

describe('an opened sheet\'s own sizes', () => {
  test('column widths, row heights and hidden rows and columns place the cells, lines and clicks', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openApp();
    try {
      // look.xlsx: columns 80 px (baseColWidth 10) but B 192 px and C 84 px, D and E
      // hidden; rows 24 px (18 points) but row 1 40 px, rows 3 and 5 hidden.
      const look = readFileSync(new URL('tests/fixtures/xlsx/look.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'look.xlsx', mimeType: 'application/octet-stream', buffer: look });
      assert.match(await openedStatus(app, 'look.xlsx'), /^Opened look\.xlsx in \d+ ms$/);
      const { x, y } = app.box;
      const clickAt = (dx, dy) => app.page.mouse.click(x + 52 + dx, y + 24 + dy);
      // B1 lies in the title merged over A1:D1: a click selects the whole range.
      await clickAt(80 + 5, 5);
      assert.equal(await app.nameBox(), 'A1:D1');
      // Just right of C: F, since D and E take no space; below row 2: row 4, since 3 is hidden.
      await clickAt(80 + 192 + 84 + 10, 40 + 24 + 5);
      assert.equal(await app.nameBox(), 'F4');
      await clickAt(10, 40 + 24 + 24 + 5);
      assert.equal(await app.nameBox(), 'A6');
      // The keyboard passes over them too.
      await clickAt(80 + 5, 40 + 5);
      await app.page.keyboard.press('ArrowDown');
      assert.equal(await app.nameBox(), 'B4');
      await app.page.keyboard.press('ArrowRight');
      await app.page.keyboard.press('ArrowRight');
      assert.equal(await app.nameBox(), 'F4');
      await app.page.keyboard.press('ArrowUp');
      await app.page.keyboard.press('ArrowUp');
      assert.equal(await app.nameBox(), 'F1');
      await clickAt(10, 40 + 24 + 24 + 5);
      const img = await app.shot();
      // The file turns grid lines off; the title's thick blue bottom line marks the 40 px row 1.
      assert.equal(hex(img.at(x + 52 + 80 + 192, y + 24 + 88 + 12)), LIGHT.gridBg, 'no line between B and C');
      assert.equal(hex(img.at(x + 52 + 100, y + 24 + 88 + 12)), LIGHT.gridBg, 'no line where a new book has one');
      assert.equal(hex(img.at(x + 52 + 40, y + 24 + 40)), '#0000ff', 'the line under the 40 px row 1');
      assert.equal(hex(img.at(x + 52 + 40, y + 24 + 24)), '#ffff00', 'the title\'s fill 24 px down');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

describe('a file\'s look', () => {
  // report.xlsx: row 1 frozen, 20 px rows (15 points), column A 192 px and the rest
  // 64 px; headers on orange (#ffc000) with a thick red (#c00000) bottom line; A2 an
  // explicitly black "North", B2 1234; row 3 hidden; "Summary" merged over A4:D4 on
  // light blue (#ddebf7), centred; "Far" in A1100.
  const REPORT = readFileSync(new URL('tests/fixtures/xlsx/report.xlsx', ROOT));
  const ORANGE = '#ffc000';
  const RED = '#c00000';
  const BLUE = '#ddebf7';

  async function openReport(options) {
    const app = await openApp(options);
    await app.page.locator('input[type=file]').setInputFiles({ name: 'report.xlsx', mimeType: 'application/octet-stream', buffer: REPORT });
    assert.match(await openedStatus(app, 'report.xlsx'), /^Opened report\.xlsx in \d+ ms$/);
    return app;
  }

  test('fills, the thick bottom line, the wide column, the hidden row and the merged title by their pixels', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openReport();
    try {
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      // Away from A1 and the title, so that the selection's frame and its fill handle are not over what is read.
      await app.page.mouse.click(...at(192 + 64 * 4 + 10, 20 + 10));
      assert.equal(await app.nameBox(), 'F2');
      const img = await app.shot();
      const px = (dx, dy) => hex(img.at(...at(dx, dy)));
      // The points the desktop host's test reads too.
      for (const [what, dx, dy, colour] of REPORT_TOP) assert.equal(px(dx, dy), colour, what);
      assert.equal(px(150, 8), ORANGE, 'A1 filled right of its text');
      assert.equal(px(192 + 64 * 2 + 50, 8), ORANGE, 'D1 filled');
      assert.equal(px(192 + 64 * 3 + 30, 8), LIGHT.gridBg, 'E1 has no fill');
      assert.equal(px(150, 17), ORANGE, 'the fill reaches the line');
      for (const dy of [19, 20, 21]) assert.equal(px(150, dy), RED, `the 3 px line under row 1 at ${dy}`);
      assert.equal(px(150, 23), LIGHT.gridBg, 'nothing under the line');
      // Column A is 192 px: a grid line there and none at 64 px.
      assert.equal(px(192, 30), LIGHT.gridLine, 'the line after A');
      assert.equal(px(64, 30), LIGHT.gridBg, 'no line 64 px in');
      const bg = rgbOf(LIGHT.gridBg);
      assert.ok(hasInk(img, ...at(192 + 40, 24), ...at(192 + 60, 36), bg), '1234 at the right of B2');
      assert.ok(!hasInk(img, ...at(192 + 4, 24), ...at(192 + 20, 36), bg), 'nothing at the left of B2');
      // Row 3 is hidden: the merged title fills rows 40 to 60, across A:D, with no inner lines.
      assert.equal(px(20, 50), BLUE, 'the title\'s fill in A4');
      assert.equal(px(192 + 64 + 20, 50), BLUE, 'and in C4');
      assert.equal(px(192 + 64, 50), BLUE, 'no line between B4 and C4');
      assert.equal(px(192 + 64 * 2, 50), BLUE, 'no line between C4 and D4');
      assert.equal(px(192 + 64 * 3, 50), LIGHT.gridLine, 'the range ends after D');
      const blue = rgbOf(BLUE);
      // Centred over 384 px: the text around 192, none near the ends.
      assert.ok(hasInk(img, ...at(172, 42), ...at(212, 58), blue), 'Summary in the middle');
      assert.ok(!hasInk(img, ...at(4, 42), ...at(130, 58), blue), 'nothing at the left of the range');
      assert.ok(!hasInk(img, ...at(256, 42), ...at(380, 58), blue), 'nothing at its right');
      // A click in C4 selects the merged range.
      await app.page.mouse.click(...at(192 + 64 + 20, 50));
      assert.equal(await app.nameBox(), 'A4:D4');
      assert.equal(await app.formula(), 'Summary');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('the frozen first row stays on screen after scrolling down a thousand rows', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openReport();
    try {
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      await app.page.evaluate(() => {
        document.querySelector('.grid-scroll').scrollTop = 21500;
      });
      // A click in the frozen row: E1, past the headers, whatever the scroll.
      await app.page.mouse.click(...at(192 + 64 * 3 + 10, 8));
      assert.equal(await app.nameBox(), 'E1');
      const img = await app.shot();
      const px = (dx, dy) => hex(img.at(...at(dx, dy)));
      for (const [what, dx, dy, colour] of REPORT_SCROLLED) assert.equal(px(dx, dy), colour, what);
      assert.equal(px(150, 8), ORANGE, 'the header row is still at the top');
      assert.equal(px(150, 20), RED, 'with its bottom line');
      // Under it, the rows 21,500 px further down (20 px each, row 3 hidden): row 1078 first.
      await app.page.mouse.click(...at(20, 30));
      assert.equal(await app.nameBox(), 'A1078');
      await app.page.mouse.click(...at(20, 8));
      assert.equal(await app.nameBox(), 'A1');
      // An editor opened there sits on the frozen A1, not where the scroll would put it.
      await app.page.keyboard.press('F2');
      const editor = await app.page.locator('.cell-editor').boundingBox();
      assert.equal(Math.round(editor.y - y), 24);
      await app.page.keyboard.press('Escape');
      // Row 1100 is 22 rows below 1078, and its text is drawn there.
      const shot = await app.shot();
      assert.ok(hasInk(shot, ...at(4, 20 + 22 * 20 + 4), ...at(40, 20 + 22 * 20 + 16), rgbOf(LIGHT.gridBg)), 'Far drawn in A1100');
      await app.page.mouse.click(...at(20, 20 + 22 * 20 + 10));
      assert.equal(await app.nameBox(), 'A1100');
      assert.equal(await app.formula(), 'Far');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('fills of blank cells, of a row\'s default style and of a column\'s style show', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    // blank_styles.xlsx: 20 px rows, columns 64 px but D and E 63 px; C1 and B4:D4
    // blank and red, E4 blank and green; row 2 green by its default style (B2 holds
    // 5 without a style of its own); columns D and E blue.
    const app = await openApp();
    try {
      const bytes = readFileSync(new URL('tests/fixtures/xlsx/blank_styles.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'blank_styles.xlsx', mimeType: 'application/octet-stream', buffer: bytes });
      assert.match(await openedStatus(app, 'blank_styles.xlsx'), /^Opened blank_styles\.xlsx in \d+ ms$/);
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      await app.page.mouse.click(...at(700, 300));
      const img = await app.shot();
      const points = [
        ['C1, a blank cell with a fill', 160, 10, '#ff0000'],
        ['B4, in a run of blank cells', 96, 70, '#ff0000'],
        ['D4, whose own style wins over its column\'s', 223, 70, '#ff0000'],
        ['E4, green', 286, 70, '#00ff00'],
        ['B2, a value without a style in a styled row', 70, 30, '#00ff00'],
        ['F2, an empty cell of that row', 350, 30, '#00ff00'],
        ['D2, the row\'s style over the column\'s', 223, 30, '#00ff00'],
        ['D3, the column\'s style', 223, 50, '#0000ff'],
        ['A3, no style', 20, 50, LIGHT.gridBg],
      ];
      for (const [what, dx, dy, colour] of points) assert.equal(hex(img.at(...at(dx, dy))), colour, what);
      // Still no values there.
      await app.page.mouse.click(...at(96, 70));
      assert.equal(await app.nameBox(), 'B4');
      assert.equal(await app.formula(), '');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('in the dark scheme the file\'s fills stay and black text without a fill takes the theme\'s text colour', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openReport({ colorScheme: 'dark' });
    try {
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      await app.page.mouse.click(...at(192 + 64 + 10, 20 + 10));
      const img = await app.shot();
      assert.equal(hex(img.at(...at(150, 8))), ORANGE, 'the header fill is the file\'s');
      assert.equal(hex(img.at(...at(150, 30))), DARK.gridBg, 'no fill is the theme\'s');
      assert.ok(hasNear(img, ...at(4, 22), ...at(60, 38), rgbOf('#e4e6e9'), 40), 'North in the theme\'s text colour');
      assert.ok(!hasNear(img, ...at(4, 22), ...at(60, 38), rgbOf('#000000'), 40), 'not in black');
    } finally {
      await app.close();
    }
  });
});

/** The loan template of the shared corpus, next to the repository; absent in some checkouts. */
const LOAN_TEMPLATE = new URL('../shared/corpus/xlsx/openxmlsdk/LoanAmortization_TP10073881.xltx', ROOT);
const LOAN_MISSING = !existsSync(LOAN_TEMPLATE) && 'the shared corpus (../shared/corpus) is not next to the repository';

describe('typing into a template', () => {
  test('the loan template\'s inputs show as typed in their formats, the payment follows, and undo takes a typed date\'s format back', { skip: LOAN_MISSING }, async () => {
    const app = await openApp();
    try {
      await app.page.locator('input[type=file]').setInputFiles({ name: 'loan.xltx', mimeType: 'application/octet-stream', buffer: readFileSync(LOAN_TEMPLATE) });
      assert.match(await openedStatus(app, 'loan.xltx'), /^Opened loan\.xltx in \d+ ms$/);
      assert.equal(await app.page.locator('.sheet-tab.active').textContent(), 'Loan Amortization Schedule');
      const box = app.page.getByRole('textbox', { name: 'Name box' });
      const go = async (ref) => {
        await box.fill(ref);
        await box.press('Enter');
        assert.equal(await app.nameBox(), ref);
      };
      // The displayed text, as the grid's copy gives it (the format's padding trimmed).
      const shown = async (ref) => {
        await go(ref);
        await app.page.keyboard.press('Control+c');
        return (await app.page.evaluate(() => navigator.clipboard.readText())).trim();
      };
      const entries = [['D5', '200000'], ['D6', '5%'], ['D7', '30'], ['D8', '12'], ['D9', '1/1/2027']];
      for (const [ref, text] of entries) {
        await go(ref);
        await app.page.keyboard.type(text);
        await app.page.keyboard.press('Enter');
      }
      // J5 holds the scheduled payment (its label is in I5). The rate's own format, 0.00?%_),
      // keeps a space for a third decimal.
      const refs = [...entries.map(([ref]) => ref), 'J5'];
      const texts = [];
      for (const ref of refs) texts.push(await shown(ref));
      assert.deepEqual(texts, ['$200,000.00', '5.00 %', '30', '12', '1/1/2027', '$1,073.64']);
      // A date typed into an empty General cell takes a date format; undo gives General back,
      // so a number typed next shows as a number, not as a day of 1900.
      const select = app.page.locator('select');
      await go('M30');
      assert.equal(await select.inputValue(), 'General');
      await app.page.keyboard.type('1/1/2027');
      await app.page.keyboard.press('Enter');
      assert.equal(await shown('M30'), '1/1/2027');
      assert.notEqual(await select.inputValue(), 'General');
      await app.page.keyboard.press('Control+z');
      assert.equal(await shown('M30'), '');
      assert.equal(await select.inputValue(), 'General');
      await app.page.keyboard.type('5');
      await app.page.keyboard.press('Enter');
      assert.equal(await shown('M30'), '5');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

describe('column widths the user sets', () => {
  test('dragging a header edge widens a column of a new book; a double-click fits it; undo and redo restore them', async () => {
    const app = await openApp();
    try {
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      const header = (dx) => [x + 52 + dx, y + 12];
      const nameAt = async (dx, row = 10) => {
        await app.page.mouse.click(...at(dx, 24 * row + 12));
        return app.nameBox();
      };
      // Over A's right edge the pointer offers to resize; over the middle of A it does not.
      await app.page.mouse.move(...header(100));
      assert.equal(await app.page.locator('.grid-scroll').evaluate((e) => e.style.cursor), 'col-resize');
      await app.page.mouse.move(...header(50));
      assert.equal(await app.page.locator('.grid-scroll').evaluate((e) => e.style.cursor), '');
      // Drag A's edge 60 px to the right: A is 160 px, B starts there.
      await app.page.mouse.click(...at(20, 24 * 10 + 12));
      await app.page.mouse.move(...header(100));
      await app.page.mouse.down();
      await app.page.mouse.move(...header(130), { steps: 3 });
      await app.page.mouse.move(...header(160), { steps: 3 });
      await app.page.mouse.up();
      assert.equal(await app.nameBox(), 'A11', 'the press on the edge did not select the column');
      assert.equal(await nameAt(150), 'A11');
      assert.equal(await nameAt(165), 'B11');
      let img = await app.shot();
      assert.equal(hex(img.at(...at(160, 24 * 12 + 12))), LIGHT.gridLine, 'the line after A at 160 px');
      assert.equal(hex(img.at(...at(100, 24 * 12 + 12))), LIGHT.gridBg, 'none at 100 px');
      // Undo gives A its 100 px back, redo its 160.
      await app.page.keyboard.press('Control+z');
      assert.equal(await nameAt(150), 'B11');
      await app.page.keyboard.press('Control+y');
      assert.equal(await nameAt(150), 'A11');

      // A long text in C12; a double-click on C's right edge fits C to it.
      const text = 'A rather long text to fit the column';
      assert.equal(await nameAt(160 + 100 + 50, 11), 'C12');
      await app.page.keyboard.type(text);
      await app.page.keyboard.press('Enter');
      const fitted = await app.page.evaluate((t) => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = "13px system-ui, -apple-system, 'Segoe UI', sans-serif";
        return Math.ceil(ctx.measureText(t).width + 8);
      }, text);
      assert.ok(fitted > 150, `the text needs more than C's 100 px (${fitted})`);
      await app.page.mouse.dblclick(...header(160 + 200));
      assert.equal(await app.page.locator('.cell-editor').isHidden(), true, 'no editor opened');
      assert.equal(await nameAt(160 + 100 + fitted - 3), 'C11');
      assert.equal(await nameAt(160 + 100 + fitted + 3), 'D11');
      img = await app.shot();
      assert.equal(hex(img.at(...at(160 + 100 + fitted, 24 * 13 + 12))), LIGHT.gridLine, 'the line after the fitted C');
      // The text is drawn whole inside C: ink near its end, none in D.
      const bg = rgbOf(LIGHT.gridBg);
      assert.ok(hasInk(img, ...at(160 + 100 + fitted - 30, 24 * 11 + 4), ...at(160 + 100 + fitted - 4, 24 * 11 + 20), bg), 'the end of the text in C');
      assert.ok(!hasInk(img, ...at(160 + 100 + fitted + 2, 24 * 11 + 4), ...at(160 + 100 + fitted + 60, 24 * 11 + 20), bg), 'nothing spills into D');
      // Fitting B (Qty: 3, 2, 1) makes it narrow; undo brings its 100 px back.
      await app.page.mouse.dblclick(...header(160 + 100));
      const narrow = await app.page.evaluate(() => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = "13px system-ui, -apple-system, 'Segoe UI', sans-serif";
        return Math.ceil(ctx.measureText('Qty').width + 8);
      });
      assert.equal(await nameAt(160 + narrow + 3), 'C11');
      await app.page.keyboard.press('Control+z');
      assert.equal(await nameAt(160 + narrow + 3), 'B11');
      // One more undo: C's fit.
      await app.page.keyboard.press('Control+z');
      assert.equal(await nameAt(160 + 100 + 100 + 3), 'D11');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('an opened file\'s column resized by its edge moves the fills after it; undo puts them back', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    // report.xlsx: A 192 px, the rest 64 px; A1:D1 filled orange, E1 not.
    const app = await openApp();
    try {
      const report = readFileSync(new URL('tests/fixtures/xlsx/report.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'report.xlsx', mimeType: 'application/octet-stream', buffer: report });
      assert.match(await openedStatus(app, 'report.xlsx'), /^Opened report\.xlsx in \d+ ms$/);
      const { x, y } = app.box;
      const at = (dx, dy) => [x + 52 + dx, y + 24 + dy];
      await app.page.mouse.click(...at(20, 200));
      await app.page.mouse.move(x + 52 + 192 + 64, y + 12);
      await app.page.mouse.down();
      await app.page.mouse.move(x + 52 + 192 + 100, y + 12, { steps: 4 });
      await app.page.mouse.up();
      let img = await app.shot();
      assert.equal(hex(img.at(...at(192 + 100 + 64 + 50, 8))), '#ffc000', 'D1 filled, 36 px further right');
      assert.equal(hex(img.at(...at(192 + 100 + 64 * 2 + 30, 8))), LIGHT.gridBg, 'E1 after it');
      await app.page.keyboard.press('Control+z');
      img = await app.shot();
      assert.equal(hex(img.at(...at(192 + 64 * 2 + 50, 8))), '#ffc000', 'D1 back in place');
      assert.equal(hex(img.at(...at(192 + 64 * 3 + 30, 8))), LIGHT.gridBg, 'E1 back in place');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

/** The width in characters a file stores for a column shown px pixels wide (64 px is 9.140625). */
const columnCharacters = (px) => Math.floor((px * 256) / 7) / 256;

/** The saved file's bytes of a download that `action` starts. */
async function downloaded(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download'), action()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

/** The window's question on screen: its text, its buttons and its file name field. */
async function question(page) {
  const dialog = page.locator('.kelvo-dialog[open]');
  await dialog.waitFor();
  return {
    text: await dialog.locator('.dialog-message').textContent(),
    buttons: await dialog.locator('button').allTextContents(),
    field: (await dialog.locator('input').isVisible()) ? await dialog.locator('input').inputValue() : null,
  };
}

describe('saving', () => {
  test('Ctrl+S on a new book asks a name and downloads a package with the typed value; the title is marked until then, and again after an undo', async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const title = () => page.title();
      assert.equal(await title(), 'Book1 \u2014 Kelvo');
      assert.equal(await page.locator('.unsaved-mark').isHidden(), true);
      await app.typeInto(9, 1, 'typed before saving');
      assert.equal(await title(), '\u2022 Book1 \u2014 Kelvo');
      assert.equal(await page.locator('.unsaved-mark').isVisible(), true);

      // An open editor is entered first.
      await app.click(10, 1);
      await page.keyboard.type('42');
      const save = page.keyboard.press('Control+s');
      assert.deepEqual(await question(page), { text: 'Save as', buttons: ['Save', 'Cancel'], field: 'Book1.xlsx' });
      // The name's stem is selected: typing replaces it and keeps the extension.
      await page.keyboard.type('prices');
      const file = await downloaded(page, () => page.keyboard.press('Enter'));
      await save;
      assert.equal(file.name, 'prices.xlsx');
      const saved = Book.openXlsx(file.bytes);
      assert.equal(saved.inputText(0, 9, 1), 'typed before saving');
      assert.equal(saved.inputText(0, 10, 1), '42');
      assert.equal(saved.inputText(0, 1, 0), 'Coffee');
      saved.free();
      assert.equal(await app.status(), 'Saved prices.xlsx');
      assert.equal(await title(), 'prices.xlsx \u2014 Kelvo');
      assert.equal(await page.locator('.file-name').textContent(), 'prices.xlsx');

      // Undo leaves the saved state, redo comes back to it.
      await page.keyboard.press('Control+z');
      assert.equal(await title(), '\u2022 prices.xlsx \u2014 Kelvo');
      await page.keyboard.press('Control+y');
      assert.equal(await title(), 'prices.xlsx \u2014 Kelvo');

      // A saved book's Save asks nothing; Save As asks again from its name, and Cancel changes nothing.
      await app.typeInto(11, 1, 'later');
      const again = await downloaded(page, () => page.getByRole('button', { name: 'Save', exact: true }).click());
      assert.equal(again.name, 'prices.xlsx');
      assert.equal(Book.openXlsx(again.bytes).inputText(0, 11, 1), 'later');
      await app.typeInto(12, 1, 'not saved');
      await page.keyboard.press('Control+Shift+S');
      assert.equal((await question(page)).field, 'prices.xlsx');
      await answer(page, 'Cancel');
      assert.equal(await title(), '\u2022 prices.xlsx \u2014 Kelvo');
      assert.equal(await app.status(), 'Saved prices.xlsx');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('New with unsaved changes asks: Cancel and Escape keep the book, Save saves it first, Don\'t Save gives it up', async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const newButton = page.getByRole('button', { name: 'New', exact: true });
      await app.typeInto(4, 0, 'kept');
      for (const keep of ['Cancel', 'Escape']) {
        await newButton.click();
        assert.deepEqual(await question(page), { text: 'Save changes to Book1?', buttons: ['Save', "Don't Save", 'Cancel'], field: null });
        if (keep === 'Escape') await page.keyboard.press('Escape');
        else await answer(page, keep);
        await page.locator('.kelvo-dialog[open]').waitFor({ state: 'detached' });
        assert.equal(await app.inputAt(4, 0), 'kept', keep);
        assert.equal(await page.title(), '\u2022 Book1 \u2014 Kelvo', keep);
      }
      // Save: the name is asked, the file downloaded, then the new book comes.
      await newButton.click();
      await answer(page, 'Save');
      assert.equal((await question(page)).text, 'Save as');
      const file = await downloaded(page, () => page.keyboard.press('Enter'));
      assert.equal(file.name, 'Book1.xlsx');
      assert.equal(Book.openXlsx(file.bytes).inputText(0, 4, 0), 'kept');
      await page.locator('.sheet-tab').first().waitFor();
      assert.equal(await page.title(), 'Book1 \u2014 Kelvo');
      assert.equal(await app.inputAt(4, 0), '', 'a new, empty book');

      await app.typeInto(2, 2, 'given up');
      await newButton.click();
      await answer(page, "Don't Save");
      assert.equal(await app.inputAt(2, 2), '');
      assert.equal(await page.title(), 'Book1 \u2014 Kelvo');
      // A new book with nothing typed is not asked about.
      await newButton.click();
      assert.equal(await page.locator('.kelvo-dialog[open]').count(), 0);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('the widths of widened columns are in the saved file; undo gives a file\'s column its own width back', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const { x, y } = app.box;
      const header = (dx) => [x + 52 + dx, y + 12];
      const drag = async (from, to) => {
        await page.mouse.move(...header(from));
        await page.mouse.down();
        await page.mouse.move(...header(to), { steps: 4 });
        await page.mouse.up();
      };
      const savedColumns = async (key) => {
        const file = await downloaded(page, () => page.keyboard.press(key));
        const book = Book.openXlsx(file.bytes);
        const columns = book.sheetLayout(0).columns.map(({ first, last, width }) => ({ first, last, width }));
        book.free();
        return columns;
      };
      const widthOf = (columns, col) => columns.filter((c) => c.first <= col && col <= c.last).at(-1)?.width;

      // A new book: column B widened from 100 to 160 px.
      await drag(200, 260);
      const dialog = page.keyboard.press('Control+Shift+S');
      await question(page);
      await dialog;
      let columns = await savedColumns('Enter');
      assert.equal(widthOf(columns, 1), columnCharacters(160));
      assert.equal(Math.trunc(((256 * widthOf(columns, 1) + 18) / 256) * 7), 160, 'shown as 160 px again');

      // report.xlsx: A is 192 px (27.42578125 characters) in the file.
      const report = readFileSync(new URL('tests/fixtures/xlsx/report.xlsx', ROOT));
      const own = widthOf(Book.openXlsx(report).sheetLayout(0).columns, 0);
      await page.locator('input[type=file]').setInputFiles({ name: 'report.xlsx', mimeType: 'application/octet-stream', buffer: report });
      assert.match(await openedStatus(app, 'report.xlsx'), /^Opened report\.xlsx in \d+ ms$/);
      await page.mouse.click(x + 52 + 20, y + 24 + 200);
      await drag(192, 232);
      columns = await savedColumns('Control+s');
      assert.equal(widthOf(columns, 0), columnCharacters(232));
      await page.keyboard.press('Control+z');
      columns = await savedColumns('Control+s');
      assert.equal(widthOf(columns, 0), own);
      await page.keyboard.press('Control+y');
      columns = await savedColumns('Control+s');
      assert.equal(widthOf(columns, 0), columnCharacters(232));
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  const TEXT_FILES = [
    ['prices.csv', Buffer.from('Item,Qty\r\n"Tea, green",2\r\n'), undefined],
    ['prices.tsv', Buffer.from('Item\tQty\nTea, green\t2\n'), '\t'],
    ['utf16.csv', Buffer.from([0xff, 0xfe, 0x41, 0x00, 0x2c, 0x00, 0x42, 0x00]), undefined],
  ];
  for (const [name, bytes, separator] of TEXT_FILES) {
    test(`opening ${name} by the file input, as the engine reads it; Save writes the same kind of text back`, async () => {
      const app = await openApp();
      try {
        const { page } = app;
        let expected;
        try {
          expected = Book.openCsv(bytes, separator);
        } catch (e) {
          expected = e.message;
        }
        await app.typeInto(6, 0, 'sample kept');
        await page.locator('input[type=file]').setInputFiles({ name, mimeType: 'text/plain', buffer: bytes });
        await answer(page, "Don't Save");
        const status = await openedStatus(app, name);
        if (typeof expected === 'string') {
          // A refusal changes nothing but the status line.
          assert.equal(status, `Could not open ${name}: ${expected}`);
          assert.equal(await page.locator('.file-name').textContent(), 'Book1');
          assert.equal(await app.inputAt(6, 0), 'sample kept');
          return;
        }
        assert.match(status, new RegExp(`^Opened ${name.replace('.', '\\.')} in \\d+ ms$`));
        assert.equal(await page.title(), `${name} \u2014 Kelvo`);
        // Its sheet has the engine's default widths: 64 px columns, 20 px rows.
        app.cell = { width: 64, height: 20 };
        assert.equal(await app.inputAt(1, 0), expected.inputText(0, 1, 0));
        assert.equal(await app.inputAt(1, 1), expected.inputText(0, 1, 1));
        await app.typeInto(2, 0, 'Coffee');
        expected.setInput(0, 2, 0, 'Coffee');
        const file = await downloaded(page, () => page.keyboard.press('Control+s'));
        assert.equal(file.name, name);
        const text = file.bytes.toString('utf8');
        if (separator === undefined) assert.equal(text, expected.saveCsv(0));
        else assert.equal(text.split('\r\n')[1], 'Tea, green\t2', 'fields between tabs, a comma kept as it is');
        // Read again the same way, the saved text gives the same cells.
        const again = Book.openCsv(file.bytes, separator);
        for (let row = 0; row < 3; row++) {
          for (let col = 0; col < 2; col++) assert.equal(again.inputText(0, row, col), expected.inputText(0, row, col), `row ${row} col ${col}`);
        }
        again.free();
        assert.equal(await page.title(), `${name} \u2014 Kelvo`);
        // Save As offers a package of the same name.
        await page.keyboard.press('Control+Shift+S');
        assert.equal((await question(page)).field, name.replace(/\.[a-z]+$/, '.xlsx'));
        await answer(page, 'Cancel');
        expected.free();
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});

describe('figures', () => {
  test('time to the first painted grid and one paint\'s engine calls', async () => {
    const app = await openApp();
    try {
      // Warm: the second and later loads use the browser's cache.
      const times = [];
      const engine = [];
      for (let i = 0; i < 5; i++) {
        await app.page.reload();
        await app.page.waitForFunction(() => performance.getEntriesByName('kelvo-first-paint').length > 0);
        times.push(await app.page.evaluate(() => performance.getEntriesByName('kelvo-first-paint')[0].startTime));
        for (let k = 0; k < 20; k++) {
          await app.page.mouse.wheel(0, 240);
          await app.frame();
          engine.push(await app.page.evaluate(() => performance.getEntriesByName('kelvo-paint-engine')[0]?.duration ?? NaN));
        }
      }
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      console.log(`figure: navigation to first painted grid (warm, headless chromium): median ${median(times).toFixed(1)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}`);
      console.log(`figure: one paint's engine calls (rangeDisplay + rangeKinds) in the page, 1280 x 800 window: median ${median(engine).toFixed(3)} ms, max ${Math.max(...engine).toFixed(3)} ms over ${engine.length} paints`);
      assert.ok(times.every((t) => t > 0));
      assert.ok(engine.every((t) => Number.isFinite(t)));
    } finally {
      await app.close();
    }
  });

  test('one paint of a styled sheet: its engine calls and the whole paint', { skip: READER_MISSING && 'waiting for the file reader in the engine' }, async () => {
    // Every cell styled (fills, fonts, borders, alignments), three column widths and three row heights.
    const app = await openApp();
    try {
      const bytes = readFileSync(new URL('tests/fixtures/xlsx/styled_grid.xlsx', ROOT));
      await app.page.locator('input[type=file]').setInputFiles({ name: 'styled_grid.xlsx', mimeType: 'application/octet-stream', buffer: bytes });
      assert.match(await openedStatus(app, 'styled_grid.xlsx'), /^Opened styled_grid\.xlsx in \d+ ms$/);
      const engine = [];
      const whole = [];
      for (let k = 0; k < 40; k++) {
        await app.page.mouse.move(app.box.x + 400, app.box.y + 300);
        await app.page.mouse.wheel(k % 4 === 3 ? 120 : 0, 120);
        await app.frame();
        const [e, w] = await app.page.evaluate(() => ['kelvo-paint-engine', 'kelvo-paint'].map((n) => performance.getEntriesByName(n)[0]?.duration ?? NaN));
        engine.push(e);
        whole.push(w);
      }
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      console.log(`figure: one paint of a styled sheet in the page, 1280 x 800 window: engine calls median ${median(engine).toFixed(3)} ms (max ${Math.max(...engine).toFixed(3)}), whole paint median ${median(whole).toFixed(2)} ms (max ${Math.max(...whole).toFixed(2)}) over ${whole.length} paints`);
      assert.ok(whole.every((t, k) => Number.isFinite(t) && t >= engine[k]));
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});
