#!/usr/bin/env bash
# Installs what building and testing Kelvo needs on Debian 12, idempotently:
# Debian packages first (only when one is missing), then the npm packages of
# package-lock.json (only when node_modules is missing or older than the lock).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # native engine, tests and benchmarks
  g++ cmake ninja-build make pkg-config python3 libgtest-dev libbenchmark-dev
  # the file reader's DEFLATE and CRC-32 (natively the system library; dpkg-dev lets
  # apt-get source fetch the same version for the WebAssembly build, below)
  libdeflate-dev dpkg-dev
  # WebAssembly engine module
  clang-19 lld-19 llvm-19 libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32 wasi-libc
  # sanitizer and fuzzer runtimes for the checking build (build/check)
  libclang-rt-19-dev
  # generated Unicode tables
  unicode-data
  # a second reader of the packages the writer saves (the corpus round trip)
  python3-openpyxl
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

# Sources compiled by CMake from Debian's source packages of the installed versions,
# unpacked into build/third_party/ (never committed): libdeflate for the WebAssembly
# build, and wasi-libc, whose musl math functions both builds compile so that they
# compute the same last bits (engine/base/fmath.h). apt-get source needs a deb-src entry;
# one for bookworm main is added only when the system has none.
fetch_source() {  # fetch_source PACKAGE INSTALLED-BINARY-PACKAGE FILE-THAT-SHOWS-IT-IS-THERE
  local package=$1 binary=$2 marker=$3
  if compgen -G "build/third_party/$marker" >/dev/null; then
    return
  fi
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "install-deps: adding a deb-src entry for bookworm main"
    cat >/etc/apt/sources.list.d/debian-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  if ! apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package\$"; then
    apt-get update -qq
  fi
  echo "install-deps: fetching the $package source package"
  local version
  version=$(dpkg-query -W -f='${Version}' "$binary")
  mkdir -p build/third_party
  (cd build/third_party && apt-get source -qq "$package=$version" >/dev/null 2>&1) ||
    { echo "install-deps: apt-get source $package=$version failed" >&2; exit 1; }
}
fetch_source libdeflate libdeflate-dev 'libdeflate-*/lib/deflate_decompress.c'
fetch_source wasi-libc wasi-libc 'wasi-libc-*/libc-top-half/musl/src/math/pow.c'

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "install-deps: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
