// Rounding to the table's step on doubles, needing no interpreter: the whole
// number of steps in a quotient, up (math.ceil) or down (math.floor), and the
// stake of that many steps. Written once for the module's doubles path
// (helpers/stake_rounding.hpp), the odds engine's reference loop and its
// lockstep kernels, beside the two-place rounding
// (helpers/two_place_rounding.hpp).
#pragma once

#include "helpers/instruction_set.hpp"

#include <math.h>

#include <cstdint>

namespace gp {
inline namespace GP_ISA_NAMESPACE {

#if !defined(__SSE4_1__) && !defined(__AVX__)
// q truncated towards 0, for |q| below 2**52: adding and taking away 2**52
// rounds |q| to a whole number, one too many when it rounded up. Plain
// arithmetic, which vectorises where a call of trunc may not.
inline double truncated(double q) noexcept {
    const double a = fabs(q);
    const double r = (a + 0x1p52) - 0x1p52;
    return copysign(r - (r > a ? 1.0 : 0.0), q);
}
#endif

// The ceiling (up) or the floor of q, |q| below 2**52 (the callers check it),
// exact, as a double: +0, as math.ceil's int 0 gives, for a quotient between
// -1 and 0 rounded up. With SSE4.1 (the engine's AVX2 and AVX-512 kernels)
// one rounding instruction; otherwise from the quotient truncated: by a
// conversion to an integer, or for Lanes (the lockstep kernel, where it must
// vectorise) by plain arithmetic.
template <bool Lanes = false>
inline double whole_steps(double q, bool up) noexcept {
#if defined(__SSE4_1__) || defined(__AVX__)
    // Adding 0 makes the -0 of a quotient between -1 and 0 the +0 that a whole
    // number of steps gives.
    return (up ? ceil(q) : floor(q)) + 0.0;
#else
    double w;
    if constexpr (Lanes)
        w = truncated(q);
    else
        w = static_cast<double>(static_cast<std::int64_t>(q));  // exact here
    const double ceiling = w + (w < q ? 1.0 : 0.0);
    const double floor_ = w - (w > q ? 1.0 : 0.0);
    return up ? ceiling : floor_;
#endif
}

// x rounded to the step, up or down: math.ceil(x / step) * step or
// math.floor(x / step) * step, as the interpreter computes them for a float
// or small int step, where |x / step| is below 2**52 (the callers check it).
// `whole` receives the whole number of steps.
template <bool Lanes = false>
inline double to_step(double x, double step, bool up, double& whole) noexcept {
    whole = whole_steps<Lanes>(x / step, up);
    return whole * step;
}

}  // namespace GP_ISA_NAMESPACE
}  // namespace gp
