// The earlier programs' DGEMM entry. The 64-bit program offers large
// products to the offload framework and computes every other one, and every
// refused one, on the host path; the 32-bit program's entry is the host
// path itself.
#include <strings.h>

#include <atomic>
#include <cstdio>

#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/letters.h"
#include "blas/threading/gemm_threading.h"
#include "offload/prev/aa_fw.h"
#if ZMT_BITS == 64
#include "offload/prev/blas/ao_blas.h"
#endif
#include "offload/prev/dgemm_thresholds.h"
#include "service/base/env.h"

#if ZMT_BITS == 64
namespace zmt_ao_gemm {

namespace {

// -1 until the variable has been read. Racing first calls compute the same
// mode, so no lock is taken.
std::atomic<std::int32_t> mode{-1};
std::int64_t m_thr = 0, n_thr = 0, k_thr = 0;

std::int32_t read_mode() {
  char value[128];
  if (zmt_serv_getenv("ZMT_HC_THRESHOLDS_DGEMM", value, sizeof value) == 0) return kDefault;
  for (const char* word : {"off", "no", "false", "never"})
    if (strcasecmp(value, word) == 0) return kNever;
  for (const char* word : {"on", "yes", "true", "always"})
    if (strcasecmp(value, word) == 0) return kAlways;
  int t[3] = {0, 0, 0};
  const int got = std::sscanf(value, "%d,%d,%d", &t[0], &t[1], &t[2]);
  if (got >= 1) m_thr = t[0];
  if (got >= 2) n_thr = t[1];
  if (got >= 3) k_thr = t[2];
  return got == 3 ? kCustom : kDefault;
}

}  // namespace

std::int32_t threshold_mode() {
  std::int32_t m = mode.load(std::memory_order_acquire);
  if (m < 0) {
    m = read_mode();
    mode.store(m, std::memory_order_release);
  }
  return m;
}

void forget_threshold_mode() { mode.store(-1, std::memory_order_release); }

bool try_offload(const char* transa, std::int64_t m, std::int64_t n, std::int64_t k) {
  switch (threshold_mode()) {
    case kNever: return false;
    case kAlways: return true;
    case kCustom: return m > m_thr && n > n_thr && k > k_thr;
    default: {
      const std::int64_t t0 = *transa == 'N' || *transa == 'n' ? 1280 : 2048;
      return m > t0 && n > t0 && k > 256;
    }
  }
}

}  // namespace zmt_ao_gemm
#endif

extern "C" void zmt_blas_dgemm(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc) {
  // Every path below reads the letters as given here.
  transa = zmt_letters::trans(transa);
  transb = zmt_letters::trans(transb);
#if ZMT_BITS == 64
  if (*m <= 0 || *n <= 0) return;
  // A NaN alpha is offered like any other.
  if (*k > 0 && *alpha != 0.0 && zmt_ao_gemm::try_offload(transa, *m, *n, *k)) {
    ao_call_context context;
    // A granted call shares the product with the cards and leaves the
    // framework; it asks for the host path only when the host is to do all.
    if (zmt_aa_fw_enter(&context, "DGEMM") == 0 &&
        zmt_ao_dgemm_granted(&context, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c,
                             ldc) == 0)
      return;
  }
#endif
  zmt_blas_gemm_host(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
