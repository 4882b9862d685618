// Amounts as the interpreter computes them.
//
// An Amount is an int or a float the way the interpreter sees it. Small ints
// (|i| <= 2**53, so exactly representable as a double) and exact floats are
// computed natively; anything else (huge ints, subclasses, other number types)
// goes through the interpreter's own operators. Every result equals, in value and
// in type, what the same Python expression gives.
#pragma once

#include "frame/ref.hpp"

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
    // Any int64; values beyond 2**53 are kept as interpreter ints.
    static Amount of_int(std::int64_t i);

    Kind kind() const noexcept { return kind_; }
    bool is_float() const noexcept { return kind_ == Kind::Float; }
    bool is_int() const noexcept { return kind_ == Kind::Int; }
    double as_double() const noexcept { return kind_ == Kind::Float ? d_ : static_cast<double>(i_); }
    std::int64_t as_int() const noexcept { return i_; }

    // The object this amount stands for (borrowed; created on first use).
    PyObject* box() const;
    Ref new_ref() const { return Ref::borrow(box()); }

private:
    Kind kind_;
    double d_ = 0.0;
    std::int64_t i_ = 0;
    mutable Ref box_;
};

Amount add(const Amount& a, const Amount& b);       // a + b
Amount subtract(const Amount& a, const Amount& b);  // a - b
Amount multiply(const Amount& a, const Amount& b);  // a * b
Amount divide(const Amount& a, const Amount& b);    // a / b (true division)

enum class Compare { Lt, Le, Eq, Ne, Gt, Ge };
bool compare(const Amount& a, const Amount& b, Compare op);  // exact, as the interpreter does
inline bool lt(const Amount& a, const Amount& b) { return compare(a, b, Compare::Lt); }
inline bool le(const Amount& a, const Amount& b) { return compare(a, b, Compare::Le); }
inline bool gt(const Amount& a, const Amount& b) { return compare(a, b, Compare::Gt); }
inline bool ge(const Amount& a, const Amount& b) { return compare(a, b, Compare::Ge); }
inline bool eq(const Amount& a, const Amount& b) { return compare(a, b, Compare::Eq); }
inline bool ne(const Amount& a, const Amount& b) { return compare(a, b, Compare::Ne); }

// round(x, 2): an int comes back unchanged, a float is rounded on its exact value.
Amount round2(const Amount& x);
// The two-place rounding of a finite double, exactly as the builtin gives it.
// Valid for every finite double; `ok` is false where the caller must fall back.
double round2_double(double x, bool& ok) noexcept;

// math.ceil(x), math.floor(x): ints.
Amount ceil(const Amount& x);
Amount floor(const Amount& x);

}  // namespace gp
