// Reading the host's saved form record and picking out the strategy's two inputs.
#include "frame/exported.hpp"
#include "frame/host.hpp"

namespace gp {

namespace {

// Calls file.close(); when an error is already being raised, a failing close is
// raised with that error as its context, as a `with` block would do.
void close_file(PyObject* file, PyObject* close_name) {
    PyObject* pending = PyErr_GetRaisedException();
    Ref close = Ref::steal_or_null(PyObject_GetAttr(file, close_name));
    Ref closed = Ref::steal_or_null(close ? PyObject_CallNoArgs(close.get()) : nullptr);
    if (pending == nullptr) {
        if (!closed) raise_current();
        return;
    }
    if (!closed) {
        PyObject* failure = PyErr_GetRaisedException();
        PyException_SetContext(failure, pending);  // steals `pending`
        PyErr_SetRaisedException(failure);
    } else {
        PyErr_SetRaisedException(pending);
    }
    raise_current();
}

}  // namespace

Ref read_data_from_file(PyObject* module, PyObject* file_path) {
    Ref os = global(module, intern("os").get());
    Ref stat = call(attribute(os.get(), intern("stat").get()).get(), {file_path});
    Ref size = attribute(stat.get(), intern("st_size").get());
    Ref zero = integer(0);
    if (truth(Ref::steal(PyObject_RichCompare(size.get(), zero.get(), Py_EQ)).get()))
        return Ref::borrow(Py_None);

    Ref open = global(module, intern("open").get());
    Ref mode = text("r");
    Ref file = call(open.get(), {file_path, mode.get()});
    Ref close_name = intern("close");
    Ref parsed;
    try {
        Ref json = global(module, intern("json").get());
        parsed = call(attribute(json.get(), intern("load").get()).get(), {file.get()});
    } catch (const PyErrorSet&) {
        close_file(file.get(), close_name.get());
    }
    close_file(file.get(), close_name.get());
    return parsed;
}

Ref process_graded_progression(PyObject*, PyObject* data) {
    Ref get = intern("get");
    Ref per = call(attribute(data, get.get()).get(), {text("graded_progression_prog").get()});
    Ref option =
        call(attribute(data, get.get()).get(), {text("option_menu_graded_progression").get()});
    return Ref::steal(PyTuple_Pack(2, per.get(), option.get()));
}

}  // namespace gp
