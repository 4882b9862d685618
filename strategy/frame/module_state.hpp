// The frame's registry: the names of the module's globals and of the host's
// interface (the operations of Wheel_Pilot and Curve_View, what the callers
// read from their answers, the keyword send_email takes), made once by the
// exec step of the one module object and kept with the frame's record of it,
// so that no call builds them again. Every other constant is its subsystem's
// own (frame/constant_texts.hpp): the standard modules' attributes, the
// builtins and the numbers that the form reader, the simulator, the search and
// the live session use.
#pragma once

#include "capi/ref.hpp"
#include "frame/function_names.hpp"

namespace gp {

// Texts, each interned: field, text.
#define GP_MODULE_TEXTS(X)                                                            \
    /* Globals of the module. */                                                      \
    X(wheel_pilot, "Wheel_Pilot")                                                     \
    X(curve_view, "Curve_View")                                                       \
    X(time, "time")                                                                   \
    X(datetime, "datetime")                                                           \
    X(os, "os")                                                                       \
    X(json, "json")                                                                   \
    X(random, "random")                                                               \
    /* The host's operations, the graph's class and methods, the method that */      \
    /* reads find_best_combination's answer and send_email's keyword. */              \
    X(get_base_units, "get_base_units")                                               \
    X(max_bets, "max_bets")                                                           \
    X(is_light, "is_light")                                                           \
    X(mute, "mute")                                                                   \
    X(speak_message, "speak_message")                                                 \
    X(can_I_bet, "can_I_bet")                                                         \
    X(find_best_combination, "find_best_combination")                                 \
    X(click_at_base_unit, "click_at_base_unit")                                       \
    X(bet_time_closed, "bet_time_closed")                                             \
    X(result_check, "result_check")                                                   \
    X(la_partage_tables, "la_partage_tables")                                         \
    X(format_time, "format_time")                                                     \
    X(save_balance, "save_balance")                                                   \
    X(save_data, "save_data")                                                         \
    X(send_email, "send_email")                                                       \
    X(click_on_red, "click_on_red")                                                   \
    X(click_on_black, "click_on_black")                                               \
    X(click_on_even, "click_on_even")                                                 \
    X(click_on_odd, "click_on_odd")                                                   \
    X(click_on_first_half, "click_on_first_half")                                     \
    X(click_on_second_half, "click_on_second_half")                                   \
    X(curve_view_class, "CurveView")                                                  \
    X(update_graph, "update_graph")                                                   \
    X(keep_alive, "keep_alive")                                                       \
    X(run, "run")                                                                     \
    X(items, "items")                                                                 \
    X(from_addr, "from_addr")

// Every member is an owned reference; all-zero memory is the empty state.
struct ModuleState {
#define GP_STATE_FIELD(field, value) PyObject* field;
    GP_MODULE_TEXTS(GP_STATE_FIELD)
#undef GP_STATE_FIELD
    PyObject* globals;  // the module's namespace (an exact dict, the module's for its life)
    PyObject* function_names[kExportedCount];

    PyObject* function_name(Exported which) const noexcept {
        return function_names[static_cast<int>(which)];
    }
};

// Makes every name of an empty state for `module`; on failure the
// state holds what was made so far, for clear_state.
void fill_state(ModuleState& state, PyObject* module);
void clear_state(ModuleState& state) noexcept;

// The state of `module` once its exec step has made it, or NULL.
const ModuleState* set_up_state(PyObject* module) noexcept;

// An exported function's own module: its namespace and its state.
class Module {
public:
    // Raises SystemError for a module object whose state is not set up.
    explicit Module(PyObject* module);
    Module(PyObject* module, const ModuleState& state) noexcept
        : object_(module), state_(&state) {}

    PyObject* get() const noexcept { return object_; }
    const ModuleState& state() const noexcept { return *state_; }

    // The module `other` as a Module, sharing this one's state when it is this module.
    Module same_or(PyObject* other) const {
        return other == object_ ? *this : Module(other);
    }

private:
    PyObject* object_;
    const ModuleState* state_;
};

}  // namespace gp
