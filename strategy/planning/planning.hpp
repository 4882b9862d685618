// Offline planning: one simulated session, the success estimate over many
// sessions, and the search for the best base stake.
#pragma once

#include "capi/ref.hpp"
#include "frame/constant_texts.hpp"
#include "frame/module_state.hpp"

namespace gp {

// Planning's texts: the fixed table the simulator rounds on, its answers, the
// notices the estimate and the search print, and the names they look up
// (random.choice, the builtins print and max); field, text.
#define GP_PLANNING_TEXTS(X)                                                   \
    X(fixed_casino, "BCGame")                                                  \
    X(fixed_table, "BCGame Roulette")                                          \
    X(fixed_currency, "$")                                                     \
    X(yes, "yes")                                                              \
    X(no, "no")                                                                \
    X(estimate_notice, "Please wait while calculating the probability ...")    \
    X(search_notice, "Please wait while calculating the optimal base unit ...") \
    X(choice, "choice")                                                        \
    X(print, "print")                                                          \
    X(max, "max")

// The simulator's winning pockets, 1 to 18, as the interpreter compares them;
// field, value.
#define GP_PLANNING_NUMBERS(X) \
    X(lowest_win, 1)           \
    X(highest_win, 18)

struct PlanningTexts {
    GP_PLANNING_TEXTS(GP_TEXT_FIELD)
    GP_PLANNING_NUMBERS(GP_TEXT_FIELD)
    PyObject* pockets = nullptr;  // (0, 1, ..., 36): the wheel random.choice draws from
};

const PlanningTexts& planning_texts();

// The simulator's four amounts, borrowed from the call.
struct SessionAmounts {
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
};

// One simulated session; true when it reached its target. Raises ValueError for
// amounts with which it could never end.
bool play_session(const Module& module, const SessionAmounts& amounts);

// The success percentage over 1000 sessions, each one run through the simulator
// bound in the module when it starts; prints nothing.
double estimate_success(const Module& module, const SessionAmounts& amounts);

// print(line) through the module's `print`.
void print_line(const Module& module, PyObject* line);

}  // namespace gp
