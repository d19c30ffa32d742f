// Two further ways to factorise with one card: the static offload (the whole
// matrix to the card, one card LU, the factors back) and the hybrid offload
// (host panels of 128 columns, the card updating a right-hand block that
// shrinks from the left as the host takes columns back).
#if ZMT_BITS == 64
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "offload/prev/lu/ao_fill_copy.h"
#include "offload/prev/lu/ao_lu.h"
#include "service/memory/memory.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace {

// Both routines replace a with its LU factors and fill ipiv with 1-based row interchanges. The
// static one weighs card speed against host speed, pads the matrix to multiples of 64, and falls
// back to the host LU while a still holds the input. The hybrid one walks over panels: the host
// factors a panel, launches the card's update with it, updates its own blocks, then syncs with the
// card before reading blocks back. The two share no state, and each allocates and frees its own
// card memory.
int64_t round_up64(int64_t v) { return (v + 63) / 64 * 64; }

}  // namespace

extern "C" {

// Gives a leading dimension above m_padded that is a multiple of 64 and avoids small remainders
// modulo 8192. For 8192, t starts at 8256 (remainder 64), moves to 8512, and 9024 is returned. For
// 16064, t is 16128 (remainder 7936) and is returned as it is.
int64_t zmt_lapack_sao_card_ld(int64_t m_padded) {
  const int64_t base = m_padded / 64 * 64;
  int64_t t = base + 64;
  if (t % 8192 < 256) t = base + 320;
  return t % 8192 < 7936 ? t + 512 : t;
}

void zmt_lapack_sao_dgetrf_offload(int32_t card, const int64_t* pm, const int64_t* pn, double* a,
                                   const int64_t* plda, int64_t* ipiv, int64_t* info) {
  const int64_t m = *pm, n = *pn, lda = *plda;
  auto host = [&] { zmt_lapack_dgetrf(pm, pn, a, plda, ipiv, info); };
  if (m < 8192 || n < 8192) return host();
  const double pc = zmt_aa_fw_get_device_peak_flops(card, 0, -1);
  const double ph = zmt_aa_fw_get_device_peak_flops(0, 0, zmt_serv_get_max_threads());
  // The card's share of its peak is taken to grow with n. At n = 10000 the factor is 0.26, so the
  // card must be more than about 3.3 times as fast as the host to be used.
  if (0.85 * ph >= pc * (1.4e-5 * static_cast<double>(n) + 0.12)) return host();
  const int64_t mp = round_up64(m), np = round_up64(n);
  const int64_t ldc = zmt_lapack_sao_card_ld(mp);
  const bool aligned = (reinterpret_cast<uintptr_t>(a) & 4095) == 0;
  double* copy = nullptr;
  const double* source = a;
  int64_t source_ld = lda;
  // The caller's array is sent directly only when both sizes are already multiples of 64 and it
  // starts on a 4096-byte boundary; otherwise a padded copy is sent and a stays untouched.
  if (m != mp || n != np || !aligned) {
    copy = static_cast<double*>(zmt_serv_allocate(static_cast<size_t>(8 * mp * np), 4096));
    if (copy == nullptr) return host();
    const double zero = 0.0, one = 1.0;
    zmt_lapack_dlacpy("F", pm, pn, a, plda, copy, &mp);
    const int64_t rows = mp - m, cols = np - n;
    if (rows > 0) zmt_lapack_dlaset("F", &rows, pn, &zero, &zero, copy + m, &mp);
    if (cols > 0) zmt_lapack_dlaset("F", pm, &cols, &zero, &zero, copy + n * mp, &mp);
    const int64_t br = mp - m, bc = np - n;
    // The added corner gets a unit diagonal, while the added rows and columns beside the matrix
    // are zero. With m = n = 10000 both sizes become 10048, and the 48 extra columns form an
    // identity block that keeps the padding from making the matrix singular.
    if (br > 0 || bc > 0)
      zmt_lapack_dlaset("F", &br, &bc, &zero, &one, copy + m + n * mp, &mp);
    source = copy;
    source_ld = mp;
  }
  uint64_t matrix = 0, pivots = 0, card_info = 0;
  int64_t card_answer = 0;
  // The chain stops at its first failure, and addresses that are still zero are skipped when the
  // memory is freed.
  bool ok = zmt_ueaa_alloc(&matrix, 8, static_cast<size_t>(ldc * np), card) == 0 &&
            zmt_ueaa_alloc(&pivots, 8, static_cast<size_t>(mp), card) == 0 &&
            zmt_ueaa_write(mp, np, source, source_ld, matrix, ldc, 8, card) == 0 &&
            zmt_ueaa_alloc(&card_info, 8, 1, card) == 0;
  if (ok) {
    const int64_t record[3] = {mp, np, ldc};
    const uint64_t addresses[3] = {matrix, pivots, card_info};
    // The sync must come before the read, since card_answer means nothing until the card LU has
    // ended. A negative answer counts as a failure and leads to the host path.
    ok = zmt_ueaa_invoke("zmt_lapack_ao_dgetrf_card", record, sizeof record, addresses, 3, card) ==
             0 &&
         zmt_ueaa_sync(card) == 0 &&
         zmt_ueaa_read(1, 1, card_info, 1, &card_answer, 1, 8, card) == 0 && card_answer >= 0;
  }
  if (ok) {
    // The caller's pivot array holds min(m, n) entries: no more are read.
    *info = card_answer;
    // Only the caller's m by n part comes back, without the padding. If a read fails, ok stays
    // true and the host LU is not run, because a may already be partly overwritten.
    if (zmt_ueaa_read(m, n, matrix, ldc, a, lda, 8, card) != 0 ||
        zmt_ueaa_read(std::min(m, n), 1, pivots, mp, ipiv, m, 8, card) != 0) {
      const int32_t code = 1212;
      zmt_serv_xerbla("DGETRF", &code, 7);
      *info = -1024;
    }
  }
  if (matrix != 0) zmt_ueaa_free(matrix, card);
  if (pivots != 0) zmt_ueaa_free(pivots, card);
  if (card_info != 0) zmt_ueaa_free(card_info, card);
  zmt_serv_deallocate(copy);
  // When ok is false nothing has been read back into a, so the host LU starts from the original
  // matrix.
  if (!ok) host();
}

int64_t zmt_lapack_hao_dgetrf_offload(int32_t card, const int64_t* pm, const int64_t* pn,
                                      double* a, const int64_t* plda, int64_t* ipiv,
                                      int64_t* info) {
  const int64_t m = *pm, n = *pn, lda = *plda;
  *info = 0;
  if (m == 0 || n == 0) return 0;
  const int64_t mn = std::min(m, n);
  if (mn <= 128) {
    zmt_lapack_xdgetrf(pm, pn, a, plda, ipiv, info);
    return 0;
  }
  const int64_t nblk = (mn - 1) / 128 + 1;
  const int threads = std::max(1, zmt_serv_get_max_threads());
  const double pc = zmt_aa_fw_get_device_peak_flops(card, 0, 236);
  const double ph = zmt_aa_fw_get_device_peak_flops(0, 0, threads);
  // Host share of the work from weighted speeds. With ph = 1 and pc = 4 it is 0.7 / 2.3, about
  // 0.30, so 100 blocks and 16 threads give S = 30; S is at least the thread count unless there
  // are fewer blocks.
  const double h = 0.7 * ph / (0.7 * ph + 0.4 * pc);
  int64_t S = std::min(nblk, static_cast<int64_t>(std::max(static_cast<double>(threads),
                                                           static_cast<double>(nblk) * h)));
  const int64_t half = std::max(threads / 2, 1);
  uint64_t mem = 0;
  if (zmt_ueaa_get_device_mem(card, &mem) != 0) return -1;
  const uint64_t fixed = static_cast<uint64_t>(8 * m);
  const uint64_t cap0 = mem > fixed ? (mem - fixed) / static_cast<uint64_t>(1024 * lda) : 0;
  // One block of 128 columns takes 1024 * lda bytes. One is subtracted for the panel's slot at the
  // front of the buffer; a card with too little memory gives -1, which makes Q zero.
  const int64_t cap = static_cast<int64_t>(cap0) - 1;
  int64_t Q = std::max<int64_t>(0, std::min(cap, nblk - S + 1));
  // S is derived again from Q, so blocks that do not fit on the card go to the host. From here k +
  // S + Q = nblk holds at the start of each pass.
  S = nblk - Q;
  uint64_t buffer = 0, pivbuf = 0;
  auto fail = [&] {
    if (buffer != 0) zmt_ueaa_free(buffer, card);
    if (pivbuf != 0) zmt_ueaa_free(pivbuf, card);
    return int64_t{-1};
  };
  const uint64_t block_bytes = static_cast<uint64_t>(8 * lda * 128);
  if (zmt_ueaa_alloc(&buffer, 8, static_cast<size_t>(lda * 128 * (Q + 1)), card) != 0 ||
      zmt_ueaa_alloc(&pivbuf, 8, static_cast<size_t>(m), card) != 0)
    return fail();
  int64_t c0 = std::min(128 * S, n);
  const int64_t area0 = c0;  // the matrix column at the start of the card's area
  // Maps a matrix column to its fixed place behind the panel slot. area0 never changes, so the
  // remaining columns need not move when the leftmost ones go back to the host.
  auto card_cols = [&](int64_t col) {
    return buffer + block_bytes + static_cast<uint64_t>(8 * lda * (col - area0));
  };
  if (Q > 0 && n > c0) {
    int rc;
#pragma omp critical(ueaa_ts)
    rc = zmt_ueaa_write(lda, n - c0, a + c0 * lda, lda, buffer + block_bytes, lda, 8, card);
    if (rc != 0) return fail();
  }
  const double one = 1.0, minus = -1.0;
  const int64_t inc = 1;
  int64_t k = 0;
  int64_t off = 0;
  for (;; ++k) {
    off = 128 * k;
    const int64_t jb = std::min(mn - off, int64_t{128});
    // The panel that reaches column n has nothing to its right to update, so it is left for the
    // code after the loop. With m = n = 300 this happens at off = 256, jb = 44.
    if (off + jb >= n) break;
    // a. Panel on the host.
    const int64_t rows = m - off;
    int64_t local = 0;
    zmt_lapack_xdgetrf(&rows, &jb, a + off + off * lda, plda, ipiv + off, &local);
    // Only the first zero pivot is reported, converted from panel-relative to whole-matrix
    // numbering. The pivots need the same shift: local row 3 in the panel at off = 128 becomes
    // 131.
    if (*info == 0 && local > 0) *info = local + off;
    for (int64_t i = off; i < off + jb; ++i) ipiv[i] += off;
    if (off > 0) {
      const int64_t k1 = off + 1, k2 = off + jb;
      zmt_lapack_dlaswp(&off, a, plda, &k1, &k2, ipiv, &inc);
    }
    // b. The card's columns.
    c0 = std::min(128 * (k + S), n);
    bool waited = false;
    if (Q > 0 && c0 < n) {
      const int64_t ncols = n - c0;
      // Row counts and pivot range for this step: with m = 1000 and off = 128, 744 rows lie below
      // the panel and the interchanges run from 129 to 256. The addresses use the same row offsets
      // as the host, because card columns also have leading dimension lda.
      const int64_t w[16] = {ncols, m - off - jb, jb, lda, lda, lda, jb, ncols,
                             lda,   lda,          ncols, lda, off + 1, off + jb, off + jb, m};
      const uint64_t cols = card_cols(c0);
      const uint64_t addr[7] = {cols,
                                pivbuf,
                                buffer + static_cast<uint64_t>(8 * off),
                                cols + static_cast<uint64_t>(8 * off),
                                buffer + static_cast<uint64_t>(8 * (off + jb)),
                                cols + static_cast<uint64_t>(8 * off),
                                cols + static_cast<uint64_t>(8 * (off + jb))};
      // The panel and pivots must be on the card before the update is launched. rc is tested
      // outside the critical section because OpenMP does not allow a return out of it.
      int rc;
#pragma omp critical(ueaa_ts)
      {
        rc = zmt_ueaa_write(lda, jb, a + off * lda, lda, buffer, lda, 8, card);
        if (rc == 0) rc = zmt_ueaa_write(m, 1, ipiv, m, pivbuf, m, 8, card);
        if (rc == 0) rc = zmt_ueaa_invoke("zmt_lapack_dgetrf_worker", w, sizeof w, addr, 7, card);
      }
      if (rc != 0) return fail();
      if (S < 1) {
        if (zmt_ueaa_sync(card) != 0) return fail();
        waited = true;
      }
    }
    // c. The host's blocks after the panel.
    if (!waited) {
      const int64_t first = off + jb;
      const int64_t last = std::min(c0, n);
      const int64_t nblocks = (last - first + jb - 1) / jb;
#pragma omp parallel for num_threads(threads) schedule(static)
      // Each pass writes only its own columns and just reads the panel and pivots, so the blocks
      // can run in parallel. Within a block the order is fixed: interchanges, then the triangular
      // solve, then the product that uses its result.
      for (int64_t i = 0; i < nblocks; ++i) {
        const int64_t col = first + i * jb;
        const int64_t w = std::min(jb, last - col);
        const int64_t k1 = off + 1, k2 = off + jb;
        double* x = a + col * lda;
        zmt_lapack_dlaswp(&w, x, plda, &k1, &k2, ipiv, &inc);
        zmt_blas_dtrsm("L", "L", "N", "U", &jb, &w, &one, a + off + off * lda, plda, x + off,
                       plda);
        if (off + jb < m) {
          const int64_t below = m - off - jb;
          zmt_blas_dgemm("N", "N", &below, &w, &jb, &minus, a + off + jb + off * lda, plda,
                         x + off, plda, &one, x + off + jb, plda);
        }
      }
    }
    // d. Take blocks back from the card.
    int64_t c = 0;
    if (Q > 0) {
      // The card's update must be finished before its columns are read; they then include panel k,
      // like the host's own blocks.
      if (!waited && zmt_ueaa_sync(card) != 0) return fail();
      // Fewer than half blocks left all come back at once: with 16 threads, Q = 7 gives c = 7.
      // Otherwise one block returns per pass, which keeps S steady, or none while S exceeds the
      // thread count and nblk is even, which lets S shrink by one.
      c = Q < half ? Q : ((S > threads && ((mn - 1) / 128) % 2 == 1) ? 0 : 1);
      if (c > 0 && c0 < n) {
        const int64_t cols = std::min(c * 128, n - c0);
        int rc;
#pragma omp critical(ueaa_ts)
        rc = zmt_ueaa_read(lda, cols, card_cols(c0), lda, a + c0 * lda, lda, 8, card);
        if (rc != 0) return fail();
      }
    }
    // The host loses the finished panel and gains c blocks. As k rises by one, k + S + Q stays the
    // same and the card's first column moves right by c blocks.
    S = S + c - 1;
    Q = std::max<int64_t>(Q - c, 0);
  }
  // The last panel, and its interchanges on the columns to its left.
  {
    const int64_t rows = m - off, w = n - off;
    int64_t local = 0;
    // Earlier passes have already applied all previous panels to these columns, so only the
    // factorisation and the pivot shift remain.
    zmt_lapack_xdgetrf(&rows, &w, a + off + off * lda, plda, ipiv + off, &local);
    const int64_t jb = std::min(mn - off, w);
    if (*info == 0 && local > 0) *info = local + off;
    for (int64_t i = off; i < off + jb; ++i) ipiv[i] += off;
    if (off > 0) {
      const int64_t k1 = off + 1, k2 = off + jb;
      zmt_lapack_dlaswp(&off, a, plda, &k1, &k2, ipiv, &inc);
    }
  }
  // Called here just to free the card buffers; its -1 is dropped and the call reports success.
  fail();
  return 0;
}

}  // extern "C"
#endif
