// The sx3 set's blocked transposing copy (s, d, c, z), the policy
// sx3_blocked of the shared front (blocked_front.h): A in row blocks whose
// height is a whole number of page units (the source lines that together
// span 4 KiB), each block column by column into contiguous runs of B with
// 16-byte stores, a non-temporal prefetch 128 bytes ahead in every 64
// bytes of the source lines; single precision on a critical pitch of A
// gathers groups of 16 columns through a stack area instead. Moves bits,
// no arithmetic. Included by one source per element type; the double
// complex source defines zomatcopy_4x4, its four-column routine, first.
#pragma once

#include <nmmintrin.h>

#include <cstring>
#include <type_traits>

#include "trans/kernel/blocked_front.h"
#include "trans/kernel/page_blocks.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// Elements per 16-byte store and per 64-byte line.
template <class T> inline constexpr u64 vec_elems = 16 / sizeof(T);
template <class T> inline constexpr u64 line_elems = 64 / sizeof(T);

// The widest row block the single precision work area holds (16 columns).
constexpr u64 kGroupLines = 46;

// Page units, block height and (single precision) the column-group
// variant for A's and B's leading dimensions. A zero pitch counts as one
// page unit.
template <class T>
zmt_trans_blocked_plan sx3_choice(u64 lda, u64 ldb, u64 cols) {
  const page_blocks g = page_blocks_for<T>(lda, ldb);
  return {zmt_trans_path_blocked, static_cast<int>(g.size), g.group, 8, cols, g.pages};
}

// How one column segment of n lines moves to the run at d (column j of cols).
template <class T>
zmt_trans_segment_plan segment_plan(u64 n, u64 j, u64 cols, const void* d) {
  constexpr u64 es = sizeof(T), v = vec_elems<T>;
  zmt_trans_segment_plan s{(cols - j) % line_elems<T> == 0, 0, 0, 0, 0};
  if constexpr (v == 1) {
    s.stores = static_cast<int>(n);  // one element, one store
    return s;
  }
  if (s.prefetch) {
    // Groups of 4 stores (16 or 8 lines), then single stores, then singles.
    const u64 group = 4 * v;
    const u64 whole = n / group * group;
    const u64 more = es == 4 ? (n - whole) / v * v : 0;
    s.stores = static_cast<int>((whole + more) / v);
    s.tail = static_cast<int>(n - whole - more);
    return s;
  }
  if (es == 4 && n == 8) {
    s.stores = 2;  // two stores wherever the run starts
    return s;
  }
  const u64 at = reinterpret_cast<std::uintptr_t>(d);
  const bool whole_elems = at % es == 0;
  const u64 peel = at % 16 == 0 ? 0 : (16 - at % 16) / es;
  if (n < v || !whole_elems || n < peel + v) {
    s.head = static_cast<int>(n);
    return s;
  }
  s.head = static_cast<int>(peel);
  s.stores = static_cast<int>((n - peel) / v);
  s.tail = static_cast<int>((n - peel) % v);
  s.aligned = 1;
  return s;
}

enum class put { unaligned, aligned, streaming };

// V consecutive lines of one source column (lines lda apart) stored as one
// 16-byte unit at d; 8-byte elements move as 64-bit patterns.
template <class T, put K>
inline void store_lines(const T* s, u64 lda, T* d) {
  if constexpr (sizeof(T) == 4) {
    const __m128 x = _mm_insert_ps(
        _mm_insert_ps(_mm_unpacklo_ps(_mm_load_ss(s), _mm_load_ss(s + lda)), _mm_load_ss(s + 2 * lda), 0x20),
        _mm_load_ss(s + 3 * lda), 0x30);
    auto* y = reinterpret_cast<float*>(d);
    if constexpr (K == put::streaming) _mm_stream_ps(y, x);
    else if constexpr (K == put::aligned) _mm_store_ps(y, x);
    else _mm_storeu_ps(y, x);
  } else {
    const auto* x = reinterpret_cast<const double*>(s);
    __m128d v;
    if constexpr (sizeof(T) == 8) v = _mm_loadh_pd(_mm_load_sd(x), x + lda);
    else v = _mm_loadu_pd(x);
    auto* y = reinterpret_cast<double*>(d);
    if constexpr (K == put::streaming) _mm_stream_pd(y, v);
    else if constexpr (K == put::aligned && sizeof(T) == 8) _mm_store_pd(y, v);
    else _mm_storeu_pd(y, v);
  }
}

inline void prefetch_ahead(const void* s) {
  _mm_prefetch(static_cast<const char*>(s) + 128, _MM_HINT_NTA);
}

// Column segment: s[k*lda] -> d[k] for k < n, as the segment plan says.
// Streaming (Stream) only where the plan has no singles and every store
// is aligned: runs of whole 64-byte lines.
template <class T, bool Stream>
void move_segment(const zmt_trans_segment_plan& sp, const T* s, u64 lda, T* d) {
  constexpr u64 v = vec_elems<T>;
  u64 k = 0;
  auto single = [&] {
    if (sp.prefetch) prefetch_ahead(s + k * lda);
    d[k] = s[k * lda];
    ++k;
  };
  if constexpr (Stream) {
    for (int q = 0; q < sp.stores; ++q, k += v) {
      if (sp.prefetch) prefetch_ahead(s + k * lda);
      store_lines<T, put::streaming>(s + k * lda, lda, d + k);
    }
    return;
  }
  for (int h = 0; h < sp.head; ++h) single();
  if (sp.prefetch) {
    for (int q = 0; q < sp.stores; ++q, k += v) {
      prefetch_ahead(s + k * lda);
      store_lines<T, put::unaligned>(s + k * lda, lda, d + k);
    }
  } else if (sp.aligned) {
    for (int q = 0; q < sp.stores; ++q, k += v) store_lines<T, put::aligned>(s + k * lda, lda, d + k);
  } else {
    for (int q = 0; q < sp.stores; ++q, k += v) store_lines<T, put::unaligned>(s + k * lda, lda, d + k);
  }
  for (int t = 0; t < sp.tail; ++t) single();
}

// Single precision column groups: n lines x w columns of A gathered into
// W (column c's n elements contiguous), then each column's run written out.
inline void column_groups(u64 n, u64 cols, const float* a, u64 lda, float* b, u64 ldb) {
  alignas(16) float w[16 * kGroupLines];
  auto group = [&](u64 j0, u64 width) {
    if (width == 16) {
      u64 r = 0;
      for (; r + 4 <= n; r += 4)
        for (u64 c = 0; c < 16; c += 4) {
          const float* x = a + r * lda + j0 + c;
          __m128 r0 = _mm_loadu_ps(x), r1 = _mm_loadu_ps(x + lda), r2 = _mm_loadu_ps(x + 2 * lda),
                 r3 = _mm_loadu_ps(x + 3 * lda);
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          _mm_storeu_ps(w + c * n + r, r0), _mm_storeu_ps(w + (c + 1) * n + r, r1);
          _mm_storeu_ps(w + (c + 2) * n + r, r2), _mm_storeu_ps(w + (c + 3) * n + r, r3);
        }
      for (; r < n; ++r)
        for (u64 c = 0; c < 16; c += 4) {
          alignas(16) float line[4];
          _mm_store_ps(line, _mm_loadu_ps(a + r * lda + j0 + c));
          for (u64 q = 0; q < 4; ++q) w[(c + q) * n + r] = line[q];
        }
    } else {
      for (u64 r = 0; r < n; ++r)
        for (u64 c = 0; c < width; ++c) w[c * n + r] = a[r * lda + j0 + c];
    }
    for (u64 c = 0; c < width; ++c) std::memcpy(b + (j0 + c) * ldb, w + c * n, n * sizeof(float));
  };
  u64 j0 = 0;
  for (; j0 + 16 <= cols; j0 += 16) group(j0, 16);
  if (j0 < cols) group(j0, cols - j0);
}

struct sx3_blocked {
  template <class T>
  static int unit_path(u64, u64 cols, const void*) {
    if constexpr (std::is_same_v<T, zmt_trans_z16>)
      if (cols == 4) return zmt_trans_path_four_columns;
    return zmt_trans_path_blocked;
  }
  template <class T>
  static zmt_trans_blocked_plan choice(u64, u64 cols, u64 lda, u64 ldb) {
    return sx3_choice<T>(lda, ldb, cols);
  }
  template <class T>
  static void run(const zmt_trans_blocked_plan& p, u64 rows, u64 cols, const T* a, u64 lda, T* b,
                  u64 ldb) {
    if constexpr (std::is_same_v<T, zmt_trans_z16>)
      if (p.path == zmt_trans_path_four_columns) return zomatcopy_4x4(a, b, lda, ldb, rows);
    const u64 nr = static_cast<u64>(p.height);
    for (u64 y = 0; y < rows; y += nr) {
      const u64 n = rows - y < nr ? rows - y : nr;
      const T* src = a + y * lda;
      T* dst = b + y;
      if constexpr (std::is_same_v<T, float>) {
        if (p.buffer_cols == 16 && n <= kGroupLines) {
          column_groups(n, cols, src, lda, dst, ldb);
          continue;
        }
      }
      // Runs of whole 64-byte lines at every column (a 32 KiB pitch of A
      // with 8-line blocks, say) bypass the cache: such a block writes one
      // line in each line of B, which would otherwise be read first and
      // evicted soon after.
      const bool whole_lines = reinterpret_cast<std::uintptr_t>(dst) % 64 == 0 &&
                               ldb * sizeof(T) % 64 == 0 && n * sizeof(T) % 64 == 0;
      if (whole_lines) {
        for (u64 j = 0; j < cols; ++j)
          move_segment<T, true>(segment_plan<T>(n, j, cols, dst + j * ldb), src + j, lda, dst + j * ldb);
        _mm_sfence();
      } else {
        for (u64 j = 0; j < cols; ++j)
          move_segment<T, false>(segment_plan<T>(n, j, cols, dst + j * ldb), src + j, lda, dst + j * ldb);
      }
    }
  }
};

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

// The sx3 `_t` kernel of one element type, its choice seam and the seam
// that reports how a column segment moves.
#define ZMT_TRANS_SX3_BLOCKED_T_(p, T)                                                          \
  ZMT_TRANS_BLOCKED_T_(p, T, sx3_blocked)                                                       \
  extern "C" zmt_trans_segment_plan ZMT_TRANS_KSET(p##omatcopy2_t_segment)(                     \
      std::uint64_t n, std::uint64_t j, std::uint64_t cols, const void* d) {                    \
    return ZMT_KSET_NS::trans::segment_plan<T>(n, j, cols, d);                                  \
  }
