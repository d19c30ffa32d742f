// Threaded strided copy B := alpha*op(A): one OpenMP region, one block of
// A per thread, each block handed to the generic sequential entry of the
// precision. Every thread writes whole rows (ordering R) or whole columns
// (ordering C) of B, or one block of a power-of-two grid.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <omp.h>

#include <algorithm>

#include "service/threads/threads.h"
#include "trans/trans.h"

namespace {

using u64 = std::uint64_t;

template <class T, class S>
using seq_fn = void (*)(int, int, u64, u64, S, const T*, u64, u64, T*, u64, u64);

bool pow2(u64 x) { return (x & (x - 1)) == 0; }

template <class T, class S>
void copy_par(seq_fn<T, S> seq, int ordering, int op, u64 rows, u64 cols, S alpha, const T* a,
              u64 lda, u64 sa, T* b, u64 ldb, u64 sb) {
  const int threads = zmt_serv_domain_get_max_threads(0);
  const int ord = ordering & 0xDF;
  if (ord != 'R' && ord != 'C') return;
  const int up = op & 0xDF;
  bool transposing;
  if (up == 'C' || op == 'T' || op == 't') transposing = true;
  else if (up == 'R' || op == 'N' || op == 'n') transposing = false;
  else return;
  const bool row_major = ord == 'R';
  // The 1-D split runs over the index that multiplies ldb.
  const bool split_rows = row_major != transposing;

#pragma omp parallel num_threads(threads)
  {
    const u64 t = static_cast<u64>(omp_get_thread_num());
    const u64 p = static_cast<u64>(omp_get_num_threads());
    u64 i0 = 0, j0 = 0, br = rows, bc = cols;
    if (pow2(p) && pow2(rows) && pow2(cols) && p <= rows * cols) {
      u64 nc = 1;
      for (u64 k = p; k > 1; k >>= 1) {
        if (br >= bc) br /= 2;
        else { bc /= 2; nc *= 2; }
      }
      i0 = (t / nc) * br;
      j0 = (t % nc) * bc;
    } else {
      const u64 n = split_rows ? rows : cols;
      const u64 q = n / p, r = n % p;
      const u64 lines = t < p - r ? q : q + 1;
      const u64 s = t * q + (t > p - r ? t - (p - r) : 0);
      if (split_rows) { i0 = s; br = lines; }
      else { j0 = s; bc = lines; }
    }
    if (br != 0 && bc != 0) {
      const u64 src = row_major ? i0 * lda + j0 * sa : i0 * sa + j0 * lda;
      u64 dst;
      if (row_major) dst = transposing ? j0 * ldb + i0 * sb : i0 * ldb + j0 * sb;
      else dst = transposing ? i0 * ldb + j0 * sb : i0 * sb + j0 * ldb;
      seq(ordering, op, br, bc, alpha, a + src, lda, sa, b + dst, ldb, sb);
    }
  }
}

}  // namespace

#define ZMT_TRANS_PAR_(p, T, S)                                                              \
  extern "C" void zmt_trans_zmt_##p##omatcopy2_par(int o, int t, u64 r, u64 c, S al,         \
                                                   const T* a, u64 lda, u64 sa, T* b,        \
                                                   u64 ldb, u64 sb) {                        \
    copy_par<T, S>(zmt_trans_zmt_##p##omatcopy2_seq, o, t, r, c, al, a, lda, sa, b, ldb, sb); \
  }
ZMT_TRANS_PAR_(s, float, float)
ZMT_TRANS_PAR_(d, double, double)
ZMT_TRANS_PAR_(c, zmt_trans_c8, zmt_trans_c8)
ZMT_TRANS_PAR_(z, zmt_trans_z16, zmt_trans_z16)

#endif
