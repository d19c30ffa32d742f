// Processor detection: which kernel set this processor runs.
//
// The CPU type is a small code every dispatch stub switches on. 64-bit
// builds: 0 def, 2 sx, 3 sx3, 4 avx, 5 avx2, 6 avx512_hc, 7 avx512 (1 has
// no set). 32-bit builds: 2 def, 4 sx, 5 sx3, 6 avx, 7 avx2, 9 avx512.
// The processor test also knows the "E1" generations (64-bit 8 and 9,
// 32-bit 10 and 11), which zmt_serv_cpu_detect folds onto their sets.
#pragma once

extern "C" {

// The CPU type, decided once per process (forced type, reproducibility
// branch, instruction cap and processor features, in that precedence).
int zmt_serv_cpu_detect(void);

// Mode 0: the stored type (-1 before the first detection). Any other mode:
// runs the processor test now and returns its unfolded answer (or the
// forced type), storing nothing.
int zmt_serv_get_cpu_type(int mode);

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

// Always 0 in these programs.
int zmt_serv_sngl_was_called(void);

// 1 when the processor's vendor string is "GenuineZolta"; asked once.
int zmt_serv_zolta_cpu_true(void);
}
