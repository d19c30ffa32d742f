// ZMT_VSMP: a number the GEMM threading choice reads.
#pragma once

extern "C" {

// ZMT_VSMP as a decimal number (atol), read on the first call and kept for
// the process; 0 when unset, empty or longer than 31 characters.
int zmt_serv_get_env_zmt_vsmp(void);
// Forgets the value read. Tests only.
void zmt_serv_vsmp_reset_for_tests(void);

}  // extern "C"
