// The record of a module whose set-up runs once per process: the one module
// object that was set up. The record holds a reference of its own, given back
// only when the set-up fails; after a set-up that succeeded the module lives as
// long as the process (the record has no destructor: one running after the
// interpreter has finished would be unsafe). Header-only: the strategy module's
// frame and the installer module use it.
#pragma once

#include "capi/ref.hpp"

namespace gp {

class OncePerProcess {
public:
    explicit constexpr OncePerProcess(const char* module_name) noexcept : name_(module_name) {}
    OncePerProcess(const OncePerProcess&) = delete;
    OncePerProcess& operator=(const OncePerProcess&) = delete;

    // True when `module` is the one already set up: its exec step has nothing
    // more to do. Once one module object is set up, any other raises RuntimeError.
    bool done_for(PyObject* module) const {
        if (module_ == nullptr) return false;
        if (module_ == module) return true;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not "
                     "supported.",
                     name_);
        raise_current();
    }

    // Records `module` and runs set_up(); a failing set-up clears the record
    // again, so that a later import starts afresh.
    template <class SetUp>
    void set_up(PyObject* module, SetUp&& set_up) {
        module_ = Py_NewRef(module);
        try {
            set_up();
        } catch (...) {
            Py_CLEAR(module_);
            throw;
        }
    }

    PyObject* module() const noexcept { return module_; }

private:
    const char* name_;
    PyObject* module_ = nullptr;
};

}  // namespace gp
