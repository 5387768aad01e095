/* Included first into every musl math source compiled for engine/base/fmath.h (see
 * CMakeLists.txt). It gives each function and table those sources define the
 * kelvo_fmath_ prefix, so that the copy linked into the engine clashes neither
 * with glibc's libm in the native build nor with wasi-libc's in the WebAssembly
 * build, and defines the one macro of musl's internal features.h that they use.
 * The build checks that no symbol without the prefix is left defined. */
#ifndef KELVO_FMATH_PREFIX_H
#define KELVO_FMATH_PREFIX_H

#define hidden __attribute__((__visibility__("hidden")))

/* The functions engine/base/fmath.h exposes. */
#define acos kelvo_fmath_acos
#define acosh kelvo_fmath_acosh
#define asin kelvo_fmath_asin
#define asinh kelvo_fmath_asinh
#define atan kelvo_fmath_atan
#define atan2 kelvo_fmath_atan2
#define cos kelvo_fmath_cos
#define cosh kelvo_fmath_cosh
#define exp kelvo_fmath_exp
#define expm1 kelvo_fmath_expm1
#define log kelvo_fmath_log
#define log10 kelvo_fmath_log10
#define log1p kelvo_fmath_log1p
#define pow kelvo_fmath_pow
#define sin kelvo_fmath_sin
#define sinh kelvo_fmath_sinh
#define tan kelvo_fmath_tan
#define tanh kelvo_fmath_tanh

/* What they call: musl's argument reduction, kernels, tables and error paths,
 * and scalbn (exact, but compiled here too so that nothing comes from the C
 * library beyond sqrt, fabs and floor, which are exact everywhere). */
#define scalbn kelvo_fmath_scalbn
#define __cos kelvo_fmath___cos
#define __sin kelvo_fmath___sin
#define __tan kelvo_fmath___tan
#define __rem_pio2 kelvo_fmath___rem_pio2
#define __rem_pio2_large kelvo_fmath___rem_pio2_large
#define __expo2 kelvo_fmath___expo2
#define __math_divzero kelvo_fmath___math_divzero
#define __math_invalid kelvo_fmath___math_invalid
#define __math_oflow kelvo_fmath___math_oflow
#define __math_uflow kelvo_fmath___math_uflow
#define __math_xflow kelvo_fmath___math_xflow
#define __exp_data kelvo_fmath___exp_data
#define __log_data kelvo_fmath___log_data
#define __pow_log_data kelvo_fmath___pow_log_data

#endif
