// Two-place rounding on doubles, exactly as the interpreter's round(x, 2) gives
// it, without the interpreter: the strategy module's amounts and the odds
// engine both round through these functions.
//
// round(x, 2) of a finite double rounds the double's exact value to the nearest
// multiple of 0.01, an exact tie going to the even last digit, and answers the
// double nearest to that decimal: for a whole number n of cents that is
// n / 100.0, one correctly rounded division (or a zero of x's sign for n = 0).
#pragma once

// The arithmetic below, and that of every file including this header, gives the
// interpreter's results only when every operation is rounded on its own.
#include "no_contraction.hpp"

#include <cmath>
#include <cstdint>

namespace gp {

// The double that round(x, 2) answers for n whole cents, x being the rounded
// value (whose sign a zero keeps).
inline double double_of_cents(std::int64_t n, double x) noexcept {
    if (n == 0) return std::copysign(0.0, x);
    return static_cast<double>(n) / 100.0;
}

// The two-place rounding of a finite double, exactly as the builtin gives it,
// for |x| <= 2**40; `ok` is false beyond, where the caller must fall back to the
// builtin. Non-finite values come back unchanged, as the builtin gives them.
inline double round2_double(double x, bool& ok) noexcept {
    ok = true;
    if (!std::isfinite(x)) return x;
    const double ax = std::fabs(x);
    // 100 * 2**-20 < 0.5: such values round to a zero of their own sign.
    if (ax < 0x1p-20) return std::copysign(0.0, x);
    if (ax > 0x1p40) {
        ok = false;
        return x;
    }
    // 100 * x exactly, as p + e: 100 * x = (4 * x) * 25 with 4 * x exact, and
    // y * 25 split exactly by halves of y that multiply by 25 without error.
    const double y = x * 4.0;
    const double p = y * 25.0;
    const double c = y * 134217729.0;  // 2**27 + 1: y = hi + lo, hi with 26 bits
    const double hi = c - (c - y);
    const double lo = y - hi;
    const double e = (hi * 25.0 - p) + lo * 25.0;
    // floor(p): |p| < 2**47, so the integer conversion is exact.
    double f = static_cast<double>(static_cast<std::int64_t>(p));
    if (f > p) f -= 1.0;
    const double d = p - f;  // exact: p and f are multiples of ulp(p), |d| < 1
    double n = f;
    // |e| <= 2**-6 here, so d < 0.25 always rounds down.
    if (d >= 0.25) {
        const double t = d - 0.5;  // exact (Sterbenz)
        if (t > -e) {
            n = f + 1.0;
        } else if (t == -e) {  // an exact tie: to the even last digit
            if (std::fmod(f, 2.0) != 0.0) n = f + 1.0;
        }
    }
    return double_of_cents(static_cast<std::int64_t>(n), x);
}

// The whole-cents variant: the whole number of cents that round(x, 2) stands
// for, in fewer steps, where it can be read from 100 * x computed in one
// rounding; false elsewhere (then round2_double answers).
//
// Why it agrees: where |100 * x| < 2**30 the computed product is within
// 2**-23 < 1e-6 of the exact one. When the computed product lies more than 1e-6
// from a half-integer, the exact product lies on the same side of it, so both
// round to the same whole number n, and no exact tie is possible; the builtin's
// answer is then n / 100.0 (double_of_cents). Written without data-dependent
// branches on the usual path: a balance's last digit is anybody's guess.
inline bool round2_whole_cents(double x, std::int64_t& cents) noexcept {
    const double p = x * 100.0;
    if (!(std::fabs(p) < 0x1p30)) return false;
    const auto whole = static_cast<std::int64_t>(p);     // towards 0
    const double part = p - static_cast<double>(whole);  // exact, in (-1, 1)
    if (!(std::fabs(std::fabs(part) - 0.5) > 1e-6)) return false;
    cents = whole + static_cast<std::int64_t>(part > 0.5) - static_cast<std::int64_t>(part < -0.5);
    return true;
}

// The nearest-cents variant: round(x, 2) itself where the whole-cents variant
// answers, in a shorter chain of dependent operations (a simulated spin waits
// for each rounding before it can take its next step); false elsewhere (then
// round2_double answers).
//
// Why it agrees: p = 100 * x is the same product as above. Adding 1.5 * 2**52
// and taking it away again rounds p to the nearest whole number r (the sum lies
// in [2**52, 2**53), where the doubles are the whole numbers), and p - r is
// exact; |p - r| < 0.5 - 1e-6 says that p lies more than 1e-6 from a
// half-integer, where the whole-cents variant answers r. The builtin's answer
// is r / 100.0 with the sign of x, which only a zero needs.
inline bool round2_nearest_cents(double x, double& rounded) noexcept {
    constexpr double kShift = 0x1.8p52;
    const double p = x * 100.0;
    if (!(std::fabs(p) < 0x1p30)) return false;
    const double r = (p + kShift) - kShift;
    if (!(std::fabs(p - r) < 0.5 - 1e-6)) return false;
    rounded = std::copysign(r / 100.0, x);
    return true;
}

// round(x, 2) for |x| <= 2**40: the whole-cents variant where it answers, the
// exact rounding elsewhere. `of_cents(n, x)` gives the double for n cents (a
// table lookup may stand in for double_of_cents).
template <class OfCents>
inline double round2(double x, OfCents&& of_cents) noexcept {
    std::int64_t n = 0;
    if (round2_whole_cents(x, n)) [[likely]]
        return of_cents(n, x);
    bool ok = false;
    return round2_double(x, ok);
}

inline double round2(double x) noexcept { return round2(x, double_of_cents); }

}  // namespace gp
