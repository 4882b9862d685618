// The live session's entry and set-up: what it bets on, with what limits, and
// the wait until the host's table is ready.
#include "session/session.hpp"

#include "capi/calls.hpp"
#include "frame/exported.hpp"

namespace gp::session {

const SessionTexts& session_texts() {
    return constant_texts<SessionTexts>([](SessionTexts& t, InternedTexts& make) {
        GP_SESSION_TEXTS(GP_MAKE_TEXT)
        GP_SESSION_NAMES(GP_MAKE_TEXT)
        GP_SESSION_NUMBERS(GP_MAKE_NUMBER)
    });
}

namespace {

// The host operation that lays one chip on each bet spot.
struct BetSpot {
    const char* key;
    PyObject* SessionTexts::*key_text;
    PyObject* ModuleState::*operation;
};
constexpr BetSpot kBetSpots[] = {
    {"red", &SessionTexts::key_red, &ModuleState::click_on_red},
    {"black", &SessionTexts::key_black, &ModuleState::click_on_black},
    {"even", &SessionTexts::key_even, &ModuleState::click_on_even},
    {"odd", &SessionTexts::key_odd, &ModuleState::click_on_odd},
    {"low", &SessionTexts::key_low, &ModuleState::click_on_first_half},
    {"high", &SessionTexts::key_high, &ModuleState::click_on_second_half},
};

// The page's option labels and the bet keys that replace them, tested in this order.
struct OptionLabel {
    PyObject* FormTexts::*label;
    PyObject* SessionTexts::*key;
};
constexpr OptionLabel kOptionLabels[] = {
    {&FormTexts::label_red, &SessionTexts::key_red},
    {&FormTexts::label_black, &SessionTexts::key_black},
    {&FormTexts::label_even, &SessionTexts::key_even},
    {&FormTexts::label_odd, &SessionTexts::key_odd},
    {&FormTexts::label_low, &SessionTexts::key_low},
    {&FormTexts::label_high, &SessionTexts::key_high},
};

// The red numbers of a single-zero wheel.
constexpr int kRed[] = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};

bool is_red(int n) {
    for (int r : kRed)
        if (r == n) return true;
    return false;
}

// Whether `n` (1 to 36) wins the bet `key`; 0 wins no bet.
bool wins(const char* key, int n) {
    switch (key[0]) {
        case 'r': return is_red(n);
        case 'b': return !is_red(n);
        case 'e': return n % 2 == 0;
        case 'o': return n % 2 == 1;
        case 'l': return n <= 18;
        default: return n >= 19;  // "high"
    }
}

Ref winning_numbers(const char* key) {
    Ref numbers = Ref::steal(PyList_New(0));
    for (int n = 1; n <= 36; ++n)
        if (wins(key, n)) check(PyList_Append(numbers.get(), integer(n).get()));
    return numbers;
}

void build_tables(Session& s) {
    const ModuleState& n = s.names;
    s.function_map = Ref::steal(PyDict_New());
    for (const BetSpot& spot : kBetSpots) {
        Ref op = global_attribute(s, n.wheel_pilot, n.*spot.operation);
        check(PyDict_SetItem(s.function_map.get(), s.texts.*spot.key_text, op.get()));
    }
    s.result_map = Ref::steal(PyDict_New());
    for (const BetSpot& spot : kBetSpots)
        check(PyDict_SetItem(s.result_map.get(), s.texts.*spot.key_text,
                             winning_numbers(spot.key).get()));
}

// Replaces an option label in number[1] by its bet key; anything else stays, so
// that a caller may pass a bet key directly.
void convert_option(Session& s) {
    Ref option = bet_key(s);
    for (const OptionLabel& entry : kOptionLabels) {
        if (truth(Ref::steal(PyObject_RichCompare(option.get(), s.form.*entry.label, Py_EQ)).get())) {
            check(PyObject_SetItem(s.number.get(), s.texts.one, s.texts.*entry.key));
            return;
        }
    }
}

// function_map.get(number[1])
Ref chip_operation(const Session& s) {
    Ref key = bet_key(s);
    PyObject* op = PyDict_GetItemWithError(s.function_map.get(), key.get());  // borrowed
    if (op == nullptr && PyErr_Occurred()) raise_current();
    return Ref::borrow(op != nullptr ? op : Py_None);
}

// While the host's light is on, the session waits: it mutes the table once and
// speaks the notice twice, seven seconds apart, then only asks again.
void wait_until_ready(const Session& s) {
    const ModuleState& n = s.names;
    PyObject* casino = s.args.casino;
    PyObject* table = s.args.table;
    bool mute_called = false;
    bool message_told = false;
    while (truth(host(s, n.is_light, {casino, table, bet_key(s).get()}).get())) {
        if (!mute_called) {
            host(s, n.mute, {casino, table});
            mute_called = true;
        }
        if (!message_told) {
            host(s, n.speak_message, {});
            call(global_attribute(s, n.time, s.texts.sleep).get(), {s.texts.notice_pause});
            host(s, n.speak_message, {});
            message_told = true;
        }
    }
}

void open_graph(Session& s) {
    const ModuleState& n = s.names;
    Ref view_class = global_attribute(s, n.curve_view, n.curve_view_class);
    s.curve_view = call(view_class.get(), {s.texts.graph_title, s.texts.strategy_name, s.texts.graph_icon,
                                           s.initial_balance.box()});
    Ref xs = list_of({s.texts.zero});
    Ref ys = list_of({s.initial_balance.box()});
    draw(s, xs.get(), ys.get(), s.texts.zero);
}

}  // namespace

void check_base_unit(const Session& s) {
    // A base stake that rounds to nothing would be played, and raised by a
    // percentage of itself, as nothing for ever.
    const Amount rounded = round2(s.base_unit);
    if (!le(rounded, Amount::of_int(0))) return;
    PyErr_Format(PyExc_ValueError, "base_unit must round to a stake of at least 0.01, not %R",
                 s.args.base_unit);
    raise_current();
}

void draw(const Session& s, PyObject* xs, PyObject* ys, PyObject* stake) {
    const ModuleState& n = s.names;
    call(attribute(s.curve_view.get(), n.update_graph).get(),
         {s.texts.strategy_name, xs, ys, stake});
    call(attribute(s.curve_view.get(), n.keep_alive).get(), {});
}

void set_up(Session& s) {
    const ModuleState& n = s.names;
    s.start = call(global_attribute(s, n.time, n.time).get(), {});

    PyObject* number = s.args.number;
    if (truth(Ref::steal(PyObject_RichCompare(number, s.texts.zero, Py_EQ)).get()))
        s.number = number_from_form(s);
    else
        s.number = Ref::borrow(number);  // the caller's list, converted in place

    build_tables(s);
    convert_option(s);
    s.max_bets = host(s, n.max_bets, {s.args.casino, s.args.table});
    s.max_color = Amount::of(item(s.max_bets.get(), s.texts.table_max_index));
    s.func = chip_operation(s);

    s.initial_balance = round2(Amount::of(s.args.initial_balance));
    s.state.balance = round2(s.initial_balance);
    s.goal = round2(Amount::of(s.args.goal));
    s.max_loss = round2(Amount::of(s.args.max_loss));

    s.spin = 1;
    s.spins = Ref::steal(PyList_New(0));
    s.balances = Ref::steal(PyList_New(0));
    s.percentage = Amount::of(item(s.number.get(), s.texts.zero));
    s.initial_percentage = s.percentage;
    s.state.counter = 0;
    s.state.last_balance = round2(s.initial_balance);
    s.initial_base_unit = round2(s.base_unit);
    s.state.bet = round2(s.base_unit);

    wait_until_ready(s);
    if (truth(s.args.live_stats)) {
        s.live_stats = true;
        open_graph(s);
    }
}

}  // namespace gp::session

namespace gp {

Ref graded_progression_strategy(const Module& module, PyObject* casino, PyObject* table,
                                PyObject* currency, PyObject* base_unit,
                                PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                                PyObject* number, PyObject* to_addr, PyObject* version,
                                PyObject* liveStats) {
    session::Session s(module, {casino, table, currency, base_unit, initial_balance, goal,
                                max_loss, number, to_addr, version, liveStats});
    session::check_base_unit(s);
    session::set_up(s);
    session::play(s);
    session::report(s);
    return Ref::borrow(Py_None);
}

}  // namespace gp
