// The progression's exact chain: the states a session can reach (balance,
// high-water mark, previous stake, depth, last spin won), enumerated breadth
// first up to a budget, and the probability mass of one session pushed through
// them until almost all of it is absorbed or has left for states beyond the
// budget. The depth has no bound, so the chain is never complete; the mass not
// absorbed bounds every answer both ways.
#pragma once

#include "session_rules.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace odds {

struct ChainAnswer {
    bool fitted = false;         // the chain was enumerated (false: out of memory)
    std::uint64_t states = 0;    // states kept, endings included
    std::uint64_t sweeps = 0;
    double endings[kEndings] = {};  // mass absorbed by each ending
    double unabsorbed = 1;       // mass not absorbed: each answer is within it
    // Mass of sessions that never end (in endings[SpinLimit] too): walks on
    // stakes of nothing that never come back to the base stake. They keep
    // their balance for ever, and final_balances holds them at it.
    double never = 0;
    // The sweeps stopped before the tolerance because the mass left shrank
    // too slowly to reach it within max_sweeps (or did not move).
    bool stalled = false;
    double beyond = 0;           // the part of it that left for states beyond the budget
    double spins = 0;            // expected spins, of the mass absorbed so far (the
                                 // sessions that never end not counted)
    double laid = 0;             // expected stakes laid, likewise
    std::vector<std::pair<double, double>> final_balances;  // (balance, mass), ascending
};

// The number of (balance, high-water mark) pairs a session could visit on the
// step's grid: a quick lower estimate of the chain's size, to skip chains that
// could never fit.
double chain_size_estimate(const Rules& r) noexcept;

// The most states a chain may keep: its indices are 32 bits, with two values
// reserved for marks.
inline constexpr std::uint64_t kMaxChainStates = 0xfffffffdu;
// The memory a chain of `budget` states may need at most, in bytes.
inline constexpr std::uint64_t kChainBytesPerState = 128;

// Keeps at most `budget` states (at most kMaxChainStates; 0 keeps none and
// answers nothing). Pushes mass until at most `tolerance` is left
// on the kept states or `max_sweeps` sweeps are done, or until the mass left
// shrinks too slowly to get there (`stalled`). A walk on stakes of nothing is
// closed exactly: from depth k it comes back to the base stake with the chance
// (18/19)^k, (9/10)^k on a double-zero wheel, and otherwise never ends
// (`never`). Polls the run's stop flag (parallel_tasks.hpp) as it goes.
ChainAnswer solve_chain(const Rules& r, std::uint64_t budget, double tolerance,
                        std::uint64_t max_sweeps);

}  // namespace odds
