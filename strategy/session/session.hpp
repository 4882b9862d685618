// One live session: the variables that its set-up, betting loop and report share,
// and the calls it makes the way the module's own Python code would make them.
#pragma once

#include "capi/ref.hpp"
#include "frame/constant_texts.hpp"
#include "frame/module_state.hpp"
#include "helpers/amount.hpp"
#include "helpers/form_data.hpp"
#include "helpers/progression.hpp"
#include "helpers/stake_rounding.hpp"

#include <cstdint>
#include <initializer_list>

namespace gp::session {

// The session's texts: the bet keys, the strategy's name, the graph's title and
// icon, the report's date format and outcomes, and the setting that names the
// sender of the report; field, text.
#define GP_SESSION_TEXTS(X)                                                    \
    X(key_red, "red")                                                          \
    X(key_black, "black")                                                      \
    X(key_low, "low")                                                          \
    X(key_high, "high")                                                        \
    X(key_even, "even")                                                        \
    X(key_odd, "odd")                                                          \
    X(strategy_name, GP_STRATEGY_NAME)                                         \
    X(graph_title, "Live Stats")                                               \
    X(graph_icon, "assets/Wheel_Pilot_logo.ico")                               \
    X(date_format, "%d/%m/%Y")                                                 \
    X(won, "Won")                                                              \
    X(lost, "Lost")                                                            \
    X(tied, "Tied")                                                            \
    X(table_limit, "Table Limit")                                              \
    X(support_address_variable, "GRADED_PROGRESSION_SUPPORT_ADDRESS")          \
    X(default_support_address, "support@tallyhouse-roulette.example")

// The builtins and the standard modules' attributes the session looks up, and
// the keyword of os.makedirs; field, text.
#define GP_SESSION_NAMES(X)                          \
    X(float_type, "float")                           \
    X(int_type, "int")                               \
    X(sleep, "sleep")                                \
    X(getenv, "getenv")                              \
    X(path, "path")                                  \
    X(join, "join")                                  \
    X(makedirs, "makedirs")                          \
    X(exist_ok, "exist_ok")                          \
    X(json_decode_error, "JSONDecodeError")          \
    X(now, "now")                                    \
    X(strftime, "strftime")

// The session's ints: field, value.
#define GP_SESSION_NUMBERS(X)                                                  \
    X(zero, 0)                                                                 \
    X(one, 1)                                                                  \
    X(table_max_index, 6)  /* max_bets()[6]: the largest stake of the table */ \
    X(notice_pause, 7)     /* seconds between the two spoken notices */

struct SessionTexts {
    GP_SESSION_TEXTS(GP_TEXT_FIELD)
    GP_SESSION_NAMES(GP_TEXT_FIELD)
    GP_SESSION_NUMBERS(GP_TEXT_FIELD)
};

const SessionTexts& session_texts();

// The eleven arguments, borrowed from the call.
struct Arguments {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
    PyObject* number;
    PyObject* to_addr;
    PyObject* version;
    PyObject* live_stats;
};

struct Session {
    Session(const Module& module_, const Arguments& args_)
        : module(module_),
          names(module_.state()),
          texts(session_texts()),
          form(form_texts()),
          args(args_),
          base_unit(Amount::of(args_.base_unit)) {}

    Module module;
    const ModuleState& names;  // the module's globals and the host's interface
    const SessionTexts& texts;
    const FormTexts& form;
    Arguments args;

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
    Amount initial_base_unit;
    // The progression's state: the balance, the high-water mark, the stake of
    // the latest bet and the depth (helpers/progression.hpp).
    progression::State<Amount> state;
    Amount percentage, initial_percentage;
    std::int64_t spin = 1;
    Ref spins, balances;
    bool live_stats = false;
    Ref curve_view;

    // Betting loop and report.
    Ref result;  // the latest winning number, then the outcome text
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
Ref host(const Session& s, PyObject* op, std::initializer_list<PyObject*> args);
// <module global owner>.<name>
Ref global_attribute(const Session& s, PyObject* owner, PyObject* name);
// callable(*args, <keyword>=value)
Ref call_with_keyword(PyObject* callable, std::initializer_list<PyObject*> args,
                      PyObject* keyword, PyObject* value);
// [*values], a new list
Ref list_of(std::initializer_list<PyObject*> values);
// obj[index]
Ref item(PyObject* obj, PyObject* index);

// The stake `amount` rounded to the session's table, "Down" after a winning spin
// and "Up" after a losing one, through the module global round_number.
Amount round_stake(const Session& s, const Amount& amount);

// The module globals read_data_from_file and process_graded_progression, called
// as the session's code calls them.
Ref read_form_file(const Session& s, PyObject* file_path);
Ref form_inputs(const Session& s, PyObject* data);

}  // namespace gp::session
