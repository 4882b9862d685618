// The end of a live session: the balance curve is closed, the outcome classified
// and the session reported to the host.
#include "session/session.hpp"

#include "frame/host.hpp"

namespace gp::session {

namespace {

// The sender of report e-mails: the vendor's support address, a setting read
// from the environment at the end of every session.
constexpr const char* kSupportAddressVariable = "GRADED_PROGRESSION_SUPPORT_ADDRESS";
constexpr const char* kDefaultSupportAddress = "support@tallyhouse-roulette.example";

const char* outcome(const Session& s) {
    if (ge(s.balance, add(s.initial_balance, s.goal))) return "Won";
    if (lt(subtract(s.balance, s.bet_amount), subtract(s.initial_balance, s.max_loss)) &&
        ne(s.balance, s.initial_balance))
        return "Lost";
    if (eq(s.balance, s.initial_balance)) return "Tied";
    return "Table Limit";  // the stake had outgrown the table's maximum
}

// The host's formatting of the whole seconds since the session started.
Ref total_time(const Session& s) {
    const Names& n = s.names;
    Ref end = call(global_attribute(s, n.time, n.time_fn).get(), {});
    Ref elapsed = Ref::steal(PyNumber_Subtract(end.get(), s.start.get()));
    Ref seconds = call(global(s.module, n.int_type.get()).get(), {elapsed.get()});
    return host(s, n.format_time, {seconds.get()});
}

Ref formatted_date(const Session& s) {
    const Names& n = s.names;
    Ref now = call(global_attribute(s, n.datetime, n.now).get(), {});
    Ref format = text("%d/%m/%Y");
    return call(attribute(now.get(), n.strftime.get()).get(), {format.get()});
}

}  // namespace

void report(Session& s) {
    const Names& n = s.names;
    check(PyList_Append(s.spins.get(), integer(s.spin - 1).get()));
    check(PyList_Append(s.balances.get(), s.balance.box()));
    if (s.live_stats) draw(s, s.spins.get(), s.balances.get(), n.zero.get());

    s.result = text(outcome(s));
    Ref duration = total_time(s);
    Ref date = formatted_date(s);

    host(s, n.save_balance, {s.spins.get()});
    host(s, n.save_balance, {s.balances.get()});

    PyObject* casino = s.arg(kCasino);
    PyObject* base_unit = s.arg(kBaseUnit);
    Ref record = list_of({date.get(), casino, n.strategy_name.get(), base_unit,
                          s.initial_balance.box(), s.goal.box(), s.balance.box(), s.result.get(),
                          duration.get()});
    host(s, n.save_data, {record.get()});

    Ref send_email = global_attribute(s, n.wheel_pilot, n.send_email);
    Ref variable = text(kSupportAddressVariable);
    Ref fallback = text(kDefaultSupportAddress);
    Ref from_addr =
        call(global_attribute(s, n.os, n.getenv).get(), {variable.get(), fallback.get()});
    call_with_keyword(send_email.get(),
                      {casino, s.arg(kTable), s.arg(kToAddr), s.result.get(), s.arg(kCurrency),
                       base_unit, s.initial_balance.box(), s.balance.box(), s.goal.box(),
                       duration.get(), n.strategy_name.get()},
                      n.from_addr.get(), from_addr.get());

    if (s.live_stats) call(attribute(s.curve_view.get(), n.run.get()).get(), {});
}

}  // namespace gp::session
