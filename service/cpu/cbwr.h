// Reproducibility mode: the branch of code paths a run keeps to, so that
// results are bit-for-bit identical across runs and machines.
//
// Branch codes: 1 off, 2 AUTO, 3 COMPATIBLE, 4 SSE2 (also "SSE3"), 5 (setter
// only), 6 SSSE3, 7 SSE4_1, 8 SSE4_2, 9 AVX, 10 AVX2, 11 AVX512_HC,
// 12 AVX512, 13 AVX512_HC_E1, 14 AVX512_E1.
#pragma once
#include <cstddef>

extern "C" {

// which 1: the branch (1 to 14), reading ZMT_CBWR on first use.
// which -1: the stored code (0 when nothing is stored), reading nothing.
// Anything else: -2.
int zmt_serv_cbwr_get(int which);

// As zmt_serv_cbwr_get, for callers already holding the detection lock.
int zmt_serv_cbwr_get_nolock(int which);

// Requests a branch. 0 the branch is now `code`; -8 the branch is frozen
// and differs; -3 this processor cannot run that branch; -4 no such branch.
int zmt_serv_cbwr_set(int code);

// The branch AUTO stands for on this processor, or -4.
int zmt_serv_cbwr_get_auto_branch(void);

// The branch's name as call tracing prints it after "CNR:" ("OFF", "AUTO",
// ..., "AVX512_HC_E1"; any other code as "?" and its value in hex). Writes
// at most `size` bytes including the terminator; returns `out`.
char* zmt_serv_cbwr_branch_name(int branch, char* out, size_t size);
}
