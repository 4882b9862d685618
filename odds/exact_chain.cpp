#include "exact_chain.hpp"

#include "key_index.hpp"
#include "parallel_tasks.hpp"

#include <algorithm>
#include <bit>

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
// and final balance.
struct Node {
    std::uint32_t win, loss, zero, ending;
    double value;
};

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

    const double p_win = 18.0 / 37.0;
    const double p_loss = (r.la_partage ? 18.0 : 19.0) / 37.0;
    const double p_zero = r.la_partage ? 1.0 / 37.0 : 0.0;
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
    mass[0] = 1.0;
    double inside = 1.0;  // mass still on the kept states
    while (answer.sweeps < max_sweeps && inside > tolerance) {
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
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (ended_mass[i] > 0.0) answer.final_balances.emplace_back(nodes[i].value, ended_mass[i]);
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
