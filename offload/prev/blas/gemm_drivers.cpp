// The DGEMM card task and its simple and one-dimensional streaming drivers:
// a card's share of C is uploaded, multiplied on the card by
// "zmt_blas_dgemm_ao_worker" with beta 0, read back and merged as
// C := card + beta*C; whatever the card does not deliver is computed here on
// the host before returning.
#if ZMT_BITS == 64
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/blas/gemm_host_blocks.h"
#include "offload/prev/device/ueaa.h"

using zmt_ao_blas::card_ld;
using zmt_ao_blas::gemm_args;

namespace {

// The 72-byte record of "zmt_blas_dgemm_ao_worker".
struct dgemm_ao_worker_args {
  char transa, transb;
  // Fills the record up to offset 8, where the first 64-bit field starts.
  unsigned char pad[6];
  std::int64_t m, n, k;
  double alpha;
  std::int64_t lda, ldb;
  double beta;
  std::int64_t ldc;
};
static_assert(sizeof(dgemm_ao_worker_args) == 72, "the product's card record is 72 bytes");

// The leading dimensions are those of the card copies, not of the caller's arrays. Beta is 0
// because the caller's C is never uploaded; its beta is applied when the result is read back.
dgemm_ao_worker_args record(char ta, char tb, std::int64_t m, std::int64_t n, std::int64_t k,
                            double alpha, std::int64_t lda, std::int64_t ldb, std::int64_t ldc) {
  dgemm_ao_worker_args r{};
  r.transa = ta;
  r.transb = tb;
  r.m = m;
  r.n = n;
  r.k = k;
  r.alpha = alpha;
  r.lda = lda;
  r.ldb = ldb;
  r.beta = 0.0;
  r.ldc = ldc;
  return r;
}

// Card buffers of one driver call, released (after the card has finished
// whatever it may still run) when the call ends.
class CardBuffers {
 public:
  explicit CardBuffers(int card) : card_(card) {}
  CardBuffers(const CardBuffers&) = delete;
  CardBuffers& operator=(const CardBuffers&) = delete;
  ~CardBuffers() { release(); }
  // Returns 0 on failure and records only successful allocations, so release frees exactly what
  // was obtained. The list is not bounds-checked: one object may hold at most 8 buffers, and the
  // drivers here use 3 and 5.
  std::uint64_t get(std::int64_t elements) {
    std::uint64_t address = 0;
    if (zmt_ueaa_alloc(&address, 8, static_cast<std::size_t>(elements), card_) != 0 ||
        address == 0)
      return 0;
    list_[count_++] = address;
    return address;
  }
  void release() {
    if (count_ == 0) return;
    // A failed wait or read-back may leave a call running on these buffers.
    zmt_ueaa_sync(card_);
    for (int i = 0; i < count_; ++i) zmt_ueaa_free(list_[i], card_);
    // Makes a second release harmless, so a driver can release early and still let the destructor
    // run.
    count_ = 0;
  }

 private:
  int card_;
  int count_ = 0;
  std::uint64_t list_[8];
};

bool not_transposed(const char* t) { return *t == 'N' || *t == 'n'; }

// The buffer order A, B, C is the order in which the card function receives them. A result of 0
// does not mean the product is finished; callers wait with a sync before reading C.
int invoke(const dgemm_ao_worker_args& r, std::uint64_t a, std::uint64_t b, std::uint64_t c,
           int card) {
  const std::uint64_t list[3] = {a, b, c};
  return zmt_ueaa_invoke("zmt_blas_dgemm_ao_worker", &r, sizeof r, list, 3, card);
}

// The rows (columns) of a chunk that p rows (columns) of card memory hold:
// every one when p covers them, else p rounded down to whole tiles once it
// exceeds one tile; 0 when fewer than 64 fit.
std::int64_t chunk_extent(double p, std::int64_t total, std::int64_t tile) {
  // Also catches a negative p, which arises when the fixed tiles alone exceed the memory budget.
  // With tile 3840 and 20000 rows in total, p = 9000 gives 7680 and p = 3000 gives 3000; with 8000
  // in total, p = 9000 gives 8000.
  if (p < 64.0) return 0;
  const auto e = static_cast<std::int64_t>(p);
  if (e >= total) return total;
  return e > tile ? e / tile * tile : e;
}

}  // namespace

extern "C" {

// Registers both arrays for transfers to the card. Overlapping arrays are registered once, as the
// span covering both: A at bytes 0 to 800 and B at 400 to 1200 give one region of 150 elements. A
// null region tells unregister_AB that the two were registered separately.
int register_AB(const double* a, std::int64_t a_elements, const double* b,
                std::int64_t b_elements, void** region, std::int64_t* region_elements,
                int card) {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a), b0 = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t a1 = a0 + 8 * static_cast<std::uintptr_t>(a_elements);
  const std::uintptr_t b1 = b0 + 8 * static_cast<std::uintptr_t>(b_elements);
  // The ranges are half open, so arrays that merely touch count as separate.
  if (a0 < b1 && b0 < a1) {
    const std::uintptr_t lo = std::min(a0, b0), hi = std::max(a1, b1);
    const std::uint64_t bytes = (hi - lo) / 8 * 8;
    *region = reinterpret_cast<void*>(lo);
    *region_elements = static_cast<std::int64_t>(bytes / 8);
    return zmt_ueaa_register(*region, bytes, card);
  }
  *region = nullptr;
  *region_elements = 0;
  int rc = zmt_ueaa_register(const_cast<double*>(a), 8 * static_cast<std::uint64_t>(a_elements),
                             card);
  if (rc == 0)
    rc = zmt_ueaa_register(const_cast<double*>(b), 8 * static_cast<std::uint64_t>(b_elements),
                           card);
  return rc;
}

void unregister_AB(const double* a, const double* b, void* region, int card) {
  if (region != nullptr) {
    zmt_ueaa_unregister(region, card);
    return;
  }
  if (zmt_ueaa_unregister(const_cast<double*>(a), card) == 0)
    zmt_ueaa_unregister(const_cast<double*>(b), card);
}

void zmt_blas_gemm_offload_simple(int card, std::int64_t, std::int64_t, std::int64_t,
                                  const char* transa, const char* transb, const zmt_int* mp,
                                  const zmt_int* np, const zmt_int* kp, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc) {
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  const std::int64_t m = *mp, n = *np, k = *kp;
  // The card takes only a core with m a multiple of 8 and n and k multiples of 16. For m = 1003, n
  // = 500, k = 200 that is 1000 by 496 with depth 192; the host does the rest.
  const std::int64_t m0 = m - m % 8, n0 = n - n % 16, k0 = k - k % 16;
  // C has as many rows as the card copy of A, so both share ldA.
  const std::int64_t ldA = card_ld(m0), ldB = card_ld(k0);
  const bool ta = !not_transposed(transa), tb = !not_transposed(transb);
  bool edges_done = false, ok = false;
  {
    CardBuffers buffers(card);
    const double one = 1.0;
    std::uint64_t A = 0, B = 0, C = 0;
    // The chain stops at the first failure, before anything is written to C, and the host then
    // computes the whole share.
    if (m0 > 0 && n0 > 0 && k0 > 0 && (A = buffers.get(k0 * ldA)) != 0 &&
        (B = buffers.get(n0 * ldB)) != 0 && (C = buffers.get(n0 * ldA)) != 0 &&
        zmt_ueaa_copy_op(transa, ta ? k0 : m0, ta ? m0 : k0, &one, a, *lda, A, ldA, 1, card) == 0 &&
        zmt_ueaa_copy_op(transb, tb ? n0 : k0, tb ? k0 : n0, &one, b, *ldb, B, ldB, 1, card) == 0 &&
        invoke(record('N', 'N', m0, n0, k0, *alpha, ldA, ldB, ldA), A, B, C, card) == 0) {
      // The edges while the card works on the core.
      if (n - n0 > 0) g.host_block(0, n0, m0, n - n0, 0, k, *beta);
      // This strip spans all n columns and so includes the corner; the strip above stops at row
      // m0. In the example they are 1000 by 4 and 3 by 500, and neither touches the core that the
      // card result is merged into.
      if (m - m0 > 0) g.host_block(m0, 0, m - m0, n, 0, k, *beta);
      edges_done = true;
      if (zmt_ueaa_sync(card) == 0 &&
          zmt_ueaa_read_op("N", m0, n0, &one, C, ldA, beta, c, *ldc, 1, card) == 0) {
        // Adds the depth the card left out, 192 to 199 in the example. Beta is 1 here because the
        // read-back has already scaled the core.
        if (k - k0 > 0) g.host_block(0, 0, m0, n0, k0, k - k0, 1.0);
        ok = true;
      }
    }
  }
  if (ok) return;
  // Once the edges are computed they already contain beta*C, so only the core may be redone;
  // repeating the edges would scale them twice.
  if (edges_done)
    g.host_block(0, 0, m0, n0, 0, k, *beta);
  else
    g.host_block(0, 0, m, n, 0, k, *beta);
}

void zmt_blas_gemm_offload_stream_1d(int card, std::int64_t, std::int64_t block, std::int64_t,
                                     const char* transa, const char* transb, const zmt_int* mp,
                                     const zmt_int* np, const zmt_int* kp, const double* alpha,
                                     const double* a, const zmt_int* lda, const double* b,
                                     const zmt_int* ldb, const double* beta, double* c,
                                     const zmt_int* ldc) {
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  const std::int64_t m = *mp, n = *np, k = *kp;
  // Picks the widest of 2, 1.5 or 1 blocks that divides n, else one block with a remainder. With
  // block 360, n = 1620 uses w = 540 and three steps; n = 1000 uses w = 360, two steps and a
  // remainder of 280 columns.
  const std::int64_t w = n % (2 * block) == 0 ? 2 * block
                         : n % (block + block / 2) == 0 ? block + block / 2
                                                        : block;
  const std::int64_t nb = n / w, full = nb * w, rem = n - full;
  const bool ta = !not_transposed(transa);
  // A is uploaded as stored and the card applies the transposition, so these are its stored
  // dimensions.
  const std::int64_t a_rows = ta ? k : m, a_cols = ta ? m : k;
  std::int64_t done = 0;
  bool rem_done = false;
  {
    void* region = nullptr;
    std::int64_t region_elements = 0;
    const bool registered =
        register_AB(a, a_cols * *lda, b, n * *ldb, &region, &region_elements, card) == 0;
    CardBuffers buffers(card);
    const std::int64_t G = card_ld(a_rows), R = card_ld(k), t = card_ld(m);
    const double one = 1.0;
    // Two buffers each for B and C let one block be transferred while the card multiplies the
    // other.
    std::uint64_t A = 0, Bb[2] = {0, 0}, Cb[2] = {0, 0};
    bool ok = registered && (A = buffers.get(a_cols * G)) != 0 &&
              (Bb[0] = buffers.get(w * R)) != 0 && (Cb[0] = buffers.get(w * t)) != 0 &&
              (Bb[1] = buffers.get(w * R)) != 0 && (Cb[1] = buffers.get(w * t)) != 0 &&
              zmt_ueaa_copy(a_rows, a_cols, a, *lda, A, G, 8, card) == 0;
    const auto r = record(*transa, *transb, m, w, k, *alpha, G, R, t);
    // One round more than there are blocks. With nb = 2: round 0 uploads and starts block 0; round
    // 1 uploads block 1, waits for block 0, starts block 1 and reads block 0; round 2 waits for
    // block 1 and reads it.
    for (std::int64_t j = 0; ok && j <= nb; ++j) {
      // Uploading comes before the wait so that it overlaps the product of the previous block,
      // which uses the other buffer.
      if (j < nb) ok = zmt_ueaa_copy(k, w, b + j * w * *ldb, *ldb, Bb[j % 2], R, 8, card) == 0;
      // The previous product must be finished before its C is read below.
      if (ok && j > 0) ok = zmt_ueaa_sync(card) == 0;
      if (ok && j < nb) ok = invoke(r, A, Bb[j % 2], Cb[j % 2], card) == 0;
      if (ok && j > 0) {
        if (j == nb && rem > 0) {
          g.host_block(0, full, m, rem, 0, k, *beta);
          rem_done = true;
        }
        ok = zmt_ueaa_read_op("N", m, w, &one, Cb[(j - 1) % 2], t, beta, c + (j - 1) * w * *ldc,
                              *ldc, 1, card) == 0;
        // Columns before this mark are merged and must not be computed again.
        if (ok) done = j * w;
      }
    }
    // The buffers go first because releasing them waits for the card; only then may the host
    // arrays be unregistered.
    buffers.release();
    if (registered) unregister_AB(a, b, region, card);
  }
  // Finishes on the host whatever is not merged yet. With n = 1000, a failed read of block 1 in
  // the last round leaves done = 360 and the remainder already computed, so columns 360 to 719
  // follow. A failure in round 1 before any read redoes all 1000.
  const std::int64_t end = rem_done ? full : n;
  if (done < end) g.host_path(0, done, m, end - done, 0, k, *beta);
}

// Chooses the driver for one card's share, or the host when the card cannot help. The tiled
// schemes first cut the share into chunks that fit card memory; the simple and one-dimensional
// drivers take it whole and complete it on the host themselves if the card fails.
void zmt_blas_gemm_offload(int card, const char* transa, const char* transb, const zmt_int* mp,
                           const zmt_int* np, const zmt_int* kp, ao_gemm_params params,
                           const double* alpha, const double* a, const zmt_int* lda,
                           const double* b, const zmt_int* ldb, const double* beta, double* c,
                           const zmt_int* ldc) {
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  const std::int64_t m = *mp, n = *np, k = *kp, bl = params.block;
  if (m == 0 || n == 0) return;
  // Less than one block of columns is not sent to the card, and with alpha zero there is no
  // product to compute, only the scaling by beta.
  if (n / bl == 0 || *alpha == 0.0) {
    g.host_block(0, 0, m, n, 0, k, *beta);
    return;
  }
  std::uint64_t bytes = 0;
  if (zmt_ueaa_get_device_mem(card, &bytes) != 0) {
    g.host_path(0, 0, m, n, 0, k, *beta);
    return;
  }
  // A budget in doubles: 0.10625 is 0.85 / 8, so 8,000,000,000 bytes give 850,000,000 elements.
  const double U = static_cast<double>(bytes) * 0.10625;
  const std::int64_t mb = params.tile_rows, nb = params.tile_columns, kb = params.tile_depth;
  if (params.scheme == 3) {
    // Two tiles of B and two of C are set aside, and the rest holds rows of A that are kb deep. A
    // budget of 60,000,000 leaves 13,344,000, or 5054 rows, which is cut to one tile of 3840; m =
    // 10000 then runs as 3840, 3840 and 2320.
    const std::int64_t rows = chunk_extent((U - 2.0 * nb * kb - 2.0 * mb * nb) / kb, m, mb);
    if (rows == 0) {
      g.host_path(0, 0, m, n, 0, k, *beta);
      return;
    }
    for (std::int64_t i = 0; i < m; i += rows) {
      const zmt_int chunk = std::min(rows, m - i);
      zmt_blas_gemm_offload_stream_2d_atbn(card, mb, nb, kb, transa, transb, &chunk, np, kp,
                                           alpha, g.a_at(i, 0), lda, b, ldb, beta, c + i, ldc);
    }
    return;
  }
  if (params.scheme == 2) {
    // The same with A and B exchanged: two tiles of A and two of C are set aside and the rest
    // holds columns of B. A budget of 60,000,000 leaves room for 4574 columns, cut to 3600.
    const std::int64_t cols = chunk_extent((U - 2.0 * mb * (kb + nb)) / kb, n, nb);
    if (cols == 0) {
      g.host_path(0, 0, m, n, 0, k, *beta);
      return;
    }
    // Chunks cover disjoint columns of C, so each can be given the caller's beta.
    for (std::int64_t j = 0; j < n; j += cols) {
      const zmt_int chunk = std::min(cols, n - j);
      zmt_blas_gemm_offload_stream_2d_anbn(card, mb, nb, kb, transa, transb, mp, &chunk, kp,
                                           alpha, a, lda, g.b_at(0, j), ldb, beta,
                                           c + j * *ldc, ldc);
    }
    return;
  }
  // Streaming needs at least two blocks to overlap transfer and product; a share with a single
  // block goes to the simple driver.
  if (params.scheme == 1 && n / bl != 1 && not_transposed(transb))
    zmt_blas_gemm_offload_stream_1d(card, params.m, bl, params.k, transa, transb, mp, np, kp,
                                    alpha, a, lda, b, ldb, beta, c, ldc);
  else
    zmt_blas_gemm_offload_simple(card, params.m, bl, params.k, transa, transb, mp, np, kp, alpha,
                                 a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
#endif
