// Interface figures: one paint's engine calls for a 1280 x 800 window (the
// rangeDisplay and rangeKinds of the visible rectangle, on a sheet with
// 100,000 filled cells, at the top and scrolled deep into the data), and the
// size of the built interface before and after Brotli.
//   node bench/ui_bench.mjs   (after make ui)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { performance } from 'node:perf_hooks';
import { loadKelvo } from '../build/kelvo/kelvo.mjs';

const { Book } = await loadKelvo();
const book = new Book();
for (let r = 0; r < 10000; r++) {
  for (let c = 0; c < 10; c++) book.setInput(0, r, c, c % 3 === 0 ? `text ${r}-${c}` : String(r * 10 + c + 0.25));
}

// The grid area of a 1280 x 800 window: 52 px row header and 24 px column header.
const width = 1280;
const height = 800;
const rows = Math.ceil((height - 24) / 24) + 1;
const cols = Math.ceil((width - 52) / 100) + 1;

function paintCalls(firstRow, firstCol) {
  const texts = book.rangeDisplay(0, firstRow, firstCol, firstRow + rows - 1, firstCol + cols - 1);
  const kinds = book.rangeKinds(0, firstRow, firstCol, firstRow + rows - 1, firstCol + cols - 1);
  return texts.length + kinds.length;
}

function measure(label, firstRow, firstCol) {
  for (let i = 0; i < 200; i++) paintCalls(firstRow, firstCol);
  const samples = [];
  for (let i = 0; i < 2000; i++) {
    const t0 = performance.now();
    paintCalls(firstRow, firstCol);
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  const pct = (p) => samples[Math.floor(p * (samples.length - 1))].toFixed(4);
  console.log(`paint engine calls, ${rows} x ${cols} cells, ${label}: median ${pct(0.5)} ms, p99 ${pct(0.99)} ms`);
}

measure('top of a 100,000-cell sheet', 0, 0);
measure('scrolled to row 5,000', 5000, 0);
measure('beyond the data', 500000, 8000);

const root = new URL('../build/ui/', import.meta.url).pathname;
function files(dir) {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
}
let before = 0;
let after = 0;
for (const f of files(root).sort()) {
  const data = readFileSync(f);
  const packed = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  before += data.length;
  after += packed.length;
  console.log(`asset ${f.slice(root.length - 1).padEnd(36)} ${String(data.length).padStart(8)} bytes, ${String(packed.length).padStart(7)} with Brotli`);
}
console.log(`assets in all: ${before} bytes, ${after} with Brotli (${((100 * after) / before).toFixed(1)}%)`);
