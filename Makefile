# Kelvo's two commands:
#   make run   installs what is missing, builds everything and opens the window
#   make test  installs what is missing, builds everything and runs every test
# Other targets: make build, make bench, make clean.

NATIVE := build/native
WASM := build/wasm
KELVO := build/kelvo

.PHONY: all deps build native wasm binding test run bench clean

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

build: native binding

test: build
	@bash scripts/test.sh

run: build
	@if [ -x build/desktop/kelvo ]; then exec build/desktop/kelvo; \
	else echo "make run: the window is not built yet; the engine is at $(KELVO)/kelvo.mjs (see README.md)" >&2; exit 1; fi

bench: build
	@bash scripts/bench.sh

clean:
	rm -rf build
