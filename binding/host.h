// The one service the engine needs from its host: the local wall-clock time in
// milliseconds since 1970-01-01 00:00, counted as if local time were universal time.
// In WebAssembly it is the module's import env.local_now_ms; natively it is
// host_native.cpp.
#pragma once

#if defined(__wasm__)
extern "C" __attribute__((import_module("env"), import_name("local_now_ms"))) double local_now_ms();
#else
extern "C" double local_now_ms();
#endif
