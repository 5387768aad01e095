// The page's paint figures in headless Chromium, 1280 x 800 window: for an opened
// sheet, one paint's engine calls (the `kelvo-paint-engine` measure) and the whole
// paint (`kelvo-paint`), median and 90th percentile over many scroll steps. Sheets:
// tests/fixtures/xlsx/styled_grid.xlsx (every cell styled, varying widths and
// heights) and build/bench/M1.xlsx (80,000 merged ranges, made by
// tools/gen_bench_xlsx.py when missing).
//   node bench/paint.bench.mjs [UI_DIR]   (after make ui; UI_DIR defaults to build/ui,
//   another built interface can be compared against it)
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { serve } from '../ui/serve.mjs';

const ROOT = new URL('../', import.meta.url).pathname;
const merged = `${ROOT}build/bench/M1.xlsx`;
if (!existsSync(merged)) execFileSync('python3', [`${ROOT}tools/gen_bench_xlsx.py`, `${ROOT}build/bench`, 'M1.xlsx'], { stdio: 'inherit' });

const { server, url } = await serve(process.argv[2] ?? `${ROOT}build/ui`, 0);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });

async function figures(label, path, steps = 40) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('kelvo-first-paint').length > 0);
  const name = path.split('/').pop();
  await page.locator('input[type=file]').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: readFileSync(path) });
  await page.waitForFunction((n) => document.querySelector('.status-text')?.textContent?.startsWith(`Opened ${n}`), name, { timeout: 60000 });
  const box = await page.locator('.grid-canvas').boundingBox();
  await page.mouse.move(box.x + 400, box.y + 300);
  const engine = [];
  const whole = [];
  for (let k = 0; k < steps; k++) {
    await page.mouse.wheel(k % 4 === 3 ? 120 : 0, 120);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const [e, w] = await page.evaluate(() => ['kelvo-paint-engine', 'kelvo-paint'].map((n) => performance.getEntriesByName(n)[0]?.duration ?? NaN));
    engine.push(e);
    whole.push(w);
  }
  await page.close();
  const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.floor(p * (xs.length - 1))].toFixed(2);
  console.log(`paint of ${label}, 1280 x 800: engine calls median ${pct(engine, 0.5)} ms (p90 ${pct(engine, 0.9)}), whole paint median ${pct(whole, 0.5)} ms (p90 ${pct(whole, 0.9)}) over ${steps} paints`);
}

try {
  await figures('a styled sheet (styled_grid.xlsx)', `${ROOT}tests/fixtures/xlsx/styled_grid.xlsx`);
  await figures('a sheet of 80,000 merged ranges (M1.xlsx)', merged);
} finally {
  await browser.close();
  server.close();
}
