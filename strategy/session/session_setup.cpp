// The live session's entry and set-up: what it bets on, with what limits, and
// the wait until the host's table is ready.
#include "session/session.hpp"

#include "frame/exported.hpp"
#include "frame/host.hpp"

namespace gp::session {

namespace {

// The host operation that lays one chip on each bet spot.
struct BetSpot {
    const char* key;
    const char* operation;
};
constexpr BetSpot kBetSpots[] = {
    {"red", "click_on_red"},       {"black", "click_on_black"},
    {"even", "click_on_even"},     {"odd", "click_on_odd"},
    {"low", "click_on_first_half"}, {"high", "click_on_second_half"},
};

// The page's option labels and the bet keys that replace them, tested in this order.
struct OptionLabel {
    const char* label;
    const char* key;
};
constexpr OptionLabel kOptionLabels[] = {
    {"Graded Progression on Red", "red"},     {"Graded Progression on Black", "black"},
    {"Graded Progression on Even", "even"},   {"Graded Progression on Odd", "odd"},
    {"Graded Progression on 1-18", "low"},    {"Graded Progression on 19-36", "high"},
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
    s.function_map = Ref::steal(PyDict_New());
    for (const BetSpot& spot : kBetSpots) {
        Ref op = global_attribute(s, s.names.wheel_pilot, intern(spot.operation));
        check(PyDict_SetItemString(s.function_map.get(), spot.key, op.get()));
    }
    s.result_map = Ref::steal(PyDict_New());
    for (const BetSpot& spot : kBetSpots)
        check(PyDict_SetItemString(s.result_map.get(), spot.key, winning_numbers(spot.key).get()));
}

// Replaces an option label in number[1] by its bet key; anything else stays, so
// that a caller may pass a bet key directly.
void convert_option(Session& s) {
    Ref option = bet_key(s);
    for (const OptionLabel& entry : kOptionLabels) {
        Ref label = text(entry.label);
        if (truth(Ref::steal(PyObject_RichCompare(option.get(), label.get(), Py_EQ)).get())) {
            check(PyObject_SetItem(s.number.get(), s.names.one.get(), text(entry.key).get()));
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
    const Names& n = s.names;
    PyObject* casino = s.arg(kCasino);
    PyObject* table = s.arg(kTable);
    bool mute_called = false;
    bool message_told = false;
    while (truth(host(s, n.is_light, {casino, table, bet_key(s).get()}).get())) {
        if (!mute_called) {
            host(s, n.mute, {casino, table});
            mute_called = true;
        }
        if (!message_told) {
            host(s, n.speak_message, {});
            call(global_attribute(s, n.time, n.sleep).get(), {integer(7).get()});
            host(s, n.speak_message, {});
            message_told = true;
        }
    }
}

void open_graph(Session& s) {
    const Names& n = s.names;
    Ref view_class = global_attribute(s, n.curve_view_module, n.curve_view_class);
    Ref title = text("Live Stats");
    Ref icon = text("assets/Wheel_Pilot_logo.ico");
    s.curve_view = call(view_class.get(), {title.get(), n.strategy_name.get(), icon.get(),
                                           s.initial_balance.box()});
    Ref xs = list_of({n.zero.get()});
    Ref ys = list_of({s.initial_balance.box()});
    draw(s, xs.get(), ys.get(), n.zero.get());
}

}  // namespace

void check_base_unit(const Session& s) {
    // A base stake that rounds to nothing would be played, and raised by a
    // percentage of itself, as nothing for ever.
    const Amount rounded = round2(s.base_unit);
    if (!le(rounded, Amount::of_int(0))) return;
    PyErr_Format(PyExc_ValueError, "base_unit must round to a stake of at least 0.01, not %R",
                 s.arg(kBaseUnit));
    raise_current();
}

void draw(const Session& s, PyObject* xs, PyObject* ys, PyObject* stake) {
    const Names& n = s.names;
    call(attribute(s.curve_view.get(), n.update_graph.get()).get(),
         {n.strategy_name.get(), xs, ys, stake});
    call(attribute(s.curve_view.get(), n.keep_alive.get()).get(), {});
}

void set_up(Session& s) {
    const Names& n = s.names;
    s.start = call(global_attribute(s, n.time, n.time_fn).get(), {});

    PyObject* number = s.arg(kNumber);
    if (truth(Ref::steal(PyObject_RichCompare(number, n.zero.get(), Py_EQ)).get()))
        s.number = number_from_form(s);
    else
        s.number = Ref::borrow(number);  // the caller's list, converted in place

    build_tables(s);
    convert_option(s);
    s.max_bets = host(s, n.max_bets, {s.arg(kCasino), s.arg(kTable)});
    s.max_color = Amount::of(item(s.max_bets.get(), integer(6).get()));
    s.func = chip_operation(s);

    s.initial_balance = round2(Amount::of(s.arg(kInitialBalance)));
    s.balance = round2(s.initial_balance);
    s.goal = round2(Amount::of(s.arg(kGoal)));
    s.max_loss = round2(Amount::of(s.arg(kMaxLoss)));

    s.spin = 1;
    s.spins = Ref::steal(PyList_New(0));
    s.balances = Ref::steal(PyList_New(0));
    s.percentage = Amount::of(item(s.number.get(), n.zero.get()));
    s.initial_percentage = s.percentage;
    s.counter = 0;
    s.last_balance = round2(s.initial_balance);
    s.initial_base_unit = round2(s.base_unit);
    s.bet_amount = round2(s.base_unit);

    wait_until_ready(s);
    if (truth(s.arg(kLiveStats))) {
        s.live_stats = true;
        open_graph(s);
    }
}

}  // namespace gp::session

namespace gp {

Ref graded_progression_strategy(PyObject* module, PyObject* const* args) {
    session::Session s(module, args);
    session::check_base_unit(s);
    session::set_up(s);
    session::play(s);
    session::report(s);
    return Ref::borrow(Py_None);
}

}  // namespace gp
