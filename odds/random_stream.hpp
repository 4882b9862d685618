// The engine's random numbers: xoshiro256** with one stream per session. The
// stream's starting state is a keyed mix of the run's seed and the session's
// number: four Feistel rounds over the 128 bits of (seed, session), a
// permutation of those bits, give the first two state words, so that two
// different pairs always start from different states; the other two words are
// mixed from both. A session's pockets therefore depend only on (seed,
// session), never on which thread plays it or how many threads there are; and
// two settings played with the same seed see the same pockets, session by
// session.
//
// The generator's step and the pocket draw are written once, here, for the
// reference loop and for the lockstep kernels (which step many streams side by
// side: the step's multiplications are written as shifts and adds, and the
// draw's product from 32-bit halves, which vectorise); the file is compiled
// into each kernel in a namespace named by its instruction set
// (helpers/instruction_set.hpp).
#pragma once

#include "helpers/instruction_set.hpp"

#include <cstdint>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace odds {
inline namespace GP_ISA_NAMESPACE {

inline std::uint64_t splitmix64(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline std::uint64_t rotl64(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// xoshiro256**'s step: the word it gives, its four state words moved on.
inline std::uint64_t next_word(std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2,
                               std::uint64_t& s3) noexcept {
    const std::uint64_t rot = rotl64((s1 << 2) + s1, 7);  // s1 * 5, rotated
    const std::uint64_t result = (rot << 3) + rot;        // * 9
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl64(s3, 45);
    return result;
}

// A wheel of `count` pockets, numbered 0 to count - 1: 37 on a single-zero
// wheel, 38 on a double-zero one (its pocket 37 is 00). The draw's rejection
// bound, 2**64 mod count, is worked out once with it.
struct Wheel {
    std::uint32_t count;
    std::uint64_t rejected_below;

    explicit constexpr Wheel(std::uint32_t pockets) noexcept
        : count(pockets), rejected_below((0 - std::uint64_t{pockets}) % pockets) {}
};

inline constexpr Wheel kSingleZero{37};
inline constexpr Wheel kDoubleZero{38};

// The pocket a word draws on `wheel`, 0 to count - 1, exactly uniform by
// multiply and reject: the high word of word * count, unless the low word is
// below 2**64 mod count (about once in 2**59), when the word is rejected and
// the next one draws. The product is one multiplication, or with Halves (for
// lanes that vectorise) made of 32-bit halves.
struct Draw {
    std::uint64_t pocket;
    std::uint64_t rejected;  // 1 or 0
};

template <bool Halves = false>
inline Draw draw_pocket(std::uint64_t word, const Wheel& wheel) noexcept {
    const std::uint64_t pockets = wheel.count;  // below 2**32: each half's product fits
    std::uint64_t high, low;
    if constexpr (Halves) {
        const std::uint64_t a = (word & 0xffffffffu) * pockets;
        const std::uint64_t b = (word >> 32) * pockets + (a >> 32);
        high = b >> 32;
        low = (b << 32) | (a & 0xffffffffu);
    } else {
#if defined(_MSC_VER)
        low = _umul128(word, pockets, &high);
#else
        __extension__ typedef unsigned __int128 Wide;  // GCC and Clang: a 128-bit product
        const Wide p = static_cast<Wide>(word) * pockets;
        low = static_cast<std::uint64_t>(p);
        high = static_cast<std::uint64_t>(p >> 64);
#endif
    }
    return Draw{high, low < wheel.rejected_below ? std::uint64_t{1} : std::uint64_t{0}};
}

class Stream {
public:
    Stream(std::uint64_t seed, std::uint64_t index) noexcept {
        std::uint64_t a = seed, b = index;
        b ^= mix(a ^ 0x243f6a8885a308d3ULL);  // each round is undone by repeating it:
        a ^= mix(b ^ 0x13198a2e03707344ULL);  // (a, b) determines (seed, index)
        b ^= mix(a ^ 0xa4093822299f31d0ULL);
        a ^= mix(b ^ 0x082efa98ec4e6c89ULL);
        s_[0] = a;
        s_[1] = b;
        s_[2] = mix(a + 0x452821e638d01377ULL) ^ b;  // never 0 when a and b both are
        s_[3] = mix(b + 0xbe5466cf34e90c6cULL) ^ rotl64(a, 29);
    }

    std::uint64_t next() noexcept { return next_word(s_[0], s_[1], s_[2], s_[3]); }

    // The generator's state, for a kernel that steps many streams side by side.
    void copy_words(std::uint64_t* out) const noexcept {
        for (int i = 0; i < 4; ++i) out[i] = s_[i];
    }

    // A pocket of `wheel`, exactly uniform (multiply and reject).
    int pocket(const Wheel& wheel) noexcept {
        for (;;) {
            const Draw d = draw_pocket(next(), wheel);
            if (d.rejected == 0) [[likely]]
                return static_cast<int>(d.pocket);
        }
    }

private:
    // SplitMix64's finaliser: a bijection of 64 bits that spreads every input bit.
    static std::uint64_t mix(std::uint64_t z) noexcept {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t s_[4];
};

}  // namespace GP_ISA_NAMESPACE
}  // namespace odds
