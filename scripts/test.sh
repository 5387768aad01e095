#!/usr/bin/env bash
# Runs every test against the built tree and closes with one summary line.
# Called by `make test` after the build.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

step() {  # step NAME COMMAND...: runs a step that is one test
  local name=$1
  shift
  if "$@" >"$log/$name.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    cat "$log/$name.out"
  fi
}

# The generated Unicode tables must be what the generator makes from the installed data.
step unicode-tables bash -c 'python3 tools/gen_unicode.py | cmp - engine/unicode_tables.inc'
# Likewise the generated behaviour cases of the parser's messages.
step parse-cases bash -c 'python3 tools/gen_parse_cases.py | cmp - tests/cases/parse_errors.case'

# Where the reference spreadsheet (Debian's gnumeric) is installed, the committed
# reference-math fixture must be what its generator computes now (comments aside).
if command -v ssconvert >/dev/null 2>&1; then
  step reference-math-fixture bash -c 'python3 tools/reference_math.py --out "$1" >/dev/null &&
    cmp <(grep -v "^#" "$1") <(grep -v "^#" tests/fixtures/reference_math.tsv)' _ "$log/reference_math.tsv"
else
  echo "skipped: reference-math-fixture (ssconvert not installed)"
fi

# Native unit tests and behaviour cases (GoogleTest through CTest).
ctest --test-dir build/native --output-on-failure -j2 >"$log/ctest.out" 2>&1
cat "$log/ctest.out" | grep -E 'tests passed|tests failed|Failed|\*\*\*' || true
read -r ct_total ct_failed < <(awk '/tests passed, .* tests failed out of/ {print $NF, $4}' "$log/ctest.out")
if [ -z "${ct_total:-}" ]; then
  echo "FAILED: ctest did not run"; cat "$log/ctest.out"; failed=$((failed + 1))
else
  passed=$((passed + ct_total - ct_failed)); failed=$((failed + ct_failed))
fi

# The same behaviour cases and the binding's own tests against the WebAssembly build.
node --test --test-reporter=tap tests/node/ >"$log/node.out" 2>&1
grep -E '^# (pass|fail)' "$log/node.out" || true
grep -E '^not ok' -A20 "$log/node.out" | head -200 || true
node_pass=$(awk '/^# pass/ {print $3}' "$log/node.out")
node_fail=$(awk '/^# fail/ {print $3}' "$log/node.out")
if [ -z "${node_pass:-}" ]; then
  echo "FAILED: node tests did not run"; cat "$log/node.out"; failed=$((failed + 1))
else
  passed=$((passed + node_pass)); failed=$((failed + node_fail))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
