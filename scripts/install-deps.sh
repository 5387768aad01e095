#!/usr/bin/env bash
# Installs what building and testing Kelvo needs on Debian 12, idempotently:
# Debian packages first (only when one is missing), then the npm packages of
# package-lock.json (only when node_modules is missing or older than the lock).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # native engine, tests and benchmarks
  g++ cmake ninja-build make pkg-config python3 libgtest-dev libbenchmark-dev
  # WebAssembly engine module
  clang-19 lld-19 llvm-19 libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32 wasi-libc
  # sanitizer and fuzzer runtimes for the checking build (build/check)
  libclang-rt-19-dev
  # generated Unicode tables
  unicode-data
  # TypeScript binding and tests under Node
  nodejs
  # the desktop host: GTK 3, WebKitGTK 4.1 and Brotli
  libwebkit2gtk-4.1-dev libbrotli-dev
  # interface and host tests: a browser, a virtual display, window tools, WebDriver for the host,
  # and a session bus for the stand-in desktop portal
  chromium xvfb xdotool x11-utils webkit2gtk-driver dbus-daemon
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm may come with nodejs (NodeSource) or as Debian's own package.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "install-deps: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
