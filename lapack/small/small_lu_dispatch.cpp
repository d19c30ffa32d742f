// Dispatch stubs of the small-matrix LU kernels.
//
// Each stub binds the member of the processor's kernel set on its first
// call, inside the analysis-tool suppression bracket, and forwards every
// call to it. Unlike the BLAS stubs they never ask for the reproducibility
// branch: the reproducible set has no small-matrix members, so its
// processors keep the def and sx members. The choice takes no lock; threads
// racing through a first call store the same address. The earlier release
// has no small-matrix path and does not compile this file (cmake/Layers.cmake).
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "lapack/small/dispatch_internal.h"
#include "service/base/cleanup.h"
#include "service/cpu/cpu_detect.h"
#include "service/messages/messages.h"
#include "service/threads/spinlock.h"

namespace zmt_small_lu_dispatch {

namespace {

#define ZMT_SMALL_LU_MEMBERS_OF_(set) \
  Members { #set, &zmt_lapack_ps_##set##_dgetrf_small, &zmt_lapack_ps_##set##_dgetrs_small }

constexpr Members kDef = ZMT_SMALL_LU_MEMBERS_OF_(def);
constexpr Members kSx = ZMT_SMALL_LU_MEMBERS_OF_(sx);
constexpr Members kSx3 = ZMT_SMALL_LU_MEMBERS_OF_(sx3);
constexpr Members kAvx = ZMT_SMALL_LU_MEMBERS_OF_(avx);
constexpr Members kAvx2 = ZMT_SMALL_LU_MEMBERS_OF_(avx2);
constexpr Members kAvx512 = ZMT_SMALL_LU_MEMBERS_OF_(avx512);
#if ZMT_BITS == 64
constexpr Members kAvx512Hc = ZMT_SMALL_LU_MEMBERS_OF_(avx512_hc);
#endif

#undef ZMT_SMALL_LU_MEMBERS_OF_

// The members for the processor, or the end of the process: message 1213
// and exit status 1. Should a replaced exit handler return, there is no
// member to call, so the process ends anyway.
const Members& choose() {
  const Members* m = members_for_type(zmt_serv_cpu_detect());
  if (m != nullptr) return *m;
  zmt_serv_print(0, 1213, 1, zmt_serv_cpu_detect());
  zmt_serv_exit(1);
  std::fflush(nullptr);
  std::_Exit(1);
}

[[gnu::noinline, gnu::cold]] void first_dgetrf(const zmt_int* m, const zmt_int* n, double* a,
                                               const zmt_int* lda, zmt_int* ipiv,
                                               zmt_int* info) {
  zmt_serv_auditra_suppress();
  auto* f = choose().dgetrf;
  dgetrf_slot.store(f, std::memory_order_release);
  f(m, n, a, lda, ipiv, info);
  zmt_serv_auditra_unsuppress();
}

[[gnu::noinline, gnu::cold]] void first_dgetrs(const char* trans, const zmt_int* n,
                                               const zmt_int* nrhs, const double* a,
                                               const zmt_int* lda, const zmt_int* ipiv,
                                               double* b, const zmt_int* ldb, zmt_int* info,
                                               zmt_strlen trans_len) {
  zmt_serv_auditra_suppress();
  auto* f = choose().dgetrs;
  dgetrs_slot.store(f, std::memory_order_release);
  f(trans, n, nrhs, a, lda, ipiv, b, ldb, info, trans_len);
  zmt_serv_auditra_unsuppress();
}

}  // namespace

std::atomic<ZMT_KSET_FN_T(dgetrf_small)*> dgetrf_slot{nullptr};
std::atomic<ZMT_KSET_FN_T(dgetrs_small)*> dgetrs_slot{nullptr};

const Members* members_for_type(int cpu_type) {
  // Compared as unsigned: a negative type is as unsupported as a large one.
  switch (static_cast<unsigned>(cpu_type)) {
#if ZMT_BITS == 64
    case 0: return &kDef;
    case 2: return &kSx;
    case 3: return &kSx3;
    case 4: return &kAvx;
    case 5: return &kAvx2;
    case 6: return &kAvx512Hc;
    case 7: return &kAvx512;
#else
    case 2: return &kDef;
    case 4: return &kSx;
    case 5: return &kSx3;
    case 6: return &kAvx;
    case 7: return &kAvx2;
    case 9: return &kAvx512;
#endif
    default: return nullptr;
  }
}

void reset() {
  dgetrf_slot.store(nullptr);
  dgetrs_slot.store(nullptr);
}

}  // namespace zmt_small_lu_dispatch

extern "C" void zmt_lapack_ps_dgetrf_small(const zmt_int* m, const zmt_int* n, double* a,
                                           const zmt_int* lda, zmt_int* ipiv, zmt_int* info) {
  auto* f = zmt_small_lu_dispatch::dgetrf_slot.load(std::memory_order_acquire);
  if (__builtin_expect(f != nullptr, 1)) return f(m, n, a, lda, ipiv, info);
  zmt_small_lu_dispatch::first_dgetrf(m, n, a, lda, ipiv, info);
}

extern "C" void zmt_lapack_ps_dgetrs_small(const char* trans, const zmt_int* n,
                                           const zmt_int* nrhs, const double* a,
                                           const zmt_int* lda, const zmt_int* ipiv, double* b,
                                           const zmt_int* ldb, zmt_int* info,
                                           zmt_strlen trans_len) {
  auto* f = zmt_small_lu_dispatch::dgetrs_slot.load(std::memory_order_acquire);
  if (__builtin_expect(f != nullptr, 1))
    return f(trans, n, nrhs, a, lda, ipiv, b, ldb, info, trans_len);
  zmt_small_lu_dispatch::first_dgetrs(trans, n, nrhs, a, lda, ipiv, b, ldb, info, trans_len);
}
