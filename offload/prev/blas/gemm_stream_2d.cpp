// The two-dimensional streaming drivers of the offloaded DGEMM: a chunk of
// C is tiled by rows, columns and depth; one operand of the current depth
// slice stays on the card as a panel, the other and C stream through two
// buffers each, and every upload and download overlaps the card's work on
// the neighbouring tile. After a failure the host computes, in the same tile
// order, every tile not yet merged.
#if ZMT_BITS == 64
#include <algorithm>
#include <vector>

#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/blas/gemm_host_blocks.h"
#include "offload/prev/device/ueaa.h"

using zmt_ao_blas::card_ld;
using zmt_ao_blas::gemm_args;

namespace {

// Parameter record handed by bytes to the card's DGEMM worker. The two letters and six pad bytes
// fill the first 8 bytes, so the 64-bit fields start at offset 8 without implicit padding.
struct dgemm_ao_worker_args {
  char transa, transb;
  unsigned char pad[6];
  std::int64_t m, n, k;
  double alpha;
  std::int64_t lda, ldb;
  double beta;
  std::int64_t ldc;
};

// A run of the summation index: columns first .. first+depth-1 of op(A) and the same rows of
// op(B).
struct slice {
  std::int64_t first, depth;
};

// Depth slices of kb, a short last one (under 256) merged with the one
// before it into two.
std::vector<slice> depth_slices(std::int64_t k, std::int64_t kb) {
  // Example with k=1100, kb=512: nkt=3 and last=76, which is under 256. The last two slices share
  // 588 columns: k2 is 294 rounded up to a multiple of 128, 384, so the slices are {0,512},
  // {512,384}, {896,204}. With k=0 the list is empty, no card call is made, and the host path gets
  // the whole product.
  const std::int64_t nkt = (k + kb - 1) / kb, last = k - (nkt - 1) * kb;
  std::vector<slice> s;
  for (std::int64_t i = 0; i < nkt; ++i) s.push_back({i * kb, i + 1 < nkt ? kb : last});
  if (nkt > 1 && last < 256) {
    const std::int64_t k2 = ((last + kb) / 2 + 127) / 128 * 128;
    s[nkt - 2].depth = k2;
    s[nkt - 1] = {(nkt - 2) * kb + k2, last + kb - k2};
  }
  return s;
}

// Folds only the ASCII letters a to z to upper case, so the driver can compare against 'N' and 'C'
// alone.
char letter(const char* t) {
  const char c = *t;
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One driver: panel_is_a selects the transposed-A form (A resident, column
// tiles outside, row tiles inside); otherwise B is resident and row tiles
// are outside.
void stream_2d(bool panel_is_a, int card, std::int64_t mb, std::int64_t nb, std::int64_t kb,
               const char* transa, const char* transb, std::int64_t m, std::int64_t n,
               std::int64_t k, const gemm_args& g) {
  // Ceiling divisions: m=1000 with mb=384 gives 3 row tiles, and rows_of(2) then returns the
  // remaining 232.
  const std::int64_t nrt = (m + mb - 1) / mb, nct = (n + nb - 1) / nb;
  const std::vector<slice> slices = depth_slices(k, kb);
  const std::int64_t n_outer = panel_is_a ? nct : nrt, n_inner = panel_is_a ? nrt : nct;
  auto rows_of = [&](std::int64_t r) { return std::min(mb, m - r * mb); };
  auto cols_of = [&](std::int64_t c) { return std::min(nb, n - c * nb); };
  const char ta = letter(transa), tb = letter(transb);
  // Uploads and read-backs use factor 1; alpha is applied once, by the card's worker.
  const double one = 1.0;
  // Card forms of the operands.
  const char* a_code = panel_is_a ? (ta == 'N' ? "T" : "N") : (ta == 'N' ? "N" : ta == 'C' ? "C" : "T");
  // The upload itself applies op(B), so the card holds op(B) with the depth as its rows and the
  // worker is told 'N' for it.
  const char* b_code = tb == 'N' ? "N" : tb == 'C' ? "C" : "T";

  // Progress: tasks in the driver's order, the index of the last merged one.
  const std::int64_t per_slice = n_outer * n_inner;
  // -1 means that no tile has reached C yet, which lets the host take the whole product in one
  // call instead of tile by tile.
  std::int64_t merged = -1;
  {
    void* region = nullptr;
    std::int64_t region_elements = 0;
    // Columns of A and B as stored, not of op(A) and op(B); times the leading dimension they give
    // the span to register.
    const std::int64_t a_cols = ta == 'N' ? k : m, b_cols = tb == 'N' ? n : k;
    const bool registered = register_AB(g.a, a_cols * g.lda, g.b, b_cols * g.ldb, &region,
                                        &region_elements, card) == 0;
    std::uint64_t panel = 0, S[2] = {0, 0}, C[2] = {0, 0};
    int held = 0;
    std::uint64_t all[5];
    // Returns 0 on failure, which ends the && chain below. Successful addresses are also noted in
    // all, so the cleanup frees exactly what was obtained; five entries cover the panel, two S and
    // two C buffers.
    auto get = [&](std::int64_t elements) {
      std::uint64_t address = 0;
      if (zmt_ueaa_alloc(&address, 8, static_cast<std::size_t>(elements), card) != 0) return
          std::uint64_t{0};
      all[held++] = address;
      return address;
    };
    // The panel has room for the resident operand over a whole depth slice, stored with the depth
    // as its rows: m or n columns of card_ld(kb) elements. It is allocated once and refilled for
    // each slice.
    const std::int64_t panel_elements = (panel_is_a ? m : n) * card_ld(kb);
    // A streamed tile of op(B) is depth by columns, one of op(A) is rows by depth, hence the two
    // sizes.
    const std::int64_t stream_elements = panel_is_a ? nb * card_ld(kb) : kb * card_ld(mb);
    bool ok = registered && (panel = get(panel_elements)) != 0 &&
              (S[0] = get(stream_elements)) != 0 && (S[1] = get(stream_elements)) != 0 &&
              (C[0] = get(nb * card_ld(mb))) != 0 && (C[1] = get(nb * card_ld(mb))) != 0;

    for (std::size_t s = 0; ok && s < slices.size(); ++s) {
      const std::int64_t d0 = slices[s].first, kt = slices[s].depth, ld = card_ld(kt);
      // beta may scale C only once. The first slice merges with the caller's beta, later slices
      // add to that result with 1.0.
      const double beta_s = s == 0 ? g.beta : 1.0;
      // Panel tile i (inner) and streamed tile o (outer) uploads.
      auto upload_panel = [&](std::int64_t i) {
        // The copy calls take the shape of the source as stored, so rows and kt swap places when
        // the operand is transposed in host memory. Either way tile i arrives with kt rows, at
        // i*mb columns of ld elements into the panel.
        if (panel_is_a) {
          const std::int64_t rows = rows_of(i);
          const std::uint64_t at = panel + 8 * static_cast<std::uint64_t>(i * mb * ld);
          return ta == 'N'
                     ? zmt_ueaa_copy_op(a_code, rows, kt, &one, g.a_at(i * mb, d0), g.lda, at, ld, 1, card)
                     : zmt_ueaa_copy_op(a_code, kt, rows, &one, g.a_at(i * mb, d0), g.lda, at, ld, 1, card);
        }
        const std::int64_t cols = cols_of(i);
        const std::uint64_t at = panel + 8 * static_cast<std::uint64_t>(i * nb * ld);
        return tb == 'N'
                   ? zmt_ueaa_copy_op(b_code, kt, cols, &one, g.b_at(d0, i * nb), g.ldb, at, ld, 1, card)
                   : zmt_ueaa_copy_op(b_code, cols, kt, &one, g.b_at(d0, i * nb), g.ldb, at, ld, 1, card);
      };
      auto upload_stream = [&](std::int64_t o) {
        // Neighbouring outer tiles alternate between the two buffers, so tile o+1 can be uploaded
        // while the card still reads tile o.
        const std::uint64_t at = S[o % 2];
        if (panel_is_a) {
          const std::int64_t cols = cols_of(o);
          return tb == 'N'
                     ? zmt_ueaa_copy_op(b_code, kt, cols, &one, g.b_at(d0, o * nb), g.ldb, at, ld, 1, card)
                     : zmt_ueaa_copy_op(b_code, cols, kt, &one, g.b_at(d0, o * nb), g.ldb, at, ld, 1, card);
        }
        const std::int64_t rows = rows_of(o), ldr = card_ld(rows);
        return ta == 'N'
                   ? zmt_ueaa_copy_op(a_code, rows, kt, &one, g.a_at(o * mb, d0), g.lda, at, ldr, 1, card)
                   : zmt_ueaa_copy_op(a_code, kt, rows, &one, g.a_at(o * mb, d0), g.lda, at, ldr, 1, card);
      };
      auto tile = [&](std::int64_t o, std::int64_t i, std::int64_t* r, std::int64_t* c) {
        *r = panel_is_a ? i : o;
        *c = panel_is_a ? o : i;
      };
      // Starts task t of the slice, tile (o, i), without waiting for it. Both operands of that
      // tile must have been uploaded or queued before.
      auto start = [&](std::int64_t o, std::int64_t i, std::int64_t t) {
        std::int64_t r, c;
        tile(o, i, &r, &c);
        const std::int64_t rows = rows_of(r), ldr = card_ld(rows);
        dgemm_ao_worker_args rec{};
        rec.transa = panel_is_a ? (ta == 'C' ? 'C' : 'T') : 'N';
        rec.transb = 'N';
        rec.m = rows;
        rec.n = cols_of(c);
        rec.k = kt;
        rec.alpha = g.alpha;
        rec.lda = panel_is_a ? ld : ldr;
        rec.ldb = ld;
        // The card computes the bare product, so C is never uploaded; the caller's C enters when
        // the tile is merged at read-back.
        rec.beta = 0.0;
        rec.ldc = ldr;
        const std::uint64_t p = panel + 8 * static_cast<std::uint64_t>(i * (panel_is_a ? mb : nb) * ld);
        // The worker takes its addresses in the order A, B, C, whichever operand is resident.
        const std::uint64_t list[3] = {panel_is_a ? p : S[o % 2], panel_is_a ? S[o % 2] : p,
                                       C[t % 2]};
        return zmt_ueaa_invoke("zmt_blas_dgemm_ao_worker", &rec, sizeof rec, list, 3, card);
      };
      // Primes the pipeline: the loop below expects task 0 to be running when it is entered.
      ok = upload_stream(0) == 0 && upload_panel(0) == 0 && start(0, 0, 0) == 0;
      std::int64_t t = 0;
      for (std::int64_t o = 0; ok && o < n_outer; ++o) {
        // The buffer being overwritten last served tile o-1, whose final call was waited for
        // before the first call of tile o was started.
        if (o + 1 < n_outer) ok = upload_stream(o + 1) == 0;
        for (std::int64_t i = 0; ok && i < n_inner; ++i, ++t) {
          const bool last = o + 1 == n_outer && i + 1 == n_inner;
          // The task after this one: with n_inner=3, (0,2) is followed by (1,0).
          const std::int64_t no = i + 1 < n_inner ? o : o + 1, ni = i + 1 < n_inner ? i + 1 : 0;
          // The panel is filled during the first outer pass only, one tile ahead of its use; later
          // passes find it complete.
          if (o == 0 && ni != 0) ok = upload_panel(ni) == 0;
          // Order matters here: wait for task t, start t+1 into the other C buffer, then read t
          // back while the card is busy with t+1.
          if (ok) ok = zmt_ueaa_sync(card) == 0;
          if (ok && !last) ok = start(no, ni, t + 1) == 0;
          if (!ok) break;
          std::int64_t r, c;
          tile(o, i, &r, &c);
          const std::int64_t rows = rows_of(r);
          ok = zmt_ueaa_read_op("N", rows, cols_of(c), &one, C[t % 2], card_ld(rows), &beta_s,
                                g.c + r * mb + c * nb * g.ldc, g.ldc, 1, card) == 0;
          // Advanced only after the merge succeeded, because the host resumes at the next index.
          // With 2 outer and 3 inner tiles, s=1, o=1, i=0 gives 6+3+0=9.
          if (ok) merged = static_cast<std::int64_t>(s) * per_slice + o * n_inner + i;
        }
      }
    }
    if (held > 0) {
      // A failed wait or read-back may leave a call running on these buffers.
      zmt_ueaa_sync(card);
      for (int i = 0; i < held; ++i) zmt_ueaa_free(all[i], card);
    }
    if (registered) unregister_AB(g.a, g.b, region, card);
  }
  const std::int64_t total = static_cast<std::int64_t>(slices.size()) * per_slice;
  if (merged < 0) {
    g.host_path(0, 0, m, n, 0, k, g.beta);
    return;
  }
  for (std::int64_t x = merged + 1; x < total; ++x) {
    // Inverse of the numbering used for merged: with per_slice=6 and n_inner=3, x=9 gives s=1,
    // o=1, i=0.
    const std::int64_t s = x / per_slice, o = x % per_slice / n_inner, i = x % n_inner;
    const std::int64_t r = panel_is_a ? i : o, c = panel_is_a ? o : i;
    // Tiles of the first slice still need the caller's beta; in later slices C already holds the
    // scaled sum of the earlier ones.
    g.host_path(r * mb, c * nb, rows_of(r), cols_of(c), slices[s].first, slices[s].depth,
                s == 0 ? g.beta : 1.0);
  }
}

}  // namespace

extern "C" {

// Entry for the form with A resident: the panel holds op(A) transposed and op(B) is streamed.
// Scalars come by pointer, as in the BLAS interface, and are read once here.
void zmt_blas_gemm_offload_stream_2d_atbn(int card, std::int64_t mb, std::int64_t nb,
                                          std::int64_t kb, const char* transa,
                                          const char* transb, const zmt_int* m, const zmt_int* n,
                                          const zmt_int* k, const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b, const zmt_int* ldb,
                                          const double* beta, double* c, const zmt_int* ldc) {
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  stream_2d(true, card, mb, nb, kb, transa, transb, *m, *n, *k, g);
}

// Entry for the form with B resident: op(B) is the panel and op(A) is streamed by row tiles.
void zmt_blas_gemm_offload_stream_2d_anbn(int card, std::int64_t mb, std::int64_t nb,
                                          std::int64_t kb, const char* transa,
                                          const char* transb, const zmt_int* m, const zmt_int* n,
                                          const zmt_int* k, const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b, const zmt_int* ldb,
                                          const double* beta, double* c, const zmt_int* ldc) {
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  stream_2d(false, card, mb, nb, kb, transa, transb, *m, *n, *k, g);
}

}  // extern "C"
#endif
