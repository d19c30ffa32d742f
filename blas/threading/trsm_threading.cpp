// The DTRSM threading driver of the kernel sets of kernel API 1: the
// right-hand sides (columns of B for side L, rows for side R) are cut into
// one slice per thread and every thread solves the whole triangle against
// its slice with the set's sequential routine.
#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/trsm_threading.h"
#include "service/base/numeric.h"
#include "service/cpu/cpu_detect.h"
#include "service/threads/threads.h"

namespace zmt_dtrsm {

Slice tile_share(zmt_int i, zmt_int T, zmt_int ns, zmt_int nb) {
  if (T <= 1 || nb <= 0) return i == 0 ? Slice{0, ns} : Slice{0, 0};
  if (i < 0 || i >= T) return {0, 0};
  const zmt_int q = ns / (T * nb), r = ns % (T * nb), f = r / nb;
  zmt_int count = nb * q + (i < f ? nb : 0);
  if (i == T - 1) count += r % nb;
  return {nb * (i * q + std::min(i, f)), count};
}

}  // namespace zmt_dtrsm

namespace {

#if ZMT_BITS == 32
constexpr int kTypeSx = 4, kTypeSx3 = 5, kTypeAvx = 6;
#else
constexpr int kTypeSx = 2, kTypeSx3 = 3, kTypeAvx = 4;
#endif

struct Solve {
  const char *side, *uplo, *transa, *diag;
  zmt_int m, n;
  const double* alpha;
  const double* a;
  const zmt_int* lda;
  double* b;
  const zmt_int* ldb;
  bool left;

  void all() const {
    zmt_blas_xdtrsm(side, uplo, transa, diag, &m, &n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
  }
  // Solves right-hand sides [first, first + count).
  void slice(zmt_int first, zmt_int count) const {
    if (left)
      zmt_blas_xdtrsm(side, uplo, transa, diag, &m, &count, alpha, a, lda, b + first * *ldb, ldb,
                      1, 1, 1, 1);
    else
      zmt_blas_xdtrsm(side, uplo, transa, diag, &count, &n, alpha, a, lda, b + first, ldb, 1, 1,
                      1, 1);
  }
  // Thread i of T solves `chunk` right-hand sides from i * chunk of the ns;
  // the last thread takes the rest.
  void chunk(zmt_int ns, zmt_int chunk, zmt_int i, zmt_int T) const {
    zmt_int first = i * chunk;
    const zmt_int count =
        i == T - 1 ? ns - first : std::max<zmt_int>(0, std::min(chunk, ns - first));
    first = std::min(first, ns - 1);
    if (count > 0) slice(first, count);
  }
};

// The one-thread test of the SSE3-level set's rule over T threads (also the
// 32-bit programs' baseline and SSSE3-level types).
[[maybe_unused]] bool tx_rule_direct(bool left, zmt_int m, zmt_int n, zmt_int T) {
  const bool tiny = m <= 16 && n <= 16;
  if (left) {
    const zmt_int c = n / T;
    const double av = m * static_cast<double>(m + 1) * 0.00390625;
    const double bv = m * static_cast<double>(c) * 0.0078125;
    return tiny || (av < 1 && bv < 6) || av + bv <= 6 || (m > 512 && c < 8);
  }
  const zmt_int c = m / T;
  const double av = n * static_cast<double>(n + 1) * 0.00390625;
  const double bv = n * static_cast<double>(c) * 0.0078125;
  return tiny || av <= 1 || bv < 4 || av + bv <= 10;
}

#if ZMT_BITS != 32
// The one-thread test of the chunk rule for types 2 and 4 (side R).
bool chunk_one_thread(bool left, zmt_int m, zmt_int n, zmt_int c) {
  if (left) {
    const double a = (m + 1) * static_cast<double>(m) * 0.00390625;
    const double b = m * static_cast<double>(c) * 0.0078125;
    return (a < 1 && b < 6) || a + b <= 6;
  }
  const double a = (1 + n) * static_cast<double>(n) * 0.00390625;
  const double b = n * static_cast<double>(c) * 0.0078125;
  return (a <= 1 && b < 4) || a + b <= 10;
}

#if ZMT_PREV_RELEASE
// Types 0 and 1 take plain shares; every other type of the earlier program
// reaching the chunk rule (2, 4 with side R, 5 and 6) rounds to fours.
bool rounds_chunks(int type) { return type >= kTypeSx; }
#else
bool rounds_chunks(int type) { return type == kTypeSx || type == kTypeAvx; }
#endif

zmt_int chunk_for(int type, bool left, zmt_int m, zmt_int n, zmt_int ns, zmt_int T) {
  if (!rounds_chunks(type)) return ns / T;
  if (left) {
    const zmt_int c = n / T;
    return m > 512 ? c / 4 * 4 : c;
  }
  return m / T / 4 * 4;
}
#endif

}  // namespace

#if ZMT_BITS == 32
namespace {

// Rows of thread i of C in the tile split of m rows (side R), E rows per
// thread in units of 4 and the remainder spread in fours from the end.
zmt_dtrsm::Slice tile_rows(zmt_int m, zmt_int C, zmt_int i, bool adjust, zmt_int nthr) {
  zmt_int E = 4 * ((m / C) / 4), rem = m - C * E;
  if (adjust && rem > 0 && C < nthr && m % (E + 4) == 0) {
    C = m / (E + 4);
    E += 4;
    rem = 0;
  }
  if (i >= C) return {0, 0};
  const zmt_int f = C - rem / 4 - (rem % 4 > 0 ? 1 : 0);
  if (i < f) return {E * i, E};
  const zmt_int first = E * i + 4 * (i - f);
  if (i == C - 1 && rem % 4 > 0) return {first, E + rem % 4};
  return {first, E + 4};
}

}  // namespace

namespace zmt_dtrsm {
Slice tile_rows_for_tests(zmt_int m, zmt_int C, zmt_int i, zmt_int nthr) {
  return tile_rows(m, C, i, true, nthr);
}
}  // namespace zmt_dtrsm

#if ZMT_PREV_RELEASE
// The earlier 32-bit program's DTRSM: one scheme, the SSE3-level rule for
// its baseline, SSE3-level and SSSE3-level types, plain shares of s / T,
// over up to nthr (> 1) threads.
static void share_out(const Solve& s, int nthr) {
  const zmt_int m = s.m, n = s.n;
  const bool left = s.left;
  const int type = zmt_serv_cpu_detect();
  const zmt_int ns = left ? n : m;
  const bool one = type >= 2 && type <= kTypeSx ? tx_rule_direct(left, m, n, nthr)
                                                 : m <= 16 && n <= 16;
  if (one) {
    s.all();
    return;
  }
#pragma omp parallel num_threads(nthr)
  {
    const zmt_int T = omp_get_num_threads(), i = omp_get_thread_num();
    if (T == 1) {
      s.all();
    } else {
      s.chunk(ns, ns / T, i, T);
    }
  }
}
#else
// Shares the call's right-hand sides out over up to nthr (> 1) threads.
static void share_out(const Solve& s, int nthr) {
  const zmt_int m = s.m, n = s.n;
  const bool left = s.left;
  const int type = zmt_serv_cpu_detect();
  const zmt_int ns = left ? n : m;
  const bool tiny = m <= 16 && n <= 20;
  bool one = tiny;
  bool tiles = false;
  if (type == 2 || type == kTypeSx) {
    one = tiny || tx_rule_direct(left, m, n, nthr);
  } else if (type == kTypeAvx && !left && zmt_serv_get_dynamic() == 1) {
    one = m / 16 <= 1 || (m <= 64 && n <= 64);
    tiles = true;
  }
  if (one) {
    s.all();
    return;
  }
  if (tiles) {
    const int C = static_cast<int>(std::min<zmt_int>(m / 16, nthr));
#pragma omp parallel num_threads(C)
    {
      const zmt_int T = omp_get_num_threads(), i = omp_get_thread_num();
      if (T == 1) {
        s.all();
      } else {
        const zmt_dtrsm::Slice r = tile_rows(m, T, i, T == C, nthr);
        if (r.count > 0) s.slice(r.first, r.count);
      }
    }
    return;
  }
  const zmt_int c = ns / nthr;
#pragma omp parallel num_threads(nthr)
  {
    const zmt_int T = omp_get_num_threads(), i = omp_get_thread_num();
    if (T == 1) {
      s.all();
    } else {
      const zmt_int chunk = T < nthr ? ns / T : c;
      s.chunk(ns, chunk, i, T);
    }
  }
}
#endif
#else
// Shares the call's right-hand sides out over up to nthr (> 1) threads.
static void share_out(const Solve& s, int nthr) {
  const zmt_int m = s.m, n = s.n;
  const bool left = s.left;
  const int type = zmt_serv_cpu_detect();
  const zmt_int ns = left ? n : m;
  const int pp = static_cast<int>(std::min<zmt_int>(ns, nthr));
  const bool small = m <= 16 && n <= 16;

  if (type == kTypeSx3 || (type == kTypeAvx && left)) {
#if ZMT_PREV_RELEASE
    // The earlier program hands out single columns to the SSE4.2-level
    // set's left solves.
    const zmt_int unit = type == kTypeSx3 && left ? 0 : 4;
    bool one = pp <= 1 || ns <= unit;
    if (type == kTypeSx3 && left) {
      one = one || small;
    } else if (type == kTypeSx3) {
#else
    bool one = pp <= 1 || ns <= 4;
    if (type == kTypeSx3 && left) {
      one = one || (m <= 16 && n <= 20);
    } else if (type == kTypeSx3) {
#endif
      const zmt_int q = (m + pp - 1) / pp;
      const double av = (1 + n) * static_cast<double>(n) * 0.00390625;
      const double bv = n * static_cast<double>(q) * 0.0078125;
      one = one || small || (av <= 1 && bv < 4) || av + bv <= 10;
    } else {
      one = one || small || (m < 64 && n < 128);
    }
    if (one) {
      s.all();
      return;
    }
#pragma omp parallel num_threads(pp)
    {
      const zmt_int T = omp_get_num_threads(), i = omp_get_thread_num();
      if (T == 1) {
        s.all();
      } else {
#if ZMT_PREV_RELEASE
        const std::int64_t ti = i, tt = T, nn = ns, nb = unit;
        std::int64_t count = 0;
        const std::int64_t first = unit > 0
                                       ? zmt_serv_divbythreadsnb(&ti, &tt, &nn, &nb, &count)
                                       : zmt_serv_divbythreads(&ti, &tt, &nn, &count);
        if (count > 0) s.slice(first, count);
#else
        const zmt_dtrsm::Slice sl = zmt_dtrsm::tile_share(i, T, ns, 4);
        s.slice(sl.first, sl.count);
#endif
      }
    }
    return;
  }

  zmt_int c;
#if ZMT_PREV_RELEASE
  if (type == 1) {
    if (tx_rule_direct(left, m, n, pp)) {
      s.all();
      return;
    }
    c = ns / pp;
  } else if (rounds_chunks(type)) {
#else
  if (rounds_chunks(type)) {
#endif
    c = chunk_for(type, left, m, n, ns, pp);
    if (small || chunk_one_thread(left, m, n, c)) {
      s.all();
      return;
    }
  } else {
    if (small) {
      s.all();
      return;
    }
    c = ns / pp;
  }
#pragma omp parallel num_threads(pp)
  {
    const zmt_int T = omp_get_num_threads(), i = omp_get_thread_num();
    if (T == 1) {
      s.all();
    } else {
      const zmt_int chunk = T < pp ? chunk_for(type, left, m, n, ns, T) : c;
      s.chunk(ns, chunk, i, T);
    }
  }
}
#endif

extern "C" void zmt_blas_dtrsm_omp_driver_v1(const char* side, const char* uplo,
                                             const char* transa, const char* diag,
                                             const zmt_int* pm, const zmt_int* pn,
                                             const double* alpha, const double* a,
                                             const zmt_int* lda, double* b, const zmt_int* ldb) {
  const zmt_int m = *pm, n = *pn;
  // An empty or negative shape solves nothing: the set is not asked.
  if (n <= 0 || m <= 0) return;
  const bool left = (*side & ~0x20) == 'L';
  const Solve s{side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, left};
  const int nthr = zmt_serv_domain_get_max_threads(1);
  if (nthr <= 1) {
    s.all();
    return;
  }
  share_out(s, nthr);
}
