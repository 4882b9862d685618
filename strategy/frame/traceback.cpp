#include "frame/traceback.hpp"

#include <frameobject.h>

namespace gp {

namespace {
constexpr const char* kSourceName = "Graded_Progression.cpp";
}

void add_traceback_entry(const char* function) noexcept {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
        raised = PyErr_GetRaisedException();
    }
    Ref exc = Ref::steal_or_null(raised);
    Ref code = Ref::steal_or_null(
        reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, function, 1)));
    Ref globals = Ref::steal_or_null(code ? PyDict_New() : nullptr);
    Ref frame = Ref::steal_or_null(
        globals ? reinterpret_cast<PyObject*>(
                      PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                                  globals.get(), nullptr))
                : nullptr);
    PyErr_Clear();
    PyErr_SetRaisedException(exc.release());
    if (frame && PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get())) < 0) {
        // The traceback could not be extended; the exception itself still stands.
    }
}

}  // namespace gp
