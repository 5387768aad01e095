/* The <math.h> that the musl math sources of engine/base/fmath.h see, in place of the C
 * library's: the same declarations in both builds (glibc's header also cannot take
 * the renaming of prefix.h, which it pastes into other names). It holds only what
 * those sources use; the prototypes below get the kelvo_fmath_ prefix from prefix.h,
 * except sqrt, fabs and floor, which are exact and come from the C library (or the
 * compiler). */
#ifndef KELVO_FMATH_MATH_H
#define KELVO_FMATH_MATH_H

#include <float.h>

/* musl's sources choose their algorithm by FLT_EVAL_METHOD; both builds must
 * evaluate in plain double (SSE2 natively, WebAssembly's f64). */
#if FLT_EVAL_METHOD != 0
#error "the math functions assume FLT_EVAL_METHOD 0"
#endif

typedef float float_t;
typedef double double_t;

#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define HUGE_VAL __builtin_huge_val()
#define isnan(x) __builtin_isnan(x)

double sqrt(double);
double fabs(double);
double floor(double);
double scalbn(double, int);

double acos(double);
double acosh(double);
double asin(double);
double asinh(double);
double atan(double);
double atan2(double, double);
double cos(double);
double cosh(double);
double exp(double);
double expm1(double);
double log(double);
double log10(double);
double log1p(double);
double pow(double, double);
double sin(double);
double sinh(double);
double tan(double);
double tanh(double);

#endif
