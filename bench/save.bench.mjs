// Saving files, side by side in one run: kelvo-calc --save (native, whole process:
// open, recalculate, write the package), Book.saveXlsx in the WebAssembly build (this
// Node process, the save alone), and the peers converting the same package to .xlsx
// (whole process): Gnumeric's ssconvert and LibreOffice headless.
//   W1: one sheet, 100,000 rows x 10 columns of random numbers (1,000,000 cells)
//   W2: 100,000 rows with shared strings, a shared formula, a running sum, 2,000
//       VLOOKUPs and 100 growing SUMs (202,100 formulas)
// The packages are made by tools/gen_bench_xlsx.py into build/bench/ when missing.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { loadKelvo } from '../build/kelvo/kelvo.mjs';
import { median, sheetXmlMB, timedProcess } from './timing.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const benchDir = path.join(root, 'build/bench');
const calc = path.join(root, 'build/native/kelvo-calc');
const RUNS = 3;

if (!['W1', 'W2'].every((w) => existsSync(path.join(benchDir, `${w}.xlsx`)))) {
  execFileSync('python3', [path.join(root, 'tools/gen_bench_xlsx.py'), benchDir], { stdio: 'inherit' });
}
const have = (cmd, args) => spawnSync(cmd, args).status === 0;
const haveSsconvert = have('ssconvert', ['--version']);
const haveSoffice = have('soffice', ['--version']);
const { Book } = await loadKelvo();


function wasmSave(file) {
  const book = Book.openXlsx(readFileSync(file));
  const times = [];
  let size = 0;
  try {
    for (let i = 0; i < RUNS; i++) {
      const t = process.hrtime.bigint();
      size = book.saveXlsx().length;
      times.push(Number(process.hrtime.bigint() - t) / 1e9);
    }
  } finally {
    book.free();
  }
  return { time: median(times), size };
}

const tmp = mkdtempSync(path.join(tmpdir(), 'kelvo-save-bench-'));
try {
  for (const name of ['W1', 'W2']) {
    const file = path.join(benchDir, `${name}.xlsx`);
    const out = path.join(tmp, `${name}-kelvo.xlsx`);
    const native = timedProcess(calc, ['--time', '--save', out, file]);
    const saveMs = Number((/save ([\d.]+) ms/.exec(native.stderr) || [])[1]);
    const mb = sheetXmlMB(out);
    const wasm = wasmSave(file);
    console.log(`== ${name} (${mb.toFixed(1)} MB of sheet XML written)`);
    console.log(`kelvo-calc --save (native, whole process: open, recalculate, save): ${native.wall.toFixed(2)} s, ` +
      `peak ${native.rss.toFixed(0)} MiB; the save itself ${saveMs.toFixed(0)} ms (${(mb / (saveMs / 1000)).toFixed(0)} MB/s)`);
    console.log(`saveXlsx (WebAssembly, in process, the save alone): ${(wasm.time * 1000).toFixed(0)} ms ` +
      `(${(mb / wasm.time).toFixed(0)} MB/s), ${(wasm.size / 1e6).toFixed(1)} MB package`);
    const peers = [];
    if (haveSsconvert) {
      const ss = timedProcess('ssconvert', [file, path.join(tmp, `${name}-gnumeric.xlsx`)]);
      peers.push(['ssconvert to .xlsx', ss]);
    } else {
      console.log('ssconvert not installed (apt-get install gnumeric): no Gnumeric figures');
    }
    if (haveSoffice) {
      const profile = `file://${path.join(tmp, 'lo-profile')}`;
      const lo = timedProcess('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', 'xlsx',
        '--outdir', path.join(tmp, 'lo'), file], 1);
      peers.push(['LibreOffice headless --convert-to xlsx', lo]);
    } else {
      console.log('LibreOffice not installed (apt-get install libreoffice-calc-nogui): no LibreOffice figures');
    }
    for (const [label, p] of peers) {
      console.log(`${label} (peer, whole process): ${p.wall.toFixed(2)} s, peak ${p.rss.toFixed(0)} MiB; ` +
        `ratio ${label.split(' ')[0]} / kelvo-calc: ${(p.wall / native.wall).toFixed(1)}x`);
    }
  }
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
