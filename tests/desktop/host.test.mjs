// End-to-end tests of the real desktop executable under Xvfb, driven through
// WebKitWebDriver: the window and its settings, the sample drawn in the grid,
// typing a formula, the served files, a dropped file reaching the page's open
// path, a host started outside WebDriver refusing to be driven, the desktop's
// dark preference (from a stand-in portal on a session bus of the test's own),
// the fatal message without a display, and saving: files written through the
// host's dialogs, a folder that cannot be written, closing with unsaved changes
// and the recovery copy offered after the host was killed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';
import { decodePng, hasInk, hex, rgbOf } from '../e2e/png.mjs';
import { REPORT_SCROLLED, REPORT_TOP } from '../e2e/report_look.mjs';

const ROOT = new URL('../../', import.meta.url).pathname;
const HOST = join(ROOT, 'build/desktop/kelvo');
const DRAG_SOURCE = join(ROOT, 'build/desktop/kelvo_drag_source');
const FAKE_PORTAL = join(ROOT, 'build/desktop/kelvo_fake_portal');
const CLOSE_WINDOW = join(ROOT, 'build/desktop/kelvo_close_window');
const { Book } = await loadKelvo();
/** The loan template of the shared corpus, next to the repository; absent in some checkouts. */
const LOAN_TEMPLATE = join(ROOT, '../shared/corpus/xlsx/openxmlsdk/LoanAmortization_TP10073881.xltx');
const LOAN_MISSING = !existsSync(LOAN_TEMPLATE) && 'the shared corpus (../shared/corpus) is not next to the repository';


/** The engine module's path in the built interface, which the host embeds. */
function builtModule() {
  const name = readdirSync(join(ROOT, 'build/ui/assets')).find((f) => f.endsWith('.wasm'));
  return `/assets/${name}`;
}

function engineOpen(bytes) {
  try {
    Book.openXlsx(bytes).free();
    return {};
  } catch (e) {
    return { message: e.message };
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

function freeDisplay() {
  for (let n = 90; n < 200; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return `:${n}`;
  }
  throw new Error('no free X display number');
}

/** A second WebKitWebDriver (one driver holds one session); resolves to its base URL. */
async function startDriver(extraEnv = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env(), ...extraEnv }, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, 'another WebKitWebDriver');
  return { proc, base };
}

async function call(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

let display;
let xvfb;
let driver;
let driverUrl;
let session;
let work;
// Every host keeps its recovery copies under the test's own data folder, never the user's.
const env = (data = join(work, 'data')) => ({ ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '', XDG_DATA_HOME: data });

const wd = (method, path, body) => call(driverUrl, method, path, body);

const run = (script, ...args) => wd('POST', `/session/${session}/execute/sync`, { script, args });
const runAsync = (script, ...args) => wd('POST', `/session/${session}/execute/async`, { script, args });

async function keys(...sequence) {
  const actions = [];
  for (const k of sequence) {
    for (const ch of k.length === 1 ? [k] : [...k]) {
      actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    }
  }
  await wd('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
/** Presses the keys while Control is held. */
async function withControl(...sequence) {
  const actions = [{ type: 'keyDown', value: CONTROL }];
  for (const k of sequence) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  actions.push({ type: 'keyUp', value: CONTROL });
  await wd('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
const CONTROL = '\uE009';
const END = '\uE010';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const ARROW_UP = '\uE013';
const ARROW_DOWN = '\uE015';
const ARROW_RIGHT = '\uE014';

async function waitFor(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The text of the window's open question, or null. */
const QUESTION = "const d = document.querySelector('.kelvo-dialog[open]'); return d && d.querySelector('.dialog-message').textContent";
/** Presses the open question's button of the label given as the first argument. */
const PRESS = "[...document.querySelectorAll('.kelvo-dialog[open] button')].find((b) => b.textContent === arguments[0]).click(); return true";

const state = () => run(`return {
  name: document.querySelector('.name-box').value,
  formula: document.querySelector('.formula-input').value,
  editorOpen: !document.querySelector('.cell-editor').hidden,
  error: document.querySelector('.editor-error').hidden ? null : document.querySelector('.editor-error').textContent,
  status: document.querySelector('.status-text').textContent,
  overlay: !document.querySelector('.drop-overlay').hidden,
  href: location.href,
}`);

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { env: env(), encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'kelvo-host-'));
  // scripts/test.sh starts the virtual display; run alone, the test starts its own.
  display = process.env.KELVO_TEST_DISPLAY;
  if (!display) {
    display = freeDisplay();
    xvfb = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  }
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 'Xvfb');
  const port = await freePort();
  driverUrl = `http://127.0.0.1:${port}`;
  driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: env(), stdio: 'ignore' });
  await waitFor(async () => {
    try {
      return (await fetch(`${driverUrl}/status`)).ok;
    } catch {
      return false;
    }
  }, 'WebKitWebDriver');
  const created = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args: [] } } },
  });
  session = created.sessionId;
  await waitFor(() => run("return performance.getEntriesByName('kelvo-first-paint').length > 0"), 'the first painted grid');
});

after(async () => {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver?.kill();
  xvfb?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the desktop host', () => {
  test('opens one 1280 x 800 window titled as the page, "Book1 — Kelvo", with a 600 x 400 minimum', async () => {
    assert.equal(await wd('GET', `/session/${session}/title`), 'Book1 \u2014 Kelvo');
    assert.equal(await wd('GET', `/session/${session}/url`), 'kelvo://app/index.html');
    const ids = xdotool('search', '--onlyvisible', '--name', '^Book1 \u2014 Kelvo$').split('\n');
    assert.equal(ids.length, 1);
    const info = spawnSync('xwininfo', ['-id', ids[0]], { env: env(), encoding: 'utf8' }).stdout;
    assert.match(info, /Width: 1280\b/);
    assert.match(info, /Height: 800\b/);
    const hints = spawnSync('xprop', ['-id', ids[0], 'WM_NORMAL_HINTS'], { env: env(), encoding: 'utf8' }).stdout;
    assert.match(hints, /minimum size: 600 by 400/);
    assert.doesNotMatch(hints, /maximum size/);
  });

  test('draws the sample: pixels of a screenshot at known cells', async () => {
    const box = await run("const r = document.querySelector('.grid-canvas').getBoundingClientRect(); return { x: r.x, y: r.y, dpr: devicePixelRatio }");
    const img = decodePng(Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64'));
    const s = box.dpr;
    const at = (x, y) => img.at((box.x + x) * s, (box.y + y) * s);
    assert.equal(hex(at(10, 5)), '#f3f4f6', 'header band');
    assert.equal(hex(at(52 + 8, 4)), '#dcefe6', 'column A header highlighted');
    assert.equal(hex(at(53, 36)), '#1a7f5a', 'selection border round A1');
    assert.equal(hex(at(502, 60)), '#ffffff', 'empty cell background');
    const bg = rgbOf('#ffffff');
    const ink = (row, col, x1, x2) =>
      hasInk(img, (box.x + 52 + 100 * col + x1) * s, (box.y + 24 + 24 * row + 6) * s, (box.x + 52 + 100 * col + x2) * s, (box.y + 24 + 24 * row + 18) * s, bg);
    assert.ok(ink(1, 0, 4, 30) && !ink(1, 0, 70, 96), 'Coffee at the left of A2');
    assert.ok(ink(1, 1, 80, 96) && !ink(1, 1, 4, 60), '3 at the right of B2');
    assert.ok(ink(1, 3, 80, 96) && !ink(1, 3, 4, 40), '$13.50 at the right of D2');
    assert.ok(!ink(4, 0, 4, 96), 'A5 is empty');
  });

  test('typing a formula shows its value; a refused one keeps the editor open with the message', async () => {
    await run("document.querySelector('.grid-scroll').focus()");
    for (let i = 0; i < 9; i++) await keys(ARROW_DOWN);
    assert.equal((await state()).name, 'A10');
    await keys('=1+2', ENTER);
    let st = await state();
    assert.equal(st.editorOpen, false);
    assert.equal(st.name, 'A11');
    await keys(ARROW_UP);
    st = await state();
    assert.equal(st.formula, '=1+2');
    // The grid's copy gives the displayed text of the selection.
    const shown = () => run(`const data = new DataTransfer();
      document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
      return data.getData('text/plain');`);
    assert.equal(await shown(), '3');
    await keys(ARROW_DOWN, '=1+', ENTER);
    st = await state();
    assert.equal(st.error, 'The formula is incomplete');
    assert.equal(st.editorOpen, true);
    assert.equal(st.name, 'A11');
    await keys(ESCAPE);
    assert.equal((await state()).editorOpen, false);
  });

  test('Ctrl+Arrow and Ctrl+End jump by the data, the name box goes to a cell, Find finds', async () => {
    // The sample fills A1:A4; the test before left =1+2 in A10.
    await run("document.querySelector('.name-box').focus()");
    await keys('A2', ENTER);
    assert.equal((await state()).name, 'A2');
    const stops = [];
    for (let i = 0; i < 3; i++) {
      await withControl(ARROW_DOWN);
      stops.push((await state()).name);
    }
    assert.deepEqual(stops, ['A4', 'A10', 'A1048576']);
    await withControl(ARROW_UP);
    assert.equal((await state()).name, 'A10');
    await withControl(END);
    assert.equal((await state()).name, 'D10');
    await withControl('f');
    assert.equal(await run("return document.activeElement.getAttribute('aria-label')"), 'Find');
    await keys('juice');
    const found = await run("return document.querySelector('.find-status').textContent");
    assert.equal(found, '1 of 1');
    assert.equal((await state()).name, 'A4');
    await keys(ESCAPE);
    assert.equal(await run("return document.activeElement.className"), 'grid-scroll');
  });

  test('serves the engine module as application/wasm and the page for unknown paths', async () => {
    const result = await runAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const wasm = arguments[0];
        const a = await fetch(wasm);
        const b = await fetch('/no/such/path');
        done({ wasm, wasmType: a.headers.get('Content-Type'), wasmBytes: (await a.arrayBuffer()).byteLength,
               pageType: b.headers.get('Content-Type'), page: await b.text() });
      })().catch((e) => done({ error: String(e) }));`, builtModule());
    assert.equal(result.error, undefined);
    assert.match(result.wasm, /^\/assets\/.+\.wasm$/);
    assert.equal(result.wasmType, 'application/wasm');
    assert.equal(result.wasmBytes, readFileSync(join(ROOT, 'build/kelvo/kelvo.wasm')).length);
    assert.equal(result.pageType, 'text/html');
    assert.match(result.page, /<title>Kelvo<\/title>/);
  });

  test('a file dropped on the window reaches the page, is opened like a chosen file and saved back to where it came from', async () => {
    const cases = [
      ['notes.txt', Buffer.from('not a spreadsheet\n')],
      ['small.xlsx', readFileSync(join(ROOT, 'tests/e2e/fixtures/small.xlsx'))],
    ];
    for (const [name, bytes] of cases) {
      const file = join(work, name);
      writeFileSync(file, bytes);
      const source = spawn(DRAG_SOURCE, [file, '1500', '100'], { env: env(), stdio: 'ignore' });
      try {
        await waitFor(() => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kelvo drag source$'], { env: env() }).status === 0, 'the drag source');
        await sleep(300);
        xdotool('mousemove', '1600', '160', 'sleep', '0.2', 'mousedown', '1', 'sleep', '0.2');
        for (const x of [1595, 1590, 1580, 1550, 1500, 1400, 1200, 1000, 800, 640]) xdotool('mousemove', String(x), '400', 'sleep', '0.1');
        await waitFor(async () => (await state()).overlay, 'the drop overlay');
        xdotool('mouseup', '1');
        const expected = engineOpen(bytes);
        // The book has unsaved changes (the tests before typed into it; a refused file keeps them).
        assert.equal(await waitFor(() => run(QUESTION), 'the question about unsaved changes'), 'Save changes to Book1?');
        await run(PRESS, "Don't Save");
        const st = await waitFor(async () => {
          const s = await state();
          return s.status.startsWith(`Could not open ${name}`) || s.status.startsWith(`Opened ${name}`) ? s : null;
        }, `the page to open ${name}`);
        if (expected.message !== undefined) assert.equal(st.status, `Could not open ${name}: ${expected.message}`);
        else assert.match(st.status, new RegExp(`^Opened ${name.replace('.', '\\.')} in \\d+ ms$`));
        assert.equal(st.overlay, false);
        assert.equal(st.href, 'kelvo://app/index.html', 'the view was not navigated to the file');
      } finally {
        source.kill();
      }
    }
    // The dropped package is the book's file: Ctrl+S writes it back there.
    await run("document.querySelector('.name-box').focus()");
    await keys('B9', ENTER, 'dropped and saved', ENTER);
    await withControl('s');
    await waitFor(async () => (await state()).status === 'Saved small.xlsx', 'the save');
    assert.equal(Book.openXlsx(readFileSync(join(work, 'small.xlsx'))).inputText(0, 8, 1), 'dropped and saved');
  });

  test('an opened file shows its look: fills, a thick line, a wide column, a merged title and a frozen row after scrolling', async () => {
    // Opened through the page's hand-over of a dropped file, the host's own route in.
    const bytes = readFileSync(join(ROOT, 'tests/fixtures/xlsx/report.xlsx')).toString('base64');
    const opened = await runAsync(`const done = arguments[arguments.length - 1];
      window.kelvoOpenDroppedFile('report.xlsx', arguments[0]).then(done, (e) => done(String(e)));`, bytes);
    assert.equal(opened, true);
    assert.match((await state()).status, /^Opened report\.xlsx in \d+ ms$/);
    const box = await run("const r = document.querySelector('.grid-canvas').getBoundingClientRect(); return { x: r.x, y: r.y, dpr: devicePixelRatio }");
    const shot = async () => {
      // Two frames: the scroll or the opening has been painted.
      await runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
      return decodePng(Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64'));
    };
    const check = (img, points) => {
      for (const [what, dx, dy, colour] of points) assert.equal(hex(img.at((box.x + 52 + dx) * box.dpr, (box.y + 24 + dy) * box.dpr)), colour, what);
    };
    // From the top left (the tests before may have scrolled), and away from the points
    // read, so that the selection's frame is not over them.
    await run("const s = document.querySelector('.grid-scroll'); s.scrollTop = 0; s.scrollLeft = 0; s.focus()");
    for (let i = 0; i < 6; i++) await keys(ARROW_RIGHT);
    assert.equal((await state()).name, 'G1');
    check(await shot(), REPORT_TOP);
    // Down more than a thousand rows: the frozen first row stays.
    await run("document.querySelector('.grid-scroll').scrollTop = 21500");
    check(await shot(), REPORT_SCROLLED);
    await run("document.querySelector('.grid-scroll').scrollTop = 0");
  });

  test('the loan template of the shared corpus: typed inputs show in their formats and the payment follows', { skip: LOAN_MISSING }, async () => {
    // The book is unchanged since report.xlsx was opened, so no question comes first.
    const bytes = readFileSync(LOAN_TEMPLATE).toString('base64');
    const opened = await runAsync(`const done = arguments[arguments.length - 1];
      window.kelvoOpenDroppedFile('loan.xltx', arguments[0]).then(done, (e) => done(String(e)));`, bytes);
    assert.equal(opened, true);
    assert.match((await state()).status, /^Opened loan\.xltx in \d+ ms$/);
    assert.equal(await run("return document.querySelector('.sheet-tab.active').textContent"), 'Loan Amortization Schedule');
    const go = async (ref) => {
      await run("document.querySelector('.name-box').focus()");
      await keys(ref, ENTER);
      assert.equal((await state()).name, ref);
    };
    // The displayed text as the grid's copy gives it, the format's padding trimmed.
    const shown = async (ref) => {
      await go(ref);
      return (await run(`const data = new DataTransfer();
        document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
        return data.getData('text/plain');`)).trim();
    };
    const entries = [['D5', '200000'], ['D6', '5%'], ['D7', '30'], ['D8', '12'], ['D9', '1/1/2027']];
    for (const [ref, text] of entries) {
      await go(ref);
      await keys(text, ENTER);
      assert.equal((await state()).error, null, `${text} is taken`);
    }
    // J5 holds the scheduled payment; the rate's format, 0.00?%_), keeps a space for a third decimal.
    const texts = [];
    for (const ref of [...entries.map(([ref]) => ref), 'J5']) texts.push(await shown(ref));
    assert.deepEqual(texts, ['$200,000.00', '5.00 %', '30', '12', '1/1/2027', '$1,073.64']);
    // Undoing the five entries leaves the book as opened, with nothing unsaved for the tests after.
    assert.equal(await wd('GET', `/session/${session}/title`), '\u2022 loan.xltx \u2014 Kelvo');
    for (let i = 0; i < entries.length; i++) await withControl('z');
    assert.equal(await wd('GET', `/session/${session}/title`), 'loan.xltx \u2014 Kelvo');
    assert.equal(await shown('D5'), '');
  });

  test('started outside WebDriver with its inspector variable set, the window cannot be driven', async () => {
    const port = await freePort();
    const host = spawn(HOST, [], { env: { ...env(), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` }, stdio: 'ignore' });
    const other = await startDriver();
    try {
      await waitFor(() => spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(host.pid), '--name', 'Kelvo$'], { env: env() }).status === 0, 'the second window');
      // Attaching to a host that allows automation answers at once with a session; this
      // host must give none.
      let answer;
      try {
        const res = await fetch(`${other.base}/session`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${port}` } } } }),
          signal: AbortSignal.timeout(6000),
        });
        answer = await res.json();
      } catch (e) {
        answer = { unanswered: e.name };
      }
      assert.equal(answer.value?.sessionId, undefined, `no session: ${JSON.stringify(answer)}`);
    } finally {
      other.proc.kill();
      host.kill();
    }
  });

  test('follows the desktop\'s dark preference from the portal, and its changes', async () => {
    // A session bus of its own with a stand-in for the desktop portal, set to dark (1).
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let portal;
    let other;
    let id;
    try {
      const address = await new Promise((resolve, reject) => {
        let out = '';
        bus.stdout.on('data', (d) => {
          out += d;
          if (out.includes('\n')) resolve(out.trim());
        });
        bus.on('exit', () => reject(new Error('dbus-daemon ended')));
      });
      const busEnv = { DBUS_SESSION_BUS_ADDRESS: address };
      portal = spawn(FAKE_PORTAL, ['1'], { env: { ...env(), ...busEnv }, stdio: ['pipe', 'pipe', 'inherit'] });
      let said = '';
      portal.stdout.on('data', (d) => (said += d));
      await waitFor(() => said.includes('ready'), 'the stand-in portal');
      other = await startDriver(busEnv);
      id = (await call(other.base, 'POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args: [] } } } })).sessionId;
      const exec = (script) => call(other.base, 'POST', `/session/${id}/execute/sync`, { script, args: [] });
      await waitFor(() => exec("return performance.getEntriesByName('kelvo-first-paint').length > 0"), 'the first painted grid');
      const scheme = () => exec("return matchMedia('(prefers-color-scheme: dark)').matches");
      const cellPixel = async () => {
        const box = await exec("const r = document.querySelector('.grid-canvas').getBoundingClientRect(); return { x: r.x, y: r.y, dpr: devicePixelRatio }");
        const img = decodePng(Buffer.from(await call(other.base, 'GET', `/session/${id}/screenshot`), 'base64'));
        return hex(img.at((box.x + 502) * box.dpr, (box.y + 300) * box.dpr));
      };
      await waitFor(scheme, 'the dark scheme');
      await waitFor(async () => (await cellPixel()) === '#17191c', 'the dark grid');
      // The person switches the desktop to light (2): the grid repaints with no other event.
      portal.stdin.write('2\n');
      await waitFor(async () => !(await scheme()), 'the light scheme');
      await waitFor(async () => (await cellPixel()) === '#ffffff', 'the light grid');
    } finally {
      if (id) await call(other.base, 'DELETE', `/session/${id}`).catch(() => {});
      other?.proc.kill();
      portal?.kill();
      bus.kill();
    }
  });

  test('without a display it stops with a fatal message on standard error', () => {
    const r = spawnSync(HOST, [], { env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' }, encoding: 'utf8', timeout: 20000 });
    assert.notEqual(r.status, 0);
    assert.equal(r.stderr, 'failed to start Kelvo: cannot open the display\n');
  });
});

/**
 * A host of its own under WebKitWebDriver, with its own data folder (its recovery
 * copies) and settings; the driver is stopped by close().
 */
async function startHost(data, extraEnv = {}) {
  const { proc, base } = await startDriver({ ...env(data), ...extraEnv });
  const id = (await call(base, 'POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args: [] } } } })).sessionId;
  const h = {
    driver: proc,
    run: (script, ...args) => call(base, 'POST', `/session/${id}/execute/sync`, { script, args }),
    title: () => call(base, 'GET', `/session/${id}/title`),
    async keys(modifiers, ...sequence) {
      const actions = modifiers.map((m) => ({ type: 'keyDown', value: m }));
      for (const k of sequence) for (const ch of k.length === 1 ? [k] : [...k]) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
      for (const m of modifiers) actions.push({ type: 'keyUp', value: m });
      await call(base, 'POST', `/session/${id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    /** The host's process: the driver's child running the executable. */
    pid() {
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          // pid (comm) state ppid ...
          const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
          const [comm, rest] = [stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), stat.slice(stat.lastIndexOf(')') + 2).split(' ')];
          if (comm === 'kelvo' && Number(rest[1]) === proc.pid) return Number(entry);
        } catch {
          // The process ended meanwhile.
        }
      }
      return null;
    },
    async close() {
      await call(base, 'DELETE', `/session/${id}`).catch(() => {});
      proc.kill();
    },
  };
  await waitFor(() => h.run("return performance.getEntriesByName('kelvo-first-paint').length > 0"), 'the first painted grid');
  return h;
}

const SHIFT = '\uE008';

/** The visible top-level window whose title matches, or null. */
function windowNamed(pattern) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { env: env(), encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim().split('\n')[0] : null;
}

/**
 * Answers the host's file dialog (GTK's own under Xvfb, there being no portal) as a
 * person typing a full path would: in the Save dialog the name field has the
 * keyboard, in the Open dialog Ctrl+L opens the location field.
 */
async function answerFileDialog(title, path) {
  const id = await waitFor(() => windowNamed(`^${title}$`), `the ${title} dialog`);
  await sleep(300);
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--clearmodifiers', title === 'Open' ? 'ctrl+l' : 'ctrl+a');
  xdotool('type', '--delay', '15', path);
  await sleep(200);
  xdotool('key', 'Return');
}

/** Recovery copies in a data folder. */
function recoveryCopies(data) {
  const folder = join(data, 'kelvo', 'recovery');
  return existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.xlsx')).map((f) => join(folder, f)) : [];
}

const STRERROR = { EPERM: 'Operation not permitted', EACCES: 'Permission denied', EROFS: 'Read-only file system' };

/**
 * A folder no file can be created in, whoever runs the test (root ignores mode
 * bits): a folder made immutable (chattr +i, which stops root too), else a sysfs
 * folder, where no new file can be made at all. Gives the folder, the reason a
 * write there fails (as the system states it), and how to give it back.
 */
function unwritableFolder(parent) {
  const probe = (dir) => {
    try {
      writeFileSync(join(dir, '.kelvo-probe'), 'x');
      rmSync(join(dir, '.kelvo-probe'));
      return null;
    } catch (e) {
      return STRERROR[e.code] ?? null;
    }
  };
  const dir = join(parent, 'locked');
  mkdirSync(dir);
  if (spawnSync('chattr', ['+i', dir]).status === 0) {
    const reason = probe(dir);
    if (reason !== null) return { dir, reason, release: () => spawnSync('chattr', ['-i', dir]) };
    spawnSync('chattr', ['-i', dir]);
  }
  const reason = probe('/sys/kernel');
  return reason === null ? null : { dir: '/sys/kernel', reason, release: () => {} };
}

describe('saving in the desktop host', () => {
  let h;
  let saves;
  let data;
  let savedBytes;
  const status = () => h.run("return document.querySelector('.status-text').textContent");
  const press = (label) => h.run(PRESS, label);
  const formulaAt = async (ref) => {
    await h.run("document.querySelector('.name-box').focus()");
    await h.keys([], ref, ENTER);
    return h.run("return document.querySelector('.formula-input').value");
  };
  const typeAt = async (ref, text) => {
    await h.run("document.querySelector('.name-box').focus()");
    await h.keys([], ref, ENTER, text, ENTER);
  };

  before(async () => {
    saves = join(work, 'saves');
    mkdirSync(saves);
    data = join(work, 'data-saving');
    // Recovery copies every second at most, so that a test sees one without waiting long.
    h = await startHost(data, { KELVO_RECOVERY_SECONDS: '1' });
  });

  after(async () => {
    await h?.close();
  });

  test('Open… reads the chosen file; typing marks the title of the page and of the window; Ctrl+S writes the file back and the mark goes', async () => {
    const file = join(saves, 'two_sheets.xlsx');
    copyFileSync(join(ROOT, 'tests/e2e/fixtures/two_sheets.xlsx'), file);
    await h.run("[...document.querySelectorAll('.toolbar button')].find((b) => b.textContent === 'Open\u2026').click(); return true");
    await answerFileDialog('Open', file);
    await waitFor(async () => /^Opened two_sheets\.xlsx in \d+ ms$/.test(await status()), 'the chosen file to open');
    assert.equal(await h.title(), 'two_sheets.xlsx \u2014 Kelvo');
    assert.ok(windowNamed('^two_sheets.xlsx \u2014 Kelvo$'), 'the window has the page\'s title');

    await typeAt('C5', 'saved by the host');
    assert.equal(await h.title(), '\u2022 two_sheets.xlsx \u2014 Kelvo');
    await waitFor(() => windowNamed('^\u2022 two_sheets.xlsx \u2014 Kelvo$'), 'the marked window title');

    await h.keys([CONTROL], 's');
    await waitFor(async () => (await status()) === 'Saved two_sheets.xlsx', 'the save');
    savedBytes = readFileSync(file);
    const saved = Book.openXlsx(savedBytes);
    assert.equal(saved.inputText(0, 4, 2), 'saved by the host');
    assert.deepEqual([saved.sheetName(0), saved.sheetName(1)], ['Data', 'Notes']);
    saved.free();
    assert.deepEqual(readdirSync(saves), ['two_sheets.xlsx'], 'no temporary file is left');
    assert.equal(await h.title(), 'two_sheets.xlsx \u2014 Kelvo');
    await waitFor(() => windowNamed('^two_sheets.xlsx \u2014 Kelvo$'), 'the window title without its mark');
  });

  test('Save As into a folder that cannot be written says why and keeps the book, its file and its mark', async (t) => {
    const locked = unwritableFolder(work);
    if (locked === null) {
      t.skip('no folder here refuses new files');
      return;
    }
    try {
      await typeAt('C6', 'after saving');
      const before = readdirSync(locked.dir);
      await h.keys([CONTROL, SHIFT], 's');
      await answerFileDialog('Save As', join(locked.dir, 'copy.xlsx'));
      await waitFor(async () => (await status()).startsWith('Could not save'), 'the failed save');
      assert.equal(await status(), `Could not save copy.xlsx: ${locked.reason}`);
      assert.deepEqual(readdirSync(locked.dir), before, 'nothing was left in the folder');
      assert.equal(await h.title(), '\u2022 two_sheets.xlsx \u2014 Kelvo');
      assert.equal(await formulaAt('C6'), 'after saving');
      assert.deepEqual(readFileSync(join(saves, 'two_sheets.xlsx')), savedBytes, 'the book\'s file is as it was saved');
      // Save still writes the book's own file.
      await h.keys([CONTROL], 's');
      await waitFor(async () => (await status()) === 'Saved two_sheets.xlsx', 'the save');
      assert.equal(Book.openXlsx(readFileSync(join(saves, 'two_sheets.xlsx'))).inputText(0, 5, 2), 'after saving');
    } finally {
      locked.release();
    }
  });

  test('with unsaved changes a recovery copy is kept; closing the window asks: Cancel keeps it open, Don\'t Save closes it and removes the copy', async () => {
    await typeAt('C7', 'in the recovery copy');
    const copy = await waitFor(() => recoveryCopies(data).find((f) => {
      try {
        return Book.openXlsx(readFileSync(f)).inputText(0, 6, 2) === 'in the recovery copy';
      } catch {
        return false;
      }
    }), 'the recovery copy');
    assert.deepEqual(recoveryCopies(data), [copy]);
    const id = windowNamed('^\u2022 two_sheets.xlsx \u2014 Kelvo$');
    assert.ok(id);
    const close = () => assert.equal(spawnSync(CLOSE_WINDOW, [id], { env: env() }).status, 0);
    close();
    assert.equal(await waitFor(() => h.run(QUESTION), 'the question'), 'Save changes to two_sheets.xlsx?');
    assert.deepEqual(await h.run("return [...document.querySelectorAll('.kelvo-dialog[open] button')].map((b) => b.textContent)"), ['Save', "Don't Save", 'Cancel']);
    await press('Cancel');
    await sleep(500);
    assert.equal(windowNamed('^\u2022 two_sheets.xlsx \u2014 Kelvo$'), id, 'the window stays');
    assert.equal(await h.run(QUESTION), null);
    const pid = h.pid();
    assert.ok(pid);
    close();
    await waitFor(() => h.run(QUESTION), 'the question again');
    await press("Don't Save").catch(() => {});
    await waitFor(() => windowNamed('two_sheets') === null, 'the window to close');
    await waitFor(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 'the host to end');
    assert.deepEqual(recoveryCopies(data), [], 'the copy is removed');
    assert.equal(Book.openXlsx(readFileSync(join(saves, 'two_sheets.xlsx'))).inputText(0, 6, 2), '', 'nothing was saved');
  });

  test('after the host is killed, the next start offers its recovery copy; Restore brings back the unsaved work', async () => {
    const killedData = join(work, 'data-killed');
    let first = await startHost(killedData, { KELVO_RECOVERY_SECONDS: '1' });
    let next;
    try {
      await first.run("document.querySelector('.grid-scroll').focus()");
      await first.keys([], 'unsaved work', ENTER);
      await waitFor(() => recoveryCopies(killedData).some((f) => {
        try {
          return Book.openXlsx(readFileSync(f)).inputText(0, 0, 0) === 'unsaved work';
        } catch {
          return false;
        }
      }), 'the recovery copy');
      const pid = first.pid();
      assert.ok(pid);
      process.kill(pid, 'SIGKILL');
      first.driver.kill();
      first = null;

      next = await startHost(killedData);
      const asked = await waitFor(() => next.run(QUESTION), 'the offer to restore');
      assert.match(asked, /^Restore unsaved work on Book1 from .+\?$/);
      assert.deepEqual(await next.run("return [...document.querySelectorAll('.kelvo-dialog[open] button')].map((b) => b.textContent)"), ['Restore', 'Discard']);
      await next.run(PRESS, 'Restore');
      await waitFor(async () => (await next.run("return document.querySelector('.status-text').textContent")) === 'Restored unsaved work on Book1', 'the restored book');
      await next.run("document.querySelector('.grid-scroll').focus()");
      assert.equal(await next.run("return document.querySelector('.formula-input').value"), 'unsaved work');
      assert.equal(await next.title(), '\u2022 Book1 \u2014 Kelvo', 'the restored work is unsaved');
      assert.equal(recoveryCopies(killedData).length, 1, 'the copy is the new window\'s now');
    } finally {
      await first?.close();
      await next?.close();
    }
  });
});
