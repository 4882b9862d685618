#include "estimates.hpp"

#include "monte_carlo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace odds {

double wilson_half_width(double k, double n) {
    const double p = k / n;
    const double z2 = kZ95 * kZ95;
    return kZ95 / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
}

Chance chance_of(const Moments& pilot, const Moments& estimation, int d, bool is_share) {
    Chance c;
    const ControlledEstimate e = controlled_estimate(pilot, estimation, d);
    const double m = estimation.n;
    const bool varied = is_share ? (estimation.sum[0] > 0 && estimation.sum[0] < m)
                                 : e.plain_variance > 0;
    if (e.fitted && m >= 2 && varied) {
        c.controlled = true;
        c.estimate = e.estimate;
        c.variance = e.variance;
        c.variance_ratio = e.variance > 0 ? e.plain_variance / e.variance
                                          : std::numeric_limits<double>::infinity();
        const double half = kZ95 * e.std_error;
        c.low = c.estimate - half;
        c.high = c.estimate + half;
        if (is_share) {
            c.low = std::max(c.low, 0.0);
            c.high = std::min(c.high, 1.0);
        }
        c.sessions = m;
        return c;
    }
    // The plain answer over every session.
    const double n = pilot.n + m;
    const double k = pilot.sum[0] + estimation.sum[0];
    c.sessions = n;
    if (n == 0) return c;
    c.estimate = k / n;
    if (is_share) {
        const double half = wilson_half_width(k, n);
        const double centre = (k / n + kZ95 * kZ95 / (2 * n)) / (1 + kZ95 * kZ95 / n);
        // The interval holds the share, also where rounding would put an end
        // past it (no success: a low end of 1e-17).
        c.low = std::min(std::max(0.0, centre - half), c.estimate);
        c.high = std::max(std::min(1.0, centre + half), c.estimate);
        c.variance = c.estimate * (1 - c.estimate);
    } else {
        Moments all = pilot;
        all.merge(estimation, d);
        c.variance = all.covariance(0, 0, d);
        const double half = kZ95 * std::sqrt(c.variance / n);
        c.low = c.estimate - half;
        c.high = c.estimate + half;
    }
    return c;
}

double planning_variance(const Moments& pilot, const Moments& estimation, int d) {
    if (estimation.n >= 2) return chance_of(pilot, estimation, d, true).variance;
    const ControlledEstimate e = controlled_estimate(pilot, pilot, d);
    const double p = pilot.n > 0 ? pilot.sum[0] / pilot.n : 0.5;
    return e.fitted ? e.variance : p * (1 - p);
}

std::uint64_t first_round(std::uint64_t pilot, std::uint64_t limit) {
    return std::min<std::uint64_t>(pilot + kBlockSessions, std::max<std::uint64_t>(limit, 1));
}

std::uint64_t next_round(std::uint64_t done, std::uint64_t pilot, std::uint64_t limit,
                         double variance, double precision) {
    limit = std::max<std::uint64_t>(limit, 1);
    const double n = static_cast<double>(done);
    const double spread = std::max(variance, 1.0 / n);
    const double needed = std::max(
        static_cast<double>(pilot) + kZ95 * kZ95 * spread / (precision * precision) * 1.05,
        n * 1.25);
    const double blocks = std::ceil(needed / static_cast<double>(kBlockSessions));
    const double next = blocks * static_cast<double>(kBlockSessions);
    return next >= static_cast<double>(limit) ? limit : static_cast<std::uint64_t>(next);
}

std::uint64_t planned_sessions(std::uint64_t pilot, std::uint64_t limit, double variance,
                               double precision) {
    limit = std::max<std::uint64_t>(limit, 1);
    std::uint64_t total = first_round(pilot, limit);
    for (;;) {
        const double averaged = static_cast<double>(total > pilot ? total - pilot : total);
        const double half = kZ95 * std::sqrt(std::max(variance, 0.0) / averaged);
        if (total >= limit || half < precision) return total;
        total = next_round(total, pilot, limit, variance, precision);
    }
}

std::uint64_t pause_point(std::uint64_t done, std::uint64_t total, std::uint64_t most) {
    if (total <= most) return total;
    if (total - done < 2 * kBlockSessions) return done;
    const std::uint64_t last = std::min(most, total - kBlockSessions);
    const std::uint64_t p = last / kBlockSessions * kBlockSessions;
    return p >= done + kBlockSessions ? p : done;
}

bool goes_on_into(std::uint64_t done, std::uint64_t first) {
    return done <= first && (first == done || first - done >= kBlockSessions);
}

}  // namespace odds
