// Offline planning: one simulated session, the success estimate over many
// sessions, and the search for the best base stake.
#pragma once

#include "frame/ref.hpp"
#include "helpers/amount.hpp"
#include "helpers/stake_rounding.hpp"

namespace gp {

// Everything a planning call names or draws from, made once per exported call
// and shared by all the sessions that call plays.
struct PlanningNames {
    RoundingNames rounding;  // Wheel_Pilot.get_base_units
    Ref round_number;        // the module's stake rounding, looked up per use
    Ref random;              // the interpreter's shared generator module
    Ref choice;
    Ref simulator;           // Graded_Progression_Simulator, looked up per session
    Ref print;
    Ref max;
    Ref casino;              // the fixed table the simulated sessions play on
    Ref table;
    Ref currency;
    Ref up;
    Ref yes;
    Ref no;
    Ref one;                 // bounds of the winning pockets
    Ref eighteen;
    Ref pockets;             // (0, 1, ..., 36): the wheel random.choice draws from

    static PlanningNames make();
};

// One simulated session with the four amounts of the simulator; true when it
// reached its target. Raises ValueError for amounts with which it could never end.
bool play_session(PyObject* module, const PlanningNames& names, PyObject* const* amounts);

// False for a base stake with which no session can end: one that rounds to 0.00
// or less, or one that is not a finite amount.
bool can_end_with(PyObject* base_unit);

// The success percentage over 1000 sessions, each one run through the simulator
// bound in the module when it starts; prints nothing.
double estimate_success(PyObject* module, const PlanningNames& names, PyObject* const* amounts);

// print(line) through the module's `print`.
void print_line(PyObject* module, const PlanningNames& names, const char* line);

}  // namespace gp
