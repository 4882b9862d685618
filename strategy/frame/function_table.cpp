// The exported functions' table: names, parameters and the entry wrappers that
// parse arguments, run an implementation and mark errors with a traceback entry.
#include "frame/arguments.hpp"
#include "frame/exported.hpp"
#include "frame/traceback.hpp"
#include "frame/kept_lookup.hpp"

#include <cstddef>
#include <utility>

namespace gp {

namespace {

constexpr const char* kRoundNumber[] = {"number", "casino", "table", "currency", "direction"};
constexpr const char* kStrategy[] = {"casino",   "table",  "currency", "base_unit",
                                     "initial_balance", "goal", "max_loss", "number",
                                     "to_addr", "version", "liveStats"};
// The simulator's and the estimate's parameters: one simulated session's amounts.
constexpr const char* kSimulatedAmounts[] = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr const char* kOptimal[] = {"casino", "table", "currency",
                                    "initial_balance", "goal", "max_loss"};

template <std::size_t N>
constexpr Signature signature(Exported which, const char* const (&names)[N]) {
    static_assert(N <= kMaxParameters);
    return Signature{exported_name(which).name, names, N};
}

constexpr Signature kRoundNumberSig = signature(Exported::RoundNumber, kRoundNumber);
constexpr Signature kStrategySig = signature(Exported::Strategy, kStrategy);
constexpr Signature kSimulatorSig = signature(Exported::Simulator, kSimulatedAmounts);
constexpr Signature kPercentageSig = signature(Exported::Percentage, kSimulatedAmounts);
constexpr Signature kOptimalSig = signature(Exported::OptimalBaseUnit, kOptimal);

// The number of parameters of an implementation, after its module.
template <class F>
struct Parameters;
template <class... P>
struct Parameters<Ref (*)(const Module&, P...)> {
    static constexpr std::size_t count = sizeof...(P);
};

// Runs `impl` with the matched arguments as its named parameters.
template <auto Impl, std::size_t... I>
Ref apply(const Module& module, PyObject* const* matched, std::index_sequence<I...>) {
    return Impl(module, matched[I]...);
}

// One call of an exported function, from its entry to its return. The kept
// look-ups serve the calls under way; when the outermost one returns they are
// forgotten, so that the module keeps nothing between calls.
class CallScope {
public:
    CallScope() noexcept { ++depth_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope() {
        if (--depth_ == 0) forget_kept_lookups();
    }

private:
    static inline int depth_ = 0;
};

template <Exported Which, const Signature& Sig, auto Impl>
PyObject* fastcall_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
    constexpr std::size_t count = Parameters<decltype(Impl)>::count;
    static_assert(count == Sig.count, "the parameter table and the implementation agree");
    const CallScope call;
    return guarded(exported_name(Which).entry, [&] {
        PyObject* matched[count];
        parse_arguments(Sig, args, nargsf, kwnames, matched);
        return apply<Impl>(Module(module), matched, std::make_index_sequence<count>{});
    });
}

template <Exported Which, auto Impl>
PyObject* one_arg_entry(PyObject* module, PyObject* arg) {
    const CallScope call;
    return guarded(exported_name(Which).entry, [&] { return Impl(Module(module), arg); });
}

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

// Method definitions outlive every function object made from them.
PyMethodDef exported_functions[kExportedCount] = {
    {exported_name(Exported::ReadDataFromFile).name,
     as_cfunction(&one_arg_entry<Exported::ReadDataFromFile, &read_data_from_file>), METH_O,
     nullptr},
    {exported_name(Exported::ProcessGradedProgression).name,
     as_cfunction(
         &one_arg_entry<Exported::ProcessGradedProgression, &process_graded_progression>),
     METH_O, nullptr},
    {exported_name(Exported::RoundNumber).name,
     as_cfunction(&fastcall_entry<Exported::RoundNumber, kRoundNumberSig, &round_number>),
     kFastcall, nullptr},
    {exported_name(Exported::Strategy).name,
     as_cfunction(
         &fastcall_entry<Exported::Strategy, kStrategySig, &graded_progression_strategy>),
     kFastcall, nullptr},
    {exported_name(Exported::Simulator).name,
     as_cfunction(
         &fastcall_entry<Exported::Simulator, kSimulatorSig, &graded_progression_simulator>),
     kFastcall, nullptr},
    {exported_name(Exported::Percentage).name,
     as_cfunction(
         &fastcall_entry<Exported::Percentage, kPercentageSig, &graded_progression_percentage>),
     kFastcall, nullptr},
    {exported_name(Exported::OptimalBaseUnit).name,
     as_cfunction(&fastcall_entry<Exported::OptimalBaseUnit, kOptimalSig,
                                  &graded_progression_optimal_base_unit>),
     kFastcall, nullptr},
};

void bind_functions(PyObject* module) {
    Ref module_name = Ref::steal(PyUnicode_FromString("Graded_Progression"));
    for (PyMethodDef& def : exported_functions) {
        Ref f = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        check(PyModule_AddObjectRef(module, def.ml_name, f.get()));
    }
}

}  // namespace gp
