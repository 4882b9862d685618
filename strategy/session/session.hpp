// One live session: the variables that its set-up, betting loop and report share,
// and the calls it makes the way the module's own Python code would make them.
#pragma once

#include "frame/ref.hpp"
#include "helpers/amount.hpp"
#include "helpers/stake_rounding.hpp"

#include <cstdint>
#include <initializer_list>

namespace gp::session {

// Interned names and constant objects of one session; made once per call.
struct Names {
    // Module globals.
    Ref wheel_pilot, curve_view_module, time, os, datetime, json;
    Ref read_data_from_file, process_graded_progression, round_number;
    Ref open, float_type, int_type;
    // Host operations and graph methods.
    Ref max_bets, is_light, mute, speak_message, can_I_bet, find_best_combination,
        click_at_base_unit, bet_time_closed, result_check, la_partage_tables, format_time,
        save_balance, save_data, send_email, curve_view_class, update_graph, keep_alive, run;
    // Attributes of the standard modules and of host answers.
    Ref time_fn, sleep, getenv, path, join, makedirs, close, items, json_decode_error, now,
        strftime;
    // Keyword names.
    Ref exist_ok, from_addr;
    // Constants.
    Ref strategy_name, zero, one, up, down;
    RoundingNames rounding;

    static Names make();
};

// The eleven arguments, in parameter order, borrowed from the call.
enum Argument : int {
    kCasino,
    kTable,
    kCurrency,
    kBaseUnit,
    kInitialBalance,
    kGoal,
    kMaxLoss,
    kNumber,
    kToAddr,
    kVersion,
    kLiveStats,
};

struct Session {
    Session(PyObject* module_, PyObject* const* args_)
        : module(module_),
          args(args_),
          names(Names::make()),
          base_unit(Amount::of(args_[kBaseUnit])) {}

    PyObject* module;
    PyObject* const* args;
    Names names;

    // Set-up.
    Ref start;         // wall clock at entry
    Ref number;        // the caller's list, or the list made from the form record
    Ref function_map;  // bet key -> host operation laying one chip on that bet
    Ref result_map;    // bet key -> winning numbers
    Ref max_bets;
    Amount max_color;
    Ref func;          // the bet key's chip operation, or None
    Amount base_unit;  // unrounded, as the caller passed it
    Amount initial_balance, goal, max_loss;
    Amount balance, last_balance, initial_base_unit, bet_amount;
    Amount percentage, initial_percentage;
    std::int64_t spin = 1;
    std::int64_t counter = 0;
    Ref spins, balances;
    // Read only by scaled stakes, which come only after a losing spin has set it.
    Direction direction = Direction::Up;
    bool live_stats = false;
    Ref curve_view;

    // Betting loop and report.
    Ref result;  // the latest winning number, then the outcome text

    PyObject* arg(Argument a) const noexcept { return args[a]; }
};

// The stages of a session, in the order they run.
void check_base_unit(const Session& s);
void set_up(Session& s);
void play(Session& s);
void report(Session& s);

// With the live-stats graph: update_graph(strategy name, xs, ys, stake), then keep_alive().
void draw(const Session& s, PyObject* xs, PyObject* ys, PyObject* stake);

// Waits for the host's form record; returns the list [percentage, option].
Ref number_from_form(const Session& s);

// number[1] as it stands now: the bet key once the set-up has converted it.
Ref bet_key(const Session& s);

// Wheel_Pilot.<op>(*args), looked up on the module global when called.
Ref host(const Session& s, const Ref& op, std::initializer_list<PyObject*> args);
// <module global owner>.<name>
Ref global_attribute(const Session& s, const Ref& owner, const Ref& name);
// callable(*args, <keyword>=value)
Ref call_with_keyword(PyObject* callable, std::initializer_list<PyObject*> args,
                      PyObject* keyword, PyObject* value);
// [*values], a new list
Ref list_of(std::initializer_list<PyObject*> values);
// obj[index]
Ref item(PyObject* obj, PyObject* index);

// The module globals round_number, read_data_from_file and process_graded_progression,
// called natively while they are still the module's own functions.
Amount round_number(const Session& s, const Amount& amount);
Ref read_data_from_file(const Session& s, PyObject* file_path);
Ref process_graded_progression(const Session& s, PyObject* data);

}  // namespace gp::session
