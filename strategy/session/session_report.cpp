// The end of a live session: the balance curve is closed, the outcome classified
// and the session reported to the host.
#include "session/session.hpp"

#include "capi/calls.hpp"

namespace gp::session {

namespace {

PyObject* outcome(const Session& s) {
    const AmountArithmetic a;
    if (ge(s.state.balance, progression::target_of(a, s.initial_balance, s.goal))) return s.texts.won;
    if (lt(subtract(s.state.balance, s.state.bet),
           progression::floor_of(a, s.initial_balance, s.max_loss)) &&
        ne(s.state.balance, s.initial_balance))
        return s.texts.lost;
    if (eq(s.state.balance, s.initial_balance)) return s.texts.tied;
    return s.texts.table_limit;  // the stake had outgrown the table's maximum
}

// The host's formatting of the whole seconds since the session started.
Ref total_time(const Session& s) {
    const ModuleState& n = s.names;
    Ref end = call(global_attribute(s, n.time, n.time).get(), {});
    Ref elapsed = Ref::steal(PyNumber_Subtract(end.get(), s.start.get()));
    Ref seconds = call(global(s.module.get(), s.texts.int_type).get(), {elapsed.get()});
    return host(s, n.format_time, {seconds.get()});
}

Ref formatted_date(const Session& s) {
    const ModuleState& n = s.names;
    Ref now = call(global_attribute(s, n.datetime, s.texts.now).get(), {});
    return call(attribute(now.get(), s.texts.strftime).get(), {s.texts.date_format});
}

}  // namespace

void report(Session& s) {
    const ModuleState& n = s.names;
    check(PyList_Append(s.spins.get(), integer(s.spin - 1).get()));
    check(PyList_Append(s.balances.get(), s.state.balance.box()));
    if (s.live_stats) draw(s, s.spins.get(), s.balances.get(), s.texts.zero);

    s.result = Ref::borrow(outcome(s));
    Ref duration = total_time(s);
    Ref date = formatted_date(s);

    host(s, n.save_balance, {s.spins.get()});
    host(s, n.save_balance, {s.balances.get()});

    PyObject* casino = s.args.casino;
    PyObject* base_unit = s.args.base_unit;
    Ref record = list_of({date.get(), casino, s.texts.strategy_name, base_unit,
                          s.initial_balance.box(), s.goal.box(), s.state.balance.box(), s.result.get(),
                          duration.get()});
    host(s, n.save_data, {record.get()});

    Ref send_email = global_attribute(s, n.wheel_pilot, n.send_email);
    // The sender is the vendor's support address, a setting read from the
    // environment at the end of every session.
    Ref from_addr = call(global_attribute(s, n.os, s.texts.getenv).get(),
                         {s.texts.support_address_variable, s.texts.default_support_address});
    call_with_keyword(send_email.get(),
                      {casino, s.args.table, s.args.to_addr, s.result.get(), s.args.currency,
                       base_unit, s.initial_balance.box(), s.state.balance.box(), s.goal.box(),
                       duration.get(), s.texts.strategy_name},
                      n.from_addr, from_addr.get());

    if (s.live_stats) call(attribute(s.curve_view.get(), n.run).get(), {});
}

}  // namespace gp::session
