// Timing helpers shared by the Node benchmarks.
import { execFileSync, spawnSync } from 'node:child_process';

// Milliseconds that fn takes.
export function ms(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// The median time of count runs of fn(i), i = 0 .. count - 1.
export function medianRun(count, fn) {
  const times = [];
  for (let i = 0; i < count; i++) times.push(ms(() => fn(i)));
  return median(times);
}

// Wall time (s) and peak resident memory (MiB) of a whole process, median of runs; its
// standard error (less the timing line) from the last run.
export function timedProcess(cmd, args, runs = 3) {
  const walls = [];
  const rss = [];
  let stderr = '';
  for (let i = 0; i < runs; i++) {
    const r = spawnSync('/usr/bin/time', ['-f', '%e %M', cmd, ...args], { maxBuffer: 1 << 30, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
    const lines = r.stderr.trim().split('\n');
    const [wall, kb] = lines.pop().split(' ').map(Number);
    walls.push(wall);
    rss.push(kb / 1024);
    stderr = lines.join('\n');
  }
  return { wall: median(walls), rss: median(rss), stderr };
}

// The uncompressed size of a package's sheet parts (MB), for throughput figures.
export function sheetXmlMB(file) {
  const out = execFileSync('python3', ['-c', `import zipfile,sys
z = zipfile.ZipFile(sys.argv[1])
print(sum(i.file_size for i in z.infolist() if i.filename.startswith('xl/worksheets/')))`, file], { encoding: 'utf8' });
  return Number(out) / 1e6;
}
