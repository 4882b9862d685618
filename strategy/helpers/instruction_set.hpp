// The instruction set a file is compiled for, as the name of an inline
// namespace: GP_ISA_NAMESPACE. The engine compiles the rules' inline code once
// per instruction set (its lockstep kernels, one file each); inside a namespace
// named by the instruction set every file's copies are symbols of their own, so
// the linker can never keep a copy compiled for AVX-512 for code that runs on
// any processor. Files compiled alike share one copy, as usual.
#pragma once

#if defined(__AVX512F__)
#define GP_ISA_NAMESPACE isa_avx512
#elif defined(__AVX2__)
#define GP_ISA_NAMESPACE isa_avx2
#elif defined(__AVX__)
#define GP_ISA_NAMESPACE isa_avx
#else
#define GP_ISA_NAMESPACE isa_baseline
#endif
