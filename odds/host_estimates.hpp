// The host's estimates replayed: the module's estimate plays its sessions one
// after another on pockets from the interpreter's shared generator, so the
// successes of every estimate of a search follow from the generator's state
// before it. Replaying them here tells the search's counts without playing
// the host's code again.
#pragma once

#include "capi/ref.hpp"  // the interpreter's header first

#include "interpreter_generator.hpp"
#include "session_rules.hpp"

#include <cstdint>
#include <vector>

namespace odds {

struct HostEstimates {
    std::vector<std::uint64_t> successes;  // per setting, of its sessions
    bool cut = false;  // a session was still going after its most spins: no answer
};

// `sessions` sessions of each setting in turn, each on the pockets the
// generator gives next, as the host's estimates play them; a session succeeds
// when it ends at its target. Stops at the first session cut by its spin limit
// (the host's sessions have none: no count can be told). Stoppable through
// check_stop().
HostEstimates replay_host_estimates(const std::vector<Rules>& settings,
                                    InterpreterGenerator& generator, std::uint64_t sessions);

// The generator of random.getstate()[1]: a tuple of 624 ints from 0 to
// 2**32 - 1 and the index, 0 to 624. Anything else is refused (TypeError for
// the wrong kind, ValueError for a wrong length or value).
InterpreterGenerator generator_of(PyObject* internal_state);

// The generator's state in the same form.
gp::Ref internal_state_of(const InterpreterGenerator& generator);

}  // namespace odds
