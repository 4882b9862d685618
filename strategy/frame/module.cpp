// Module definition and initialisation: one module object per process, in one
// interpreter only, set up once by the exec step.
#include "capi/boundary.hpp"
#include "capi/calls.hpp"
#include "capi/once_per_process.hpp"
#include "frame/exported.hpp"
#include "frame/module_state.hpp"
#include "frame/traceback.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace gp {

namespace {

constexpr const char* kModuleName = "Graded_Progression";

// What the module frame must remember across imports: the interpreter it was
// first created in, the one module object of this process, and the names its
// functions look up (frame/module_state.hpp). The definition carries no per-module state: the
// names are made once, by the one set-up, and kept with the record of the one
// module object they belong to, for as long as the process lives.
std::int64_t g_interpreter_id = -1;
OncePerProcess g_module{kModuleName};
ModuleState g_names{};
const ModuleState* g_state = nullptr;

void copy_spec_attribute(PyObject* spec, PyObject* module, const char* from, const char* to,
                         bool skip_none) {
    Ref value = Ref::steal_or_null(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
        PyErr_Clear();
        return;
    }
    if (skip_none && value.get() == Py_None) return;
    check(PyObject_SetAttrString(module, to, value.get()));
}

PyObject* create(PyObject* spec, PyModuleDef*) {
    PyInterpreterState* interp = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interp);
    if (id == -1) return nullptr;
    if (g_interpreter_id == -1) {
        g_interpreter_id = id;
    } else if (g_interpreter_id != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (g_module.module() != nullptr) return Py_NewRef(g_module.module());
    return object_boundary([&] {
        Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
        Ref module = Ref::steal(PyModule_NewObject(name.get()));
        copy_spec_attribute(spec, module.get(), "loader", "__loader__", false);
        copy_spec_attribute(spec, module.get(), "origin", "__file__", false);
        copy_spec_attribute(spec, module.get(), "parent", "__package__", false);
        copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", true);
        return module;
    });
}

// Warns when the running interpreter is not the version the module was built for.
void check_version() {
    char built[16];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    const char* running = Py_GetVersion();
    const std::size_t n = std::strlen(built);
    const bool same = std::strncmp(running, built, n) == 0 &&
                      !(running[n] >= '0' && running[n] <= '9');
    if (same) return;
    // The running version's leading "major.minor" digits, at most four characters.
    char leading[5] = {};
    int points = 0;
    for (std::size_t i = 0; i < 4 && running[i] != '\0'; ++i) {
        const char c = running[i];
        if (c == '.' && ++points > 1) break;
        if (c != '.' && !(c >= '0' && c <= '9')) break;
        leading[i] = c;
    }
    check(PyErr_WarnFormat(nullptr, 1,
                           "compiletime version %s of module '%.100s' does not match runtime "
                           "version %s",
                           built, kModuleName, leading));
}

// Imports `name` absolutely with the module's globals; with `from`, returns that
// attribute of it (a `from name import from` statement).
Ref import_absolute(PyObject* globals, const char* name, const char* from) {
    Ref module_name = Ref::steal(PyUnicode_FromString(name));
    Ref fromlist;
    if (from) {
        Ref item = Ref::steal(PyUnicode_FromString(from));
        fromlist = Ref::steal(PyTuple_Pack(1, item.get()));
    }
    Ref imported = Ref::steal(PyImport_ImportModuleLevelObject(
        module_name.get(), globals, nullptr, fromlist ? fromlist.get() : nullptr, 0));
    if (!from) return imported;
    return Ref::steal(PyObject_GetAttrString(imported.get(), from));
}

void set_up(PyObject* module) {
    fill_state(g_names, module);
    g_state = &g_names;

    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    check(PyModule_AddObjectRef(module, "__builtins__", builtins.get()));

    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    const int present = check(PyDict_Contains(modules, Ref::steal(PyUnicode_FromString(kModuleName)).get()));
    if (!present) check(PyDict_SetItemString(modules, kModuleName, module));

    PyObject* globals = PyModule_GetDict(module);  // borrowed
    struct Binding {
        const char* name;
        const char* module;
        const char* from;
    };
    static constexpr Binding kBindings[] = {
        {"Wheel_Pilot", "Wheel_Pilot", nullptr}, {"time", "time", nullptr},
        {"datetime", "datetime", "datetime"},    {"os", "os", nullptr},
        {"Chance_Sheet", "Chance_Sheet", nullptr}, {"Curve_View", "Curve_View", nullptr},
        {"math", "math", nullptr},               {"json", "json", nullptr},
        {"random", "random", nullptr},
    };
    for (const Binding& b : kBindings) {
        Ref value = import_absolute(globals, b.module, b.from);
        check(PyModule_AddObjectRef(module, b.name, value.get()));
    }
    bind_functions(module);
}

int exec(PyObject* module) {
    return status_boundary([&] {
        if (g_module.done_for(module)) return;
        check_version();
        g_module.set_up(module, [&] {
            try {
                set_up(module);
            } catch (...) {
                g_state = nullptr;  // a later import makes the names afresh
                clear_state(g_names);
                rethrow_with_entry("init Graded_Progression");
            }
        });
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec)},
    {0, nullptr},
};

PyModuleDef kDefinition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,  // no docstring
    0,        // no per-module state: the frame's record holds the names
    nullptr,  // functions are bound by the exec step
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const ModuleState* set_up_state(PyObject* module) noexcept {
    return module == g_module.module() ? g_state : nullptr;
}

}  // namespace gp

PyMODINIT_FUNC PyInit_Graded_Progression(void) { return PyModuleDef_Init(&gp::kDefinition); }
