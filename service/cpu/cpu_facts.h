// Processor facts: what this processor is and may run, asked of it directly
// (vendor, SSE4.1, the processor test under the forced type and the
// instruction cap) and the stored CPU type word. The bottom of the processor
// services: the reproducibility branch (cbwr.h), the type decision
// (cpu_detect.h) and the model tests (cpu_model.h) build on it.
//
// CPU type codes are those of cpu_detect.h; the processor test answers the
// unfolded type (the "E1" generations too).
#pragma once

extern "C" {

// Mode 0: the stored type (-1 before the first detection). Any other mode:
// runs the processor test now and returns its unfolded answer (or the
// forced type), storing nothing.
int zmt_serv_get_cpu_type(int mode);

#if ZMT_PREV_RELEASE
// Earlier programs: mode 0 as above; any other mode runs the processor test
// (asked once, whatever type is forced); a processor without SSE2 gets the
// two messages and the process ends with status 1.

// Level 1: accepted, nothing changes. Level 2: lets the detection choose
// the many-core set. Level 1536: asks for the COMPATIBLE branch and, when
// that is granted, records that one code path was requested. Returns 1
// when accepted, else 0.
int zmt_serv_enable_instructions(int level);

// Always 0 (no server AVX-512 set), and whether the many-core set may be
// chosen (level 2, or a forced many-core type).
int zmt_serv_is_avx512_enabled(void);
int zmt_serv_is_avx512_hc_enabled(void);

// 1 when the processor's vendor string is "GenuineZolta"; asked each time.
int zmt_serv_zolta_cpu_true(void);
#else
// The processor test without the exit: on a processor without SSE2 it
// prints the two messages, stores 1 in *status and returns -1.
int __detect_real_cpu(int* status);

// Caps the instruction level the detection may choose: 0 SSE4_2, 1 AVX,
// 2 AVX2, 3 AVX512_HC, 4 AVX512, 5 AVX512_HC_E1, 6 AVX512_E1. Returns 1
// when the cap was applied, 0 when refused (other maker, forced type,
// unknown level, or a level the processor lacks).
int zmt_serv_enable_instructions(int level);

// The cap's flags (the environment's cap is applied first).
int zmt_serv_is_sse4_2_enabled(void);
int zmt_serv_is_avx_enabled(void);
int zmt_serv_is_avx2_enabled(void);
int zmt_serv_is_avx512_enabled(void);
int zmt_serv_is_avx512_hc_enabled(void);

// 1 when the processor's vendor string is "GenuineZolta"; asked once.
int zmt_serv_zolta_cpu_true(void);
#endif

// 1 when the processor has SSE4.1, whatever the reproducibility branch.
int zmt_serv_cpuhasjqw_true(void);
}
