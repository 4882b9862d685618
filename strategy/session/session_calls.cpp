// How a session reaches the host, the standard modules and the module's own
// functions: every name is looked up when it is used, as the module's Python code
// would look it up.
#include "session/session.hpp"

#include "frame/exported.hpp"
#include "frame/host.hpp"

#include <vector>

namespace gp::session {

Names Names::make() {
    Names n;
    n.wheel_pilot = intern("Wheel_Pilot");
    n.curve_view_module = intern("Curve_View");
    n.time = intern("time");
    n.os = intern("os");
    n.datetime = intern("datetime");
    n.json = intern("json");
    n.read_data_from_file = intern("read_data_from_file");
    n.process_graded_progression = intern("process_graded_progression");
    n.round_number = intern("round_number");
    n.open = intern("open");
    n.float_type = intern("float");
    n.int_type = intern("int");

    n.max_bets = intern("max_bets");
    n.is_light = intern("is_light");
    n.mute = intern("mute");
    n.speak_message = intern("speak_message");
    n.can_I_bet = intern("can_I_bet");
    n.find_best_combination = intern("find_best_combination");
    n.click_at_base_unit = intern("click_at_base_unit");
    n.bet_time_closed = intern("bet_time_closed");
    n.result_check = intern("result_check");
    n.la_partage_tables = intern("la_partage_tables");
    n.format_time = intern("format_time");
    n.save_balance = intern("save_balance");
    n.save_data = intern("save_data");
    n.send_email = intern("send_email");
    n.curve_view_class = intern("CurveView");
    n.update_graph = intern("update_graph");
    n.keep_alive = intern("keep_alive");
    n.run = intern("run");

    n.time_fn = intern("time");
    n.sleep = intern("sleep");
    n.getenv = intern("getenv");
    n.path = intern("path");
    n.join = intern("join");
    n.makedirs = intern("makedirs");
    n.close = intern("close");
    n.items = intern("items");
    n.json_decode_error = intern("JSONDecodeError");
    n.now = intern("now");
    n.strftime = intern("strftime");

    n.exist_ok = intern("exist_ok");
    n.from_addr = intern("from_addr");

    n.strategy_name = text("Graded Progression");
    n.zero = integer(0);
    n.one = integer(1);
    n.up = text("Up");
    n.down = text("Down");
    n.rounding = RoundingNames::make();
    return n;
}

Ref bet_key(const Session& s) { return item(s.number.get(), s.names.one.get()); }

Ref host(const Session& s, const Ref& op, std::initializer_list<PyObject*> args) {
    return call_global_attribute(s.module, s.names.wheel_pilot.get(), op.get(), args);
}

Ref global_attribute(const Session& s, const Ref& owner, const Ref& name) {
    Ref target = global(s.module, owner.get());
    return attribute(target.get(), name.get());
}

Ref call_with_keyword(PyObject* callable, std::initializer_list<PyObject*> args,
                      PyObject* keyword, PyObject* value) {
    std::vector<PyObject*> all(args.begin(), args.end());
    all.push_back(value);
    Ref kwnames = Ref::steal(PyTuple_Pack(1, keyword));
    return Ref::steal(PyObject_Vectorcall(callable, all.data(), args.size(), kwnames.get()));
}

Ref list_of(std::initializer_list<PyObject*> values) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (PyObject* v : values) PyList_SET_ITEM(list.get(), i++, Py_NewRef(v));
    return list;
}

Ref item(PyObject* obj, PyObject* index) { return Ref::steal(PyObject_GetItem(obj, index)); }

Amount round_number(const Session& s, const Amount& amount) {
    Ref f = global(s.module, s.names.round_number.get());
    PyObject* casino = s.arg(kCasino);
    PyObject* table = s.arg(kTable);
    PyObject* currency = s.arg(kCurrency);
    if (is_exported(f.get(), Exported::RoundNumber))
        return round_to_step(own_module(f.get()), s.names.rounding, amount, casino, table,
                             currency, s.direction);
    PyObject* direction = (s.direction == Direction::Up ? s.names.up : s.names.down).get();
    return Amount::of(call(f.get(), {amount.box(), casino, table, currency, direction}));
}

Ref read_data_from_file(const Session& s, PyObject* file_path) {
    Ref f = global(s.module, s.names.read_data_from_file.get());
    if (is_exported(f.get(), Exported::ReadDataFromFile))
        return gp::read_data_from_file(own_module(f.get()), file_path);
    return call(f.get(), {file_path});
}

Ref process_graded_progression(const Session& s, PyObject* data) {
    Ref f = global(s.module, s.names.process_graded_progression.get());
    if (is_exported(f.get(), Exported::ProcessGradedProgression))
        return gp::process_graded_progression(own_module(f.get()), data);
    return call(f.get(), {data});
}

}  // namespace gp::session
