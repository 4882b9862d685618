// The kernel's choice by the processor's features.
#include "kernel.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>  // _xgetbv
#include <intrin.h>     // __cpuid, __cpuidex
#define GP_X86_MSVC 1
#elif defined(__x86_64__) || defined(__i386__)
#define GP_X86_GCC 1
#endif

namespace odds {

namespace {

#if defined(GP_X86_MSVC)
bool os_saves(unsigned long long mask) {
    int info[4];
    __cpuid(info, 1);
    if ((info[2] & (1 << 27)) == 0) return false;  // OSXSAVE
    return (_xgetbv(0) & mask) == mask;
}
unsigned features7() {  // cpuid leaf 7's feature bits (EBX)
    int info[4];
    __cpuidex(info, 7, 0);
    return static_cast<unsigned>(info[1]);
}
bool has_avx2() { return (features7() & (1u << 5)) != 0 && os_saves(0x6); }
bool has_avx512() {
    const unsigned f = 1u << 16, dq = 1u << 17, vl = 1u << 31;
    const unsigned bits = features7();
    return (bits & f) != 0 && (bits & dq) != 0 && (bits & vl) != 0 && os_saves(0xe6);
}
#elif defined(GP_X86_GCC)
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}
#else
bool has_avx2() { return false; }
bool has_avx512() { return false; }
#endif

// Without AVX2 the reference loop: the lockstep kernel on the baseline's
// two-double registers computes both sides of every choice and is slower than
// the loop that branches (measured: about half its speed).
KernelPath widest() {
    if (has_avx512()) return KernelPath::Avx512;
    if (has_avx2()) return KernelPath::Avx2;
    return KernelPath::Reference;
}

KernelPath from_environment() {
    const char* name = std::getenv("GP_ODDS_KERNEL");
    if (name != nullptr) {
        for (KernelPath p : {KernelPath::Reference, KernelPath::Scalar, KernelPath::Avx2,
                             KernelPath::Avx512})
            if (std::strcmp(name, kernel_name(p)) == 0 && kernel_available(p)) return p;
    }
    return widest();
}

std::atomic<int>& current() {
    static std::atomic<int> path{static_cast<int>(from_environment())};
    return path;
}

}  // namespace

bool kernel_available(KernelPath p) noexcept {
    switch (p) {
        case KernelPath::Reference:
        case KernelPath::Scalar: return true;
        case KernelPath::Avx2: return has_avx2();
        case KernelPath::Avx512: return has_avx512();
    }
    return false;
}

const char* kernel_name(KernelPath p) noexcept {
    switch (p) {
        case KernelPath::Reference: return "reference";
        case KernelPath::Scalar: return "scalar";
        case KernelPath::Avx2: return "avx2";
        case KernelPath::Avx512: return "avx512";
    }
    return "reference";
}

KernelPath chosen_kernel() { return static_cast<KernelPath>(current().load()); }

void choose_kernel(KernelPath p) { current().store(static_cast<int>(p)); }

KernelBlock kernel_of(KernelPath p) noexcept {
    switch (p) {
        case KernelPath::Reference: return nullptr;
        case KernelPath::Scalar: return &kernel_block_scalar;
        case KernelPath::Avx2: return &kernel_block_avx2;
        case KernelPath::Avx512: return &kernel_block_avx512;
    }
    return nullptr;
}

}  // namespace odds
