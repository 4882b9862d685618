// The exported functions' table: names, parameters and the entry wrappers that
// parse arguments, run an implementation and mark errors with a traceback entry.
#include "frame/arguments.hpp"
#include "frame/exported.hpp"
#include "frame/traceback.hpp"

#include <array>

namespace gp {

namespace {

constexpr const char* kRoundNumber[] = {"number", "casino", "table", "currency", "direction"};
constexpr const char* kStrategy[] = {"casino",   "table",  "currency", "base_unit",
                                     "initial_balance", "goal", "max_loss", "number",
                                     "to_addr", "version", "liveStats"};
constexpr const char* kSession[] = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr const char* kOptimal[] = {"casino", "table", "currency",
                                    "initial_balance", "goal", "max_loss"};

template <std::size_t N>
constexpr Signature signature(const char* function, const char* const (&names)[N]) {
    static_assert(N <= kMaxParameters);
    return Signature{function, names, N};
}

constexpr Signature kRoundNumberSig = signature("round_number", kRoundNumber);
constexpr Signature kStrategySig = signature("Graded_Progression_Strategy", kStrategy);
constexpr Signature kSimulatorSig = signature("Graded_Progression_Simulator", kSession);
constexpr Signature kPercentageSig = signature("Graded_Progression_Percentage", kSession);
constexpr Signature kOptimalSig = signature("Graded_Progression_Optimal_Base_Unit", kOptimal);

using Impl = Ref (*)(PyObject*, PyObject* const*);
using OneArgImpl = Ref (*)(PyObject*, PyObject*);

template <const Signature& Sig, const char* Entry, Impl F>
PyObject* fastcall_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
    return guarded(Entry, [&] {
        PyObject* matched[kMaxParameters];
        parse_arguments(Sig, args, nargsf, kwnames, matched);
        return F(module, matched);
    });
}

template <const char* Entry, OneArgImpl F>
PyObject* one_arg_entry(PyObject* module, PyObject* arg) {
    return guarded(Entry, [&] { return F(module, arg); });
}

constexpr char kReadEntry[] = "Graded_Progression.read_data_from_file";
constexpr char kProcessEntry[] = "Graded_Progression.process_graded_progression";
constexpr char kRoundEntry[] = "Graded_Progression.round_number";
constexpr char kStrategyEntry[] = "Graded_Progression.Graded_Progression_Strategy";
constexpr char kSimulatorEntry[] = "Graded_Progression.Graded_Progression_Simulator";
constexpr char kPercentageEntry[] = "Graded_Progression.Graded_Progression_Percentage";
constexpr char kOptimalEntry[] = "Graded_Progression.Graded_Progression_Optimal_Base_Unit";

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// Method definitions outlive every function object made from them.
PyMethodDef kFunctions[] = {
    {"read_data_from_file", as_cfunction(&one_arg_entry<kReadEntry, read_data_from_file>),
     METH_O, nullptr},
    {"process_graded_progression",
     as_cfunction(&one_arg_entry<kProcessEntry, process_graded_progression>), METH_O, nullptr},
    {"round_number", as_cfunction(&fastcall_entry<kRoundNumberSig, kRoundEntry, round_number>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Graded_Progression_Strategy",
     as_cfunction(&fastcall_entry<kStrategySig, kStrategyEntry, graded_progression_strategy>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Graded_Progression_Simulator",
     as_cfunction(&fastcall_entry<kSimulatorSig, kSimulatorEntry, graded_progression_simulator>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Graded_Progression_Percentage",
     as_cfunction(
         &fastcall_entry<kPercentageSig, kPercentageEntry, graded_progression_percentage>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Graded_Progression_Optimal_Base_Unit",
     as_cfunction(
         &fastcall_entry<kOptimalSig, kOptimalEntry, graded_progression_optimal_base_unit>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
};

constexpr std::size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
static_assert(kFunctionCount == 7);

}  // namespace

bool is_exported(PyObject* obj, Exported which) noexcept {
    return PyCFunction_Check(obj) &&
           PyCFunction_GET_FUNCTION(obj) == kFunctions[static_cast<int>(which)].ml_meth;
}

void bind_functions(PyObject* module) {
    Ref module_name = Ref::steal(PyUnicode_FromString("Graded_Progression"));
    for (PyMethodDef& def : kFunctions) {
        Ref f = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        check(PyModule_AddObjectRef(module, def.ml_name, f.get()));
    }
}

}  // namespace gp
