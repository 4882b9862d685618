#include "control_variates.hpp"

#include <cmath>

namespace odds {
inline namespace GP_ISA_NAMESPACE {  // as the header declares them

namespace {

int cross_index(int i, int j, int d) noexcept {
    if (i > j) {
        const int t = i;
        i = j;
        j = t;
    }
    // Rows 0 .. i-1 hold d, d-1, ... entries.
    return i * d - i * (i - 1) / 2 + (j - i);
}

// Solves a x = b for the symmetric positive semi-definite a (n x n, row major)
// by Cholesky; directions whose pivot is negligible get coefficient 0.
void solve_symmetric(double* a, double* b, int n) {
    double scale = 0;
    for (int i = 0; i < n; ++i) scale = std::fmax(scale, a[i * n + i]);
    const double tiny = scale * 1e-12;
    bool used[kMaxMoment] = {};
    for (int j = 0; j < n; ++j) {
        double s = a[j * n + j];
        for (int k = 0; k < j; ++k) s -= a[j * n + k] * a[j * n + k];
        used[j] = s > tiny && s > 0;
        const double pivot = used[j] ? std::sqrt(s) : 0.0;
        a[j * n + j] = pivot;
        for (int i = j + 1; i < n; ++i) {
            double t = a[i * n + j];
            for (int k = 0; k < j; ++k) t -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = used[j] ? t / pivot : 0.0;
        }
    }
    for (int i = 0; i < n; ++i) {  // L y = b
        double t = b[i];
        for (int k = 0; k < i; ++k) t -= a[i * n + k] * b[k];
        b[i] = used[i] ? t / a[i * n + i] : 0.0;
    }
    for (int i = n - 1; i >= 0; --i) {  // L' x = y
        double t = b[i];
        for (int k = i + 1; k < n; ++k) t -= a[k * n + i] * b[k];
        b[i] = used[i] ? t / a[i * n + i] : 0.0;
    }
}

}  // namespace

double Moments::covariance(int i, int j, int d) const noexcept {
    if (n < 2) return 0;
    return (cross[cross_index(i, j, d)] - sum[i] * sum[j] / n) / (n - 1);
}

ControlledEstimate controlled_estimate(const Moments& pilot, const Moments& estimation, int d) {
    ControlledEstimate e;
    const int c = d - 1;
    if (pilot.n >= 2 * d && c > 0) {
        double a[(kMaxMoment - 1) * (kMaxMoment - 1)];
        for (int i = 0; i < c; ++i)
            for (int j = 0; j < c; ++j) a[i * c + j] = pilot.covariance(i + 1, j + 1, d);
        for (int i = 0; i < c; ++i) e.beta[i] = pilot.covariance(0, i + 1, d);
        solve_symmetric(a, e.beta, c);
        e.fitted = true;
        for (int i = 0; i < c; ++i)
            if (!std::isfinite(e.beta[i])) e.fitted = false;
        if (!e.fitted)
            for (int i = 0; i < c; ++i) e.beta[i] = 0;
    }
    const double m = estimation.n;
    if (m < 1) return e;
    double mean = estimation.sum[0];
    for (int i = 0; i < c; ++i) mean -= e.beta[i] * estimation.sum[i + 1];
    e.estimate = mean / m;
    e.plain_variance = estimation.covariance(0, 0, d);
    double v = e.plain_variance;
    for (int i = 0; i < c; ++i) {
        v -= 2 * e.beta[i] * estimation.covariance(0, i + 1, d);
        for (int j = 0; j < c; ++j)
            v += e.beta[i] * e.beta[j] * estimation.covariance(i + 1, j + 1, d);
    }
    e.variance = std::fmax(v, 0.0);
    e.std_error = std::sqrt(e.variance / m);
    return e;
}

}  // namespace GP_ISA_NAMESPACE
}  // namespace odds
