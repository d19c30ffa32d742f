// Shared between the processor detection, the reproducibility mode and
// their tests; not part of the library's interface.
#pragma once

extern "C" {

// Guards the first decision of the CPU type and of the reproducibility
// branch, so a setter cannot change the branch between the detection's
// reading of it and its storing of the type.
extern int ZMT_Detect_Cpu_Global_Lock;

// The AVX512_VNNI bit of CPUID leaf 7 (0x800 when present, else 0); asked
// once.
int zmt_serv_cpu_vnni_bit(void);

// Test seam: forgets every decision of the detection (type, forced type,
// cap and its flags, vendor and AVX512_VNNI answers).
void zmt_serv_cpu_detect_reset(void);
}
