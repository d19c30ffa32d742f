// Processor detection: which kernel set this processor runs.
//
// The CPU type is a small code every dispatch stub switches on. 64-bit
// builds: 0 def, 2 sx, 3 sx3, 4 avx, 5 avx2, 6 avx512_hc, 7 avx512 (1 has
// no set). 32-bit builds: 2 def, 4 sx, 5 sx3, 6 avx, 7 avx2, 9 avx512.
// The processor test (cpu_facts.h) also knows the "E1" generations (64-bit
// 8 and 9, 32-bit 10 and 11), which zmt_serv_cpu_detect folds onto their
// sets. The earlier programs: 64-bit 0 def, 1 tx, 2 sx, 3 sx3, 4 avx,
// 5 avx2, 6 avx512_hc; 32-bit 2 def, 3 tx, 4 sx, 5 sx3, 6 avx, 7 avx2.
#pragma once

extern "C" {

// The CPU type, decided once per process (forced type, reproducibility
// branch, instruction cap and processor features, in that precedence; the
// earlier programs have no cap).
int zmt_serv_cpu_detect(void);

// Always 0 in the current programs; in the earlier ones 1 once
// zmt_serv_enable_instructions(1536) obtained the COMPATIBLE branch.
int zmt_serv_sngl_was_called(void);
}
