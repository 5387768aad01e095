// Opening files, side by side in one run: kelvo-calc (native, whole process),
// Book.openXlsx in the WebAssembly build (this Node process), and Gnumeric's
// ssconvert (the peer, whole process).
//   W1: one sheet, 100,000 rows x 10 columns of random numbers (1,000,000 cells)
//   W2: 100,000 rows with shared strings, a shared formula, a running sum, 2,000
//       VLOOKUPs and 100 growing SUMs, all with cached values (W2_noF: without the
//       VLOOKUPs); opened and fully recalculated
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

if (!['W1', 'W2', 'W2_noF'].every((w) => existsSync(path.join(benchDir, `${w}.xlsx`)))) {
  execFileSync('python3', [path.join(root, 'tools/gen_bench_xlsx.py'), benchDir], { stdio: 'inherit' });
}
const haveSsconvert = spawnSync('ssconvert', ['--version']).status === 0;
const { Book } = await loadKelvo();


function phases(stderr) {
  const m = /unzip ([\d.]+) ms, parse ([\d.]+) ms, build ([\d.]+) ms, recalculate ([\d.]+) ms/.exec(stderr);
  return m ? { unzip: +m[1], parse: +m[2], build: +m[3], recalc: +m[4] } : null;
}

function wasmOpen(file) {
  const bytes = readFileSync(file);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t = process.hrtime.bigint();
    const book = Book.openXlsx(bytes);
    times.push(Number(process.hrtime.bigint() - t) / 1e9);
    book.free();
  }
  return median(times);
}

const tmp = mkdtempSync(path.join(tmpdir(), 'kelvo-open-bench-'));
try {
  for (const [name, recalc] of [['W1', false], ['W2', true], ['W2_noF', true]]) {
    const file = path.join(benchDir, `${name}.xlsx`);
    const mb = sheetXmlMB(file);
    const native = timedProcess(calc, ['--time', file]);
    const p = phases(native.stderr);
    const wasm = wasmOpen(file);
    console.log(`== ${name} (${mb.toFixed(1)} MB of sheet XML${recalc ? ', opened and recalculated' : ''})`);
    console.log(`kelvo-calc (native, whole process, values printed): ${native.wall.toFixed(2)} s, peak ${native.rss.toFixed(0)} MiB`);
    if (p) {
      const rate = (msec) => (msec > 0 ? `${(mb / (msec / 1000)).toFixed(0)} MB/s` : '-');
      console.log(`  phases: unzip ${p.unzip.toFixed(0)} ms (${rate(p.unzip)}), parse ${p.parse.toFixed(0)} ms (${rate(p.parse)}), ` +
        `build ${p.build.toFixed(0)} ms (${rate(p.build)}), recalculate ${p.recalc.toFixed(0)} ms; ` +
        `open to values ${(p.unzip + p.parse + p.build + p.recalc).toFixed(0)} ms (${rate(p.unzip + p.parse + p.build + p.recalc)})`);
    }
    console.log(`openXlsx (WebAssembly, in process${recalc ? ', recalculation included' : ''}): ${wasm.toFixed(2)} s`);
    if (haveSsconvert) {
      const ss = timedProcess('ssconvert', [...(recalc ? ['--recalc'] : []), file, path.join(tmp, `${name}.csv`)]);
      console.log(`ssconvert${recalc ? ' --recalc' : ''} (peer, whole process): ${ss.wall.toFixed(2)} s, peak ${ss.rss.toFixed(0)} MiB`);
      console.log(`ratio ssconvert / kelvo-calc: ${(ss.wall / native.wall).toFixed(1)}x; ssconvert / openXlsx (wasm): ${(ss.wall / wasm).toFixed(1)}x`);
    } else {
      console.log('ssconvert not installed (apt-get install gnumeric): no peer figures');
    }
  }
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
