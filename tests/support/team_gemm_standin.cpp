// The team GEMM stand-in (see team_gemm_standin.h). A slot's own buffer
// holds the packed A column-major with its row count as leading dimension;
// slot 0's shared buffer holds one B block of up to n columns per team.
#include "support/team_gemm_standin.h"

#include <immintrin.h>

#include <algorithm>
#include <new>

#include "blas/blas.h"
#include "blas/level3/level3.h"
#include "service/memory/memory.h"
#include "service/base/numeric.h"
#include "service/threads/group_lock.h"
#include "service/threads/threads.h"

namespace zmt_test {

team_gemm_counts team_gemm_log;
// Set these switches after constructing a ScopedTeamGemm, because its constructor clears both.
std::atomic<bool> team_gemm_fail_init{false};
std::atomic<bool> team_gemm_fail_copy{false};

namespace {

constexpr zmt_int kRowTile = 8;
constexpr int kMaxTeams = 1024;
// Rank 0 stores before a barrier and the members load after it; the relaxed accesses leave all the
// ordering to that barrier.
std::atomic<int> team_packed[kMaxTeams];  // a team master's verdict for its members

// Rows of a share in units of the row tile.
void rows_of(zmt_int rank, zmt_int members, zmt_int m, zmt_int& first, zmt_int& count) {
  // The divider takes pointers to 64-bit integers, so the zmt_int arguments are widened into
  // locals first.
  const int64_t t = rank, p = members, n = m, u = kRowTile;
  int64_t len = 0;
  first = zmt_int(zmt_serv_divbythreadsnb(&t, &p, &n, &u, &len));
  count = zmt_int(len);
}

// Tells whether the packed copy in s covers the m rows starting at a. The caller holds the slot's
// lock, since a copy rewrites these fields.
bool holds(const team_gemm_slot& s, const double* a, zmt_int m, zmt_int k, zmt_int lda,
           char ta) {
  if (s.a == nullptr || s.columns != k || s.ld != lda || s.transa != ta || a < s.a) return false;
  const std::ptrdiff_t off = a - s.a;
  if (off >= lda) return false;  // not in the same column
  // The start must fall on a row tile and the rows must end inside the copy: with 20 rows packed,
  // offset 8 and m = 12 pass, while m = 13 or offset 4 fail.
  return off % kRowTile == 0 && off + m <= s.rows;
}

// Fallback without packed data: each member multiplies its own rows straight from a and b, so no
// shared buffer or barrier is involved.
void sequential_rows(const double* alpha, const double* a, const zmt_int* lda, const double* b,
                     const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                     zmt_int m, const zmt_int* n, const zmt_int* k, zmt_int rank,
                     zmt_int members) {
  const int64_t t = rank, p = members, len_all = m;
  int64_t len = 0;
  const zmt_int first = zmt_int(zmt_serv_divbythreads(&t, &p, &len_all, &len));
  const zmt_int rows = zmt_int(len);
  if (rows > 0)
    zmt_blas_xdgemm("N", "N", &rows, n, k, alpha, a + first, lda, b, ldb, beta, c + first, ldc,
                    1, 1);
}

}  // namespace

int api_version_two() { return 2; }

// One entry serves init, copy, compute and free, chosen by *op. Init and free do their work on
// rank 0 and contain no barrier, so the other ranks may return before it is done. Copy and compute
// need every member of the team to call, or the barriers never complete.
int team_gemm_standin(const char* transa, const char*, const zmt_int* m, const zmt_int* n,
                      const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                      const double* b, const zmt_int* ldb, const double* beta, double* c,
                      const zmt_int* ldc, const team_gemm_op* op, team_gemm_slot** slots,
                      const zmt_int* slot, const zmt_int* count, const zmt_int* team,
                      const zmt_int* teams, const zmt_int* rank, const zmt_int* nthreads,
                      team_barrier* barrier, zmt_strlen, zmt_strlen) {
  if (rank == nullptr || nthreads == nullptr || barrier == nullptr) return 1;
  const zmt_int r = *rank, members = *nthreads;
  // Clearing bit 0x20 turns a lower-case letter into upper case, so 'n' compares as 'N'.
  const char ta = char(*transa & ~0x20);
  switch (*op) {
    case 0: {  // init
      if (r != 0) return 0;
      ++team_gemm_log.init;
      if (*slot == 0) {
        *slots = nullptr;
        void* p = zmt_serv_allocate(size_t(*count) * sizeof(team_gemm_slot), 128);
        if (p == nullptr) return 1;
        *slots = static_cast<team_gemm_slot*>(p);
        // The allocation is raw memory, so each slot is constructed in place before its atomics
        // and lock are used.
        for (zmt_int i = 0; i < *count; ++i) new (&(*slots)[i]) team_gemm_slot();
      }
      bool all = true;
      for (zmt_int i = 0; i < *count; ++i) {
        team_gemm_slot& s = (*slots)[i];
        s.state.store(-1, std::memory_order_relaxed);
        // A null key makes holds() refuse the slot until a copy has finished.
        s.a = nullptr;
        s.own.mb = *m;
        s.own.kb = *k;
        // The failure switch leaves the last slot without its buffer.
        s.own.allocation = team_gemm_fail_init && i == *count - 1
                               ? nullptr
                               : zmt_serv_allocate(size_t(*m) * size_t(*k) * 8, 64);
        all = all && s.own.allocation != nullptr;
      }
      team_gemm_slot& s0 = (*slots)[0];
      s0.shared.nb = *n;
      s0.shared.kb = *k;
      s0.shared.count = *teams;
      // Each team gets its own region of n by k doubles, so teams can pack B at the same time.
      s0.shared.allocation = zmt_serv_allocate(size_t(*teams) * size_t(*n) * size_t(*k) * 8, 64);
      all = all && s0.shared.allocation != nullptr;
      if (!all) ++team_gemm_log.init_failed;
      // On failure the array stays in *slots with null where a buffer is lacking; copy and compute
      // test for that.
      return all ? 0 : 1;
    }
    case 1: {  // copy A
      if (r == 0) ++team_gemm_log.copy;
      team_gemm_slot* arr = *slots;
      // This test comes before the first barrier and must come out the same for every member, so
      // that all leave together.
      if (arr == nullptr || team_gemm_fail_copy || arr[*slot].own.allocation == nullptr ||
          *m > arr[*slot].own.mb || *k > arr[*slot].own.kb) {
        if (r == 0) ++team_gemm_log.copy_failed;
        return 1;
      }
      team_gemm_slot& s = arr[*slot];
      // Rank 0 keeps the lock until the new key is in place. No team can start on the slot
      // meanwhile, and the wait below lets those already computing finish reading the old
      // contents.
      if (r == 0) zmt_group_lock(&s.lock);
      zmt_barrier_wait(barrier, r, members);
      if (r == 0) {
        while (s.teams_computing.load(std::memory_order_acquire) != 0) _mm_pause();
        s.state.store(1, std::memory_order_relaxed);
      }
      zmt_barrier_wait(barrier, r, members);
      zmt_int first, rows;
      rows_of(r, members, *m, first, rows);
      double* packed = static_cast<double*>(s.own.allocation);
      // Members fill separate rows of one m by k array. With m = 10, row 3 of column 2 lands in
      // packed[23], read from a[3 + 2 * lda], or from a[2 + 3 * lda] when transposed.
      for (zmt_int l = 0; l < *k; ++l)
        for (zmt_int i = first; i < first + rows; ++i)
          packed[i + l * *m] = ta == 'N' ? a[i + l * *lda] : a[l + i * *lda];
      // The key may be published only after every member has written its rows.
      zmt_barrier_wait(barrier, r, members);
      if (r == 0) {
        s.a = a;
        s.rows = *m;
        s.columns = *k;
        s.ld = *lda;
        s.transa = ta;
        s.state.store(-1, std::memory_order_relaxed);
        zmt_group_unlock(&s.lock);
      }
      return 0;
    }
    case 2: {  // compute
      team_gemm_slot* arr = *slots;
      team_gemm_slot* s = arr == nullptr ? nullptr : &arr[*slot];
      if (r == 0) {
        bool use = false;
        if (s != nullptr && s->own.allocation != nullptr && arr[0].shared.allocation != nullptr &&
            *team < kMaxTeams) {
          zmt_group_lock(&s->lock);
          use = holds(*s, a, *m, *k, *lda, ta);
          // Counting the team in while the lock is held closes the gap between the check and the
          // reads: a later copy must wait for the count to return to zero.
          if (use) s->teams_computing.fetch_add(1, std::memory_order_acq_rel);
          zmt_group_unlock(&s->lock);
        }
        team_packed[*team % kMaxTeams].store(use ? 1 : 0, std::memory_order_relaxed);
        ++(use ? team_gemm_log.packed : team_gemm_log.unpacked);
      }
      zmt_barrier_wait(barrier, r, members);
      if (team_packed[*team % kMaxTeams].load(std::memory_order_relaxed) == 0) {
        sequential_rows(alpha, a, lda, b, ldb, beta, c, ldc, *m, n, k, r, members);
        // This 1 is returned after c has been updated from the unpacked operands.
        return 1;
      }
      // A call on a lower range of rows shares the same copy: it starts off rows down and steps by
      // the packed row count, not by lda.
      const zmt_int off = zmt_int(a - s->a), ldp = s->rows, nbuf = arr[0].shared.nb;
      const double* packed = static_cast<const double*>(s->own.allocation) + off;
      // With nbuf = 10 and k = 4, team 2 starts at double 80.
      double* bbuf = static_cast<double*>(arr[0].shared.allocation) + size_t(*team) * size_t(nbuf) * size_t(*k);
      zmt_int first, rows;
      rows_of(r, members, *m, first, rows);
      // Each block spans the full k, so beta is applied once to each column. With nbuf = 10, n =
      // 25 runs as 10, 10 and 5 columns.
      for (zmt_int j0 = 0; j0 < *n; j0 += nbuf) {
        const zmt_int jb = std::min(nbuf, *n - j0);
        if (r == 0)
          for (zmt_int j = 0; j < jb; ++j)
            for (zmt_int l = 0; l < *k; ++l) bbuf[l + j * *k] = b[l + (j0 + j) * *ldb];
        // Nobody may read bbuf before rank 0 has filled it.
        zmt_barrier_wait(barrier, r, members);
        if (rows > 0)
          zmt_blas_xdgemm("N", "N", &rows, &jb, k, alpha, packed + first, &ldp, bbuf, k, beta,
                          c + first + j0 * *ldc, ldc, 1, 1);
        // Rank 0 must not refill bbuf while a member is still multiplying with it.
        zmt_barrier_wait(barrier, r, members);
      }
      // The last barrier has passed, so no member still reads the packed copy and a waiting copy
      // may overwrite it.
      if (r == 0) s->teams_computing.fetch_sub(1, std::memory_order_acq_rel);
      return 0;
    }
    case 4: {  // free
      if (r != 0) return 0;
      ++team_gemm_log.frees;
      team_gemm_slot* arr = *slots;
      if (arr == nullptr) return 0;
      // The buffer pointers live in the slot array, so the array itself goes last.
      zmt_serv_deallocate(arr[0].shared.allocation);
      for (zmt_int i = 0; i < *count; ++i) zmt_serv_deallocate(arr[i].own.allocation);
      zmt_serv_deallocate(arr);
      ++team_gemm_log.slot_arrays_freed;
      return 0;
    }
    default:
      return 1;
  }
}

ScopedTeamGemm::ScopedTeamGemm()
    : api_(zmt_dispatch::slot_get_kernel_api_version, api_version_two),
      team_(zmt_dispatch::slot_xdgemm_internal_team, team_gemm_standin),
      saved_threads_(zmt_serv_set_num_threads_local(1)) {
  for (std::atomic<int>* x :
       {&team_gemm_log.init, &team_gemm_log.init_failed, &team_gemm_log.copy,
        &team_gemm_log.copy_failed, &team_gemm_log.packed, &team_gemm_log.unpacked,
        &team_gemm_log.frees, &team_gemm_log.slot_arrays_freed})
    x->store(0);
  team_gemm_fail_init = false;
  team_gemm_fail_copy = false;
}

ScopedTeamGemm::~ScopedTeamGemm() {
  zmt_serv_set_num_threads_local(saved_threads_);
  team_gemm_fail_init = false;
  team_gemm_fail_copy = false;
}

}  // namespace zmt_test
