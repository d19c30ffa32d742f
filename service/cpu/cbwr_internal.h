// Test seam of the reproducibility mode.
#pragma once

extern "C" {
// Forgets the stored branch and that the environment was read.
void zmt_serv_cbwr_reset(void);
}
