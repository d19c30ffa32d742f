// The avx set's cache-blocked transposing copy (s, d, c, z):
// the driver's choice of block height, column chunk, store kind and
// buffered mode from the leading dimensions, and the tile kernel
// xomatcopy_blk_t_one_transpose_kernel_by_src_rows, as the policy
// avx_blocked of the shared front (blocked_front.h). Included by one source
// per element type.
#pragma once

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "trans/kernel/blocked_front.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

constexpr int kStreaming = 16, kOrdinary = 8;

// Block height, buffered columns and store kind from the size product
// P = low 32 bits of size*lda*ldb as a signed value (its wrap included).
template <class T>
zmt_trans_blocked_plan blocked_choice(u64 rows, u64 lda, u64 ldb) {
  // Single complex elements are 8 bytes and follow the double rule.
  if constexpr (std::is_same_v<T, zmt_trans_c8>) return blocked_choice<double>(rows, lda, ldb);
  zmt_trans_blocked_plan p{zmt_trans_path_blocked, 0, 1, kOrdinary, 0, 0};
  const auto prod = static_cast<std::int32_t>(static_cast<std::uint32_t>(sizeof(T) * lda * ldb));
  constexpr std::int32_t edge = 1 << 24;
  const bool below = prod >= 0 && prod < edge, equal = prod == edge;
  if constexpr (std::is_same_v<T, float>) {
    if (below) {
      p.height = 16;
    } else if (equal) {
      p.height = 8;
    } else {
      const u64 r = (1024 + lda - 1) / lda;  // source lines per 4 KiB page
      p.height = static_cast<int>(ldb <= 1024 ? 16 * r : 46 * r / 8 * 8);
      const u64 slot = (4 * lda % 32768) / 8;
      if (lda >= 1024 && (slot == 0 || slot == 4 || slot == 60)) p.buffer_cols = 16;
    }
    p.chunk = lda <= 512 ? 1024 : 4096;
  } else if constexpr (std::is_same_v<T, zmt_trans_z16>) {
    if (below) {
      p.height = 16;
    } else if (equal) {
      // Page geometry: source lines per 4 KiB page, 58 of them for a
      // destination pitch above 4 KiB, cut back where the pages alias.
      const u64 r = (256 + lda - 1) / lda;
      u64 h = 16 * ldb <= 4096 ? 4 * r : 58 * r;
      if (h > 8) h = h / 8 * 8;
      else if (h >= 5) h = h / 4 * 4;
      if (16 * lda * r % 32768 == 0 && h > 8 * r) h = 8 * r;
      p.height = static_cast<int>(h);
    } else {
      p.height = 16;
      if (rows >= 64) p.store_kind = kStreaming;
    }
    p.chunk = lda <= 128 ? 256 : 1024;
  } else {
    if (below || (equal && !(ldb > 128 && rows >= 64))) {
      p.height = 8;
    } else {
      p.height = 16;
      p.store_kind = kStreaming;
    }
    p.chunk = lda <= 256 ? 512 : 2048;
  }
  return p;
}

// ---- tile kernel ------------------------------------------------------------

enum class store_mode { wide, streaming, narrow };

template <store_mode M>
inline void put(double* d, __m256d v) {
  if constexpr (M == store_mode::wide) _mm256_store_pd(d, v);
  else if constexpr (M == store_mode::streaming) _mm256_stream_pd(d, v);
  else {
    _mm_storeu_pd(d, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(d + 2, _mm256_extractf128_pd(v, 1));
  }
}

template <store_mode M>
inline void put(float* d, __m256 v) {
  if constexpr (M == store_mode::wide) _mm256_store_ps(d, v);
  else if constexpr (M == store_mode::streaming) _mm256_stream_ps(d, v);
  else {
    _mm_storeu_ps(d, _mm256_castps256_ps128(v));
    _mm_storeu_ps(d + 4, _mm256_extractf128_ps(v, 1));
  }
}

// 4 x 4 doubles: rows r0..r3 in, columns out.
inline void t4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// 8 lines x 4 columns of doubles at s (line i, column j at s[i*lda + j])
// into 4 destination rows of 8 elements (row j at d + j*ldb).
template <store_mode M>
inline void half_8x4(const double* s, u64 lda, double* d, u64 ldb) {
  __m256d a0 = _mm256_loadu_pd(s), a1 = _mm256_loadu_pd(s + lda), a2 = _mm256_loadu_pd(s + 2 * lda),
          a3 = _mm256_loadu_pd(s + 3 * lda);
  __m256d b0 = _mm256_loadu_pd(s + 4 * lda), b1 = _mm256_loadu_pd(s + 5 * lda),
          b2 = _mm256_loadu_pd(s + 6 * lda), b3 = _mm256_loadu_pd(s + 7 * lda);
  t4(a0, a1, a2, a3);
  t4(b0, b1, b2, b3);
  put<M>(d, a0), put<M>(d + 4, b0);
  put<M>(d + ldb, a1), put<M>(d + ldb + 4, b1);
  put<M>(d + 2 * ldb, a2), put<M>(d + 2 * ldb + 4, b2);
  put<M>(d + 3 * ldb, a3), put<M>(d + 3 * ldb + 4, b3);
}

// Prefetch (non-temporal) of the 64 bytes after an 8 x 8 tile in each line.
inline void ahead(const double* s, u64 lda) {
  for (int i = 0; i < 8; ++i)
    _mm_prefetch(reinterpret_cast<const char*>(s + i * lda + 8), _MM_HINT_NTA);
}

template <class T>
inline void rows_left(u64 i0, u64 m, u64 n, const T* src, u64 lda, T* dst, u64 ldb) {
  for (u64 j = 0; j < n; ++j)
    for (u64 i = i0; i < m; ++i) dst[j * ldb + i] = src[i * lda + j];
}

// Streaming stores of 16-line blocks in whole 64-byte lines. A destination
// row's run of 16 doubles (128 bytes) starts on a line boundary or 32 bytes
// into a line (ldb a multiple of 4). On a boundary its four segments stream
// as two lines, each pair back to back so the write-combining buffer sends
// it whole. Off a boundary the first and last segment share their lines
// with the neighbouring blocks: they take ordinary stores (the line stays
// cached until the next block fills it) and only the middle line streams.
// Half-line streaming writes would each cost a line's memory transaction.
template <bool Off>
struct row16 {
  // Segments 0 and 1 of a row are ready.
  static void first(double* d, __m256d c0, __m256d c1, __m256d& keep) {
    if constexpr (Off) _mm256_store_pd(d, c0), keep = c1;
    else _mm256_stream_pd(d, c0), _mm256_stream_pd(d + 4, c1);
  }
  // Segment 2 is ready.
  static void second(double* d, const __m256d& keep, __m256d c2, __m256d& keep2) {
    if constexpr (Off) _mm256_stream_pd(d + 4, keep), _mm256_stream_pd(d + 8, c2);
    else keep2 = c2;
  }
  // Segment 3 is ready.
  static void last(double* d, const __m256d& keep2, __m256d c3) {
    if constexpr (Off) _mm256_store_pd(d + 12, c3);
    else _mm256_stream_pd(d + 8, keep2), _mm256_stream_pd(d + 12, c3);
  }
};

// 4 lines x 4 columns at s, transposed: c0 .. c3 are columns 0 .. 3.
inline void load_t4(const double* s, u64 lda, __m256d& c0, __m256d& c1, __m256d& c2, __m256d& c3) {
  c0 = _mm256_loadu_pd(s), c1 = _mm256_loadu_pd(s + lda), c2 = _mm256_loadu_pd(s + 2 * lda),
  c3 = _mm256_loadu_pd(s + 3 * lda);
  t4(c0, c1, c2, c3);
}

// 16 lines x 4 columns at s into destination rows d .. d + 3*ldb, as four
// 4 x 4 transposes; rows 0 and 2 are off a line boundary when OffEven,
// rows 1 and 3 when OffOdd.
template <bool OffEven, bool OffOdd>
__attribute__((noinline)) void group16_stream(const double* s, u64 lda, double* d, u64 ldb) {
  using E = row16<OffEven>;
  using O = row16<OffOdd>;
  double *d1 = d + ldb, *d2 = d + 2 * ldb, *d3 = d + 3 * ldb;
  __m256d x0, x1, x2, x3, y0, y1, y2, y3, k0, k1, k2, k3, m0, m1, m2, m3;
  load_t4(s, lda, x0, x1, x2, x3);
  load_t4(s + 4 * lda, lda, y0, y1, y2, y3);
  E::first(d, x0, y0, k0), O::first(d1, x1, y1, k1), E::first(d2, x2, y2, k2), O::first(d3, x3, y3, k3);
  load_t4(s + 8 * lda, lda, x0, x1, x2, x3);
  E::second(d, k0, x0, m0), O::second(d1, k1, x1, m1), E::second(d2, k2, x2, m2), O::second(d3, k3, x3, m3);
  load_t4(s + 12 * lda, lda, y0, y1, y2, y3);
  E::last(d, m0, y0), O::last(d1, m1, y1), E::last(d2, m2, y2), O::last(d3, m3, y3);
}

// A 16-line block with streaming stores: groups of 4 columns, the 64 bytes
// after each 8 columns of every line prefetched, the last 1-3 columns
// gathered into their rows by ordinary stores.
template <bool OffEven, bool OffOdd>
void kernel_d16_stream(u64 n, const double* src, u64 lda, double* dst, u64 ldb) {
  const u64 n4 = n / 4 * 4;
  for (u64 j = 0; j < n4; j += 4) {
    if (j % 8 == 0 && j + 8 <= n) {
      ahead(src + j, lda);
      ahead(src + 8 * lda + j, lda);
    }
    group16_stream<OffEven, OffOdd>(src + j, lda, dst + j * ldb, ldb);
  }
  for (u64 j = n4; j < n; ++j)
    for (u64 i = 0; i < 16; ++i) dst[j * ldb + i] = src[i * lda + j];
}

inline void kernel_d16_stream(u64 n, const double* src, u64 lda, double* dst, u64 ldb) {
  const bool off_even = reinterpret_cast<std::uintptr_t>(dst) % 64 != 0;
  const bool off_odd = off_even != (ldb % 8 != 0);
  if (off_even) {
    if (off_odd) kernel_d16_stream<true, true>(n, src, lda, dst, ldb);
    else kernel_d16_stream<true, false>(n, src, lda, dst, ldb);
  } else {
    if (off_odd) kernel_d16_stream<false, true>(n, src, lda, dst, ldb);
    else kernel_d16_stream<false, false>(n, src, lda, dst, ldb);
  }
}

template <store_mode M>
void kernel_d(u64 m, u64 n, const double* src, u64 lda, double* dst, u64 ldb) {
  if constexpr (M == store_mode::streaming)
    if (m == 16) return kernel_d16_stream(n, src, lda, dst, ldb);
  if (m < 8) return rows_left<double>(0, m, n, src, lda, dst, ldb);
  const u64 m8 = m / 8 * 8;
  u64 j = 0;
  for (; j + 8 <= n; j += 8)
    for (u64 i = 0; i < m8; i += 8) {
      const double* s = src + i * lda + j;
      ahead(s, lda);
      half_8x4<M>(s, lda, dst + j * ldb + i, ldb);
      half_8x4<M>(s + 4, lda, dst + (j + 4) * ldb + i, ldb);
    }
  if (j + 4 <= n) {
    for (u64 i = 0; i < m8; i += 8) half_8x4<M>(src + i * lda + j, lda, dst + j * ldb + i, ldb);
    j += 4;
  }
  for (; j < n; ++j)
    for (u64 i = 0; i < m8; ++i) dst[j * ldb + i] = src[i * lda + j];
  rows_left<double>(m8, m, n, src, lda, dst, ldb);
}

// 8 x 8 floats as two 8 x 4 halves: line i's four elements in the low
// lane and line i+4's in the high lane, a 4 x 4 transpose within the lanes
// gives four destination rows of 8; the halves keep few registers live.
template <store_mode M>
inline void tile_s(const float* s, u64 lda, float* d, u64 ldb) {
  auto pair = [&](u64 i, u64 c) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + i * lda + c)),
                                _mm_loadu_ps(s + (i + 4) * lda + c), 1);
  };
  for (u64 c = 0; c < 8; c += 4) {
    const __m256 a0 = pair(0, c), a1 = pair(1, c), a2 = pair(2, c), a3 = pair(3, c);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
    put<M>(d + c * ldb, _mm256_shuffle_ps(t0, t2, 0x44));
    put<M>(d + (c + 1) * ldb, _mm256_shuffle_ps(t0, t2, 0xEE));
    put<M>(d + (c + 2) * ldb, _mm256_shuffle_ps(t1, t3, 0x44));
    put<M>(d + (c + 3) * ldb, _mm256_shuffle_ps(t1, t3, 0xEE));
  }
}

template <store_mode M>
void kernel_s(u64 m, u64 n, const float* src, u64 lda, float* dst, u64 ldb) {
  if (m < 8 || (n < 8 && m != 8)) return rows_left<float>(0, m, n, src, lda, dst, ldb);
  const u64 m8 = m / 8 * 8, n8 = n / 8 * 8;
  // With m = 16 and n a multiple of 16 each destination row of a column
  // group takes 16 contiguous elements from the two tiles of the group.
  for (u64 j = 0; j < n8; j += 8)
    for (u64 i = 0; i < m8; i += 8) tile_s<M>(src + i * lda + j, lda, dst + j * ldb + i, ldb);
  for (u64 i = 0; i < m8; ++i)
    for (u64 j = n8; j < n; ++j) dst[j * ldb + i] = src[i * lda + j];
  rows_left<float>(m8, m, n, src, lda, dst, ldb);
}

// 4 x 4 double complex elements: line i's 4 elements in two registers in,
// destination row j's 4 elements (lines i .. i+3) in two registers out.
template <store_mode M>
inline void tile_z(const double* s, u64 lda, double* d, u64 ldb) {
  const u64 l = 2 * lda;
  const __m256d a0 = _mm256_loadu_pd(s), b0 = _mm256_loadu_pd(s + 4);
  const __m256d a1 = _mm256_loadu_pd(s + l), b1 = _mm256_loadu_pd(s + l + 4);
  const __m256d a2 = _mm256_loadu_pd(s + 2 * l), b2 = _mm256_loadu_pd(s + 2 * l + 4);
  const __m256d a3 = _mm256_loadu_pd(s + 3 * l), b3 = _mm256_loadu_pd(s + 3 * l + 4);
  double *d1 = d + 2 * ldb, *d2 = d + 4 * ldb, *d3 = d + 6 * ldb;
  put<M>(d, _mm256_permute2f128_pd(a0, a1, 0x20)), put<M>(d + 4, _mm256_permute2f128_pd(a2, a3, 0x20));
  put<M>(d1, _mm256_permute2f128_pd(a0, a1, 0x31)), put<M>(d1 + 4, _mm256_permute2f128_pd(a2, a3, 0x31));
  put<M>(d2, _mm256_permute2f128_pd(b0, b1, 0x20)), put<M>(d2 + 4, _mm256_permute2f128_pd(b2, b3, 0x20));
  put<M>(d3, _mm256_permute2f128_pd(b0, b1, 0x31)), put<M>(d3 + 4, _mm256_permute2f128_pd(b2, b3, 0x31));
}

// The tiles of one group of 4 columns down the first m4 lines (a multiple
// of 4), out of line so its registers stay unspilled.
template <store_mode M>
__attribute__((noinline)) void column_tiles_z(const double* s, u64 lda, double* d, u64 ldb, u64 m4) {
  for (u64 i = 0; i < m4; i += 4) tile_z<M>(s + 2 * i * lda, lda, d + 2 * i, ldb);
}

template <store_mode M>
void kernel_z(u64 m, u64 n, const zmt_trans_z16* src, u64 lda, zmt_trans_z16* dst, u64 ldb) {
  const auto* s = reinterpret_cast<const double*>(src);
  auto* d = reinterpret_cast<double*>(dst);
  if (m < 4 || n < 4) return rows_left<zmt_trans_z16>(0, m, n, src, lda, dst, ldb);
  const u64 m4 = m / 4 * 4, n4 = n / 4 * 4;
  for (u64 j = 0; j < n4; j += 4) {
    // The 4-line shape reads ahead into the next group of columns.
    if (m == 4 && j + 4 < n4)
      for (u64 i = 0; i < 4; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(s + 2 * (i * lda + j + 4)), _MM_HINT_NTA);
    column_tiles_z<M>(s + 2 * j, lda, d + 2 * j * ldb, ldb, m4);
  }
  for (u64 i = 0; i < m4; ++i)
    for (u64 j = n4; j < n; ++j) dst[j * ldb + i] = src[i * lda + j];
  rows_left<zmt_trans_z16>(m4, m, n, src, lda, dst, ldb);
}

// Buffered mode: each chunk of D columns is gathered into D contiguous
// runs of m elements on the stack, then each run is copied out whole.
template <class T>
void kernel_buffered(u64 m, u64 n, const T* src, u64 lda, T* dst, u64 ldb, u64 d) {
  constexpr u64 room = 2560 / sizeof(T);
  alignas(32) T buf[room];
  for (u64 c = 0; c < n; c += d) {
    const u64 w = n - c < d ? n - c : d;
    for (u64 i = 0; i < m; ++i)
      for (u64 k = 0; k < w; ++k) buf[k * m + i] = src[i * lda + c + k];
    for (u64 k = 0; k < w; ++k) std::memcpy(dst + (c + k) * ldb, buf + k * m, m * sizeof(T));
  }
}

template <class T>
void xomatcopy_blk_t_one_transpose_kernel_by_src_rows(u64 m, u64 n, const T* src, u64 lda,
                                                      T* dst, u64 ldb, int buffer_cols,
                                                      int store_kind) {
  // The buffer holds the drivers' largest chunk (16 x 40 singles).
  if (buffer_cols > 1 && static_cast<u64>(buffer_cols) * m * sizeof(T) <= 2560)
    return kernel_buffered(m, n, src, lda, dst, ldb, static_cast<u64>(buffer_cols));
  constexpr u64 lanes = sizeof(T) >= 32 ? 1 : 32 / sizeof(T);
  const bool aligned = reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 && ldb % lanes == 0;
  auto run = [&](auto mode) {
    constexpr store_mode M = decltype(mode)::value;
    if constexpr (std::is_same_v<T, double>) kernel_d<M>(m, n, src, lda, dst, ldb);
    else if constexpr (std::is_same_v<T, float>) kernel_s<M>(m, n, src, lda, dst, ldb);
    else if constexpr (std::is_same_v<T, zmt_trans_c8>)  // whole elements as 64-bit patterns
      kernel_d<M>(m, n, reinterpret_cast<const double*>(src), lda, reinterpret_cast<double*>(dst), ldb);
    else kernel_z<M>(m, n, src, lda, dst, ldb);
  };
  if (!aligned) run(std::integral_constant<store_mode, store_mode::narrow>{});
  else if (store_kind == kStreaming) run(std::integral_constant<store_mode, store_mode::streaming>{});
  else run(std::integral_constant<store_mode, store_mode::wide>{});
}

// Unblocked path: s by column pairs with lines by four, d by 2 x 2 blocks
// with the larger dimension outside.
template <class T>
void unblocked(u64 rows, u64 cols, const T* a, u64 lda, T* b, u64 ldb) {
  if constexpr (std::is_same_v<T, zmt_trans_c8>) {
    unblocked(rows, cols, reinterpret_cast<const double*>(a), lda, reinterpret_cast<double*>(b), ldb);
  } else if constexpr (std::is_same_v<T, zmt_trans_z16>) {
    // Destination row by row, the lines in pairs.
    for (u64 j = 0; j < cols; ++j) {
      u64 i = 0;
      for (; i + 2 <= rows; i += 2) {
        b[j * ldb + i] = a[i * lda + j];
        b[j * ldb + i + 1] = a[(i + 1) * lda + j];
      }
      if (i < rows) b[j * ldb + i] = a[i * lda + j];
    }
  } else if constexpr (std::is_same_v<T, float>) {
    u64 j = 0;
    for (; j + 2 <= cols; j += 2) {
      u64 i = 0;
      for (; i + 4 <= rows; i += 4)
        for (u64 k = 0; k < 4; ++k) {
          b[j * ldb + i + k] = a[(i + k) * lda + j];
          b[(j + 1) * ldb + i + k] = a[(i + k) * lda + j + 1];
        }
      for (; i < rows; ++i) {
        b[j * ldb + i] = a[i * lda + j];
        b[(j + 1) * ldb + i] = a[i * lda + j + 1];
      }
    }
    if (j < cols)
      for (u64 i = 0; i < rows; ++i) b[j * ldb + i] = a[i * lda + j];
  } else {
    auto blk = [&](u64 i, u64 j) {
      b[j * ldb + i] = a[i * lda + j];
      b[j * ldb + i + 1] = a[(i + 1) * lda + j];
      b[(j + 1) * ldb + i] = a[i * lda + j + 1];
      b[(j + 1) * ldb + i + 1] = a[(i + 1) * lda + j + 1];
    };
    const u64 r2 = rows / 2 * 2, c2 = cols / 2 * 2;
    if (rows < cols) {
      for (u64 j = 0; j < c2; j += 2) {
        for (u64 i = 0; i < r2; i += 2) blk(i, j);
        if (r2 < rows) b[j * ldb + r2] = a[r2 * lda + j], b[(j + 1) * ldb + r2] = a[r2 * lda + j + 1];
      }
      if (c2 < cols)
        for (u64 i = 0; i < rows; ++i) b[c2 * ldb + i] = a[i * lda + c2];
    } else {
      for (u64 i = 0; i < r2; i += 2) {
        for (u64 j = 0; j < c2; j += 2) blk(i, j);
        if (c2 < cols) b[c2 * ldb + i] = a[i * lda + c2], b[c2 * ldb + i + 1] = a[(i + 1) * lda + c2];
      }
      if (r2 < rows)
        for (u64 j = 0; j < cols; ++j) b[j * ldb + r2] = a[r2 * lda + j];
    }
  }
}

// The avx set's policy for the shared front: a destination off a 32-byte
// boundary or at most 4 lines goes unblocked, every other shape through
// the tile kernel in blocks of the chosen height and column chunk.
struct avx_blocked {
  template <class T>
  static int unit_path(u64 rows, u64, const void* b) {
    return reinterpret_cast<std::uintptr_t>(b) % 32 != 0 || rows <= 4 ? zmt_trans_path_unblocked
                                                                       : zmt_trans_path_blocked;
  }
  template <class T>
  static zmt_trans_blocked_plan choice(u64 rows, u64, u64 lda, u64 ldb) {
    return blocked_choice<T>(rows, lda, ldb);
  }
  template <class T>
  static void run(const zmt_trans_blocked_plan& p, u64 rows, u64 cols, const T* a, u64 lda, T* b,
                  u64 ldb) {
    if (p.path == zmt_trans_path_unblocked) return unblocked(rows, cols, a, lda, b, ldb);
    const u64 h = static_cast<u64>(p.height);
    for (u64 f = 0; f < cols; f += p.chunk)
      for (u64 i = 0; i < rows; i += h)
        xomatcopy_blk_t_one_transpose_kernel_by_src_rows<T>(
            rows - i < h ? rows - i : h, cols - f < p.chunk ? cols - f : p.chunk, a + i * lda + f,
            lda, b + f * ldb + i, ldb, p.buffer_cols, p.store_kind);
  }
};

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS
