// The intrinsics for the packing and packed-kernel sources of the AVX-512
// sets. g++ 12 takes the headers' self-initialised placeholders
// (`__m512d __Y = __Y;`) for uninitialised reads once they are inlined, so
// those two warnings are silenced for the headers only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
