// The lockstep kernel compiled for AVX-512 (see kernel_lanes.hpp).
#include "helpers/no_contraction.hpp"  // before any arithmetic of the kernel
#define GP_KERNEL_LANES 32
#define GP_KERNEL_NAME kernel_block_avx512
#include "kernel_lanes.hpp"
