// Test seam of the processor detection; not part of the library's
// interface.
#pragma once

extern "C" {

// Forgets every decision of the detection (type, forced type, cap and its
// flags, vendor and AVX512_VNNI answers).
void zmt_serv_cpu_detect_reset(void);
}
