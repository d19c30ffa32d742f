// Lines of the matrix transposition family (earlier 64-bit program): the
// family's d routines beside a memcpy of the same bytes, a plain loop and
// OpenBLAS's extension routines, in one run.
#pragma once

#include <string>
#include <vector>

#include "bench/peer.h"

namespace zmt_bench {

// routines: any of "omatcopy", "imatcopy", "omatadd"; threads: the counts
// to run (the library's count is set for each); reps: timed runs per case.
void run_trans_lines(const std::vector<std::string>& routines, const std::vector<int>& threads,
                     int reps, const Peer* peer);

}  // namespace zmt_bench
