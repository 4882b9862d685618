#include "host_estimates.hpp"

#include "parallel_tasks.hpp"

namespace odds {

HostEstimates replay_host_estimates(const std::vector<Rules>& settings,
                                    InterpreterGenerator& generator, std::uint64_t sessions) {
    HostEstimates answer;
    answer.successes.reserve(settings.size());
    std::uint64_t spins = 0;
    auto pocket = [&] {
        if ((++spins & 0xffffu) == 0) check_stop();
        return generator.pocket();
    };
    for (const Rules& rules : settings) {
        std::uint64_t successes = 0;
        for (std::uint64_t i = 0; i < sessions; ++i) {
            const Outcome o = play(rules, pocket);
            if (o.ending == Ending::SpinLimit) {
                answer.cut = true;
                return answer;
            }
            if (o.ending == Ending::Goal) ++successes;
        }
        answer.successes.push_back(successes);
    }
    return answer;
}

namespace {

std::uint32_t word_of(PyObject* o, unsigned long long most, const char* what) {
    if (!PyLong_Check(o) || PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "generator state: %s must be an int, not %.100s", what,
                     Py_TYPE(o)->tp_name);
        gp::raise_current();
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) gp::raise_current();
        PyErr_Clear();
    } else if (v <= most) {
        return static_cast<std::uint32_t>(v);
    }
    PyErr_Format(PyExc_ValueError, "generator state: %s must be from 0 to %llu", what, most);
    gp::raise_current();
}

}  // namespace

InterpreterGenerator generator_of(PyObject* internal_state) {
    constexpr Py_ssize_t kItems = InterpreterGenerator::kWords + 1;
    if (!PyTuple_Check(internal_state)) {
        PyErr_Format(PyExc_TypeError,
                     "generator state must be a tuple of 624 words and the index, as "
                     "random.getstate()[1], not %.100s",
                     Py_TYPE(internal_state)->tp_name);
        gp::raise_current();
    }
    if (PyTuple_GET_SIZE(internal_state) != kItems) {
        PyErr_Format(PyExc_ValueError,
                     "generator state must hold 625 ints (624 words and the index), not %zd",
                     PyTuple_GET_SIZE(internal_state));
        gp::raise_current();
    }
    InterpreterGenerator::Words words{};
    for (Py_ssize_t i = 0; i < InterpreterGenerator::kWords; ++i)
        words[static_cast<std::size_t>(i)] =
            word_of(PyTuple_GET_ITEM(internal_state, i), 0xffffffffull, "a word");
    const std::uint32_t index = word_of(PyTuple_GET_ITEM(internal_state, kItems - 1),
                                        InterpreterGenerator::kWords, "the index");
    return InterpreterGenerator(words, static_cast<int>(index));
}

gp::Ref internal_state_of(const InterpreterGenerator& generator) {
    constexpr Py_ssize_t kItems = InterpreterGenerator::kWords + 1;
    gp::Ref tuple = gp::Ref::steal(PyTuple_New(kItems));
    for (Py_ssize_t i = 0; i < InterpreterGenerator::kWords; ++i)
        PyTuple_SET_ITEM(tuple.get(), i,
                         gp::Ref::steal(PyLong_FromUnsignedLong(
                                            generator.words()[static_cast<std::size_t>(i)]))
                             .release());
    PyTuple_SET_ITEM(tuple.get(), kItems - 1,
                     gp::Ref::steal(PyLong_FromLong(generator.index())).release());
    return tuple;
}

}  // namespace odds
