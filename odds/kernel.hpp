// The fast kernel: several sessions played in lockstep, one per lane, with the
// rules' own double arithmetic done branch-free on every lane at once, so that
// the compiler can put the lanes in vector registers. Its results (every
// outcome, every stake laid, every control) are the same doubles as the
// reference loop's (play_controlled): the same operations in the same order on
// the same values; the tests hold the two side by side on both paths.
//
// It plays settings whose amounts are kept in whole cents (Rules::whole_cents),
// which is what lets a lane keep its amounts as whole numbers; other settings
// go to the reference loop.
//
// Compiled three times (kernel_scalar.cpp, kernel_avx2.cpp, kernel_avx512.cpp)
// with the instruction sets their names say; the one to run is chosen once by
// the processor's features (AVX-512, else AVX2, else the reference loop, which
// beats the baseline's lanes), or forced by the environment variable
// GP_ODDS_KERNEL (reference, scalar, avx2, avx512).
//
// The kernel is the progression's core run over a lanes policy, with the
// engine's generator and controls (see kernel_lanes.hpp). Their inline code is
// in a namespace named by the instruction set (helpers/instruction_set.hpp): a
// copy compiled for a wider instruction set is never the one the linker keeps
// for the other files.
#pragma once

#include <cstdint>

namespace odds {

// Everything the lanes need of a setting, as plain numbers.
struct KernelSetup {
    double base, base_cents, floor, target, step, step_cents;
    double after_loss, after_win;
    double table_max_cents;  // the largest stake in cents the table takes (infinity: no maximum)
    bool live_rounding;
    bool la_partage;
    std::uint32_t pockets;  // the wheel's: 37, or 38 with 00 (never with La Partage)
    double start, start_cents;
    double control_floor, control_scale;
    // With La Partage: half a stake of n steps back, round(0.5 * n * step, 2),
    // and its cents, for n below half_steps; half_base for the base stake.
    const double* half;
    const double* half_cents;
    std::int64_t half_steps;
    double half_base, half_base_cents;
    std::uint64_t seed;
    // A session that would go on after this many spins is cut there (its
    // outcome marked `cut`); infinity: never.
    double max_spins;
    // Polled every few tens of thousands of steps of the lanes; when it answers
    // true the block stops where it is and returns false. May be null.
    bool (*stop_requested)();
};

// One session's results as the kernel leaves them.
struct KernelOutcome {
    double balance, balance_cents, laid, max_stake, max_stake_cents, spins;
    int ending;
    double controls[4];
};

// Plays sessions [from, to); out[i - from] receives session i. False when
// stop_requested stopped it (out is then incomplete).
using KernelBlock = bool (*)(const KernelSetup& k, std::uint64_t from, std::uint64_t to,
                             KernelOutcome* out);

bool kernel_block_scalar(const KernelSetup& k, std::uint64_t from, std::uint64_t to,
                         KernelOutcome* out);
bool kernel_block_avx2(const KernelSetup& k, std::uint64_t from, std::uint64_t to,
                       KernelOutcome* out);
bool kernel_block_avx512(const KernelSetup& k, std::uint64_t from, std::uint64_t to,
                         KernelOutcome* out);

enum class KernelPath { Reference, Scalar, Avx2, Avx512 };

// The path the engine runs: GP_ODDS_KERNEL if set (and the processor has it),
// else the widest the processor has.
KernelPath chosen_kernel();
// Runs `p` from now on (it must be available); for tests and benchmarks.
void choose_kernel(KernelPath p);
const char* kernel_name(KernelPath p) noexcept;
// The block function of a path (nullptr for the reference).
KernelBlock kernel_of(KernelPath p) noexcept;
// Whether this processor (and this build) can run the path.
bool kernel_available(KernelPath p) noexcept;

}  // namespace odds
