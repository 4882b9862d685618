// Every floating-point operation of the file that includes this header is
// rounded on its own: nothing contracted into a fused multiply-add, nothing
// reassociated, so that amounts are the interpreter's to the last bit. GCC and
// Clang are also told so by -ffp-contract=off (CMakeLists.txt); MSVC by
// /fp:precise, which since Visual Studio 2022 (17.0) no longer contracts, and
// by these pragmas, which hold for the rest of the translation unit whatever
// switch it is compiled with (/arch:AVX2 lets an older MSVC fuse a * b + c).
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#pragma float_control(precise, on)
#pragma fp_contract(off)
#elif defined(__clang__)
#pragma clang fp contract(off)
#endif
