// The betting loop: one round per pass, a betting phase that chooses the stake and
// lays the chips, then a result phase that reads the winning number and settles it.
#include "session/session.hpp"

#include "capi/calls.hpp"

#include <climits>

namespace gp::session {

namespace {

// `for first, second in entry`, with the interpreter's messages.
void unpack_pair(PyObject* entry, Ref& first, Ref& second) {
    if (PyTuple_CheckExact(entry) && PyTuple_GET_SIZE(entry) == 2) {
        first = Ref::borrow(PyTuple_GET_ITEM(entry, 0));
        second = Ref::borrow(PyTuple_GET_ITEM(entry, 1));
        return;
    }
    Ref iterator = Ref::steal_or_null(PyObject_GetIter(entry));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(entry)->tp_iter == nullptr &&
            !PySequence_Check(entry))
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(entry)->tp_name);
        raise_current();
    }
    Ref* targets[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        *targets[i] = Ref::steal_or_null(PyIter_Next(iterator.get()));
        if (*targets[i]) continue;
        if (PyErr_Occurred()) raise_current();
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        raise_current();
    }
    Ref extra = Ref::steal_or_null(PyIter_Next(iterator.get()));
    if (extra) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) raise_current();
}

// How many times range(count) runs.
long long repetitions(PyObject* count) {
    Ref index = Ref::steal(PyNumber_Index(count));
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) raise_current();
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : 0;
    return n;
}

// Has the host split `amount` into chips and lays them: for each chip value, in
// the mapping's own order, selects the chip, then lays it as often as counted.
void lay_chips(const Session& s, PyObject* amount) {
    const ModuleState& n = s.names;
    PyObject* casino = s.args.casino;
    PyObject* table = s.args.table;
    PyObject* currency = s.args.currency;
    PyObject* version = s.args.version;
    Ref combination = host(s, n.find_best_combination, {casino, table, currency, amount, version});
    Ref entries = call(attribute(combination.get(), n.items).get(), {});
    Ref iterator = Ref::steal(PyObject_GetIter(entries.get()));
    while (Ref entry = Ref::steal_or_null(PyIter_Next(iterator.get()))) {
        Ref chip, count;
        unpack_pair(entry.get(), chip, count);
        host(s, n.click_at_base_unit, {casino, table, currency, chip.get(), s.state.balance.box(),
                                       s.initial_balance.box(), version});
        for (long long i = 0, times = repetitions(count.get()); i < times; ++i)
            call(s.func.get(), {casino, table});
    }
    if (PyErr_Occurred()) raise_current();
}

// The live session for the progression: the host's numbers, its table's
// maximum and stake rounding, its results and its La Partage tables; the chips
// are laid through the host before each stake is debited. Every value is
// computed again where the session's own code uses it again (its amounts may be
// any of the interpreter's numbers).
class Live : public AmountArithmetic {
public:
    static constexpr bool kRecomputes = true;
    static constexpr bool kBranchless = false;

    explicit Live(Session& s) : s_(s) {}

    Amount floor() const { return progression::floor_of(*this, s_.initial_balance, s_.max_loss); }
    Amount target() const { return progression::target_of(*this, s_.initial_balance, s_.goal); }
    const Amount& base() const { return s_.initial_base_unit; }
    Amount base_stake() const { return progression::first_stake_of(*this, s_.base_unit); }
    // The factor of the percentage the last spin left.
    Amount factor(bool) const { return progression::factor_of(*this, s_.percentage); }
    static constexpr bool has_table_max() { return true; }
    const Amount& table_max() const { return s_.max_color; }
    bool round_stake(const Amount& x, bool, Amount& out) const {
        out = session::round_stake(s_, x);
        return true;
    }

    // A round at depth 0 lays the chips of the unrounded base unit.
    void lay_base() const { lay_chips(s_, s_.base_unit.box()); }
    void lay(const Amount& stake) const { lay_chips(s_, stake.box()); }

    bool wins(const Ref& result) const {
        Ref winning = item(s_.result_map.get(), bet_key(s_).get());
        return check(PySequence_Contains(winning.get(), result.get())) != 0;
    }
    // On a La Partage table a zero gives half the stake back; it is still a loss.
    bool partage(const Ref& result) const {
        Ref partage_tables = host(s_, s_.names.la_partage_tables, {});
        return check(PySequence_Contains(partage_tables.get(), s_.args.table)) &&
               truth(Ref::steal(PyObject_RichCompare(result.get(), s_.texts.zero, Py_EQ)).get());
    }
    // One win undoes one raise: the next stake shrinks by the inverse factor.
    void won() const { s_.percentage = progression::shrink_of(*this, s_.initial_percentage); }
    void lost() const { s_.percentage = s_.initial_percentage; }

private:
    Session& s_;
};

// Records the point, then chooses the stake, lays the chips and debits the
// balance. False when a scaled stake breaks the loss limit or the table's
// maximum: the session ends then, before any chip is laid.
bool betting_phase(Session& s, Live& rules, progression::Stop<Amount>& stop) {
    check(PyList_Append(s.spins.get(), integer(s.spin - 1).get()));
    check(PyList_Append(s.balances.get(), s.state.balance.box()));
    if (s.live_stats) draw(s, s.spins.get(), s.balances.get(), round2(s.state.bet).box());
    return progression::stake(rules, s.state, stop) == progression::Step::Go;
}

void result_phase(Session& s, Live& rules) {
    ++s.spin;
    s.result = host(s, s.names.result_check, {s.args.casino, s.args.table, s.texts.one});
    progression::settle(rules, s.state, s.result);
}

}  // namespace

void play(Session& s) {
    const ModuleState& n = s.names;
    PyObject* casino = s.args.casino;
    PyObject* table = s.args.table;
    Live rules(s);
    progression::Stop<Amount> stop;
    while (progression::continues(rules, s.state, stop)) {
        if (truth(host(s, n.can_I_bet, {casino, table, bet_key(s).get()}).get()) &&
            !betting_phase(s, rules, stop))
            return;
        // The betting window has closed and the next one opened: the spin is over.
        if (truth(host(s, n.bet_time_closed, {casino, table, bet_key(s).get()}).get()) &&
            truth(host(s, n.can_I_bet, {casino, table, bet_key(s).get()}).get()))
            result_phase(s, rules);
    }
}

}  // namespace gp::session
