// The lockstep kernel compiled for the baseline instruction set (see kernel_lanes.hpp).
#include "helpers/no_contraction.hpp"  // before any arithmetic of the kernel
#define GP_KERNEL_LANES 4
#define GP_KERNEL_NAME kernel_block_scalar
#include "kernel_lanes.hpp"
