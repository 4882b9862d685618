#include "exact_chain.hpp"

#include "key_index.hpp"
#include "parallel_tasks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace odds {

namespace {

constexpr std::uint32_t kEnded = 0xffffffffu;    // a node that ends the session
constexpr std::uint32_t kBeyond = 0xfffffffeu;   // a state beyond the budget
constexpr std::uint64_t kEndedBits = ~std::uint64_t{0};

// A state by its doubles' bits; a state that ends the session by its final
// balance and ending alone (last_balance kEndedBits, bet the ending).
struct StateKey {
    std::uint64_t balance, last_balance, bet;
    std::uint64_t counter_won;
    bool operator==(const StateKey&) const = default;
};

struct StateKeyHash {
    std::uint64_t operator()(const StateKey& k) const noexcept {
        return mix64(k.balance ^ mix64(k.last_balance ^ mix64(k.bet ^ mix64(k.counter_won))));
    }
};

// A state's spin: the states after a win, a loss on 19 to 36 and a loss on 0,
// and the stake; or, for a state that ends the session (win kEnded), its ending
// and final balance; or, for a walk on stakes of nothing (loss kWalk), the
// state it comes back to (win), its depth (ending) and the chance that it
// comes back (value).
struct Node {
    std::uint32_t win, loss, zero, ending;
    double value;
};
constexpr std::uint32_t kWalk = 0xfffffffdu;  // above every index (kMaxChainStates)
// Sweeps between two looks at how fast the mass left on the states shrinks.
constexpr std::uint64_t kStallSweeps = 256;

// Whether the session in `s`, whose chosen stake is nothing at depth k >= 1,
// is on a walk of the depth alone: a stake of nothing leaves the balance and
// the mark where they are and scales to nothing again, so a loss (0 too) only
// adds one to the depth and a win only takes one away, until the depth is 0
// again and the base stake comes back. Checked on the rules themselves: the
// spin after a loss also stakes nothing, a win there takes the depth back to
// k (not to 0: the balance is below the mark), and a win here to k - 1.
bool walks_on_nothing(const Rules& r, const State& s) {
    if (s.counter < 1 || s.bet.v != 0.0) return false;
    auto same_money = [&](const State& t) {
        return t.balance.v == s.balance.v && t.last_balance.v == s.last_balance.v;
    };
    State won = s, lost = s;
    settle(r, won, 1);
    settle(r, lost, 19);
    if (!same_money(won) || won.counter != s.counter - 1) return false;
    if (!same_money(lost) || lost.counter != s.counter + 1) return false;
    if (r.la_partage) {
        State zero = s;
        settle(r, zero, 0);
        if (!same_money(zero) || zero.counter != s.counter + 1) return false;
    }
    Ending ending = Ending::Goal;
    State next = lost;
    if (!choose_stake(r, next, ending) || next.bet.v != 0.0 || !same_money(next)) return false;
    settle(r, next, 1);
    return same_money(next) && next.counter == s.counter;
}

// Whether mass that went from `earlier` to `now` over kStallSweeps sweeps
// cannot reach `tolerance` within `left` more sweeps at that pace (a quarter of
// it, to leave room for a chain whose mass leaves faster later), or does not
// move at all.
bool stalls(double earlier, double now, double tolerance, std::uint64_t left) {
    if (!(now < earlier)) return true;
    const double per_sweep = std::log(now / earlier) / static_cast<double>(kStallSweeps);
    if (!(per_sweep < 0.0)) return true;
    const double needed = std::log(tolerance / now) / per_sweep;
    return needed > 4.0 * static_cast<double>(left);
}

}  // namespace

double chain_size_estimate(const Rules& r) noexcept {
    const double marks = (r.target - r.start + r.base) / r.step;  // high-water marks
    const double balances = (r.target - r.floor + 2 * r.base) / r.step;
    return std::max(marks, 1.0) * std::max(balances, 1.0);
}

ChainAnswer solve_chain(const Rules& r, std::uint64_t budget, double tolerance,
                        std::uint64_t max_sweeps) {
    ChainAnswer answer;
    budget = std::min(budget, kMaxChainStates);
    if (budget == 0) return answer;
    KeyIndex<StateKey, StateKeyHash> states(std::min<std::uint64_t>(budget, 1 << 20));
    std::vector<Node> nodes;
    std::vector<double> walk_balances;  // the balance of each walk node (its zero field)

    auto key_of = [&](const State& s) {
        State next = s;
        Ending ending = Ending::Goal;
        if (!choose_stake(r, next, ending)) {
            const Ending e = gp::progression::counted_ending(s.balance.v, r.target, ending);
            return StateKey{bits(s.balance.v), kEndedBits, static_cast<std::uint64_t>(e), 0};
        }
        // At depth 0 the next stake is the base stake whatever came before: the
        // previous stake only decided the continue test, which it passed.
        const bool won = s.counter != 0 && s.after_win;
        const double bet = s.counter == 0 ? 0.0 : s.bet.v;
        return StateKey{bits(s.balance.v), bits(s.last_balance.v), bits(bet),
                        static_cast<std::uint64_t>(s.counter) * 2 + won};
    };
    // States are numbered in the order found, breadth first: those beyond the
    // budget are not kept, and the mass that reaches them is counted as unknown.
    auto index_of = [&](const State& s) {
        const StateKey key = key_of(s);
        const std::uint32_t found = states.find(key);
        if (found != states.kNone) return found;
        if (states.size() >= budget) return kBeyond;
        bool added = false;
        return states.find_or_add(key, added);
    };

    // On a wheel of n pockets 18 win; the rest lose, but for the zero of a
    // La Partage table (a single-zero wheel), which gives half the stake back.
    const double pockets = static_cast<double>(r.pockets);
    const double p_win = 18.0 / pockets;
    const double p_loss = (r.pockets - 18 - (r.la_partage ? 1 : 0)) / pockets;
    const double p_zero = r.la_partage ? 1.0 / pockets : 0.0;
    index_of(start(r));
    for (std::uint32_t i = 0; i < states.size(); ++i) {
        if ((i & 0xffffu) == 0) check_stop();
        const StateKey k = states.key(i);
        if (k.last_balance == kEndedBits) {
            nodes.push_back(Node{kEnded, kEnded, kEnded, static_cast<std::uint32_t>(k.bet),
                                 std::bit_cast<double>(k.balance)});
            continue;
        }
        // The previous stake passed the continue test: a stake of 0 stands in for it.
        State s = state_of(std::bit_cast<double>(k.balance), std::bit_cast<double>(k.last_balance),
                           std::bit_cast<double>(k.bet), static_cast<std::int64_t>(k.counter_won / 2),
                           (k.counter_won & 1u) != 0);
        Ending ending = Ending::Goal;
        choose_stake(r, s, ending);
        if (walks_on_nothing(r, s)) {
            // Closed exactly: a walk that moves down with the chance of a win
            // and up otherwise comes back from depth k with the chance
            // (win / loss)^k, and otherwise never ends.
            const double ratio = p_win / (1.0 - p_win);
            const double back = std::pow(ratio, static_cast<double>(s.counter));
            State home = state_of(s.balance.v, s.last_balance.v, 0.0, 0, true);
            walk_balances.push_back(s.balance.v);
            nodes.push_back(Node{index_of(home), kWalk,
                                 static_cast<std::uint32_t>(walk_balances.size() - 1),
                                 static_cast<std::uint32_t>(std::min<std::int64_t>(
                                     s.counter, 0xffffffff)),
                                 back});
            continue;
        }
        Node node{0, 0, 0, 0, s.bet.v};
        State won = s, lost = s;
        settle(r, won, 1);
        settle(r, lost, 19);
        node.win = index_of(won);
        node.loss = index_of(lost);
        if (r.la_partage) {
            State zero = s;
            settle(r, zero, 0);
            node.zero = index_of(zero);
        } else {
            node.zero = node.loss;
        }
        nodes.push_back(node);
    }
    states.clear();
    answer.states = nodes.size();
    answer.fitted = true;

    std::vector<double> mass(nodes.size(), 0.0);
    std::vector<std::pair<double, double>> finals;  // per ending node
    double beyond = 0.0;
    auto give = [&](std::uint32_t to, double m) {
        if (to == kBeyond) [[unlikely]]
            beyond += m;
        else
            mass[to] += m;
    };
    std::vector<double> ended_mass(nodes.size(), 0.0);
    std::vector<double> never_mass(walk_balances.size(), 0.0);  // per walk: mass never ending
    mass[0] = 1.0;
    double inside = 1.0;  // mass still on the kept states
    // The mass left after the sweep kStallSweeps before this one: a chain
    // whose mass shrinks too slowly to reach the tolerance within the sweeps
    // left (or not at all) is stopped there, `stalled`.
    double earlier = 1.0;
    while (answer.sweeps < max_sweeps && inside > tolerance) {
        if (answer.sweeps % kStallSweeps == 0 && answer.sweeps > 0) {
            if (stalls(earlier, inside, tolerance, max_sweeps - answer.sweeps)) {
                answer.stalled = true;
                break;
            }
            earlier = inside;
        }
        ++answer.sweeps;
        // In index order, so mass moves on through the states found after it in
        // the same sweep.
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if ((i & 0xffffu) == 0) check_stop();
            const double m = mass[i];
            if (m == 0.0) continue;
            mass[i] = 0.0;
            const Node& n = nodes[i];
            if (n.win == kEnded) {
                answer.endings[n.ending] += m;
                ended_mass[i] += m;
                continue;
            }
            if (n.loss == kWalk) {
                // The walks that come back took k / (1 - 2 p_win) spins on
                // average (37k on a single-zero wheel: the walk bound to come
                // back drifts down by one in 37); those that never end stay at
                // their balance for ever.
                const double back = m * n.value;
                const double k = static_cast<double>(n.ending);
                answer.spins += back * k / (1.0 - 2.0 * p_win);
                give(n.win, back);
                never_mass[n.zero] += m - back;
                answer.never += m - back;
                continue;
            }
            answer.spins += m;
            answer.laid += m * n.value;
            give(n.win, m * p_win);
            give(n.loss, m * p_loss);
            if (p_zero != 0.0) give(n.zero, m * p_zero);
        }
        inside = 0.0;
        for (double m : mass) inside += m;
    }
    answer.unabsorbed = inside + beyond;
    answer.beyond = beyond;
    answer.endings[static_cast<int>(Ending::SpinLimit)] += answer.never;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (ended_mass[i] > 0.0) answer.final_balances.emplace_back(nodes[i].value, ended_mass[i]);
    // A session that never ends keeps the balance of its walk for ever.
    for (std::size_t w = 0; w < walk_balances.size(); ++w)
        if (never_mass[w] > 0.0) answer.final_balances.emplace_back(walk_balances[w], never_mass[w]);
    std::sort(answer.final_balances.begin(), answer.final_balances.end());
    // Endings with the same final balance (a goal reached either way) are one row.
    std::vector<std::pair<double, double>> merged;
    for (const auto& row : answer.final_balances) {
        if (!merged.empty() && merged.back().first == row.first)
            merged.back().second += row.second;
        else
            merged.push_back(row);
    }
    answer.final_balances.swap(merged);
    return answer;
}

}  // namespace odds
