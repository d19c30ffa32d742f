// The bdz tile kernel's arithmetic in portable code (std::fma lane by lane,
// same loop and order), for checking the strategy where FMA4 cannot run.
#include <cmath>

#include "blas/kernel/common/vendor_gemm/bdz_kernel_body.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

struct fma_lanes {
  struct vec {
    double x[4];
  };
  static vec load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static vec load_a(const double* p) { return load(p); }
  static vec load_c(const double* p) { return load(p); }
  static void store_c(double* p, const vec& v) {
    for (int l = 0; l < 4; ++l) p[l] = v.x[l];
  }
  static vec broadcast(const double* p) { return {{*p, *p, *p, *p}}; }
  static vec fmadd(const vec& a, const vec& b, const vec& c) {
    vec r;
    for (int l = 0; l < 4; ++l) r.x[l] = std::fma(a.x[l], b.x[l], c.x[l]);
    return r;
  }
};

}  // namespace

void dgemm_kernel_bdz_fma_twin(const bdz_kernel_params* prm, const void*) {
  bdz_kernel_body<fma_lanes>(*prm);
}

}  // namespace ZMT_KSET_NS

#endif  // ZMT_BITS == 64
