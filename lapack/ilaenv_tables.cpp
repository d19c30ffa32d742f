// Tuning answers of the routine families other than the LU.
#include "lapack/ilaenv_internal.h"
#include "lapack/lapack.h"

namespace zmt_ilaenv {

zmt_int other_routine(zmt_int ispec, const char* name, const char* opts, zmt_int n1, zmt_int n2,
                      zmt_int n3, zmt_int n4, const facts& f) {
  if (ispec == 12) {
    // "QRF" names: the panel width of the parallel QR by N2.
    if (opts[0] != 'P') return 16;
    if (n2 <= 400) return 24;
    if (n2 <= 550) return 32;
    if (n2 <= 800) return 48;
    if (n2 <= 1350) return 64;
    if (n2 <= 1900) return 96;
    return 128;
  }
  switch (ispec) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 0;
    default: return 1;
  }
}

}  // namespace zmt_ilaenv
