#include "frame/module_state.hpp"

#include "capi/calls.hpp"

namespace gp {

void fill_state(ModuleState& s, PyObject* module) {
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (globals == nullptr) raise_current();
    s.globals = Py_NewRef(globals);
#define GP_MAKE_TEXT(field, value) s.field = intern(value).release();
    GP_MODULE_TEXTS(GP_MAKE_TEXT)
#undef GP_MAKE_TEXT
    for (std::size_t i = 0; i < kExportedCount; ++i)
        s.function_names[i] = intern(kExportedNames[i].name).release();
}

void clear_state(ModuleState& s) noexcept {
#define GP_CLEAR(field, value) Py_CLEAR(s.field);
    GP_MODULE_TEXTS(GP_CLEAR)
#undef GP_CLEAR
    Py_CLEAR(s.globals);
    for (PyObject*& name : s.function_names) Py_CLEAR(name);
}

Module::Module(PyObject* module) : object_(module), state_(nullptr) {
    state_ = set_up_state(module);
    if (state_ == nullptr) raise(PyExc_SystemError, "Graded_Progression is not initialised");
}

}  // namespace gp
