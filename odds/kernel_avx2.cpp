// The lockstep kernel compiled for AVX2 (see kernel_lanes.hpp).
#include "helpers/no_contraction.hpp"  // before any arithmetic of the kernel
#define GP_KERNEL_LANES 16
#define GP_KERNEL_NAME kernel_block_avx2
#include "kernel_lanes.hpp"
