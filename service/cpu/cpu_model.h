// Processor model tests: finer yes-or-no questions about the processor
// than its CPU type. With a fixed reproducibility branch (anything but off
// and AUTO) they answer from the branch, so a reproducible run takes the
// same paths on every processor. All return 1 (yes) or 0 (no).
#pragma once

extern "C" {

// The maker's processor (0 under the COMPATIBLE branch).
int zmt_serv_zolta_cpu(void);
// SSE4.1, by branch or processor (zmt_serv_cpuhasjqw_true of cpu_facts.h
// asks only the processor).
int zmt_serv_cpuhasjqw(void);
// SSE4.2 level or above.
int zmt_serv_cpuhasvqx(void);
// The other vendor's AVX processors with FMA4, and its family 10h.
int zmt_serv_cpuisbulldozer(void);
int zmt_serv_cpuisitbarcelona(void);
// The maker's low-power generations (current programs only, as the next).
int zmt_serv_cpuisnimbsse4_2(void);
int zmt_serv_cpuisnimbssse3(void);
// MPX without AVX512DQ.
int zmt_serv_cpuiszqv(void);
// Many-core and server AVX-512 processors with their E1 extensions (never
// in the earlier programs, whose processor test knows no E1 generation).
int zmt_serv_cpuiswqz(void);
int zmt_serv_cpuisqzj(void);

// Microarchitecture code: 0, 32 (SSSE3 level without SSE4.1), 33 (with
// SSE4.1), 64 (SSE4.2 level), 66 (SSE4.2 level with AES, branch off),
// 128 (AVX level).
int zmt_serv_get_microarchitecture(void);
}
