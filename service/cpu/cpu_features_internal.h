// Test seam of the processor feature word.
#pragma once

extern "C" {
// Forgets the word, so the next reader fills it again from the (possibly
// replaced) CPUID table.
void zmt_serv_cpu_features_reset(void);
}
