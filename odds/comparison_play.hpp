// Flat and bold play on the same goal and loss limit: their stakes depend on the
// balance alone, so their chains are small and are solved exactly.
#pragma once

#include "session_rules.hpp"

#include <cstdint>

namespace odds {

enum class Play {
    Flat,  // the base stake every spin, until the target or the floor
    Bold,  // the least stake that reaches the target, or all the floor still allows
};

struct ComparisonAnswer {
    bool fitted = false;  // the balances fitted the budget
    std::uint64_t states = 0;
    double success = 0;
    double final_balance = 0;  // expected
    double spins = 0;          // expected
    double laid = 0;           // expected
};

ComparisonAnswer solve_comparison(const Rules& r, Play play, std::uint64_t budget);

}  // namespace odds
