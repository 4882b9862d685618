// Amounts as the interpreter computes them.
//
// An Amount is an int or a float the way the interpreter sees it. Small ints
// (|i| <= 2**53, so exactly representable as a double) and exact floats are
// computed natively; anything else (huge ints, subclasses, other number types)
// goes through the interpreter's own operators. Every result equals, in value and
// in type, what the same Python expression gives.
#pragma once

// The no-contraction pragmas of two_place_rounding.hpp hold for this header and
// every file that includes it.
#include "helpers/two_place_rounding.hpp"
#include "capi/ref.hpp"

#include <cmath>
#include <cstdint>

namespace gp {

class Amount {
public:
    enum class Kind : unsigned char { Int, Float, Object };

    static constexpr std::int64_t kExactIntLimit = std::int64_t{1} << 53;

    Amount() noexcept : kind_(Kind::Int), i_(0) {}
    Amount(const Amount& other) noexcept
        : kind_(other.kind_), d_(other.d_), i_(other.i_), box_(Ref::borrow(other.box_.get())) {}
    Amount(Amount&&) noexcept = default;
    Amount& operator=(const Amount& other) noexcept {
        if (this != &other) {
            kind_ = other.kind_;
            d_ = other.d_;
            i_ = other.i_;
            box_ = Ref::borrow(other.box_.get());
        }
        return *this;
    }
    Amount& operator=(Amount&&) noexcept = default;

    // Wraps an object (borrowed); keeps a reference to it as its own box.
    static Amount of(PyObject* o);
    static Amount of(Ref o);
    static Amount of_double(double d) noexcept {
        Amount a;
        a.kind_ = Kind::Float;
        a.d_ = d;
        return a;
    }
    // An int (`is_int`, |value| <= 2**53) or a float held as a double.
    static Amount of_native(double value, bool is_int) noexcept {
        Amount a;
        a.kind_ = is_int ? Kind::Int : Kind::Float;
        a.d_ = value;
        a.i_ = is_int ? static_cast<std::int64_t>(value) : 0;
        return a;
    }
    // Any int64; values beyond 2**53 are kept as interpreter ints.
    static Amount of_int(std::int64_t i) {
        if (i >= -kExactIntLimit && i <= kExactIntLimit) [[likely]] {
            Amount a;
            a.kind_ = Kind::Int;
            a.i_ = i;
            a.d_ = static_cast<double>(i);
            return a;
        }
        return of_big_int(i);
    }

    Kind kind() const noexcept { return kind_; }
    bool is_float() const noexcept { return kind_ == Kind::Float; }
    bool is_int() const noexcept { return kind_ == Kind::Int; }
    bool is_native() const noexcept { return kind_ != Kind::Object; }
    // An int's value as a double is kept beside it (exact below 2**53).
    double as_double() const noexcept { return d_; }
    std::int64_t as_int() const noexcept { return i_; }

    // The object this amount stands for (borrowed; created on first use).
    PyObject* box() const;
    Ref new_ref() const { return Ref::borrow(box()); }

private:
    static Amount of_big_int(std::int64_t i);

    Kind kind_;
    double d_ = 0.0;
    std::int64_t i_ = 0;
    mutable Ref box_;
};

// The operations below compute ints and exact doubles inline and hand anything
// else to the interpreter's own operators (the *_general functions).
Amount add_general(const Amount& a, const Amount& b);
Amount subtract_general(const Amount& a, const Amount& b);
Amount multiply_general(const Amount& a, const Amount& b);
Amount divide_general(const Amount& a, const Amount& b);

inline Amount add(const Amount& a, const Amount& b) {  // a + b
    if (a.is_int() && b.is_int()) return Amount::of_int(a.as_int() + b.as_int());
    if (a.is_native() && b.is_native()) [[likely]]
        return Amount::of_double(a.as_double() + b.as_double());
    return add_general(a, b);
}

inline Amount subtract(const Amount& a, const Amount& b) {  // a - b
    if (a.is_int() && b.is_int()) return Amount::of_int(a.as_int() - b.as_int());
    if (a.is_native() && b.is_native()) [[likely]]
        return Amount::of_double(a.as_double() - b.as_double());
    return subtract_general(a, b);
}

inline Amount multiply(const Amount& a, const Amount& b) {  // a * b
    if (a.is_int() && b.is_int()) {
        constexpr std::int64_t small = std::int64_t{1} << 26;
        if (a.as_int() > -small && a.as_int() < small && b.as_int() > -small &&
            b.as_int() < small)
            return Amount::of_int(a.as_int() * b.as_int());
        return multiply_general(a, b);
    }
    if (a.is_native() && b.is_native()) [[likely]]
        return Amount::of_double(a.as_double() * b.as_double());
    return multiply_general(a, b);
}

inline Amount divide(const Amount& a, const Amount& b) {  // a / b (true division)
    // Both operands are exact doubles here, so one IEEE division is the correctly
    // rounded quotient, as the interpreter's int and float division give it.
    if (a.is_native() && b.is_native() && b.as_double() != 0.0) [[likely]]
        return Amount::of_double(a.as_double() / b.as_double());
    return divide_general(a, b);
}

enum class Compare { Lt, Le, Eq, Ne, Gt, Ge };

template <class T>
constexpr bool ordered(T x, T y, Compare op) noexcept {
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

bool compare_general(const Amount& a, const Amount& b, Compare op);

// Exact, as the interpreter compares.
inline bool compare(const Amount& a, const Amount& b, Compare op) {
    if (a.is_int() && b.is_int()) return ordered(a.as_int(), b.as_int(), op);
    // Small ints convert exactly, so the double comparison is the exact one.
    if (a.is_native() && b.is_native()) [[likely]]
        return ordered(a.as_double(), b.as_double(), op);
    return compare_general(a, b, op);
}
inline bool lt(const Amount& a, const Amount& b) { return compare(a, b, Compare::Lt); }
inline bool le(const Amount& a, const Amount& b) { return compare(a, b, Compare::Le); }
inline bool gt(const Amount& a, const Amount& b) { return compare(a, b, Compare::Gt); }
inline bool ge(const Amount& a, const Amount& b) { return compare(a, b, Compare::Ge); }
inline bool eq(const Amount& a, const Amount& b) { return compare(a, b, Compare::Eq); }
inline bool ne(const Amount& a, const Amount& b) { return compare(a, b, Compare::Ne); }

Amount round2_general(const Amount& x);

// round(x, 2): an int comes back unchanged, a float is rounded on its exact value.
inline Amount round2(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float()) {
        bool ok = false;
        const double r = round2_double(x.as_double(), ok);
        if (ok) [[likely]]
            return Amount::of_double(r);
    }
    return round2_general(x);
}

Amount whole_general(double c);
Amount ceil_general(const Amount& x);
Amount floor_general(const Amount& x);

// A whole double as the int math.ceil and math.floor give for it.
inline Amount whole(double c) {
    if (c >= -static_cast<double>(Amount::kExactIntLimit) &&
        c <= static_cast<double>(Amount::kExactIntLimit))
        return Amount::of_int(static_cast<std::int64_t>(c));
    return whole_general(c);
}

// math.ceil(x), math.floor(x): ints. Below 2**52 in magnitude the truncated
// integer is exact and at most one away from the answer.
inline Amount ceil(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float()) {
        const double d = x.as_double();
        if (std::fabs(d) < 0x1p52) {
            const std::int64_t i = static_cast<std::int64_t>(d);
            [[likely]] return Amount::of_int(static_cast<double>(i) < d ? i + 1 : i);
        }
        if (std::isfinite(d)) return whole(d);
    }
    return ceil_general(x);
}

inline Amount floor(const Amount& x) {
    if (x.is_int()) return x;
    if (x.is_float()) {
        const double d = x.as_double();
        if (std::fabs(d) < 0x1p52) {
            const std::int64_t i = static_cast<std::int64_t>(d);
            [[likely]] return Amount::of_int(static_cast<double>(i) > d ? i - 1 : i);
        }
        if (std::isfinite(d)) return whole(d);
    }
    return floor_general(x);
}

}  // namespace gp

namespace gp {

// The arithmetic of amounts as the progression (helpers/progression.hpp) calls
// it, for the sessions that play the interpreter's numbers.
struct AmountArithmetic {
    static Amount add(const Amount& a, const Amount& b) { return gp::add(a, b); }
    static Amount sub(const Amount& a, const Amount& b) { return gp::subtract(a, b); }
    static Amount mul(const Amount& a, const Amount& b) { return gp::multiply(a, b); }
    static Amount div(const Amount& a, const Amount& b) { return gp::divide(a, b); }
    static Amount of_int(std::int64_t n) { return Amount::of_int(n); }
    static Amount round2(const Amount& x) { return gp::round2(x); }
    // round(x, 2) of a two-place result: for ints and doubles that is x again, so
    // only other numbers are rounded a second time.
    static Amount rounded_again(const Amount& x) { return x.is_native() ? x : gp::round2(x); }
    static bool lt(const Amount& a, const Amount& b) { return gp::lt(a, b); }
    static bool le(const Amount& a, const Amount& b) { return gp::le(a, b); }
    static bool gt(const Amount& a, const Amount& b) { return gp::gt(a, b); }
    static bool ge(const Amount& a, const Amount& b) { return gp::ge(a, b); }
    static bool ne(const Amount& a, const Amount& b) { return gp::ne(a, b); }
    static Amount two() { return Amount::of_int(2); }
    static Amount zero() { return Amount::of_int(0); }
    // Only a float (or an instance of a float's subclass) is taken as possibly
    // infinite; other numbers are left to their own arithmetic.
    static bool finite(const Amount& x) {
        if (x.is_native()) return !x.is_float() || std::isfinite(x.as_double());
        PyObject* const o = x.box();
        return !PyFloat_Check(o) || std::isfinite(PyFloat_AS_DOUBLE(o));
    }
    static Amount half() { return Amount::of_double(0.5); }
};

}  // namespace gp
