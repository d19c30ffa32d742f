// The front of a set's own transposing copy (s, d, c, z) with a fast path
// for plain transposes: alpha not one takes the shared scaling recursion;
// alpha one with a stride not 1 or a zero lda the shared copying
// recursion; one source line or one source column moves element by
// element; every other shape goes to the set's policy P, which names its
// path for the shape (P::unit_path), chooses its blocking (P::choice) and
// runs it (P::run). The choice seam reports what this front decided
// through the same code.
#pragma once

#include <cstdint>

#include "trans/kernel/blocked_plan.h"
#include "trans/kernel/omatcopy2_rec.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

inline zmt_trans_blocked_plan path_only(int path) { return {path, 0, 0, 0, 0, 0}; }

template <class P, class T>
zmt_trans_blocked_plan front_plan(u64 rows, u64 cols, bool one, u64 lda, u64 sa, const void* b,
                                  u64 ldb, u64 sb) {
  if (!one) return path_only(zmt_trans_path_scaled);
  if (sa != 1 || sb != 1 || lda == 0) return path_only(zmt_trans_path_copied);
  if (rows == 1 || cols == 1) return path_only(zmt_trans_path_line);
  const int path = P::template unit_path<T>(rows, cols, b);
  if (path != zmt_trans_path_blocked) return path_only(path);
  return P::template choice<T>(rows, cols, lda, ldb);
}

template <class P, class T>
void front_copy_t(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb, u64 sb) {
  if (rows == 0 || cols == 0) return;
  const zmt_trans_blocked_plan p = front_plan<P, T>(rows, cols, is_one(alpha), lda, sa, b, ldb, sb);
  switch (p.path) {
    case zmt_trans_path_scaled:
    case zmt_trans_path_copied:
      return copy_t<T, false>(rows, cols, alpha, a, lda, sa, b, ldb, sb);
    case zmt_trans_path_line:
      if (rows == 1)
        for (u64 j = 0; j < cols; ++j) b[j * ldb] = a[j];
      else
        for (u64 i = 0; i < rows; ++i) b[i] = a[i * lda];
      return;
    default:
      return P::template run<T>(p, rows, cols, a, lda, b, ldb);
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

// The `_t` kernel of one element type over policy P, and its choice seam.
#define ZMT_TRANS_BLOCKED_T_(p, T, P)                                                         \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_t)(                                        \
      std::uint64_t rows, std::uint64_t cols, T alpha, const T* a, std::uint64_t lda,         \
      std::uint64_t sa, T* b, std::uint64_t ldb, std::uint64_t sb) {                          \
    ZMT_KSET_NS::trans::front_copy_t<ZMT_KSET_NS::trans::P, T>(rows, cols, alpha, a, lda, sa, b, \
                                                               ldb, sb);                      \
  }                                                                                           \
  extern "C" zmt_trans_blocked_plan ZMT_TRANS_KSET(p##omatcopy2_t_plan)(                      \
      std::uint64_t rows, std::uint64_t cols, int one, std::uint64_t lda, std::uint64_t sa,   \
      const void* b, std::uint64_t ldb, std::uint64_t sb) {                                   \
    return ZMT_KSET_NS::trans::front_plan<ZMT_KSET_NS::trans::P, T>(rows, cols, one != 0, lda, sa, \
                                                                    b, ldb, sb);              \
  }
