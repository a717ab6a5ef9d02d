// kor_format: the one module that writes fixed-format numbers, for every file
// and for the console. Each function reproduces one Fortran edit descriptor:
//
//   fmt_i(v, w)      Iw     integer right-aligned in w characters
//   fmt_i(v, w, m)   Iw.m   at least m digits, zero-filled on the left
//   fmt_i0(v)        I0     the integer in as few characters as it needs
//   fmt_es(x, w, d)  ESw.d  d.ddd...E+xx, one nonzero digit before the point
//   fmt_e(x, w, d)   Ew.d   0.ddd...E+xx, first digit after the point nonzero
//   fmt_f(x, w, d)   Fw.d   fixed point with d digits after the point
//   fmt_l(b, w)      Lw     T or F right-aligned; fmt_l1(b) is L1
//
// Common rules: the field is right-aligned with blanks; a value that does not
// fit gives w asterisks; negative values, -0.0 included, carry a minus sign,
// positive ones no sign. Rounding is to nearest on the exact binary value, ties
// to even. Exponents are the letter E, a sign and at least two digits.
// A width of 0 means "as few characters as needed" (I0, F0.d, ES0.d, E0.d).
//
// Non-finite reals: "NaN", "Infinity" or "-Infinity" right-aligned; a field of
// 3 to 7 characters (4 to 8 for a negative infinity) holds the short form "Inf"
// / "-Inf", a narrower one asterisks.
//
// Three-digit exponents (|x| below 1E-99 or from 1E+100 on) keep their letter:
// 1.0000000000000000E-100. That is one character more than the letterless
// Fortran form. When only that letter makes the value too wide for w, the field
// grows by that one character rather than turning into asterisks, so that a
// number Fortran could print is never lost (ES12.5 of -1E-100 gives the 13
// characters "-1.00000E-100"). ES24.16 and ES16.8 always fit.
//
// Descriptors outside the supported range (negative w or d, d above 100, Ew.d
// with d = 0) give w asterisks. The put_* forms append to a caller's line
// buffer and allocate only when that buffer grows.
#pragma once

#include <cstdint>
#include <string>

namespace kor {

// Longest number of digits after the point that the real descriptors accept.
inline constexpr int fmt_max_decimals = 100;

void put_i(std::string& out, std::int64_t v, int w);
void put_i(std::string& out, std::int64_t v, int w, int m);
void put_i0(std::string& out, std::int64_t v);
void put_es(std::string& out, double x, int w, int d);
void put_e(std::string& out, double x, int w, int d);
void put_f(std::string& out, double x, int w, int d);
void put_l(std::string& out, bool b, int w);

std::string fmt_i(std::int64_t v, int w);
std::string fmt_i(std::int64_t v, int w, int m);
std::string fmt_i0(std::int64_t v);
std::string fmt_es(double x, int w, int d);
std::string fmt_e(double x, int w, int d);
std::string fmt_f(double x, int w, int d);
std::string fmt_l(bool b, int w);
std::string fmt_l1(bool b);

} // namespace kor
