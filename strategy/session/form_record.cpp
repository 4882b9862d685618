// Waiting for the form record that the host saves from its web page, and taking
// the raise percentage and the bet option from it.
#include "session/session.hpp"

#include "capi/calls.hpp"
#include "capi/pending_error.hpp"

#include <cerrno>
#include <utility>

namespace gp::session {

namespace {

// How long the wait gives a record that does not parse to change before it
// takes it as one that never will, and a file that reads as empty before it
// makes sure that it is a file at all.
constexpr double kGraceSeconds = 2.0;

double seconds_now() {
    // The interpreter's own clock: the module's `time` global is the host's, whose
    // answers date the session.
    Ref time = Ref::steal(PyImport_ImportModule("time"));
    Ref now = call(attribute(time.get(), "monotonic").get(), {});
    const double value = PyFloat_AsDouble(now.get());
    if (value == -1.0 && PyErr_Occurred()) raise_current();
    return value;
}

// What the wait has seen so far, so that it can tell a form file that will
// never give a record from one that the host has yet to write.
class FormWait {
public:
    // The read found the file empty. A folder reads so on Windows (its size is
    // 0), a FIFO or a device everywhere: after the grace, and a grace apart,
    // the file's kind is checked, and anything but a regular file ends the wait.
    void after_empty(const Session& s, PyObject* file_path) {
        last_failure_ = Ref{};
        const double now = seconds_now();
        if (empty_since_ < 0.0) {
            empty_since_ = now;
            return;
        }
        if (now - empty_since_ < kGraceSeconds) return;
        empty_since_ = now;
        Ref status = call(global_attribute(s, s.names.os, s.form.stat).get(), {file_path});
        Ref mode_number = attribute(status.get(), "st_mode");
        const long long mode = PyLong_AsLongLong(mode_number.get());
        if (mode == -1 && PyErr_Occurred()) raise_current();
        constexpr long long kKindMask = 0170000, kFolder = 0040000, kRegularFile = 0100000;
        if ((mode & kKindMask) == kFolder) {
            PyErr_SetObject(PyExc_IsADirectoryError,
                            Ref::steal(Py_BuildValue("(isO)", EISDIR, "Is a directory",
                                                     file_path)).get());
            raise_current();
        }
        if ((mode & kKindMask) != kRegularFile) {
            PyErr_Format(PyExc_OSError,
                         "%R is not a regular file: no form record can be read from it",
                         file_path);
            raise_current();
        }
    }

    // The read met a record that does not parse (`error`, borrowed, the failure
    // being handled). One that the host is writing changes from read to read;
    // the same failure on the same text for the whole grace ends the wait.
    void after_unreadable(PyObject* file_path, PyObject* error) {
        empty_since_ = -1.0;
        Ref failure = failure_key(error);
        const double now = seconds_now();
        if (!last_failure_ ||
            check(PyObject_RichCompareBool(failure.get(), last_failure_.get(), Py_EQ)) == 0) {
            last_failure_ = std::move(failure);
            unreadable_since_ = now;
            return;
        }
        if (now - unreadable_since_ < kGraceSeconds) return;
        Ref message = Ref::steal(PyUnicode_FromFormat(
            "The form record in %R cannot be read and has not changed for %d s: %S "
            "(a record saved by hand must be plain text, UTF-8 without a byte-order mark)",
            file_path, static_cast<int>(kGraceSeconds), error));
        Ref refusal = Ref::steal(PyObject_CallOneArg(PyExc_ValueError, message.get()));
        PyException_SetCause(refusal.get(), Py_NewRef(error));
        PyException_SetContext(refusal.get(), Py_NewRef(error));
        PyErr_SetRaisedException(refusal.release());
        raise_current();
    }

private:
    // (type, description, the text or bytes that failed) of a failure.
    static Ref failure_key(PyObject* error) {
        Ref description = Ref::steal(PyObject_Str(error));
        Ref content = Ref::steal_or_null(PyObject_GetAttrString(error, "doc"));
        if (!content) {
            PyErr_Clear();
            content = Ref::steal_or_null(PyObject_GetAttrString(error, "object"));
        }
        if (!content) {
            PyErr_Clear();
            content = Ref::borrow(Py_None);
        }
        return Ref::steal(PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(error)),
                                       description.get(), content.get()));
    }

    double empty_since_ = -1.0;
    double unreadable_since_ = 0.0;
    Ref last_failure_;
};

// One read of the form file. The host may be writing the file while it is read:
// a record that does not parse yet (as JSON, or in the default encoding) counts
// as no record, like an empty file, and `incomplete` says so; `wait` ends the
// wait when such a record, or the file itself, can never give one. Every other
// error propagates.
Ref read_form_record(const Session& s, PyObject* file_path, bool& incomplete, FormWait& wait) {
    incomplete = false;
    try {
        Ref data = read_form_file(s, file_path);
        if (data.get() == Py_None) wait.after_empty(s, file_path);
        return data;
    } catch (const PyErrorSet&) {
    }
    {
        // A failing look-up is raised while the read's error is being handled.
        PendingError reading(PendingError::Cleanup::Chained);
        Ref decode_error = global_attribute(s, s.names.json, s.texts.json_decode_error);
        if (PyErr_GivenExceptionMatches(reading.get(), decode_error.get()) ||
            PyErr_GivenExceptionMatches(reading.get(), PyExc_UnicodeDecodeError)) {
            wait.after_unreadable(file_path, reading.get());
            reading.handled();
            incomplete = true;
            return Ref::borrow(Py_None);
        }
    }
    raise_current();
}

// Opening for writing empties the file.
void empty_file(const Session& s, PyObject* file_path) {
    Ref open = global(s.module.get(), s.form.open);
    Ref file = call(open.get(), {file_path, s.form.write_mode});
    call(attribute(file.get(), s.form.close).get(), {});
}

Ref os_path_join(const Session& s, PyObject* a, PyObject* b) {
    Ref path = global_attribute(s, s.names.os, s.texts.path);
    return call(attribute(path.get(), s.texts.join).get(), {a, b});
}

}  // namespace

Ref number_from_form(const Session& s) {
    const ModuleState& n = s.names;
    Ref appdata = call(global_attribute(s, n.os, s.texts.getenv).get(), {s.form.appdata});
    Ref user_data_path = os_path_join(s, appdata.get(), s.form.data_folder);
    call_with_keyword(global_attribute(s, n.os, s.texts.makedirs).get(), {user_data_path.get()},
                      s.texts.exist_ok, Py_True);
    Ref file_path = os_path_join(s, user_data_path.get(), s.form.form_file);

    // The record read at entry is taken out of the file, so that the next session
    // waits for a new one. A file found empty or holding a record still being
    // written is left alone: emptying it then could only destroy what the host
    // writes meanwhile. A record that arrives during the wait stays in the file.
    bool incomplete = false;
    FormWait wait;
    Ref data = read_form_record(s, file_path.get(), incomplete, wait);
    if (!incomplete && data.get() != Py_None) empty_file(s, file_path.get());
    while (data.get() == Py_None) data = read_form_record(s, file_path.get(), incomplete, wait);

    Ref float_type = global(s.module.get(), s.texts.float_type);
    Ref per = item(form_inputs(s, data.get()).get(), s.texts.zero);
    Ref percentage = call(float_type.get(), {per.get()});
    Ref option = item(form_inputs(s, data.get()).get(), s.texts.one);

    return list_of({percentage.get(), option.get()});
}

}  // namespace gp::session
