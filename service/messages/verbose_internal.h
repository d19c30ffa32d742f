// Internal hooks of the call tracing; not part of the library's interface.
#pragma once

extern "C" {

// Forgets the mode, the output file and the banner, so the next call reads
// the environment again and prints the banner again. Tests only.
void zmt_verbose_reset_for_tests(void);

// The name a call line gives a reproducibility branch ("?" and the value in
// hexadecimal for a branch without a name).
const char* zmt_verbose_branch_name(int branch);

}  // extern "C"
