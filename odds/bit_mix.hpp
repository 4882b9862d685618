// SplitMix64's finaliser, the engine's one bit mixer: a bijection of 64 bits
// that spreads every input bit over the whole word. The streams' keyed start
// (random_stream.hpp) and the key index's hashes (key_index.hpp) use it; it is
// compiled, like the streams, into each kernel's namespace
// (helpers/instruction_set.hpp).
#pragma once

#include "helpers/instruction_set.hpp"

#include <cstdint>

namespace odds {
inline namespace GP_ISA_NAMESPACE {

inline std::uint64_t mix64(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace GP_ISA_NAMESPACE
}  // namespace odds
