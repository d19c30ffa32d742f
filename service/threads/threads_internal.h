// Internal hooks of the thread-count policy; not part of the library's
// interface.
#pragma once

extern "C" {

// Reads the environment and counts the cores once per process.
void zmt_threads_init_once(void);
// Physical cores found by the one-time initialisation (runs it when needed).
int zmt_threads_physical_cores(void);
// Forgets every setting, the environment reading, the MPI cache and the
// counted topology, so the next getter starts afresh. Tests only.
void zmt_threads_reset_for_tests(void);

}  // extern "C"
