// The pockets the interpreter's shared generator gives random.choice over the
// 37 numbers: MT19937 (Matsumoto and Nishimura, 1998) from a given state, and
// the interpreter's rule for a number below 37: the generator's next word's
// top 6 bits, drawn again while they are 37 or more. A state is the 624 words
// and the index of the next word to read (624: the words are used up and are
// regenerated first), as random.getstate() holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace odds {

class InterpreterGenerator {
public:
    static constexpr int kWords = 624;
    using Words = std::array<std::uint32_t, kWords>;

    InterpreterGenerator(const Words& words, int index) noexcept : mt_(words), index_(index) {}

    const Words& words() const noexcept { return mt_; }
    int index() const noexcept { return index_; }

    // The next tempered 32-bit output.
    std::uint32_t next() noexcept {
        if (index_ >= kWords) regenerate();
        std::uint32_t y = mt_[static_cast<std::size_t>(index_++)];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    // A pocket, 0 to 36, as random.choice(range(37)) draws it.
    int pocket() noexcept {
        for (;;) {
            const std::uint32_t r = next() >> 26;
            if (r < 37) return static_cast<int>(r);
        }
    }

private:
    static constexpr int kShift = 397;
    static constexpr std::uint32_t kMatrix = 0x9908b0dfu;
    static constexpr std::uint32_t kUpper = 0x80000000u;
    static constexpr std::uint32_t kLower = 0x7fffffffu;

    // The next 624 words from these: each word's top bit and the next word's
    // low 31, twisted, with the word 397 places on.
    void regenerate() noexcept {
        for (int k = 0; k < kWords; ++k) {
            const std::uint32_t y = (mt_[static_cast<std::size_t>(k)] & kUpper) |
                                    (mt_[static_cast<std::size_t>((k + 1) % kWords)] & kLower);
            mt_[static_cast<std::size_t>(k)] =
                mt_[static_cast<std::size_t>((k + kShift) % kWords)] ^ (y >> 1) ^
                ((y & 1u) != 0 ? kMatrix : 0u);
        }
        index_ = 0;
    }

    Words mt_;
    int index_;
};

}  // namespace odds
