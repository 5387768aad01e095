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
step unicode-tables bash -c 'python3 tools/gen_unicode.py | cmp - engine/base/unicode_tables.inc'
# Likewise the generated behaviour cases of the parser's messages.
step parse-cases bash -c 'python3 tools/gen_parse_cases.py | cmp - tests/cases/parse_errors.case'
# And the spreadsheet packages that the behaviour cases open.
step xlsx-fixtures bash -c 'python3 tools/gen_xlsx_fixtures.py "$1" && diff -r "$1" tests/fixtures/xlsx' _ "$log/xlsx"

# Includes between the source folders run one way (the engine's layers, then the file
# reader, the binding and the rest).
step layers python3 tools/check_layers.py

# The engine takes its transcendental functions from engine/base/fmath.h, never from
# the C library, whose last bits differ between the two builds (comments aside).
step fmath-calls bash -c 'for f in $(find engine -name "*.cpp" -o -name "*.h" | grep -v "^engine/base/fmath" | sort); do
    sed "s://.*::" "$f" | grep -nE "(std::|[^:_[:alnum:].>]|^)(acosh?|asinh?|atanh?|atan2|cosh?|sinh?|tanh?|exp2?|expm1|exp10|log(2|10|1p)?|pow|cbrt|hypot|erfc?|[lt]gamma)[[:space:]]*\\(" |
      sed "s|^|$f:|"
  done | { ! grep .; }'

# Where the reference spreadsheet (Debian's gnumeric) is installed, the committed
# reference fixtures must be what their generators compute now (comments aside).
if command -v ssconvert >/dev/null 2>&1; then
  for family in math logical stats text criteria lookup financial engineering subtotal; do
    step "reference-$family-fixture" bash -c 'python3 "tools/reference_$2.py" --out "$1" >/dev/null &&
      cmp <(grep -v "^#" "$1") <(grep -v "^#" "tests/fixtures/reference_$2.tsv")' _ "$log/reference_$family.tsv" "$family"
  done
else
  echo "skipped: reference fixtures (ssconvert not installed)"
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

# Every file of the shared corpus opens or is refused with one of the reader's messages,
# natively and in the sanitizer build (the WebAssembly build is checked by the Node
# tests below); the fidelity of the recalculated formula values is printed as a figure, and
# every cell that differs from its stored value must be listed in the table of known
# differences (tools/corpus_table.py writes it).
if [ -d ../shared/corpus ]; then
  step corpus-native python3 tools/corpus_check.py build/native/kelvo-calc --table tests/fixtures/corpus_differences.tsv
  grep -E '^(corpus|figure):' "$log/corpus-native.out" || true
  step corpus-sanitized python3 tools/corpus_check.py build/check/kelvo-calc --timeout 600 --table tests/fixtures/corpus_differences.tsv
  # Every file that opens is saved and opened again: the same values, formats, styles
  # and layout, every part of the package kept (openpyxl loads each saved package);
  # and the same in the sanitizer build.
  step corpus-roundtrip python3 tools/corpus_roundtrip.py build/native/kelvo-calc
  grep -E '^figure:' "$log/corpus-roundtrip.out" || true
  step corpus-roundtrip-sanitized python3 tools/corpus_roundtrip.py build/check/kelvo-calc --timeout 600 --no-openpyxl
  if [ -d ../shared/corpus-calc ]; then
    step corpus-calc-roundtrip python3 tools/corpus_roundtrip.py build/native/kelvo-calc --corpus ../shared/corpus-calc --no-openpyxl
    grep -E '^figure:' "$log/corpus-calc-roundtrip.out" || true
  fi
  # A sample of saved corpus files shows the same in Gnumeric and LibreOffice as the
  # originals do, where those are installed.
  if command -v ssconvert >/dev/null 2>&1 || command -v soffice >/dev/null 2>&1; then
    step corpus-peers python3 tools/corpus_peers.py build/native/kelvo-calc
    grep -E '^figure:' "$log/corpus-peers.out" || true
  else
    echo "skipped: saved files in the peers (neither gnumeric nor libreoffice installed)"
  fi
  # What the grid shows for a sample of corpus files, against LibreOffice's export "as
  # shown" kept in tests/fixtures/shown/; every difference is classified in a table.
  step corpus-shown python3 tools/corpus_shown.py build/native/kelvo-calc
  grep -E '^figure:' "$log/corpus-shown.out" | cut -c1-160 || true
else
  echo "skipped: corpus (../shared/corpus not present)"
fi

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# short run of each fuzz target from seeds made of the behaviour cases and the
# fixture packages.
step sanitized-unit-tests build/check/kelvo_unit_tests --gtest_brief=1
python3 tools/fuzz_seeds.py "$log/seeds"
for target in fuzz_input fuzz_format fuzz_zip fuzz_xml fuzz_open fuzz_save; do
  seeds=$log/seeds/${target#fuzz_}
  # Opening (and saving) whole packages starts from the same packages as the ZIP reader.
  [ "$target" = fuzz_open ] || [ "$target" = fuzz_save ] && seeds=$log/seeds/zip
  mkdir -p "$log/corpus-$target"
  step "$target" build/check/$target -max_total_time=15 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$log/$target-" "$log/corpus-$target" "$seeds"
done

node_tests() {  # node_tests NAME DIR: a node:test run, counted test by test
  local name=$1 dir=$2
  node --test --test-concurrency=1 --test-reporter=tap "$dir" >"$log/$name.out" 2>&1
  grep -E '^# (pass|fail)' "$log/$name.out" | sed "s/^# /$name: /" || true
  grep -E '^# figure:' "$log/$name.out" | sed 's/^# //' || true
  grep -E '^ *not ok' -A20 "$log/$name.out" | head -200 || true
  local p f
  p=$(awk '/^# pass/ {print $3}' "$log/$name.out")
  f=$(awk '/^# fail/ {print $3}' "$log/$name.out")
  if [ -z "${p:-}" ]; then
    echo "FAILED: $name tests did not run"; tail -50 "$log/$name.out"; failed=$((failed + 1))
  else
    passed=$((passed + p)); failed=$((failed + f))
  fi
}

# The same behaviour cases and the binding's own tests against the WebAssembly build.
node_tests node tests/node/

# The interface's pure logic (Vitest).
npx vitest run --config ui/vite.config.ts --reporter=json --outputFile="$log/vitest.json" >"$log/vitest.out" 2>&1
if [ -s "$log/vitest.json" ]; then
  read -r v_pass v_fail < <(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const f of r.testResults) for (const t of f.assertionResults)
      if (t.status === "failed") console.error("FAILED: vitest " + t.fullName + "\n  " + (t.failureMessages || []).join("\n  ").slice(0, 2000));
    console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0));' "$log/vitest.json")
  echo "vitest: $v_pass passed, $v_fail failed"
  passed=$((passed + v_pass)); failed=$((failed + v_fail))
else
  echo "FAILED: vitest did not run"; tail -50 "$log/vitest.out"; failed=$((failed + 1))
fi

# The built interface in headless Chromium, served on 127.0.0.1.
node_tests e2e tests/e2e/

# The desktop host: its asset table (GoogleTest through CTest), then the real
# executable on a virtual display, driven through WebKitWebDriver.
ctest --test-dir build/desktop --output-on-failure -j2 >"$log/host-ctest.out" 2>&1
read -r h_total h_failed < <(awk '/tests passed, .* tests failed out of/ {print $NF, $4}' "$log/host-ctest.out")
if [ -z "${h_total:-}" ]; then
  echo "FAILED: host ctest did not run"; cat "$log/host-ctest.out"; failed=$((failed + 1))
else
  echo "host-ctest: $((h_total - h_failed)) passed, $h_failed failed"
  [ "$h_failed" -eq 0 ] || cat "$log/host-ctest.out"
  passed=$((passed + h_total - h_failed)); failed=$((failed + h_failed))
fi

xvfb_display=""
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then xvfb_display=":$n"; break; fi
done
Xvfb "$xvfb_display" -screen 0 1920x1080x24 -nolisten tcp >"$log/xvfb.out" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$log"' EXIT
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${xvfb_display#:}" ] && break; sleep 0.1; done
KELVO_TEST_DISPLAY=$xvfb_display node_tests host tests/desktop/
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
