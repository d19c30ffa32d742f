// The avx2 set's solve of small triangles on one thread. zmt_blas_avx2_
// xdtrsm_v1 builds a two-level table of block sizes, allocates the panel
// solvers' packed-triangle and scratch buffers, applies alpha once and runs
// the recursive blocked solve: every diagonal block of the triangle is
// solved against a block of B by a panel solver (or one level deeper), and
// its contribution is subtracted from the rest of B still to solve by the
// set's DGEMM (right-looking). 64-bit program only, like the DGEMM entry
// its updates go through.
#if ZMT_BITS == 64
#include <algorithm>
#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/trsm_small.h"
#include "blas/kernel/kset.h"
#include "service/error_handler.h"
#include "service/memory.h"

namespace ZMT_KSET_NS {
namespace trsm_small {
namespace {

using idx = std::int64_t;
constexpr idx kWords = 9;  // words of a level entry
const double kOne = 1.0, kMinusOne = -1.0;

bool is(const char* letter, char c) { return (*letter & ~0x20) == c; }

typedef void solver_fn(const unsigned char*, const unsigned char*, const unsigned char*,
                       const char*, const zmt_int*, const zmt_int*, const double*, const double*,
                       const zmt_int*, double*, const zmt_int*, zmt_int, const zmt_int*,
                       const std::int64_t*, const gemm_kernel_desc*);

void gemm(const char* ta, const char* tb, idx m, idx n, idx k, const double* a, idx lda,
          const double* b, idx ldb, double* c, idx ldc) {
  const zmt_int M = m, N = n, K = k, LA = lda, LB = ldb, LC = ldc;
  ZMT_BLAS_KSET(xdgemm)(ta, tb, &M, &N, &K, &kMinusOne, a, &LA, b, &LB, &kOne, c, &LC, 1, 1);
}

// Solve order of the blocks: forward from index 0, or backward from the end.
bool forward(bool left, bool upper, bool notrans) {
  return left ? upper != notrans : upper == notrans;
}

// Calls body(first, size) for the blocks of `total` in steps of `step`,
// forward or backward (the short block last in either order).
template <class Body>
void blocks(idx total, idx step, bool fwd, Body body) {
  if (fwd) {
    for (idx r = 0; r < total; r += step) body(r, std::min(step, total - r));
  } else {
    for (idx end = total; end > 0; end -= step) {
      const idx r = std::max<idx>(0, end - step);
      body(r, end - r);
    }
  }
}

}  // namespace
}  // namespace trsm_small
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm_small;

extern "C" void zmt_blas_avx2_dtrsm_left(const unsigned char* upper, const unsigned char* notrans,
                                         const unsigned char* trans, const char* diag,
                                         const zmt_int* m, const zmt_int* n, const double* alpha,
                                         const double* a, const zmt_int* lda, double* b,
                                         const zmt_int* ldb, zmt_int level, const zmt_int* last,
                                         const std::int64_t* table,
                                         const gemm_kernel_desc* desc) {
  const idx M = *m, N = *n, LA = *lda, LB = *ldb;
  if (M < 1 || N < 1) return;
  const std::int64_t* entry = table + kWords * level;
  const bool leaf = level == *last || M <= table[kWords * *last];
  solver_fn* const solve = leaf ? zmt_blas_avx2_dtrsm_left_ker : zmt_blas_avx2_dtrsm_left;
  const zmt_int next = leaf ? *last : level + 1;
  const idx h = entry[0], w = entry[1];
  const bool up = *upper, nt = *notrans;
  const char* t = *trans ? "T" : "C";
  auto A = [&](idx i, idx j) { return a + i + j * LA; };
  for (idx j = 0; j < N; j += w) {
    const zmt_int nb = std::min(w, N - j);
    double* const bj = b + j * LB;
    blocks(M, h, forward(true, up, nt), [&](idx r, idx s) {
      const zmt_int sz = s;
      solve(upper, notrans, trans, diag, &sz, &nb, alpha, A(r, r), lda, bj + r, ldb, next, last,
            table, desc);
      if (forward(true, up, nt)) {
        if (r + s < M) {
          if (nt)
            gemm("N", "N", M - r - s, nb, s, A(r + s, r), LA, bj + r, LB, bj + r + s, LB);
          else
            gemm(t, "N", M - r - s, nb, s, A(r, r + s), LA, bj + r, LB, bj + r + s, LB);
        }
      } else if (r > 0) {
        if (nt)
          gemm("N", "N", r, nb, s, A(0, r), LA, bj + r, LB, bj, LB);
        else
          gemm(t, "N", r, nb, s, A(r, 0), LA, bj + r, LB, bj, LB);
      }
    });
  }
}

extern "C" void zmt_blas_avx2_dtrsm_right(const unsigned char* upper,
                                          const unsigned char* notrans,
                                          const unsigned char* trans, const char* diag,
                                          const zmt_int* m, const zmt_int* n, const double* alpha,
                                          const double* a, const zmt_int* lda, double* b,
                                          const zmt_int* ldb, zmt_int level, const zmt_int* last,
                                          const std::int64_t* table,
                                          const gemm_kernel_desc* desc) {
  const idx M = *m, N = *n, LA = *lda, LB = *ldb;
  if (M < 1 || N < 1) return;
  const std::int64_t* entry = table + kWords * level;
  const bool leaf = level == *last || N <= table[kWords * *last + 1];
  solver_fn* const solve = leaf ? zmt_blas_avx2_dtrsm_right_ker : zmt_blas_avx2_dtrsm_right;
  const zmt_int next = leaf ? *last : level + 1;
  const idx q = entry[0], w = entry[1];
  const bool up = *upper, nt = *notrans, fwd = forward(false, up, nt);
  const char* t = *trans ? "T" : "C";
  auto A = [&](idx i, idx j) { return a + i + j * LA; };
  blocks(N, w, fwd, [&](idx c, idx s) {
    const zmt_int ws = s;
    for (idx i = 0; i < M; i += q) {
      const zmt_int rows = std::min(q, M - i);
      double* const bi = b + i;
      solve(upper, notrans, trans, diag, &rows, &ws, alpha, A(c, c), lda, bi + c * LB, ldb, next,
            last, table, desc);
      if (fwd) {
        if (c + s < N) {
          if (nt)
            gemm("N", "N", rows, N - c - s, s, bi + c * LB, LB, A(c, c + s), LA,
                 bi + (c + s) * LB, LB);
          else
            gemm("N", t, rows, N - c - s, s, bi + c * LB, LB, A(c + s, c), LA,
                 bi + (c + s) * LB, LB);
        }
      } else if (c > 0) {
        if (nt)
          gemm("N", "N", rows, c, s, bi + c * LB, LB, A(c, 0), LA, bi, LB);
        else
          gemm("N", t, rows, c, s, bi + c * LB, LB, A(0, c), LA, bi, LB);
      }
    }
  });
}

extern "C" void zmt_blas_avx2_xdtrsm_v1(const char* side, const char* uplo, const char* transa,
                                        const char* diag, const zmt_int* m, const zmt_int* n,
                                        const double* alpha, const double* a, const zmt_int* lda,
                                        double* b, const zmt_int* ldb) {
  const idx M = *m, N = *n;
  if (M < 1 || N < 1) return;
  if (*alpha == 0.0) {
    ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);
    return;
  }
  const unsigned char upper = is(uplo, 'U'), notrans = is(transa, 'N'), trans = is(transa, 'T');
  const bool left = is(side, 'L');

  // Two levels: word 0 the row blocks, word 1 the column blocks, word 2 the
  // form flag, words 3 and 5 the buffers.
  std::int64_t table[2 * kWords] = {};
  std::int64_t* const e0 = table;
  std::int64_t* const e1 = table + kWords;
  if (left) {
    e0[0] = M < 256 ? 256 : (M < 4096 ? 128 : 512);
    e1[0] = M < 256 ? 256 : 128;
    e0[1] = e1[1] = 512;
  } else {
    e0[0] = e1[0] = 512;
    bool wide;
    if (N < 256) {
      wide = false, e0[1] = e1[1] = 256;
    } else if (N < 512) {
      wide = false, e0[1] = e1[1] = 128;
    } else {
      wide = N >= 4096 || (N >= 2048 && M >= 200);
      e0[1] = wide ? 512 : 128;
      e1[1] = wide ? 128 : 32;
    }
  }
  e0[2] = e1[2] = left ? !notrans : notrans;
  const zmt_int last = 1;

  const idx g = left ? e1[0] : e1[1];
  const idx h = (g / 2 + 2 + 11) / 12 * 12;
  void* const block = zmt_serv_allocate(static_cast<std::size_t>(g * 8 * h + g * 1024 + 4204928), 128);
  if (zmt_serv_check_ptr_and_warn(block, "DTRSM")) {
    zmt_blas_avx2_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
    return;
  }
  const auto up = [](std::uintptr_t p, std::uintptr_t to) { return (p + to - 1) / to * to; };
  const std::uintptr_t scratch = up(reinterpret_cast<std::uintptr_t>(block), 4096) + 768;
  const std::uintptr_t packed = up(scratch + static_cast<std::uintptr_t>(g) * 1024, 2097152) + 1664;
  e0[3] = e1[3] = static_cast<std::int64_t>(packed);
  e0[5] = e1[5] = static_cast<std::int64_t>(scratch);

  if (*alpha != 1.0) ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);
  zmt_int start = 0;
  for (zmt_int i = 0; i < 2; ++i) {
    if (left ? M >= table[kWords * i] : N > table[kWords * i + 1]) {
      start = i;
      break;
    }
  }
  (left ? zmt_blas_avx2_dtrsm_left : zmt_blas_avx2_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &kOne, a, lda, b, ldb, start, &last, table, nullptr);
  zmt_serv_deallocate(block);
}
#endif
