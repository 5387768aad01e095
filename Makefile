# Kelvo's two commands:
#   make run   installs what is missing, builds everything and opens the window
#   make test  installs what is missing, builds everything and runs every test
# Other targets: make build, make serve (the interface on 127.0.0.1 for any
# browser), make bench, make bench-ui, make clean.

NATIVE := build/native
WASM := build/wasm
KELVO := build/kelvo
UI := build/ui
DESKTOP := build/desktop
CHECK := build/check
SERVE_PORT ?= 8080

.PHONY: all deps build native wasm binding ui desktop check-build test run serve bench bench-ui clean

all: build

deps:
	@bash scripts/install-deps.sh

native: deps
	@cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE)

wasm: deps
	@cmake -S . -B $(WASM) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/wasm32-wasi.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WASM)

# build/kelvo/kelvo.mjs (loadKelvo) with kelvo.wasm beside it.
binding: wasm
	@npx tsc -p binding/ts/tsconfig.json
	@cp $(WASM)/kelvo.wasm $(KELVO)/kelvo.wasm

# build/ui: index.html with the hashed script, style sheet and engine module under assets/.
ui: binding
	@npx tsc -p ui/tsconfig.json
	@npx vite build --config ui/vite.config.ts

# build/desktop/kelvo: the window, with build/ui embedded.
desktop: ui
	@cmake -S desktop -B $(DESKTOP) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(DESKTOP) --parallel 2 | grep -E '^embedded [0-9]+ files|error' || true
	@test -x $(DESKTOP)/kelvo

build: native binding ui desktop

# build/check: the engine, its unit tests and the fuzz targets with ASan and UBSan (clang).
check-build: deps
	@cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DKELVO_SANITIZE=ON -DKELVO_FUZZ=ON >/dev/null
	@cmake --build $(CHECK)

test: build check-build
	@bash scripts/test.sh

run: build
	@$(DESKTOP)/kelvo || { echo "make run: no window could be opened here; 'make serve' serves the interface to any browser" >&2; exit 1; }

serve: ui
	@exec node ui/serve.mjs $(SERVE_PORT)

bench: build
	@bash scripts/bench.sh

bench-ui: ui
	@node bench/ui_bench.mjs
	@node bench/paint.bench.mjs

clean:
	rm -rf build
