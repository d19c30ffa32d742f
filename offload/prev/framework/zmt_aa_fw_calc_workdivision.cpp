// The shares of the automatic devices of one offloaded call: fixed shares
// first, the rest split so that all devices finish together (the host works
// the whole time, each card after its data has arrived).
#if ZMT_BITS == 64
#include <cstdlib>

#include "offload/prev/framework/fw_internal.h"

extern "C" {

int compare_perf_info(const void* a, const void* b) {
  const double ra = static_cast<const perf_info*>(a)->rate;
  const double rb = static_cast<const perf_info*>(b)->rate;
  if (ra > rb) return -1;
  if (ra < rb) return 1;
  return 0;
}

void zmt_aa_fw_calc_workdivision(int32_t nmax, const int32_t* flags, const double* rates,
                                 double* fractions, double work, double X) {
  perf_info list[33];
  int count = 0;
  for (int d = 0; d < 33; ++d) {
    if (flags[d] != 0) list[count++] = perf_info{d, rates[d]};
  }
  std::qsort(list, static_cast<size_t>(count), sizeof(perf_info), compare_perf_info);
  double rest = 1.0, S = 0.0;
  perf_info automatic[33];
  int n_auto = 0;
  bool host_auto = false;
  int taken = 0;
  for (int k = 0; k < count && taken < nmax; ++k) {
    const double g = zmt_aa_fw_get_workdivision(list[k].device);
    if (g == 0.0) continue;
    if (g == -1.0) {
      automatic[n_auto++] = list[k];
      S += list[k].rate;
      if (list[k].device == 0) host_auto = true;
    } else {
      fractions[list[k].device] = g;
      rest -= g;
    }
    ++taken;
  }
  if (n_auto == 0) return;
  double cards = 0.0;
  for (int k = 0; k < n_auto; ++k) {
    const int d = automatic[k].device;
    if (d == 0) continue;
    const double r = automatic[k].rate;
    double share;
    if (host_auto) {
      share = rest * work > X * rates[0] ? r * (rest * work - X * rates[0]) / (work * S) : 0.0;
    } else {
      share = r * rest / S;
    }
    fractions[d] = share;
    cards += share;
  }
  if (host_auto) fractions[0] = rest - cards;
}

}  // extern "C"
#endif
