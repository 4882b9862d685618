// How a session reaches the host, the standard modules and the module's own
// functions: every name is looked up when it is used, as the module's Python code
// would look it up.
#include "session/session.hpp"

#include "capi/calls.hpp"
#include "frame/exported.hpp"

#include <vector>

namespace gp::session {

Ref bet_key(const Session& s) { return item(s.number.get(), s.texts.one); }

Ref host(const Session& s, PyObject* op, std::initializer_list<PyObject*> args) {
    return call_global_attribute(s.module.get(), s.names.wheel_pilot, op, args);
}

Ref global_attribute(const Session& s, PyObject* owner, PyObject* name) {
    Ref target = global(s.module.get(), owner);
    return attribute(target.get(), name);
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

Amount round_stake(const Session& s, const Amount& amount) {
    return gp::round_stake(s.module, amount, s.args.casino, s.args.table, s.args.currency,
                           s.state.after_win ? Direction::Down : Direction::Up);
}

Ref read_form_file(const Session& s, PyObject* file_path) {
    return call_own<Exported::ReadDataFromFile>(
        s.module, [&](const Module& own) { return read_data_from_file(own, file_path); },
        [&](PyObject* reader) { return call(reader, {file_path}); });
}

Ref form_inputs(const Session& s, PyObject* data) {
    return call_own<Exported::ProcessGradedProgression>(
        s.module, [&](const Module& own) { return process_graded_progression(own, data); },
        [&](PyObject* process) { return call(process, {data}); });
}

}  // namespace gp::session
