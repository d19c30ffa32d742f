// Test seam of the processor model tests.
#pragma once

extern "C" {
// Forgets every cached answer.
void zmt_serv_cpu_model_reset(void);
}
