// The engine's transcendental functions. The C libraries of the two builds differ in
// the last bit for some arguments (glibc natively, musl in WebAssembly), which shows in
// 15-digit displays; so both builds link one implementation, musl's, compiled from the
// same sources with the same floating-point settings (CMakeLists.txt, kelvo_fmath).
// Every engine call of these functions goes through here, never through <cmath>; the
// exactly rounded ones (sqrt, fmod, floor, ceil, trunc, round, fabs) stay in <cmath>.
#pragma once

extern "C" {
double kelvo_fmath_acos(double);
double kelvo_fmath_acosh(double);
double kelvo_fmath_asin(double);
double kelvo_fmath_asinh(double);
double kelvo_fmath_atan(double);
double kelvo_fmath_atan2(double, double);
double kelvo_fmath_cos(double);
double kelvo_fmath_cosh(double);
double kelvo_fmath_exp(double);
double kelvo_fmath_expm1(double);
double kelvo_fmath_log(double);
double kelvo_fmath_log10(double);
double kelvo_fmath_log1p(double);
double kelvo_fmath_pow(double, double);
double kelvo_fmath_sin(double);
double kelvo_fmath_sinh(double);
double kelvo_fmath_tan(double);
double kelvo_fmath_tanh(double);
}

namespace kelvo::fmath {

inline double acos(double x) { return kelvo_fmath_acos(x); }
inline double acosh(double x) { return kelvo_fmath_acosh(x); }
inline double asin(double x) { return kelvo_fmath_asin(x); }
inline double asinh(double x) { return kelvo_fmath_asinh(x); }
inline double atan(double x) { return kelvo_fmath_atan(x); }
inline double atan2(double y, double x) { return kelvo_fmath_atan2(y, x); }
inline double cos(double x) { return kelvo_fmath_cos(x); }
inline double cosh(double x) { return kelvo_fmath_cosh(x); }
inline double exp(double x) { return kelvo_fmath_exp(x); }
inline double expm1(double x) { return kelvo_fmath_expm1(x); }
inline double log(double x) { return kelvo_fmath_log(x); }
inline double log10(double x) { return kelvo_fmath_log10(x); }
inline double log1p(double x) { return kelvo_fmath_log1p(x); }
inline double pow(double x, double y) { return kelvo_fmath_pow(x, y); }
inline double sin(double x) { return kelvo_fmath_sin(x); }
inline double sinh(double x) { return kelvo_fmath_sinh(x); }
inline double tan(double x) { return kelvo_fmath_tan(x); }
inline double tanh(double x) { return kelvo_fmath_tanh(x); }

}  // namespace kelvo::fmath
