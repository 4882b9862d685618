// Control variates: zero-mean quantities of a session that move with its
// success, subtracted from the success (scaled by coefficients fitted on other
// sessions) to estimate the same chance with a far smaller variance.
//
// For any function g of the balance, the sum over a session's spins of
// g(balance after the spin) - E[g(balance after the spin) | the state before it]
// is a martingale; the session ends at a stopping time with bounded increments
// and a finite expected length, so its value at the end has mean zero. The
// conditional expectation is taken over the three outcomes a spin can have:
// the stake won (pockets 1 to 18), lost (19 to 36, and 00 on a double-zero
// wheel) and 0 (lost, or half back with La Partage, a single-zero rule), each
// balance computed by the rules' own settlement, so it holds for every rule
// set: La Partage, table limits, live rounding, zero stakes (all three
// outcomes equal: the increment is 0), both wheels and sessions cut at a spin
// limit. g runs over the powers 1 to kControls of the balance scaled
// between floor and target; the first one is, up to scale, the final balance
// plus the house edge times the amount laid.
//
// The powers and the spin's update are written once, here, for the reference
// loop and for the lockstep kernels; the file is compiled into each kernel in a
// namespace named by its instruction set (helpers/instruction_set.hpp).
#pragma once

#include "helpers/instruction_set.hpp"

#include <cstddef>
#include <cstdint>

namespace odds {
inline namespace GP_ISA_NAMESPACE {

inline constexpr int kControls = 4;

// The scaled powers of a balance: u, u^2, ... with u = (x - floor) * scale.
struct Powers {
    double v[kControls];
};

inline Powers powers_of(double x, double floor, double scale) noexcept {
    Powers p;
    const double u = (x - floor) * scale;
    double m = u;
    for (int k = 0; k < kControls; ++k) {
        p.v[k] = m;
        m = m * u;
    }
    return p;
}

// The shares of g(won) - g(lost) that a win and a loss add on a wheel of
// `pockets` pockets whose zeros all lose (see SessionControls::spin_even).
struct EvenShares {
    double win, loss;
};

constexpr EvenShares even_shares(std::uint32_t pockets) noexcept {
    return EvenShares{static_cast<double>(pockets - 18) / static_cast<double>(pockets),
                      -18.0 / static_cast<double>(pockets)};
}

// One session's martingales, spin by spin. Every path (the reference loop and
// the lockstep kernels) makes these updates, so their results are the same
// doubles.
struct SessionControls {
    double x[kControls] = {};

    // A spin on a La Partage table (a single-zero wheel) that could leave
    // `won`, `lost` or `zero` as the balance: it left `zero` on the zero,
    // `won` on a win, else `lost`.
    void spin(const Powers& won, const Powers& lost, const Powers& zero, bool win,
              bool on_zero) noexcept {
        for (int k = 0; k < kControls; ++k) {
            const double actual = on_zero ? zero.v[k] : (win ? won.v[k] : lost.v[k]);
            const double expected = (18.0 * (won.v[k] + lost.v[k]) + zero.v[k]) * (1.0 / 37.0);
            x[k] += actual - expected;
        }
    }
    // The same without La Partage, where every zero leaves the balance a loss
    // leaves: on a wheel of n pockets g(won) - E[g] is (n - 18)/n of g(won) -
    // g(lost), and g(lost) - E[g] is -18/n of it (19/37 and -18/37 on a
    // single-zero wheel).
    void spin_even(const Powers& won, const Powers& lost, bool win,
                   const EvenShares& shares) noexcept {
        const double share = win ? shares.win : shares.loss;
        for (int k = 0; k < kControls; ++k) x[k] += (won.v[k] - lost.v[k]) * share;
    }
};

// Sums of a vector z over sessions: the count, sum z_i and sum z_i z_j (i <= j).
// Dimension at most kMaxMoment.
inline constexpr int kMaxMoment = 1 + 2 * kControls;

struct Moments {
    double n = 0;
    double sum[kMaxMoment] = {};
    double cross[kMaxMoment * (kMaxMoment + 1) / 2] = {};

    void add(const double* z, int d) noexcept {
        n += 1;
        int c = 0;
        for (int i = 0; i < d; ++i) {
            sum[i] += z[i];
            for (int j = i; j < d; ++j) cross[c++] += z[i] * z[j];
        }
    }
    void merge(const Moments& o, int d) noexcept {
        n += o.n;
        int c = 0;
        for (int i = 0; i < d; ++i) {
            sum[i] += o.sum[i];
            for (int j = i; j < d; ++j, ++c) cross[c] += o.cross[c];
        }
    }
    // The covariance of z_i and z_j (divisor n - 1).
    double covariance(int i, int j, int d) const noexcept;
};

// The estimate of E[z_0] from `estimation` with the controls z_1 .. z_{d-1}
// weighted by coefficients fitted on `pilot` (other sessions, so that the
// estimate stays unbiased). Without a usable pilot the coefficients are 0.
struct ControlledEstimate {
    double estimate = 0;        // mean of z_0 - beta . controls over the estimation sessions
    double std_error = 0;       // its standard error
    double plain_variance = 0;  // the variance of z_0 alone, over the same sessions
    double variance = 0;        // the variance of z_0 - beta . controls
    double beta[kMaxMoment - 1] = {};
    bool fitted = false;        // the coefficients came from the pilot
};

#if !defined(GP_INTERNAL_COPIES)  // compiled once, for the engine; the kernels have no use for it
ControlledEstimate controlled_estimate(const Moments& pilot, const Moments& estimation, int d);
#endif

// The pilot: the first sessions of a run, whose only use is fitting the
// coefficients. A quarter of a short run, kPilotSessions of a long one (a
// handful of coefficients are fitted: more would hardly change them).
inline constexpr std::uint64_t kPilotSessions = 16384;
inline std::uint64_t pilot_sessions(std::uint64_t sessions) noexcept {
    return sessions >= 4 * kPilotSessions ? kPilotSessions : sessions / 4;
}

}  // namespace GP_ISA_NAMESPACE
}  // namespace odds
