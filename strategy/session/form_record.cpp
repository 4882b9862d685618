// Waiting for the form record that the host saves from its web page, and taking
// the raise percentage and the bet option from it.
#include "session/session.hpp"

#include "frame/host.hpp"

namespace gp::session {

namespace {

// One read of the form file. The host may be writing the file while it is read:
// a record that does not parse yet counts as no record, like an empty file, and
// `incomplete` says so. Every other error propagates.
Ref read_form_record(const Session& s, PyObject* file_path, bool& incomplete) {
    incomplete = false;
    try {
        return read_data_from_file(s, file_path);
    } catch (const PyErrorSet&) {
    }
    Ref raised = Ref::steal_or_null(PyErr_GetRaisedException());
    Ref decode_error;
    try {
        decode_error = global_attribute(s, s.names.json, s.names.json_decode_error);
    } catch (const PyErrorSet&) {
        // A failing look-up is raised while the read's error is being handled.
        PyObject* failure = PyErr_GetRaisedException();
        PyException_SetContext(failure, raised.release());  // steals the read's error
        PyErr_SetRaisedException(failure);
        throw;
    }
    if (!PyErr_GivenExceptionMatches(raised.get(), decode_error.get())) {
        PyErr_SetRaisedException(raised.release());
        raise_current();
    }
    incomplete = true;
    return Ref::borrow(Py_None);
}

// Opening for writing empties the file.
void empty_file(const Session& s, PyObject* file_path) {
    Ref open = global(s.module, s.names.open.get());
    Ref mode = text("w");
    Ref file = call(open.get(), {file_path, mode.get()});
    call(attribute(file.get(), s.names.close.get()).get(), {});
}

Ref os_path_join(const Session& s, PyObject* a, PyObject* b) {
    Ref path = global_attribute(s, s.names.os, s.names.path);
    return call(attribute(path.get(), s.names.join.get()).get(), {a, b});
}

}  // namespace

Ref number_from_form(const Session& s) {
    Ref appdata_name = text("APPDATA");
    Ref appdata = call(global_attribute(s, s.names.os, s.names.getenv).get(), {appdata_name.get()});
    Ref folder_name = text("Tallyhouse_Roulette");
    Ref user_data_path = os_path_join(s, appdata.get(), folder_name.get());
    call_with_keyword(global_attribute(s, s.names.os, s.names.makedirs).get(),
                      {user_data_path.get()}, s.names.exist_ok.get(), Py_True);
    Ref file_name = text("form_data.txt");
    Ref file_path = os_path_join(s, user_data_path.get(), file_name.get());

    // The record read at entry is taken out of the file, so that the next session
    // waits for a new one. A file found empty or holding a record still being
    // written is left alone: emptying it then could only destroy what the host
    // writes meanwhile. A record that arrives during the wait stays in the file.
    bool incomplete = false;
    Ref data = read_form_record(s, file_path.get(), incomplete);
    if (!incomplete && data.get() != Py_None) empty_file(s, file_path.get());
    while (data.get() == Py_None) data = read_form_record(s, file_path.get(), incomplete);

    Ref float_type = global(s.module, s.names.float_type.get());
    Ref per = item(process_graded_progression(s, data.get()).get(), s.names.zero.get());
    Ref percentage = call(float_type.get(), {per.get()});
    Ref option = item(process_graded_progression(s, data.get()).get(), s.names.one.get());

    return list_of({percentage.get(), option.get()});
}

}  // namespace gp::session
