// graded_progression_sim._odds: the native odds engine. Its functions take a
// setting as a tuple (base_unit, initial_balance, goal, max_loss, percentage,
// step, live_rounding, table_max, la_partage[, max_spins[, zeros]]) and answer
// with plain dicts and tuples; graded_progression_sim.odds turns them into the
// documented answers.
#include "comparison_play.hpp"
#include "estimates.hpp"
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
#include <memory>
#include <optional>
#include <utility>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

using gp::Ref;
using odds::Chance;
using odds::chance_of;
using odds::planning_variance;
using odds::Rules;

constexpr const char* kEndingNames[odds::kEndings] = {"goal", "loss_limit", "table_limit",
                                                       "spin_limit"};

// Runs body() for a module function: every C++ failure becomes the
// interpreter's exception through the one boundary (capi/boundary.hpp), which
// lets the runtime's ending of a thread pass.
template <class Body>
PyObject* answer(Body&& body) {
    return gp::object_boundary(std::forward<Body>(body));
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
bool unlocked(PyObject* cancel, Work&& work) {
    Unlocked region(cancel);
    odds::Control control;
    control.keep_going = [&region] { return region.keep_going(); };
    bool finished = false;
    std::exception_ptr failure;
    gp::run_catching([&] { finished = work(control); },
                     [&] { failure = std::current_exception(); });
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
using odds::kAmountLimit;

std::uint64_t unsigned_of(PyObject* o, const char* what);
std::uint64_t bounded_of(PyObject* o, const char* what, std::uint64_t low, std::uint64_t high,
                         const char* range);

// A session of a setting without its own spin limit, and no limit given for
// the call, is cut after this many spins: the Python API's default.
constexpr std::uint64_t kDefaultMaxSpins = 100'000'000;

// The settings of one ranking at most: a count per setting per thread, and
// their sessions played one setting after another.
constexpr Py_ssize_t kMaxRankSettings = 10'000;

// The Setting of a setting tuple, with the amounts the session plays (the
// live session's rounded to cents).
odds::Setting setting_of(PyObject* setting) {
    if (!PyTuple_Check(setting) || PyTuple_GET_SIZE(setting) < 9 ||
        PyTuple_GET_SIZE(setting) > 11) {
        PyErr_Format(PyExc_TypeError,
                     "a setting is a tuple of nine values (base_unit, initial_balance, goal, "
                     "max_loss, percentage, step, live_rounding, table_max, la_partage) and "
                     "optionally max_spins (None: the default) and zeros, not %.100s",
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
    const Py_ssize_t size = PyTuple_GET_SIZE(setting);
    s.max_spins = size > 9 && field(9) != Py_None ? unsigned_of(field(9), "max_spins")
                                                  : kDefaultMaxSpins;
    if (size > 10)
        s.zeros = static_cast<int>(bounded_of(field(10), "zeros", 1, 2, "1 to 2"));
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
    return s;
}

// The Rules of a setting tuple; with a pool, its cents table is shared with
// the pool's other settings.
Rules rules_of(PyObject* setting, odds::CentsPool* pool = nullptr) {
    const odds::Setting s = setting_of(setting);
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
// the interval's half-width is below `precision` or `limit` sessions are played
// (odds::next_round), from where `at` says and at most to `pause` sessions
// (odds::pause_point). `play(first, count, control)` plays sessions with the
// lock released; `progress()` gives (the half-width now, the variance per
// session to plan by). True when the run is done; false when it paused, `at`
// then saying where it goes on.
template <class Play, class Progress>
bool play_until(const Run& run, odds::RunPosition& at, std::uint64_t pause, Play&& play,
                Progress&& progress) {
    const std::uint64_t limit = std::max<std::uint64_t>(run.limit, 1);
    const double precision = run.precision;
    auto play_to = [&](std::uint64_t to) {
        if (to > at.done &&
            !unlocked(run.cancel, [&](const odds::Control& control) {
                return play(at.done, to - at.done, control);
            }))
            gp::raise_current();
        at.done = std::max(at.done, to);
    };
    if (run.sessions > 0) {
        at.total = run.sessions;
    } else {
        if (!(precision > 0.0)) gp::raise(PyExc_ValueError, "give sessions or a precision above 0");
        // The first round is the pilot and one block: a first look at the variance.
        if (at.total == 0) at.total = odds::first_round(run.pilot(), limit);
    }
    for (;;) {
        const std::uint64_t stop = odds::pause_point(at.done, at.total, pause);
        play_to(stop);
        if (stop < at.total) return false;
        if (run.sessions > 0) return true;
        const auto [half, variance] = progress();
        if (at.done >= limit || half < precision) return true;
        at.total = odds::next_round(at.done, run.pilot(), limit, variance, precision);
    }
}

// A run of simulate paused part way, kept for a call that goes on with it:
// its counts, the sessions played, and what they were played with. Every
// run's sessions fall into the same blocks, whose sums are added in block
// order; runs differ only in their pilot and, by precision, in what they
// decide at the end of each round. So the sessions played go on into any run
// of the same rules, seed and spin limit with the same pilot, whose first
// round they do not pass and whose first round leaves none or a block or
// more of sessions after them: that run's answer is then the one it gives
// when played at once, bit for bit.
struct PausedRun {
    odds::Tally tally;
    std::uint64_t done = 0;
    std::vector<double> rules;
    std::uint64_t seed = 0, max_spins = 0, pilot = 0;

    static std::vector<double> rules_key(const Rules& r) {
        return {r.base, r.start, r.floor, r.target, r.step, r.after_loss, r.after_win,
                r.table_max, r.has_table_max ? 1.0 : 0.0, r.live_rounding ? 1.0 : 0.0,
                r.la_partage ? 1.0 : 0.0, static_cast<double>(r.pockets)};
    }
    bool goes_on_into(const Rules& r, const Run& run) const {
        const std::vector<double> key = rules_key(r);
        if (std::memcmp(key.data(), rules.data(), key.size() * sizeof(double)) != 0 ||
            seed != run.seed || max_spins != r.max_spins || pilot != run.pilot())
            return false;
        std::uint64_t first = run.sessions;
        if (first == 0) {
            if (!(run.precision > 0.0)) return false;
            first = odds::first_round(run.pilot(), run.limit);
        }
        return odds::goes_on_into(done, first);
    }
};

constexpr const char* kPausedRun = "graded_progression_sim._odds.PausedRun";

void free_paused_run(PyObject* capsule) {
    delete static_cast<PausedRun*>(PyCapsule_GetPointer(capsule, kPausedRun));
}

const PausedRun& paused_run_of(PyObject* o) {
    if (!PyCapsule_IsValid(o, kPausedRun))
        gp::raise(PyExc_TypeError, "resume must be None or a paused run of simulate");
    const auto* run = static_cast<const PausedRun*>(PyCapsule_GetPointer(o, kPausedRun));
    if (run == nullptr) gp::raise_current();
    return *run;
}

Ref paused_run_capsule(std::unique_ptr<PausedRun> paused) {
    Ref capsule = Ref::steal(PyCapsule_New(paused.get(), kPausedRun, free_paused_run));
    paused.release();
    return capsule;
}

// simulate(setting, sessions, precision, seed, threads, limit[, max_spins[,
// cancel[, resume[, pause]]]]) -> dict of counts. With `pause`, the run stops
// once it has played at most that many sessions where it can go on exactly as
// it would have (odds::pause_point), and answers its counts so far with
// "paused" true and "run" the paused run; `resume`, such a run (of the same
// setting and run arguments), goes on from there: the answer is the one of
// the run played at once, bit for bit. The paused run given is left as it was.
PyObject* simulate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 6, 10, "simulate");
        Rules rules = rules_of(args[0]);
        const Run run = run_of(args, nargs);
        if (run.max_spins != 0) rules.max_spins = run.max_spins;
        auto state = std::make_unique<PausedRun>();
        odds::RunPosition at;
        if (nargs > 8 && args[8] != Py_None) {
            const PausedRun& from = paused_run_of(args[8]);
            if (!from.goes_on_into(rules, run))
                gp::raise(PyExc_ValueError,
                          "resume is a paused run that cannot go on into this run (another "
                          "setting, seed, spin limit or pilot, or sessions past its first round)");
            state->tally = from.tally;
            at.done = from.done;
        }
        const std::uint64_t pause =
            nargs > 9 && args[9] != Py_None
                ? bounded_of(args[9], "pause", 0, odds::kMaxRunSessions, "0 to 2**60")
                : ~std::uint64_t{0};
        odds::Tally& tally = state->tally;
        const std::uint64_t pilot = run.pilot();
        constexpr int dim = odds::kSessionMoment;
        const bool finished = play_until(
            run, at, pause,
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
        put(d.get(), "planning_variance",
            number(planning_variance(tally.pilot, tally.estimation, dim)));
        put(d.get(), "paused", Ref::borrow(finished ? Py_False : Py_True));
        if (finished) {
            put(d.get(), "run", Ref::borrow(Py_None));
        } else {
            state->done = at.done;
            state->rules = PausedRun::rules_key(rules);
            state->seed = run.seed;
            state->max_spins = rules.max_spins;
            state->pilot = pilot;
            put(d.get(), "run", paused_run_capsule(std::move(state)));
        }
        return d;
    });
}

// goes_on(paused, setting, sessions, precision, seed, threads, limit[,
// max_spins]) -> bool: whether simulate with these arguments can resume the
// paused run (PausedRun::goes_on_into).
PyObject* goes_on(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 7, 8, "goes_on");
        const PausedRun& paused = paused_run_of(args[0]);
        Rules rules = rules_of(args[1]);
        const Run run = run_of(args + 1, nargs - 1);
        if (run.max_spins != 0) rules.max_spins = run.max_spins;
        return Ref::borrow(paused.goes_on_into(rules, run) ? Py_True : Py_False);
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
        odds::RunPosition at;
        play_until(
            run, at, ~std::uint64_t{0},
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
        // 0 to 36, and 37 for 00 on a double-zero wheel.
        auto pocket_of = [&rules](PyObject* o) {
            const long v = PyLong_AsLong(o);
            if (v == -1 && PyErr_Occurred()) gp::raise_current();
            if (v < 0 || v >= static_cast<long>(rules.pockets))
                gp::raise(PyExc_ValueError, rules.pockets == 38 ? "pockets are 0 to 37 (37: 00)"
                                                                : "pockets are 0 to 36");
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

// stream(seed, session, count[, zeros]) -> list of the first `count` pockets
// of the session's random stream, on a wheel of that many zeros (default 1;
// 2: 38 pockets, 37 for 00).
PyObject* stream(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 4, "stream");
        odds::Stream pockets(unsigned_of(args[0], "seed"), unsigned_of(args[1], "session"));
        const auto count =
            static_cast<Py_ssize_t>(bounded_of(args[2], "count", 0, 1 << 20, "0 to 2**20"));
        const bool double_zero = nargs > 3 && bounded_of(args[3], "zeros", 1, 2, "1 to 2") == 2;
        const odds::Wheel wheel = double_zero ? odds::kDoubleZero : odds::kSingleZero;
        Ref list = Ref::steal(PyList_New(count));
        for (Py_ssize_t i = 0; i < count; ++i)
            PyList_SET_ITEM(list.get(), i,
                            Ref::steal(PyLong_FromLong(pockets.pocket(wheel))).release());
        return list;
    });
}

// terms(setting) -> dict: the amounts the session plays (balance, goal and
// max loss as given, or, with the live rules, rounded to cents first) and the
// terms it derives from them (gp::progression::terms_of, as Rules keeps
// them): the start, the floor, the target, the first stake and the factors of
// the next stake after a loss and after a win.
PyObject* terms(PyObject*, PyObject* setting) {
    return answer([&] {
        const odds::Setting s = setting_of(setting);
        Rules r;
        if (const char* problem = Rules::make(s, r)) gp::raise(PyExc_ValueError, problem);
        Ref d = Ref::steal(PyDict_New());
        put(d.get(), "balance", number(s.initial_balance));
        put(d.get(), "goal", number(s.goal));
        put(d.get(), "max_loss", number(s.max_loss));
        put(d.get(), "start", number(r.start));
        put(d.get(), "floor", number(r.floor));
        put(d.get(), "target", number(r.target));
        put(d.get(), "first_stake", number(r.base));
        put(d.get(), "after_loss", number(r.after_loss));
        put(d.get(), "after_win", number(r.after_win));
        return d;
    });
}

// plan_sessions(variance, precision, limit) -> int: the sessions a run by
// precision plays, pilot included, when every round sees `variance` per
// session (odds::planned_sessions, the stopping rule of simulate and rank).
PyObject* plan_sessions(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return answer([&] {
        check_arguments(nargs, 3, 3, "plan_sessions");
        const double variance = precision_of(args[0], "variance");
        const double precision = precision_of(args[1]);
        if (!(precision > 0.0)) gp::raise(PyExc_ValueError, "precision must be above 0");
        const std::uint64_t limit =
            bounded_of(args[2], "limit", 1, odds::kMaxRunSessions, "1 to 2**60");
        const std::uint64_t pilot = std::min<std::uint64_t>(odds::kPilotSessions, limit / 4);
        return number(odds::planned_sessions(pilot, limit, variance, precision));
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
    {"goes_on", fn(&goes_on), METH_FASTCALL,
     "Whether simulate with these arguments can resume a paused run."},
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
    {"terms", fn(&terms), METH_O, "The amounts a setting's session plays and its terms."},
    {"plan_sessions", fn(&plan_sessions), METH_FASTCALL,
     "The sessions a run by precision plays at a given variance per session."},
    {"stake_moves", fn(&stake_moves), METH_FASTCALL,
     "Whether a stake changes the balance in the two-place rounding."},
    {"replay_host_estimates", fn(&replay_host_estimates), METH_FASTCALL,
     "The host's estimates of settings, replayed on the interpreter's generator."},
    {nullptr, nullptr, 0, nullptr},
};

// The run's constants, for the tool that sizes runs before it asks for them.
int add_constants(PyObject* module) {
    try {
        const std::pair<const char*, std::uint64_t> counts[] = {
            {"BLOCK_SESSIONS", odds::kBlockSessions},
            {"PILOT_SESSIONS", odds::kPilotSessions},
            {"MAX_RUN_SESSIONS", odds::kMaxRunSessions},
            {"DEFAULT_MAX_SPINS", kDefaultMaxSpins},
            {"AMOUNT_LIMIT", static_cast<std::uint64_t>(odds::kAmountLimit)},
        };
        for (const auto& [name, value] : counts)
            gp::check(PyModule_AddObjectRef(module, name, number(value).get()));
        gp::check(PyModule_AddObjectRef(module, "Z95", number(odds::kZ95).get()));
        return 0;
    } catch (...) {
        gp::set_error_from_current_exception();
        return -1;
    }
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&add_constants)},
    {0, nullptr},
};

PyModuleDef kDefinition = {
    PyModuleDef_HEAD_INIT, "graded_progression_sim._odds",
    "The native odds engine of graded_progression_sim.odds.", 0, kMethods, kSlots,
    nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__odds(void) { return PyModuleDef_Init(&kDefinition); }
