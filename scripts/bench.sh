#!/usr/bin/env bash
# Runs the benchmarks of bench/ against the built tree and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== native (Google Benchmark)"
build/native/kelvo_bench --benchmark_counters_tabular=true
for f in bench/*.bench.mjs; do
  echo "== $f"
  node "$f"
done
