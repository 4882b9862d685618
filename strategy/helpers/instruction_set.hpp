// The namespace that the rules' inline code is compiled into: GP_ISA_NAMESPACE,
// an inline namespace. The engine compiles that code once more into each of its
// lockstep kernels, one file per instruction set and with options of their own;
// a copy compiled for AVX-512 must never be the one the linker keeps for code
// that runs on any processor, nor one compiled with other options be the one
// the others call. So:
// - in a kernel file (GP_INTERNAL_COPIES defined before the first include) the
//   namespace is unnamed: the file's copies have internal linkage;
// - elsewhere it is named by the instruction set, so that files compiled alike
//   share one copy and a file compiled for another set has its own.
#pragma once

#if defined(GP_INTERNAL_COPIES)
#define GP_ISA_NAMESPACE
#elif defined(__AVX512F__)
#define GP_ISA_NAMESPACE isa_avx512
#elif defined(__AVX2__)
#define GP_ISA_NAMESPACE isa_avx2
#elif defined(__AVX__)
#define GP_ISA_NAMESPACE isa_avx
#else
#define GP_ISA_NAMESPACE isa_baseline
#endif
