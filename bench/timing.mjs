// Timing helpers shared by the Node benchmarks.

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
