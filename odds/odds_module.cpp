// graded_progression_sim._odds: the native odds engine. Its functions take a
// setting as a tuple (base_unit, initial_balance, goal, max_loss, percentage,
// step, live_rounding, table_max, la_partage[, max_spins]) and answer with plain
// dicts and tuples; graded_progression_sim.odds turns them into the documented
// answers.
#include "comparison_play.hpp"
#include "exact_chain.hpp"
#include "host_estimates.hpp"
#include "kernel.hpp"
#include "monte_carlo.hpp"
#include "parallel_tasks.hpp"
#include "random_stream.hpp"

#include "capi/boundary.hpp"
#include "capi/ref.hpp"
#include "helpers/base_unit_eligibility.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <cstdlib>
#include <exception>
#include <new>
#if defined(__GLIBCXX__)
#include <cxxabi.h>  // abi::__forced_unwind: a thread ended by the runtime unwinds through here
// The handler that passes that unwinding on binds a reference to an exception
// object the runtime does not have (it is never used, only rethrown): exempt
// from the sanitizer's null-reference check, and kept out of line so that the
// exemption stays with it.
#define GP_PASSES_THREAD_END __attribute__((no_sanitize("null"), noinline))
#else
#define GP_PASSES_THREAD_END
#endif

namespace {

using gp::Ref;
using odds::Rules;

constexpr const char* kEndingNames[odds::kEndings] = {"goal", "loss_limit", "table_limit",
                                                       "spin_limit"};

// Runs body() for a module function: every C++ failure becomes the
// interpreter's exception through the one boundary (capi/boundary.hpp). One
// thing passes: the unwinding by which the runtime ends a thread that asks for
// the interpreter's lock while the interpreter is finalising; it must reach
// the thread's end.
template <class Body>
GP_PASSES_THREAD_END PyObject* answer(Body&& body) {
    try {
        return body().release();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        gp::set_error_from_current_exception();
        return nullptr;
    }
}

// The interpreter's lock released for a computation that touches no Python
// object. `keep_going` takes the lock back for a moment: it runs the
// interpreter's signal handlers (Ctrl-C on the main thread) and the caller's
// `cancel` callable, and answers false, with the interpreter's error set, when
// either raised.
class Unlocked {
public:
    explicit Unlocked(PyObject* cancel) : cancel_(cancel), saved_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

    bool keep_going() {
        locked_ = true;  // set first: taking the lock may end this thread
        PyEval_RestoreThread(saved_);
        bool go = PyErr_CheckSignals() == 0;
        if (go && cancel_ != nullptr)
            go = static_cast<bool>(Ref::steal_or_null(PyObject_CallNoArgs(cancel_)));
        saved_ = PyEval_SaveThread();
        locked_ = false;
        return go;
    }

    // Takes the lock back for good (not in a destructor: taking it may end
    // the thread by unwinding, which must not start inside a destructor).
    void lock() {
        if (!locked_) {
            locked_ = true;
            PyEval_RestoreThread(saved_);
        }
    }

private:
    PyObject* cancel_;
    PyThreadState* saved_;
    bool locked_ = false;
};

// Runs work(control) with the lock released and a Control whose keep_going
// polls as Unlocked does. Any failure of the work is rethrown once the lock is
// held again; false (the run stopped, the interpreter's error set) passes on.
template <class Work>
GP_PASSES_THREAD_END bool unlocked(PyObject* cancel, Work&& work) {
    Unlocked region(cancel);
    odds::Control control;
    control.keep_going = [&region] { return region.keep_going(); };
    bool finished = false;
    std::exception_ptr failure;
    try {
        finished = work(control);
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        failure = std::current_exception();
    }
    region.lock();
    if (failure) std::rethrow_exception(failure);
    return finished;
}

// The optional cancel argument: None or absent, or a callable that raises to stop.
PyObject* cancel_of(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t at) {
    if (nargs <= at || args[at] == Py_None) return nullptr;
    if (!PyCallable_Check(args[at])) gp::raise(PyExc_TypeError, "cancel must be None or a callable");
    return args[at];
}

// Runs one computation on a worker thread, stoppable as the Monte Carlo runs are.
template <class Compute>
void compute_unlocked(PyObject* cancel, Compute&& compute) {
    const bool finished = unlocked(cancel, [&](const odds::Control& control) {
        return odds::run_tasks(0, 1, 1, [&](std::uint64_t, int) { compute(); },
                               control.keep_going);
    });
    if (!finished) gp::raise_current();
}

constexpr const char* kSettingFields[9] = {"base_unit", "initial_balance", "goal", "max_loss",
                                           "percentage", "step", "live_rounding", "table_max",
                                           "la_partage"};

double setting_number(PyObject* o, const char* field) {
    if (!PyFloat_Check(o) && !PyLong_Check(o)) {
        PyErr_Format(PyExc_TypeError, "setting field %s must be a number, not %.100s", field,
                     Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "setting field %s is too large", field);
        }
        gp::raise_current();
    }
    return v;
}

bool setting_flag(PyObject* o, const char* field) {
    if (!PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "setting field %s must be True or False, not %.100s",
                     field, Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    return o == Py_True;
}

// Step and table maximum are amounts like the others: at most 2**36 (a larger
// table maximum is no maximum: pass inf).
constexpr double kAmountLimit = 0x1p36;

std::uint64_t unsigned_of(PyObject* o, const char* what);

// A session of a setting without its own spin limit, and no limit given for
// the call, is cut after this many spins: the Python API's default.
constexpr std::uint64_t kDefaultMaxSpins = 100'000'000;

// The settings of one ranking at most: a count per setting per thread, and
// their sessions played one setting after another.
constexpr Py_ssize_t kMaxRankSettings = 10'000;

// The Rules of a setting tuple; with a pool, its cents table is shared with
// the pool's other settings.
Rules rules_of(PyObject* setting, odds::CentsPool* pool = nullptr) {
    if (!PyTuple_Check(setting) ||
        (PyTuple_GET_SIZE(setting) != 9 && PyTuple_GET_SIZE(setting) != 10)) {
        PyErr_Format(PyExc_TypeError,
                     "a setting is a tuple of nine values (base_unit, initial_balance, goal, "
                     "max_loss, percentage, step, live_rounding, table_max, la_partage) and "
                     "optionally max_spins, not %.100s",
                     Py_TYPE(setting)->tp_name);
        gp::raise_current();
    }
    auto field = [&](int i) { return PyTuple_GET_ITEM(setting, i); };
    odds::Setting s;
    s.base_unit = setting_number(field(0), kSettingFields[0]);
    s.initial_balance = setting_number(field(1), kSettingFields[1]);
    s.goal = setting_number(field(2), kSettingFields[2]);
    s.max_loss = setting_number(field(3), kSettingFields[3]);
    s.percentage = setting_number(field(4), kSettingFields[4]);
    s.step = setting_number(field(5), kSettingFields[5]);
    s.live_rounding = setting_flag(field(6), kSettingFields[6]);
    s.table_max = setting_number(field(7), kSettingFields[7]);
    s.la_partage = setting_flag(field(8), kSettingFields[8]);
    s.max_spins = PyTuple_GET_SIZE(setting) == 10 ? unsigned_of(field(9), "max_spins")
                                                   : kDefaultMaxSpins;
    if (!(s.step <= kAmountLimit)) gp::raise(PyExc_ValueError, "step must be at most 2**36");
    if (std::isfinite(s.table_max) && !(s.table_max <= kAmountLimit))
        gp::raise(PyExc_ValueError, "table_max must be at most 2**36, or inf for no maximum");
    if (s.live_rounding) {
        // The live session rounds its balance, goal and loss limit to cents
        // before it starts, and derives its target and floor from those.
        for (double* amount : {&s.initial_balance, &s.goal, &s.max_loss})
            if (std::isfinite(*amount) && std::fabs(*amount) <= kAmountLimit)
                *amount = odds::exact_round2(*amount);
    }
    Rules r;
    if (const char* problem = Rules::make(s, r, pool)) gp::raise(PyExc_ValueError, problem);
    return r;
}

// The items of a sequence as a tuple of the call's own: a list that the
// caller's code changes while they are read leaves these as they were.
Ref held_items(PyObject* o, const char* what) {
    if (Py_TYPE(o)->tp_iter == nullptr && !PySequence_Check(o)) gp::raise(PyExc_TypeError, what);
    return Ref::steal(PySequence_Tuple(o));
}

Ref number(double x) { return Ref::steal(PyFloat_FromDouble(x)); }
Ref number(std::uint64_t n) { return Ref::steal(PyLong_FromUnsignedLongLong(n)); }

void put(PyObject* dict, const char* key, Ref value) {
    gp::check(PyDict_SetItemString(dict, key, value.get()));
}

// [(value, count)] in ascending value.
Ref value_counts(const odds::AmountCounts& counts) {
    const auto rows = counts.rows();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Ref row = Ref::steal(Py_BuildValue("(dK)", rows[i].first,
                                           static_cast<unsigned long long>(rows[i].second)));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return list;
}

Ref ending_counts(const double* masses) {
    Ref dict = Ref::steal(PyDict_New());
    for (int e = 0; e < odds::kEndings; ++e) put(dict.get(), kEndingNames[e], number(masses[e]));
    return dict;
}

std::uint64_t unsigned_of(PyObject* o, const char* what) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "%s must be an int from 0 to 2**64 - 1", what);
        }
        gp::raise_current();
    }
    return v;
}

// An int from `low` to `high`, or a ValueError naming the argument.
std::uint64_t bounded_of(PyObject* o, const char* what, std::uint64_t low, std::uint64_t high,
                         const char* range) {
    if (!PyLong_Check(o) || PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    const std::uint64_t v = unsigned_of(o, what);
    if (v < low || v > high) {
        PyErr_Format(PyExc_ValueError, "%s must be an int from %s", what, range);
        gp::raise_current();
    }
    return v;
}

int threads_of(PyObject* o) {
    if (!PyLong_Check(o) || PyBool_Check(o))
        gp::raise(PyExc_TypeError, "threads must be an int from 1 to 1024");
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) gp::raise_current();
    if (overflow != 0) gp::raise(PyExc_ValueError, "threads must be from 1 to 1024");
    if (v < 1 || v > 1024) gp::raise(PyExc_ValueError, "threads must be from 1 to 1024");
    return static_cast<int>(v);
}

double precision_of(PyObject* o, const char* what = "precision") {
    if (!PyFloat_Check(o) && !PyLong_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be a number, not %.100s", what, Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) gp::raise_current();
    if (!(v >= 0.0) || !std::isfinite(v)) {
        PyErr_Format(PyExc_ValueError, "%s must be a finite number of at least 0", what);
        gp::raise_current();
    }
    return v;
}

void check_arguments(Py_ssize_t nargs, Py_ssize_t low, Py_ssize_t high, const char* name) {
    if (nargs < low || nargs > high) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd to %zd arguments (%zd given)", name, low,
                     high, nargs);
        gp::raise_current();
    }
}

// The bytes this process can still be given, as the system tells
// (graded_progression_sim.system_memory: the memory available and the room left
// under an address-space limit); none when it cannot tell.
std::optional<std::uint64_t> obtainable_bytes() {
    Ref module = Ref::steal(PyImport_ImportModule("graded_progression_sim.system_memory"));
    Ref bytes = Ref::steal(PyObject_CallMethod(module.get(), "obtainable_bytes", nullptr));
    if (bytes.get() == Py_None) return std::nullopt;
    if (!PyLong_Check(bytes.get()))
        gp::raise(PyExc_TypeError, "obtainable_bytes() must answer an int or None");
    const unsigned long long n = PyLong_AsUnsignedLongLong(bytes.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) gp::raise_current();
        PyErr_Clear();
        return std::numeric_limits<std::uint64_t>::max();
    }
    return n;
}

// A state budget for the exact chain: from 1 to kMaxChainStates, and memory
// for that many states.
std::uint64_t budget_of(PyObject* o) {
    const std::uint64_t budget =
        bounded_of(o, "budget", 1, odds::kMaxChainStates, "1 to 2**32 - 3 states");
    const std::uint64_t bytes = budget * odds::kChainBytesPerState;
    // Asked of the system, not of the allocator: an allocation that the system
    // grants without touching its memory (overcommit) says nothing.
    const std::optional<std::uint64_t> obtainable = obtainable_bytes();
    if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX) || (obtainable && bytes > *obtainable)) {
        const auto tenths = static_cast<unsigned long long>(bytes / 100'000'000);
        PyErr_Format(PyExc_ValueError,
                     "budget of %llu states needs up to %llu.%llu GB of memory, more than the "
                     "system can give now",
                     static_cast<unsigned long long>(budget), tenths / 10, tenths % 10);
        gp::raise_current();
    }
    return budget;
}

constexpr double kZ = 1.959963984540054;  // the two-sided 95 % normal quantile

// The half-width of the 95 % Wilson interval of k successes in n.
double wilson_half_width(double k, double n) {
    const double p = k / n;
    const double z2 = kZ * kZ;
    return kZ / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
}

// How a run of sessions is asked for: the arguments after the setting(s) of
// simulate and rank, (sessions, precision, seed, threads, limit[, max_spins[,
// cancel]]).
struct Run {
    std::uint64_t sessions;
    double precision;
    std::uint64_t seed;
    int threads;
    std::uint64_t limit;
    std::uint64_t max_spins;  // every setting's spin limit; 0: each setting's own
    PyObject* cancel;

    // The sessions whose only use is fitting the controls' coefficients.
    std::uint64_t pilot() const noexcept {
        if (sessions > 0) return odds::pilot_sessions(sessions);
        return std::min<std::uint64_t>(odds::kPilotSessions, limit / 4);
    }
};

// Read in order (a braced list is evaluated left to right), so the first bad
// argument is the one reported.
Run run_of(PyObject* const* args, Py_ssize_t nargs) {
    return Run{bounded_of(args[1], "sessions", 0, odds::kMaxRunSessions, "0 to 2**60"),
               precision_of(args[2]),
               unsigned_of(args[3], "seed"),
               threads_of(args[4]),
               bounded_of(args[5], "limit", 0, odds::kMaxRunSessions, "0 to 2**60"),
               nargs > 6 && args[6] != Py_None
                   ? bounded_of(args[6], "max_spins", 1, ~std::uint64_t{0}, "1 to 2**64 - 1")
                   : 0,
               cancel_of(args, nargs, 7)};
}

// A chance estimated with its controls: the controlled mean of the estimation
// sessions and its 95 % interval, or, where the controls cannot be used (no
// usable pilot, or every estimation session alike), the plain share of all the
// sessions with its Wilson interval.
struct Chance {
    double estimate = 0, low = 0, high = 1;
    double variance = 0;        // per session, of what was averaged
    double variance_ratio = 1;  // the plain variance over it
    bool controlled = false;
    double sessions = 0;        // the sessions averaged
};

Chance chance_of(const odds::Moments& pilot, const odds::Moments& estimation, int d,
                 bool is_share) {
    Chance c;
    const odds::ControlledEstimate e = odds::controlled_estimate(pilot, estimation, d);
    const double m = estimation.n;
    const bool varied = is_share ? (estimation.sum[0] > 0 && estimation.sum[0] < m)
                                 : e.plain_variance > 0;
    if (e.fitted && m >= 2 && varied) {
        c.controlled = true;
        c.estimate = e.estimate;
        c.variance = e.variance;
        c.variance_ratio = e.variance > 0 ? e.plain_variance / e.variance
                                          : std::numeric_limits<double>::infinity();
        const double half = kZ * e.std_error;
        c.low = c.estimate - half;
        c.high = c.estimate + half;
        if (is_share) {
            c.low = std::max(c.low, 0.0);
            c.high = std::min(c.high, 1.0);
        }
        c.sessions = m;
        return c;
    }
    // The plain answer over every session.
    const double n = pilot.n + m;
    const double k = pilot.sum[0] + estimation.sum[0];
    c.sessions = n;
    if (n == 0) return c;
    c.estimate = k / n;
    if (is_share) {
        const double half = wilson_half_width(k, n);
        const double centre = (k / n + kZ * kZ / (2 * n)) / (1 + kZ * kZ / n);
        // The interval holds the share, also where rounding would put an end
        // past it (no success: a low end of 1e-17).
        c.low = std::min(std::max(0.0, centre - half), c.estimate);
        c.high = std::max(std::min(1.0, centre + half), c.estimate);
        c.variance = c.estimate * (1 - c.estimate);
    } else {
        odds::Moments all = pilot;
        all.merge(estimation, d);
        c.variance = all.covariance(0, 0, d);
        const double half = kZ * std::sqrt(c.variance / n);
        c.low = c.estimate - half;
        c.high = c.estimate + half;
    }
    return c;
}

// The variance per session to plan a run by: the controlled variance of the
// estimation sessions, or, before there are any, of the pilot fitted on itself.
double planning_variance(const odds::Moments& pilot, const odds::Moments& estimation, int d) {
    if (estimation.n >= 2) return chance_of(pilot, estimation, d, true).variance;
    const odds::ControlledEstimate e = odds::controlled_estimate(pilot, pilot, d);
    const double p = pilot.n > 0 ? pilot.sum[0] / pilot.n : 0.5;
    return e.fitted ? e.variance : p * (1 - p);
}

Ref chance_dict(const Chance& c) {
    Ref d = Ref::steal(PyDict_New());
    put(d.get(), "estimate", number(c.estimate));
    put(d.get(), "low", number(c.low));
    put(d.get(), "high", number(c.high));
    put(d.get(), "variance_ratio", number(c.variance_ratio));
    put(d.get(), "controlled", Ref::borrow(c.controlled ? Py_True : Py_False));
    put(d.get(), "sessions", number(static_cast<std::uint64_t>(c.sessions)));
    return d;
}

// Plays a fixed number of sessions, or (sessions 0) blocks of sessions until
// the interval's half-width is below `precision` or `limit` sessions are played.
// `play(first, count, control)` plays sessions with the lock released;
// `progress()` gives (the half-width now, the variance per session to plan by).
template <class Play, class Progress>
void play_until(const Run& run, Play&& play, Progress&& progress) {
    const std::uint64_t sessions = run.sessions;
    const std::uint64_t limit = std::max<std::uint64_t>(run.limit, 1);
    const double precision = run.precision;
    auto play_unlocked = [&](std::uint64_t first, std::uint64_t count) {
        if (!unlocked(run.cancel, [&](const odds::Control& control) {
                return play(first, count, control);
            }))
            gp::raise_current();
    };
    if (sessions > 0) {
        play_unlocked(0, sessions);
        return;
    }
    if (!(precision > 0.0)) gp::raise(PyExc_ValueError, "give sessions or a precision above 0");
    const std::uint64_t pilot = run.pilot();
    std::uint64_t done = 0;
    // The first round is the pilot and one block: a first look at the variance.
    std::uint64_t total = std::min<std::uint64_t>(pilot + odds::kBlockSessions, limit);
    for (;;) {
        play_unlocked(done, total - done);
        done = total;
        const auto [half, variance] = progress();
        if (done >= limit || half < precision) return;
        // Enough for the half-width to fall below `precision` at the variance
        // seen so far, and at least a quarter more than done; whole blocks.
        const double n = static_cast<double>(done);
        const double spread = std::max(variance, 1.0 / n);
        const double needed = std::max(
            static_cast<double>(pilot) + kZ * kZ * spread / (precision * precision) * 1.05,
            n * 1.25);
        const double blocks = std::ceil(needed / static_cast<double>(odds::kBlockSessions));
        const double next = blocks * static_cast<double>(odds::kBlockSessions);
        total = next >= static_cast<double>(limit) ? limit : static_cast<std::uint64_t>(next);
    }
}

// simulate(setting, sessions, precision, seed, threads, limit[, max_spins[,
// cancel]]) -> dict of counts
PyObject* simulate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 6, 8, "simulate");
        Rules rules = rules_of(args[0]);
        const Run run = run_of(args, nargs);
        if (run.max_spins != 0) rules.max_spins = run.max_spins;
        odds::Tally tally;
        const std::uint64_t pilot = run.pilot();
        constexpr int dim = odds::kSessionMoment;
        play_until(
            run,
            [&](std::uint64_t first, std::uint64_t count, const odds::Control& control) {
                return odds::play_sessions(rules, run.seed, first, count, run.threads, control,
                                           pilot, tally);
            },
            [&] {
                const Chance c = chance_of(tally.pilot, tally.estimation, dim, true);
                return std::pair{(c.high - c.low) / 2,
                                 planning_variance(tally.pilot, tally.estimation, dim)};
            });

        Ref d = Ref::steal(PyDict_New());
        put(d.get(), "sessions", number(tally.sessions));
        put(d.get(), "successes", number(tally.successes));
        double endings[odds::kEndings];
        for (int e = 0; e < odds::kEndings; ++e) endings[e] = static_cast<double>(tally.endings[e]);
        put(d.get(), "endings", ending_counts(endings));
        put(d.get(), "cut", number(tally.endings[static_cast<int>(odds::Ending::SpinLimit)]));
        put(d.get(), "spins_total", number(tally.spins_total));
        put(d.get(), "laid_total", number(tally.laid_total));
        const auto spin_rows = tally.spins.rows();
        Ref spins = Ref::steal(PyList_New(static_cast<Py_ssize_t>(spin_rows.size())));
        for (std::size_t i = 0; i < spin_rows.size(); ++i) {
            Ref row = Ref::steal(Py_BuildValue("(KK)",
                                               static_cast<unsigned long long>(spin_rows[i].first),
                                               static_cast<unsigned long long>(spin_rows[i].second)));
            PyList_SET_ITEM(spins.get(), static_cast<Py_ssize_t>(i), row.release());
        }
        put(d.get(), "spins", std::move(spins));
        put(d.get(), "final_balances", value_counts(tally.final_balances));
        put(d.get(), "max_stakes", value_counts(tally.max_stakes));
        put(d.get(), "pilot", number(pilot < tally.sessions ? pilot : tally.sessions));
        put(d.get(), "chance", chance_dict(chance_of(tally.pilot, tally.estimation,
                                                     odds::kSessionMoment, true)));
        return d;
    });
}

// check_budget(budget) -> bytes: the memory the exact chain may need for that
// many states; ValueError when out of range or when it cannot be allocated.
PyObject* check_budget(PyObject*, PyObject* budget) {
    return answer([&] { return number(budget_of(budget) * odds::kChainBytesPerState); });
}

// exact(setting, budget, tolerance, max_sweeps[, cancel]) -> dict
PyObject* exact(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 4, 5, "exact");
        const Rules rules = rules_of(args[0]);
        const std::uint64_t budget = budget_of(args[1]);
        const double tolerance = precision_of(args[2], "tolerance");
        const std::uint64_t max_sweeps = unsigned_of(args[3], "max_sweeps");
        PyObject* cancel = cancel_of(args, nargs, 4);
        odds::ChainAnswer a;
        compute_unlocked(cancel, [&] { a = odds::solve_chain(rules, budget, tolerance, max_sweeps); });
        Ref d = Ref::steal(PyDict_New());
        put(d.get(), "fitted", Ref::borrow(a.fitted ? Py_True : Py_False));
        put(d.get(), "states", number(a.states));
        put(d.get(), "sweeps", number(a.sweeps));
        put(d.get(), "endings", ending_counts(a.endings));
        put(d.get(), "unabsorbed", number(a.unabsorbed));
        put(d.get(), "beyond", number(a.beyond));
        put(d.get(), "never", number(a.never));
        put(d.get(), "stalled", Ref::borrow(a.stalled ? Py_True : Py_False));
        put(d.get(), "spins", number(a.spins));
        put(d.get(), "laid", number(a.laid));
        // Every final balance lies in [final_low, final_high]: no stake takes the
        // balance below the floor, and a winning stake takes it at most a base
        // stake and a step (and a cent of rounding) beyond the high-water mark,
        // which stays below the target while the session plays.
        put(d.get(), "final_low", number(std::fmin(rules.floor, rules.start)));
        put(d.get(), "final_high",
            number(std::fmax(rules.target, rules.start) + rules.base + rules.step + 0.01));
        Ref finals = Ref::steal(PyList_New(static_cast<Py_ssize_t>(a.final_balances.size())));
        for (std::size_t i = 0; i < a.final_balances.size(); ++i) {
            Ref row = Ref::steal(
                Py_BuildValue("(dd)", a.final_balances[i].first, a.final_balances[i].second));
            PyList_SET_ITEM(finals.get(), static_cast<Py_ssize_t>(i), row.release());
        }
        put(d.get(), "final_balances", std::move(finals));
        return d;
    });
}

// chain_size_estimate(setting) -> float
PyObject* chain_size_estimate(PyObject*, PyObject* setting) {
    return answer([&] { return number(odds::chain_size_estimate(rules_of(setting))); });
}

// compare(setting, "flat" or "bold", budget[, max_sweeps[, cancel]]) -> dict
PyObject* compare(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 5, "compare");
        const Rules rules = rules_of(args[0]);
        odds::Play play;
        if (PyUnicode_Check(args[1]) && PyUnicode_CompareWithASCIIString(args[1], "flat") == 0)
            play = odds::Play::Flat;
        else if (PyUnicode_Check(args[1]) &&
                 PyUnicode_CompareWithASCIIString(args[1], "bold") == 0)
            play = odds::Play::Bold;
        else
            gp::raise(PyExc_ValueError, "play must be 'flat' or 'bold'");
        const std::uint64_t budget =
            bounded_of(args[2], "budget", 1, 0xfffffffdu, "1 to 2**32 - 3 balances");
        const std::uint64_t max_sweeps =
            nargs > 3 && args[3] != Py_None
                ? bounded_of(args[3], "max_sweeps", 1, ~std::uint64_t{0}, "1 to 2**64 - 1")
                : odds::kComparisonSweeps;
        PyObject* cancel = cancel_of(args, nargs, 4);
        odds::ComparisonAnswer a;
        compute_unlocked(cancel, [&] { a = odds::solve_comparison(rules, play, budget, max_sweeps); });
        Ref d = Ref::steal(PyDict_New());
        put(d.get(), "fitted", Ref::borrow(a.fitted ? Py_True : Py_False));
        put(d.get(), "converged", Ref::borrow(a.converged ? Py_True : Py_False));
        put(d.get(), "states", number(a.states));
        put(d.get(), "success", number(a.success));
        put(d.get(), "final_balance", number(a.final_balance));
        put(d.get(), "spins", number(a.spins));
        put(d.get(), "laid", number(a.laid));
        return d;
    });
}

// rank(settings, sessions, precision, seed, threads, limit[, max_spins[,
// cancel]]) -> dict: the sessions, the successes and the sessions cut of each
// setting, each setting's chance with its controls ("chances"), and "pair":
// (best, runner-up, sessions the best reached and the runner-up did not, and
// the other way round), the best being the most successes and the earliest of
// equals (None with fewer than two settings). By precision, plays until every
// setting's interval is narrower than asked.
PyObject* rank(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 6, 8, "rank");
        if (PyUnicode_Check(args[0]) || PyBytes_Check(args[0]))
            gp::raise(PyExc_TypeError, "settings must be a sequence of settings, not a string");
        // A tuple of its own: converting a setting's numbers may run the
        // caller's code, which may change the sequence given.
        Ref seq = held_items(args[0], "settings must be a sequence");
        const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
        if (n > kMaxRankSettings)
            gp::raise(PyExc_ValueError, "rank takes at most 10,000 settings");
        std::vector<Rules> settings;
        settings.reserve(static_cast<std::size_t>(n));
        odds::CentsPool pool;
        for (Py_ssize_t i = 0; i < n; ++i)
            settings.push_back(rules_of(PyTuple_GET_ITEM(seq.get(), i), &pool));
        const Run run = run_of(args, nargs);
        if (run.max_spins != 0)
            for (Rules& r : settings) r.max_spins = run.max_spins;
        odds::PairedTally tally;
        const std::uint64_t pilot = run.pilot();
        constexpr int dim = odds::kSessionMoment;
        play_until(
            run,
            [&](std::uint64_t first, std::uint64_t count, const odds::Control& control) {
                return odds::play_paired(settings, run.seed, first, count, run.threads, control,
                                         pilot, tally);
            },
            [&] {  // the setting slowest to pin down
                double half = 0, variance = 0;
                for (std::size_t i = 0; i < settings.size(); ++i) {
                    const Chance c = chance_of(tally.pilot[i], tally.estimation[i], dim, true);
                    half = std::max(half, (c.high - c.low) / 2);
                    variance = std::max(
                        variance, planning_variance(tally.pilot[i], tally.estimation[i], dim));
                }
                return std::pair{half, variance};
            });
        Ref d = Ref::steal(PyDict_New());
        put(d.get(), "sessions", number(tally.sessions));
        Ref successes = Ref::steal(PyList_New(n));
        Ref cut = Ref::steal(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyList_SET_ITEM(successes.get(), i, number(tally.successes[i]).release());
            PyList_SET_ITEM(cut.get(), i, number(tally.cut[i]).release());
        }
        put(d.get(), "successes", std::move(successes));
        put(d.get(), "cut", std::move(cut));
        Ref chances = Ref::steal(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            PyList_SET_ITEM(chances.get(), i,
                            chance_dict(chance_of(tally.pilot[static_cast<std::size_t>(i)],
                                                  tally.estimation[static_cast<std::size_t>(i)],
                                                  dim, true))
                                .release());
        put(d.get(), "chances", std::move(chances));
        put(d.get(), "pilot", number(pilot < tally.sessions ? pilot : tally.sessions));
        if (n < 2) {
            put(d.get(), "pair", Ref::borrow(Py_None));
            return d;
        }
        std::vector<std::size_t> order(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return tally.successes[a] > tally.successes[b];
        });
        const std::size_t b = order[0], r = order[1];
        std::uint64_t ahead = 0, behind = 0;
        if (!tally.beats.empty()) {
            ahead = tally.beats[b * static_cast<std::size_t>(n) + r];
            behind = tally.beats[r * static_cast<std::size_t>(n) + b];
        } else if (!unlocked(run.cancel, [&](const odds::Control& control) {
                       return odds::play_pair(settings[b], settings[r], run.seed, tally.sessions,
                                              run.threads, control, ahead, behind);
                   })) {
            gp::raise_current();
        }
        put(d.get(), "pair",
            Ref::steal(Py_BuildValue("(nnKK)", static_cast<Py_ssize_t>(b),
                                     static_cast<Py_ssize_t>(r),
                                     static_cast<unsigned long long>(ahead),
                                     static_cast<unsigned long long>(behind))));
        return d;
    });
}

// difference(setting_a, setting_b, sessions, seed, threads[, max_spins[,
// cancel]]) -> dict: the chance of a less the chance of b on the same
// sessions, with both settings' controls.
PyObject* difference(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 5, 7, "difference");
        Rules a = rules_of(args[0]);
        Rules b = rules_of(args[1]);
        const std::uint64_t sessions =
            bounded_of(args[2], "sessions", 0, odds::kMaxRunSessions, "0 to 2**60");
        const std::uint64_t seed = unsigned_of(args[3], "seed");
        const int threads = threads_of(args[4]);
        if (nargs > 5 && args[5] != Py_None)
            a.max_spins = b.max_spins =
                bounded_of(args[5], "max_spins", 1, ~std::uint64_t{0}, "1 to 2**64 - 1");
        odds::Moments pilot_moments, estimation_moments;
        const std::uint64_t pilot = odds::pilot_sessions(sessions);
        if (!unlocked(cancel_of(args, nargs, 6), [&](const odds::Control& control) {
                return odds::play_difference(a, b, seed, sessions, threads, control, pilot,
                                             pilot_moments, estimation_moments);
            }))
            gp::raise_current();
        return chance_dict(
            chance_of(pilot_moments, estimation_moments, odds::kPairMoment, false));
    });
}

// A replayed session's spins at most: by default, and as the most a call may ask.
constexpr std::uint64_t kPocketSpins = 1'000'000;
constexpr std::uint64_t kMostPocketSpins = 10'000'000;

// play_pockets(setting, pockets, then[, max_spins]) -> (spins, ending, final
// balance, stake read): one session on the given pockets, then on `then`
// forever, cut after max_spins spins (default 10**6, at most 10**7); each spin
// as (pocket, stake, balance, counter, high-water mark) after it is settled,
// and the stake that the test which ended the session read. The engine's own
// rules, step by step, for comparison with the module and its models. The
// session is played with the lock released, stoppable as the other runs are,
// into rows of plain numbers; the tuples are made from them at the end.
PyObject* play_pockets(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 4, "play_pockets");
        Rules rules = rules_of(args[0]);
        const std::uint64_t max_spins =
            nargs > 3 && args[3] != Py_None
                ? bounded_of(args[3], "max_spins", 1, kMostPocketSpins, "1 to 10**7")
                : kPocketSpins;
        rules.max_spins = std::min(rules.max_spins, max_spins);
        // A tuple of its own: reading a pocket may run the caller's code.
        Ref seq = held_items(args[1], "pockets must be a sequence");
        if (PyTuple_GET_SIZE(seq.get()) > static_cast<Py_ssize_t>(kMostPocketSpins))
            gp::raise(PyExc_ValueError, "pockets: at most 10**7 of them");
        auto pocket_of = [](PyObject* o) {
            const long v = PyLong_AsLong(o);
            if (v == -1 && PyErr_Occurred()) gp::raise_current();
            if (v < 0 || v > 36) gp::raise(PyExc_ValueError, "pockets are 0 to 36");
            return static_cast<std::uint8_t>(v);
        };
        std::vector<std::uint8_t> pockets;
        pockets.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(seq.get())));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.get()); ++i)
            pockets.push_back(pocket_of(PyTuple_GET_ITEM(seq.get(), i)));
        const std::uint8_t then = pocket_of(args[2]);
        struct Row {
            double stake, balance, last_balance;
            std::int64_t counter;
            std::uint8_t pocket;
        };
        std::vector<Row> rows;
        odds::Outcome o;
        compute_unlocked(nullptr, [&] {
            std::size_t next = 0;
            o = odds::play(
                rules,
                [&] {
                    if ((rows.size() & 0xffffu) == 0xffffu) odds::check_stop();
                    return static_cast<int>(next < pockets.size() ? pockets[next++] : then);
                },
                [&](int pocket, const odds::State& s) {
                    rows.push_back(Row{s.bet.v, s.balance.v, s.last_balance.v, s.counter,
                                       static_cast<std::uint8_t>(pocket)});
                });
        });
        pockets = {};
        Ref spins = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if ((i & 0xffffu) == 0xffffu) gp::check(PyErr_CheckSignals());
            const Row& r = rows[i];
            PyList_SET_ITEM(spins.get(), static_cast<Py_ssize_t>(i),
                            Ref::steal(Py_BuildValue("(iddLd)", static_cast<int>(r.pocket),
                                                     r.stake, r.balance,
                                                     static_cast<long long>(r.counter),
                                                     r.last_balance))
                                .release());
        }
        return Ref::steal(Py_BuildValue("(Osdd)", spins.get(),
                                        kEndingNames[static_cast<int>(o.ending)], o.balance,
                                        o.stake_read));
    });
}

// kernel() -> the name of the path the Monte Carlo runs; kernel(name) runs
// that path from now on ("reference", "scalar", "avx2", "avx512") and returns
// the name of the one it replaces. ValueError when this processor lacks it.
PyObject* kernel(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 0, 1, "kernel");
        const odds::KernelPath before = odds::chosen_kernel();
        if (nargs == 1) {
            const char* name = PyUnicode_Check(args[0]) ? PyUnicode_AsUTF8(args[0]) : nullptr;
            if (name == nullptr && PyErr_Occurred()) gp::raise_current();
            bool found = false;
            for (odds::KernelPath p : {odds::KernelPath::Reference, odds::KernelPath::Scalar,
                                       odds::KernelPath::Avx2, odds::KernelPath::Avx512}) {
                if (name == nullptr || std::strcmp(name, odds::kernel_name(p)) != 0) continue;
                if (!odds::kernel_available(p))
                    gp::raise(PyExc_ValueError, "this processor cannot run that kernel");
                odds::choose_kernel(p);
                found = true;
            }
            if (!found)
                gp::raise(PyExc_ValueError,
                          "kernel must be 'reference', 'scalar', 'avx2' or 'avx512'");
        }
        return Ref::steal(PyUnicode_FromString(odds::kernel_name(before)));
    });
}

// available_kernels() -> the names of the paths this processor can run.
PyObject* available_kernels(PyObject*, PyObject*) {
    return answer([&] {
        Ref list = Ref::steal(PyList_New(0));
        for (odds::KernelPath p : {odds::KernelPath::Reference, odds::KernelPath::Scalar,
                                   odds::KernelPath::Avx2, odds::KernelPath::Avx512})
            if (odds::kernel_available(p))
                gp::check(PyList_Append(list.get(),
                                        Ref::steal(PyUnicode_FromString(odds::kernel_name(p))).get()));
        return list;
    });
}

// An int or a float as a double, refused where the double would not be its
// exact value (an int beyond 2**53).
double exact_amount(PyObject* o, const char* what) {
    if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
    if (!PyLong_Check(o) || PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %.100s", what,
                     Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) gp::raise_current();
    constexpr long long kExact = 1LL << 53;
    if (overflow != 0 || v > kExact || v < -kExact) {
        PyErr_Format(PyExc_ValueError, "%s must be at most 2**53 in magnitude", what);
        gp::raise_current();
    }
    return static_cast<double>(v);
}

// base_unit_eligibility(base_unit, initial_balance, goal, max_loss) -> None, or
// why no session with this base stake could end (the decision the module's
// search makes, helpers/base_unit_eligibility.hpp).
PyObject* base_unit_eligibility(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 4, 4, "base_unit_eligibility");
        using gp::eligibility::Verdict;
        const Verdict v = gp::eligibility::judge<gp::eligibility::DoubleAmounts>(
            exact_amount(args[0], "base_unit"), exact_amount(args[1], "initial_balance"),
            exact_amount(args[2], "goal"), exact_amount(args[3], "max_loss"));
        if (v == Verdict::Eligible) return Ref::borrow(Py_None);
        return Ref::steal(PyUnicode_FromString(gp::eligibility::describe(v)));
    });
}

// stake_moves(balance, stake) -> bool: whether placing the stake, or winning it
// back, changes the balance, both rounded to two places first.
PyObject* stake_moves(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 2, 2, "stake_moves");
        using A = gp::eligibility::DoubleAmounts;
        const bool moves = gp::eligibility::moves_balance<A>(
            A::round2(exact_amount(args[0], "balance")), A::round2(exact_amount(args[1], "stake")));
        return Ref::borrow(moves ? Py_True : Py_False);
    });
}

// stream(seed, session, count) -> list of the first `count` pockets of the
// session's random stream.
PyObject* stream(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 3, "stream");
        odds::Stream pockets(unsigned_of(args[0], "seed"), unsigned_of(args[1], "session"));
        const auto count =
            static_cast<Py_ssize_t>(bounded_of(args[2], "count", 0, 1 << 20, "0 to 2**20"));
        Ref list = Ref::steal(PyList_New(count));
        for (Py_ssize_t i = 0; i < count; ++i)
            PyList_SET_ITEM(list.get(), i, Ref::steal(PyLong_FromLong(pockets.pocket())).release());
        return list;
    });
}

// replay_host_estimates(settings, internal_state, sessions[, cancel]) ->
// (successes per setting, internal state after): the host's estimates of the
// settings, one after another, on the interpreter's shared generator from
// random.getstate()[1] (odds/host_estimates.hpp).
PyObject* replay_host_estimates(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 4, "replay_host_estimates");
        Ref items = held_items(args[0], "settings must be a sequence of settings");
        const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
        if (n > kMaxRankSettings) gp::raise(PyExc_ValueError, "settings: at most 10000 of them");
        std::vector<Rules> settings;
        for (Py_ssize_t i = 0; i < n; ++i)
            settings.push_back(rules_of(PyTuple_GET_ITEM(items.get(), i)));
        odds::InterpreterGenerator generator = odds::generator_of(args[1]);
        const std::uint64_t sessions = bounded_of(args[2], "sessions", 0, 1'000'000, "0 to 10**6");
        odds::HostEstimates replayed;
        compute_unlocked(cancel_of(args, nargs, 3), [&] {
            replayed = odds::replay_host_estimates(settings, generator, sessions);
        });
        if (replayed.cut)
            gp::raise(PyExc_RuntimeError, "a replayed session was still going after its most "
                                          "spins: the host's estimates cannot be told");
        Ref successes = Ref::steal(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            PyList_SET_ITEM(successes.get(), i,
                            number(replayed.successes[static_cast<std::size_t>(i)]).release());
        return Ref::steal(PyTuple_Pack(2, successes.get(), odds::internal_state_of(generator).get()));
    });
}

template <class F>
PyCFunction fn(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef kMethods[] = {
    {"simulate", fn(&simulate), METH_FASTCALL, "Monte Carlo counts of one setting."},
    {"exact", fn(&exact), METH_FASTCALL, "The exact chain of one setting, within a budget."},
    {"check_budget", fn(&check_budget), METH_O,
     "The memory a chain budget may need; refuses one that cannot be had."},
    {"chain_size_estimate", fn(&chain_size_estimate), METH_O,
     "A quick lower estimate of the exact chain's size."},
    {"compare", fn(&compare), METH_FASTCALL, "Flat or bold play on the setting, exactly."},
    {"rank", fn(&rank), METH_FASTCALL, "Several settings on common random numbers."},
    {"difference", fn(&difference), METH_FASTCALL,
     "The difference of two settings' chances on the same sessions."},
    {"kernel", fn(&kernel), METH_FASTCALL, "The Monte Carlo's kernel, or a new choice of it."},
    {"available_kernels", fn(&available_kernels), METH_NOARGS,
     "The kernels this processor can run."},
    {"play_pockets", fn(&play_pockets), METH_FASTCALL, "One session on given pockets."},
    {"stream", fn(&stream), METH_FASTCALL, "The first pockets of a session's random stream."},
    {"base_unit_eligibility", fn(&base_unit_eligibility), METH_FASTCALL,
     "Why no session with this base stake could end, or None."},
    {"stake_moves", fn(&stake_moves), METH_FASTCALL,
     "Whether a stake changes the balance in the two-place rounding."},
    {"replay_host_estimates", fn(&replay_host_estimates), METH_FASTCALL,
     "The host's estimates of settings, replayed on the interpreter's generator."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {{0, nullptr}};

PyModuleDef kDefinition = {
    PyModuleDef_HEAD_INIT, "graded_progression_sim._odds",
    "The native odds engine of graded_progression_sim.odds.", 0, kMethods, kSlots,
    nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__odds(void) { return PyModuleDef_Init(&kDefinition); }
