// Numbers the distinct keys it is given, in the order they first come: an open
// addressing table of indices into the list of keys.
#pragma once

#include "bit_mix.hpp"

#include <bit>
#include <cstdint>
#include <vector>

namespace odds {

// Key: equality-comparable; Hash: std::uint64_t(const Key&).
template <class Key, class Hash>
class KeyIndex {
public:
    static constexpr std::uint32_t kNone = 0xffffffffu;

    explicit KeyIndex(std::size_t expected = 1024) {
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.assign(size, kNone);
    }

    // The key's number, adding it when new; `added` tells which.
    std::uint32_t find_or_add(const Key& key, bool& added) {
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = slots_[i];
            if (at == kNone) {
                added = true;
                const auto index = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back(key);
                slots_[i] = index;
                return index;
            }
            if (keys_[at] == key) {
                added = false;
                return at;
            }
        }
    }

    // The key's number, or kNone.
    std::uint32_t find(const Key& key) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = slots_[i];
            if (at == kNone || keys_[at] == key) return at;
        }
    }

    const Key& key(std::uint32_t index) const noexcept { return keys_[index]; }
    std::size_t size() const noexcept { return keys_.size(); }
    // Frees the table and the keys.
    void clear() {
        std::vector<std::uint32_t>(16, kNone).swap(slots_);
        std::vector<Key>().swap(keys_);
    }

private:
    void grow() {
        std::vector<std::uint32_t> bigger(slots_.size() * 2, kNone);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t index = 0; index < keys_.size(); ++index) {
            std::size_t i = Hash{}(keys_[index]) & mask;
            while (bigger[i] != kNone) i = (i + 1) & mask;
            bigger[i] = index;
        }
        slots_.swap(bigger);
    }

    std::vector<Key> keys_;
    std::vector<std::uint32_t> slots_;
};

// A double's bits, with -0.0 taken as 0.0: the key of an amount.
inline std::uint64_t bits(double x) noexcept { return std::bit_cast<std::uint64_t>(x + 0.0); }

struct DoubleKeyHash {
    std::uint64_t operator()(std::uint64_t bits) const noexcept { return mix64(bits); }
};

// Numbers of doubles, by their bits.
using DoubleIndex = KeyIndex<std::uint64_t, DoubleKeyHash>;

}  // namespace odds
