#include "comparison_play.hpp"

#include "key_index.hpp"
#include "parallel_tasks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <numeric>
#include <vector>

namespace odds {

namespace {

// The stake of `play` at `balance`; false when the session ends there.
bool stake_at(const Rules& r, Play play, double balance, double& stake) noexcept {
    if (!(balance < r.target)) return false;
    if (play == Play::Flat) {
        stake = r.base;
        if (balance - stake < r.floor) return false;
        return !(r.has_table_max && r.round2(stake) > r.table_max);
    }
    stake = std::min(r.to_step(r.target - balance, true),
                     r.to_step(balance - r.floor, false));
    // A table maximum beyond what the floor allows changes nothing; taken at
    // most that far, its quotient by the step stays a small whole number.
    if (r.has_table_max)
        stake = std::min(stake, r.to_step(std::fmin(r.table_max, balance - r.floor + r.step), false));
    while (stake > 0.0 && balance - stake < r.floor) stake -= r.step;
    return stake > 0.0;
}

struct Move {
    std::uint32_t to;
    double p;
};

// Expected values of the four answers at every balance: unknowns x, fixed at
// the balances that end the session, and x = c + sum(p * x(next)) elsewhere.
constexpr int kAnswers = 4;  // success, final balance, spins, laid

struct Chain {
    std::vector<double> balance;
    std::vector<char> ended;
    std::vector<double> stake;
    std::vector<std::vector<Move>> moves;
    std::vector<std::array<double, kAnswers>> x;
};

// Banded elimination in balance order, without pivoting: I - P is an M-matrix,
// so the elimination is stable.
void solve_banded(Chain& c, const std::vector<std::uint32_t>& order,
                  const std::vector<std::uint32_t>& position, std::size_t band) {
    const std::size_t n = order.size();
    const std::size_t width = 2 * band + 1;
    std::vector<double> a(n * width, 0.0);
    std::vector<std::array<double, kAnswers>> rhs(n);
    auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * width + (j + band - i)]; };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t s = order[i];
        at(i, i) = 1.0;
        if (c.ended[s]) {
            rhs[i] = c.x[s];
            continue;
        }
        rhs[i] = {0.0, 0.0, 1.0, c.stake[s]};
        for (const Move& m : c.moves[s]) at(i, position[m.to]) -= m.p;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if ((k & 0xfffu) == 0) check_stop();
        const double pivot = at(k, k);
        const std::size_t last = std::min(n - 1, k + band);
        for (std::size_t i = k + 1; i <= last; ++i) {
            const double f = at(i, k) / pivot;
            if (f == 0.0) continue;
            for (std::size_t j = k; j <= last; ++j) at(i, j) -= f * at(k, j);
            for (int q = 0; q < kAnswers; ++q) rhs[i][q] -= f * rhs[k][q];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        const std::size_t last = std::min(n - 1, k + band);
        for (int q = 0; q < kAnswers; ++q) {
            double v = rhs[k][q];
            for (std::size_t j = k + 1; j <= last; ++j) v -= at(k, j) * c.x[order[j]][q];
            c.x[order[k]][q] = v / at(k, k);
        }
    }
}

// Gauss-Seidel sweeps until no answer moves by more than a part in 1e-13:
// true when they got there within max_sweeps.
bool solve_iterating(Chain& c, std::uint64_t max_sweeps) {
    const std::size_t n = c.balance.size();
    for (std::uint64_t sweep = 0; sweep < max_sweeps; ++sweep) {
        double change = 0.0;
        for (std::size_t s = 0; s < n; ++s) {
            if ((s & 0xffffu) == 0) check_stop();
            if (c.ended[s]) continue;
            std::array<double, kAnswers> v{0.0, 0.0, 1.0, c.stake[s]};
            for (const Move& m : c.moves[s])
                for (int q = 0; q < kAnswers; ++q) v[q] += m.p * c.x[m.to][q];
            for (int q = 0; q < kAnswers; ++q) {
                const double scale = std::max(1.0, std::fabs(v[q]));
                change = std::max(change, std::fabs(v[q] - c.x[s][q]) / scale);
            }
            c.x[s] = v;
        }
        if (change < 1e-13) return true;
    }
    return false;
}

}  // namespace

ComparisonAnswer solve_comparison(const Rules& r, Play play, std::uint64_t budget,
                                  std::uint64_t max_sweeps) {
    ComparisonAnswer answer;
    budget = std::min<std::uint64_t>(budget, 0xfffffffdu);  // indices are 32 bits
    DoubleIndex index;
    Chain c;
    auto id = [&](double b) {
        bool added = false;
        const std::uint32_t i = index.find_or_add(bits(b), added);
        if (added) c.balance.push_back(b + 0.0);
        return i;
    };
    id(r.start);
    const double pockets = static_cast<double>(r.pockets);
    const double p_win = 18.0 / pockets;
    const double p_loss = (r.pockets - 18 - (r.la_partage ? 1 : 0)) / pockets;
    for (std::uint32_t s = 0; s < c.balance.size(); ++s) {
        if ((s & 0xffffu) == 0) check_stop();
        if (c.balance.size() > budget) {
            answer.states = c.balance.size();
            return answer;
        }
        const double balance = c.balance[s];
        double stake = 0;
        std::vector<Move> moves;
        const bool plays = stake_at(r, play, balance, stake);
        if (plays) {
            const double placed = r.round2(balance - stake);
            moves.push_back({id(r.round2(placed + 2.0 * stake)), p_win});
            moves.push_back({id(placed), p_loss});
            if (r.la_partage) moves.push_back({id(placed + r.round2(0.5 * stake)), 1.0 / pockets});
        }
        c.ended.push_back(!plays);
        c.stake.push_back(plays ? stake : 0.0);
        c.moves.push_back(std::move(moves));
    }
    const std::size_t n = c.balance.size();
    c.x.resize(n);
    for (std::size_t s = 0; s < n; ++s)
        c.x[s] = c.ended[s] ? std::array<double, kAnswers>{c.balance[s] >= r.target ? 1.0 : 0.0,
                                                           c.balance[s], 0.0, 0.0}
                            : std::array<double, kAnswers>{0.0, 0.0, 0.0, 0.0};

    std::vector<std::uint32_t> order(n), position(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return c.balance[a] < c.balance[b]; });
    for (std::uint32_t i = 0; i < n; ++i) position[order[i]] = i;
    std::size_t band = 0;
    for (std::size_t s = 0; s < n; ++s)
        for (const Move& m : c.moves[s]) {
            const std::size_t a = position[s], b = position[m.to];
            band = std::max(band, a > b ? a - b : b - a);
        }
    if (band <= 256 && static_cast<double>(n) * static_cast<double>(2 * band + 1) < 6e7) {
        solve_banded(c, order, position, band);
        answer.converged = true;
    } else {
        answer.converged = solve_iterating(c, max_sweeps);
    }

    answer.fitted = true;
    answer.states = n;
    answer.success = c.x[0][0];
    answer.final_balance = c.x[0][1];
    answer.spins = c.x[0][2];
    answer.laid = c.x[0][3];
    return answer;
}

}  // namespace odds
