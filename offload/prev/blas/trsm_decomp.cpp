// The decomposition of an offloaded solve between the cards and the host
// threads, and the two card drivers of DTRSM: the thread's part of B in one
// card call (simple) or in blocks of the granularity through two buffers
// (stream). What the card does not deliver is solved on the host.
#if ZMT_BITS == 64
#include <algorithm>
#include <cstring>

#include "blas/dispatch/dispatch.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/memory/memory.h"

using zmt_ao_blas::card_ld;

namespace {

// Estimates how many elements of one matrix the transfer model charges for. A kind 2 matrix counts
// whole, a streamed one counts a single block, and otherwise the part outside the host's share
// counts: 1000 by 1000 with a host share of 0.25 gives 750000.
std::int64_t elements(const ao_blas_matrix_desc& d, bool stream, double host_fraction) {
  if (d.kind == 2) return d.rows * d.columns;
  if (stream) return d.kind == 1 ? d.rows * d.granularity : d.granularity * d.columns;
  return static_cast<std::int64_t>(static_cast<double>(d.rows * d.columns) * (1.0 - host_fraction));
}

// Computes the share of each device, index 0 being the host and 1 to D the cards. fractions is
// input and output: the host share on entry sets the transfer volume X, then the array is
// overwritten. That is why the caller runs it twice.
void model(const dtrsm_ao_worker_args* args, const ao_blas_decomp_control* control, int D,
           double* fractions) {
  const int T = control->threads;
  double X = 0.0;
  for (const ao_blas_matrix_desc& d : control->matrix) {
    if (d.kind == 3) continue;
    const std::int64_t count = elements(d, control->stream != 0, fractions[0]);
    if (count == 0) continue;
    const double t = zmt_aa_fw_get_device_trans_time(1, 8 * static_cast<std::uint64_t>(count), 0);
    // A read-only matrix travels one way; the others are uploaded and read back, so their time
    // counts double.
    X += d.read_only ? t : 2 * t;
  }
  // p is the order of the triangle and w the number of right-hand sides; with side R the triangle
  // has the order of B's columns.
  const bool left = args->side == 'L' || args->side == 'l';
  const double p = static_cast<double>(left ? args->m : args->n);
  const double w = static_cast<double>(left ? args->n : args->m);
  // Work estimate p*w*(p+1): p=1000 and w=200 give 200200000.
  const double F = (p * w + w) * p;
  // Room for the host and 32 cards, so D must not exceed 32.
  std::int32_t flags[33] = {};
  double rates[33] = {};
  // With fewer threads than cards the host has no share.
  rates[0] = T > D ? zmt_aa_fw_get_device_peak_flops(0, 0, T - D) * 0.9 : 0.0;
  for (int i = 1; i <= D; ++i)
    rates[i] = zmt_aa_fw_get_device_peak_flops(i, 0, -1) * control->efficiency;
  // A device with rate 0 is flagged out of the division and keeps share 0.
  for (int i = 0; i <= D; ++i) {
    flags[i] = rates[i] != 0.0 ? 1 : 0;
    fractions[i] = 0.0;
  }
  zmt_aa_fw_calc_workdivision(std::min(D + 1, T), flags, rates, fractions, F, X);
}

// Solves a piece of B in place with the full triangle of matrix[0]. It applies alpha, so the piece
// must still hold the original right-hand sides; a piece the card already delivered must not be
// passed.
void solve_on_host(const dtrsm_ao_worker_args* args, const ao_blas_decomp_control* control,
                   std::int64_t rows, std::int64_t cols, double* b) {
  if (rows <= 0 || cols <= 0) return;
  const ao_blas_matrix_desc& A = control->matrix[0];
  const zmt_int m = rows, n = cols, lda = A.ld, ldb = control->matrix[1].ld;
  zmt_blas_xdtrsm(&args->side, &args->uplo, &args->transa, &args->diag, &m, &n, &args->alpha,
                  A.data, &lda, b, &ldb, 1, 1, 1, 1);
}

// Reads a card block into host memory. When the read would go straight
// into the host block (same leading dimension on both sides), a failed read
// may have changed part of it: then the block goes through host scratch and
// is copied only after the read succeeded.
int read_block(bool plain_copy, std::int64_t rows, std::int64_t cols, std::uint64_t buffer,
               std::int64_t buffer_ld, double* host, std::int64_t host_ld, int card) {
  const double one = 1.0, zero = 0.0;
  auto read = [&](double* to, std::int64_t ld) {
    return plain_copy ? zmt_ueaa_read(rows, cols, buffer, buffer_ld, to, ld, 8, card)
                      : zmt_ueaa_read_op("N", rows, cols, &one, buffer, buffer_ld, &zero, to, ld,
                                         1, card);
  };
  // With differing leading dimensions the read goes directly to the host block; only the tightly
  // packed case takes the detour through scratch.
  if (!(host_ld == rows && buffer_ld == rows)) return read(host, host_ld);
  auto* scratch = static_cast<double*>(
      zmt_serv_allocate(8 * static_cast<std::size_t>(rows * cols), 64));
  // Reported like a failed read, with the host block untouched, so the caller can still solve it
  // on the host.
  if (scratch == nullptr) return -1;
  const int rc = read(scratch, rows);
  if (rc == 0) std::memcpy(host, scratch, 8 * static_cast<std::size_t>(rows * cols));
  zmt_serv_deallocate(scratch);
  return rc;
}

}  // namespace

extern "C" {

// Also frees a partly built decomposition, since null pointers are skipped. It needs the same
// control as the init call, because the matrix kinds decide which part arrays are freed. Pointers
// are cleared, so a second call does nothing.
void zmt_ao_blas_decomp_data_release(const ao_blas_decomp_control* control,
                                     ao_blas_decomp_data* data) {
  for (int i = 0; i < 3; ++i) {
    if (control->matrix[i].kind != 3 && data->parts[i] != nullptr)
      zmt_serv_deallocate(data->parts[i]);
    data->parts[i] = nullptr;
  }
  if (data->map != nullptr) zmt_serv_deallocate(data->map);
  if (data->fractions != nullptr) zmt_serv_deallocate(data->fractions);
  data->map = nullptr;
  data->fractions = nullptr;
}

// Fills data with the device shares, the thread-to-device map and each thread's part of each
// matrix. On -1 the arrays obtained so far stay in data, where the release function can free them.
int zmt_blas_zmt_ao_blas_decomp_data_init(const dtrsm_ao_worker_args* args,
                                          const ao_blas_decomp_control* control,
                                          ao_blas_decomp_data* data) {
  const int D = zmt_aa_fw_get_device_count(), T = control->threads;
  *data = ao_blas_decomp_data{};
  data->fractions = static_cast<double*>(zmt_serv_allocate(8 * static_cast<std::size_t>(D + 1), 4096));
  data->map = static_cast<std::int32_t*>(zmt_serv_allocate(4 * static_cast<std::size_t>(T), 4096));
  bool ok = data->fractions != nullptr && data->map != nullptr;
  for (int i = 0; i < 3 && ok; ++i) {
    if (control->matrix[i].kind == 3) continue;
    data->parts[i] = static_cast<ao_blas_part*>(
        zmt_serv_allocate(sizeof(ao_blas_part) * static_cast<std::size_t>(T), 4096));
    ok = data->parts[i] != nullptr;
  }
  if (!ok) return -1;
  double* f = data->fractions;
  double sum = 0.0;
  // Starts from equal shares; the last entry takes the remainder so that the sum comes to 1. With
  // D=3 each share is 0.25.
  for (int i = 0; i < D; ++i) sum += f[i] = 1.0 / (D + 1);
  f[D] = 1.0 - sum;
  double all[33];
  std::copy(f, f + D + 1, all);
  model(args, control, D, all);  // first pass with the even host share
  model(args, control, D, all);  // second pass with the host share just computed
  std::copy(all, all + D + 1, f);

  // The first threads each drive one card with a nonzero share, the rest work for the host (0).
  // With T=6 and shares {0.1, 0.5, 0, 0.4} the map is 1, 3, 0, 0, 0, 0.
  int card_threads = 0;
  for (int i = 0; i < T; ++i) data->map[i] = 0;
  for (int d = 1; d <= D && card_threads < T; ++d)
    if (f[d] != 0.0) data->map[card_threads++] = d;

  for (int i = 0; i < 3; ++i) {
    const ao_blas_matrix_desc& md = control->matrix[i];
    ao_blas_part* parts = data->parts[i];
    if (md.kind == 3) continue;
    // A kind 2 matrix is not divided: each thread's part is the whole of it.
    if (md.kind == 2) {
      for (int t = 0; t < T; ++t) parts[t] = ao_blas_part{md.data, md.rows, md.columns, md.rows, md.columns, 0};
      continue;
    }
    const bool by_columns = md.kind == 1;
    // K is the length of the divided dimension, M the block size along it.
    const std::int64_t K = by_columns ? md.columns : md.rows, M = md.granularity;
    auto part = [&](std::int64_t first, std::int64_t count, std::int64_t gran) {
      return by_columns ? ao_blas_part{md.data + first * md.ld, md.rows, count, md.rows, M, gran}
                        : ao_blas_part{md.data + first, count, md.columns, M, md.columns, gran};
    };
    std::int64_t L = 0;
    int u = 0;
    // Visits the cards in the same order and with the same zero test as the map above, so parts[t]
    // belongs to card map[t].
    for (int d = 1; d <= D && u < card_threads; ++d) {
      if (f[d] == 0.0) continue;
      const auto share = static_cast<std::int64_t>(f[d] * static_cast<double>(K));
      // Shares are rounded up to whole blocks and cut off at K. With K=1000, M=128 and shares 0.4
      // and 0.45, the first card gets 400 rounded up to 512, the second min(1024, 1000)-512 = 488.
      const std::int64_t count = std::min(L + M * ((share + M - 1) / M), K) - L;
      parts[u++] = part(L, count, M);
      L += count;
    }
    const int h = T - card_threads;
    if (h > 0) {
      // The rest is spread over the host threads in multiples of 4: 100 columns on 3 threads give
      // c=36 and parts of 36, 36 and 28. Clamping to K leaves late threads a short or empty part.
      const std::int64_t c = ((K - L + h - 1) / h + 3) / 4 * 4;
      for (int j = 0; j < h; ++j) {
        const std::int64_t first = std::min(L + j * c, K), last = std::min(L + (j + 1) * c, K);
        parts[card_threads + j] = part(first, last - first, M);
      }
    }
  }
  return 0;
}

// Solves the part of one thread that the map assigns to a card: allocate, upload, one worker call,
// wait, read back. A failure at one step skips the following ones, and the host then solves the
// part.
void zmt_blas_trsm_simple_offload(const dtrsm_ao_worker_args* args, int thread,
                                  const ao_blas_decomp_control* control,
                                  const ao_blas_decomp_data* data) {
  const int d = data->map[thread];
  const ao_blas_part& B = data->parts[1][thread];
  if (B.rows <= 0 || B.columns <= 0) return;
  std::uint64_t buffers[3] = {0, 0, 0};
  // Holds the addresses without gaps for skipped matrices, while buffers keeps the matrix index
  // for the copies and the cleanup.
  std::uint64_t list[3];
  std::uint32_t count = 0;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    if (control->matrix[i].kind == 3) continue;
    const ao_blas_part& p = data->parts[i][thread];
    ok = zmt_ueaa_alloc(&buffers[i], 8, static_cast<std::size_t>(p.columns * card_ld(p.rows)), d) == 0;
    if (ok) list[count++] = buffers[i];
  }
  const double one = 1.0;
  for (int i = 0; i < 3 && ok; ++i) {
    if (control->matrix[i].kind == 3) continue;
    const ao_blas_part& p = data->parts[i][thread];
    ok = zmt_ueaa_copy_op("N", p.rows, p.columns, &one, p.data, control->matrix[i].ld,
                          buffers[i], card_ld(p.rows), 1, d) == 0;
  }
  if (ok) {
    // The record is the caller's apart from the part's size and the card's leading dimensions;
    // alpha stays, so the card applies it.
    dtrsm_ao_worker_args r = *args;
    r.m = B.rows;
    r.n = B.columns;
    r.lda = card_ld(data->parts[0][thread].rows);
    r.ldb = card_ld(B.rows);
    ok = zmt_ueaa_invoke("zmt_blas_dtrsm_ao_worker", &r, sizeof r, list, count, d) == 0 &&
         zmt_ueaa_sync(d) == 0;
  }
  for (int i = 0; i < 3 && ok; ++i) {
    const ao_blas_matrix_desc& md = control->matrix[i];
    if (md.kind == 3 || md.read_only) continue;
    const ao_blas_part& p = data->parts[i][thread];
    ok = read_block(false, p.rows, p.columns, buffers[i], card_ld(p.rows), p.data, md.ld, d) == 0;
  }
  // A failed wait may leave the call running on these buffers.
  if (!ok) zmt_ueaa_sync(d);
  for (std::uint64_t b : buffers)
    if (b != 0) zmt_ueaa_free(b, d);
  if (!ok) solve_on_host(args, control, B.rows, B.columns, B.data);
}

// Solves a thread's part of B block by block, with the triangle uploaded once and two B buffers in
// turn, so that one block is transferred while another is solved.
void zmt_blas_trsm_stream_offload(const dtrsm_ao_worker_args* args, int thread,
                                  const ao_blas_decomp_control* control,
                                  const ao_blas_decomp_data* data) {
  const int d = data->map[thread];
  const ao_blas_matrix_desc& Bd = control->matrix[1];
  const ao_blas_part& B = data->parts[1][thread];
  const ao_blas_part& A = data->parts[0][thread];
  if (B.rows <= 0 || B.columns <= 0) return;
  const bool by_columns = Bd.kind == 1;
  const std::int64_t M = B.granularity;
  // Counts whole blocks only: 1000 columns with M=128 give 7 blocks or 896 columns, and the other
  // 104 go to the host at the end.
  const std::int64_t nb = by_columns ? B.columns / M : B.rows / M;
  const std::int64_t br = B.block_rows, bc = B.block_columns, ldbuf = card_ld(br);
  // Columns or rows of B, counted from the start of the part, that are already solved in host
  // memory.
  std::int64_t done = 0;
  std::uint64_t a_buf = 0, b_buf[2] = {0, 0};
  const bool registered =
      zmt_ueaa_register(B.data, 8 * static_cast<std::uint64_t>(B.columns * Bd.ld), d) == 0;
  bool ok = registered &&
            zmt_ueaa_alloc(&a_buf, 8, static_cast<std::size_t>(A.columns * card_ld(A.rows)), d) == 0 &&
            zmt_ueaa_copy(A.rows, A.columns, A.data, control->matrix[0].ld, a_buf,
                          card_ld(A.rows), 8, d) == 0 &&
            zmt_ueaa_alloc(&b_buf[0], 8, static_cast<std::size_t>(bc * ldbuf), d) == 0 &&
            zmt_ueaa_alloc(&b_buf[1], 8, static_cast<std::size_t>(bc * ldbuf), d) == 0;
  // One record serves the whole loop because the blocks are of equal shape; only the buffer
  // address changes.
  dtrsm_ao_worker_args r = *args;
  r.m = br;
  r.n = bc;
  r.lda = card_ld(A.rows);
  r.ldb = ldbuf;
  auto block = [&](std::int64_t j) { return by_columns ? B.data + j * M * Bd.ld : B.data + j * M; };
  // Runs one turn beyond the last block to collect it. With nb=2: turn 0 uploads and starts block
  // 0; turn 1 uploads block 1, waits for 0, starts 1, reads 0; turn 2 waits for 1 and reads it.
  for (std::int64_t j = 0; ok && j <= nb; ++j) {
    // Buffer j%2 is free again: block j-2, which used it before, was read back in the previous
    // turn.
    if (j < nb) ok = zmt_ueaa_copy(br, bc, block(j), Bd.ld, b_buf[j % 2], ldbuf, 8, d) == 0;
    if (ok && j > 0) ok = zmt_ueaa_sync(d) == 0;
    if (ok && j < nb) {
      const std::uint64_t list[2] = {a_buf, b_buf[j % 2]};
      ok = zmt_ueaa_invoke("zmt_blas_dtrsm_ao_worker", &r, sizeof r, list, 2, d) == 0;
    }
    if (ok && j > 0) {
      ok = read_block(true, br, bc, b_buf[(j - 1) % 2], ldbuf, block(j - 1), Bd.ld, d) == 0;
      // Moves only after a successful read-back, so a failure leaves the block to the host.
      if (ok) done = j * M;
    }
  }
  if (registered) zmt_ueaa_unregister(B.data, d);
  // A failed wait or read-back may leave a call running on these buffers.
  zmt_ueaa_sync(d);
  for (std::uint64_t b : {a_buf, b_buf[0], b_buf[1]})
    if (b != 0) zmt_ueaa_free(b, d);
  // Covers both the remainder behind the last whole block and the blocks lost to a failure; if
  // nothing is left, the host solve returns at once.
  if (by_columns)
    solve_on_host(args, control, B.rows, B.columns - done, B.data + done * Bd.ld);
  else
    solve_on_host(args, control, B.rows - done, B.columns, B.data + done);
}

}  // extern "C"
#endif
