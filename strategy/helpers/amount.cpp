#include "helpers/amount.hpp"

#include <cmath>

namespace gp {

namespace {

constexpr std::int64_t kLimit = Amount::kExactIntLimit;

bool exact_int(std::int64_t i) noexcept { return i >= -kLimit && i <= kLimit; }

bool native(const Amount& a) noexcept { return a.kind() != Amount::Kind::Object; }

// Calls one of the interpreter's binary number operators on the boxed operands.
Amount through_interpreter(PyObject* (*op)(PyObject*, PyObject*), const Amount& a,
                           const Amount& b) {
    return Amount::of(Ref::steal(op(a.box(), b.box())));
}

Ref builtin(const char* name) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* f = PyDict_GetItemString(builtins, name);  // borrowed
    if (f == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        raise_current();
    }
    return Ref::borrow(f);
}

Amount call_math(const char* name, const Amount& x) {
    Ref math = Ref::steal(PyImport_ImportModule("math"));
    Ref f = Ref::steal(PyObject_GetAttrString(math.get(), name));
    return Amount::of(Ref::steal(PyObject_CallOneArg(f.get(), x.box())));
}

Amount whole(double c) {
    if (c >= -static_cast<double>(kLimit) && c <= static_cast<double>(kLimit))
        return Amount::of_int(static_cast<std::int64_t>(c));
    return Amount::of(Ref::steal(PyLong_FromDouble(c)));
}

}  // namespace

Amount Amount::of(PyObject* o) { return of(Ref::borrow(o)); }

Amount Amount::of(Ref o) {
    Amount a;
    PyObject* p = o.get();
    if (PyFloat_CheckExact(p)) {
        a.kind_ = Kind::Float;
        a.d_ = PyFloat_AS_DOUBLE(p);
    } else if (PyLong_CheckExact(p)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow == 0 && v == -1 && PyErr_Occurred()) raise_current();
        if (overflow == 0 && exact_int(v)) {
            a.kind_ = Kind::Int;
            a.i_ = v;
        } else {
            a.kind_ = Kind::Object;
        }
    } else {
        a.kind_ = Kind::Object;
    }
    a.box_ = std::move(o);
    return a;
}

Amount Amount::of_int(std::int64_t i) {
    if (exact_int(i)) {
        Amount a;
        a.kind_ = Kind::Int;
        a.i_ = i;
        return a;
    }
    return of(Ref::steal(PyLong_FromLongLong(i)));
}

PyObject* Amount::box() const {
    if (!box_) {
        box_ = Ref::steal(kind_ == Kind::Float ? PyFloat_FromDouble(d_)
                                               : PyLong_FromLongLong(i_));
    }
    return box_.get();
}

Amount add(const Amount& a, const Amount& b) {
    if (a.is_int() && b.is_int()) return Amount::of_int(a.as_int() + b.as_int());
    if (native(a) && native(b)) return Amount::of_double(a.as_double() + b.as_double());
    return through_interpreter(PyNumber_Add, a, b);
}

Amount subtract(const Amount& a, const Amount& b) {
    if (a.is_int() && b.is_int()) return Amount::of_int(a.as_int() - b.as_int());
    if (native(a) && native(b)) return Amount::of_double(a.as_double() - b.as_double());
    return through_interpreter(PyNumber_Subtract, a, b);
}

Amount multiply(const Amount& a, const Amount& b) {
    if (a.is_int() && b.is_int()) {
        constexpr std::int64_t small = std::int64_t{1} << 26;
        if (a.as_int() > -small && a.as_int() < small && b.as_int() > -small &&
            b.as_int() < small)
            return Amount::of_int(a.as_int() * b.as_int());
        return through_interpreter(PyNumber_Multiply, a, b);
    }
    if (native(a) && native(b)) return Amount::of_double(a.as_double() * b.as_double());
    return through_interpreter(PyNumber_Multiply, a, b);
}

Amount divide(const Amount& a, const Amount& b) {
    // Both operands are exact doubles here, so one IEEE division is the correctly
    // rounded quotient, as the interpreter's int and float division give it.
    if (native(a) && native(b) && b.as_double() != 0.0)
        return Amount::of_double(a.as_double() / b.as_double());
    return through_interpreter(PyNumber_TrueDivide, a, b);
}

template <class T>
bool ordered(T x, T y, Compare op) noexcept {
    switch (op) {
        case Compare::Lt: return x < y;
        case Compare::Le: return x <= y;
        case Compare::Eq: return x == y;
        case Compare::Ne: return x != y;
        case Compare::Gt: return x > y;
        case Compare::Ge: return x >= y;
    }
    return false;
}

bool compare(const Amount& a, const Amount& b, Compare op) {
    if (a.is_int() && b.is_int()) return ordered(a.as_int(), b.as_int(), op);
    // Small ints convert exactly, so the double comparison is the exact one.
    if (native(a) && native(b)) return ordered(a.as_double(), b.as_double(), op);
    static constexpr int kOps[] = {Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE};
    return check(PyObject_RichCompareBool(a.box(), b.box(), kOps[static_cast<int>(op)])) != 0;
}

double round2_double(double x, bool& ok) noexcept {
    ok = true;
    if (!std::isfinite(x)) return x;
    const double ax = std::fabs(x);
    // 100 * 2**-20 < 0.5: such values round to a zero of their own sign.
    if (ax < 0x1p-20) return std::copysign(0.0, x);
    if (ax > 0x1p40) {
        ok = false;
        return x;
    }
    // 100 * x exactly, as p + e (error-free product).
    const double p = x * 100.0;
    const double e = std::fma(x, 100.0, -p);
    const double f = std::floor(p);
    const double d = p - f;  // exact: p and f are multiples of ulp(p), |d| < 1
    double n = f;
    // |e| <= 2**-6 here, so d < 0.25 always rounds down.
    if (d >= 0.25) {
        const double t = d - 0.5;  // exact (Sterbenz)
        if (t > -e) {
            n = f + 1.0;
        } else if (t == -e) {  // an exact tie: to the even last digit
            if (std::fmod(f, 2.0) != 0.0) n = f + 1.0;
        }
    }
    if (n == 0.0) return std::copysign(0.0, x);
    return n / 100.0;  // correctly rounded: the double nearest the decimal
}

Amount round2(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float()) {
        bool ok = false;
        const double r = round2_double(x.as_double(), ok);
        if (ok) return Amount::of_double(r);
    }
    Ref round = builtin("round");
    Ref two = Ref::steal(PyLong_FromLong(2));
    PyObject* args[] = {x.box(), two.get()};
    return Amount::of(Ref::steal(PyObject_Vectorcall(round.get(), args, 2, nullptr)));
}

Amount ceil(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float() && std::isfinite(x.as_double())) return whole(std::ceil(x.as_double()));
    return call_math("ceil", x);
}

Amount floor(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float() && std::isfinite(x.as_double())) return whole(std::floor(x.as_double()));
    return call_math("floor", x);
}

}  // namespace gp
