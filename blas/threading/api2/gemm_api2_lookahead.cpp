// The look-ahead copy scheme (copy scheme 2): the threads form groups of
// equal size that take tasks from one queue. The product is cut into A
// blocks (mb rows x kb deep) and B panels (kb deep x nb columns); every A
// block is packed once, by all groups together, into one of two A buffers,
// while the groups multiply the previous block with it: packing runs one
// window ahead of the multiplication. Inside a group the leader publishes
// each step and the members follow; every member does its share of the
// packing, and the rows of a compute step are taken piece by piece as the
// members free up.
//
// Tasks w = i (NB KB) + l NB + j (row block i, k block l, column block j):
// a window of S = NB consecutive tasks shares one A block. The queue hands
// out, in a critical section, either a claim to pack part of the next
// window's A block (when every task before the current window is complete,
// so the buffer it overwrites is free) or the next compute task (when its
// A block is packed and fewer than S tasks run ahead of the low-water mark,
// so tasks on one C block run one after the other, in k order).
#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/gemm_api2_copy.h"
#include "blas/threading/spin_wait.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/group_lock.h"

using namespace zmt_gemm_api2;

namespace {

using i64 = std::int64_t;

constexpr i64 kNoTask = -999;
constexpr i64 kRetry = -998;
constexpr i64 kPackA = -1, kPackB = -2;

const std::memory_order acq = std::memory_order_acquire;
const std::memory_order rel = std::memory_order_release;

// Everything a step needs besides the task.
struct Context {
  op_params* op;
  blas_matrix_desc* a;
  blas_matrix_desc* b;
  blas_matrix_desc* c;
  kernel_info* kinfo;
  la_queue* queue;
  gemm_buffers* own;       // L: the group's B slot
  gemm_buffers* a_bufs;    // A buffers 0 and 1
};

la_task task_of(const la_queue& q, i64 w, i64 kind) {
  la_task t{};
  t.row_block = w / q.tasks_per_row_block;
  t.k_block = w % q.tasks_per_row_block / q.NB;
  t.column_block = w % q.NB;
  t.kind = kind;
  return t;
}

// Starts and sizes from the block indices.
void place(const la_queue& q, la_task* t) {
  t->row_start = t->row_block * q.mb;
  t->column_start = t->column_block * q.nb;
  t->k_start = t->k_block * q.kb;
  t->rows = std::min(q.mb, q.m - t->row_start);
  t->columns = std::min(q.nb, q.n - t->column_start);
  t->depth = std::min(q.kb, q.k - t->k_start);
}

// Row pieces per member of a compute step shared on demand.
constexpr zmt_int kPiecesPerMember = 8;

// Rows s of a placed compute task: C := beta C + A B on the packed blocks
// (beta only in the task's first k block).
void multiply_rows(const Context& x, const la_task& task, const blas_matrix_desc& PA,
                   const blas_matrix_desc& PB, Share s) {
  kernel_info* kinfo = x.kinfo;
  if (s.count == 0) return;
  const blas_matrix_desc cb =
      zmt_sub_desc(*x.c, task.row_start + s.first, task.column_start, s.count, task.columns);
  double beta = task.k_start == 0 ? x.op->beta : 1.0;
  if (x.op->alpha == 0.0) {
    // Only beta, once: the packed A holds zeros, but B may hold infinities.
    if (task.k_start == 0 && beta != 1.0) kinfo->scale(&cb, &beta);
    return;
  }
  if (beta != 0.0 && beta != 1.0) {
    kinfo->scale(&cb, &beta);
    beta = 1.0;
  }
  blas_matrix_desc pa = PA;
  pa.data = PA.address(0, s.first, &PA);
  pa.columns = s.count;
  kinfo->ker0(&kOne, &pa, &PB, &beta, &cb, &kZeroWord);
}

// Member e's share of a step of a group of g. A compute step's rows go in
// fixed shares, or on demand through the group's piece counter.
void do_work(zmt_int e, zmt_int g, const Context& x, la_task task,
             std::atomic<i64>* pieces = nullptr) {
  const la_queue& q = *x.queue;
  place(q, &task);
  kernel_info* kinfo = x.kinfo;
  const zmt_int rows = task.rows, cols = task.columns, depth = task.depth;
  const blas_matrix_desc PA = shaped(x.a_bufs[task.a_buffer].a_panel, depth, rows);
  if (task.kind < 0 && x.op->alpha == 0.0) return;  // nothing is multiplied
  if (task.kind == kPackA) {
    const blas_matrix_desc src = zmt_sub_desc(*x.a, task.row_start, task.k_start, rows, depth);
    pack_a_share(src, PA, task.claim * g + e, task.claims * g, &x.op->alpha, kinfo);
    return;
  }
  const blas_matrix_desc PB = shaped(x.own->b_panel, depth, cols);
  if (task.kind == kPackB) {
    const blas_matrix_desc src = zmt_sub_desc(*x.b, task.k_start, task.column_start, depth, cols);
    pack_b_share(src, PB, e, g, kinfo);
    return;
  }
  if (pieces == nullptr) {
    const Share s = pack_share(rows, g, e, kinfo->strategy.mr);
    multiply_rows(x, task, PA, PB, s);
    return;
  }
  // The members take row pieces as they free up: the cores do not keep one
  // speed, and a fixed half waits for the slower member. Pieces are whole
  // register strips from the block's start, so every row meets the same
  // micro-kernel tile, and the same sums, as with fixed shares.
  const zmt_int mr = kinfo->strategy.mr;
  const zmt_int piece = round_up(ceil_div(rows, kPiecesPerMember * g), mr);
  for (;;) {
    const zmt_int first = pieces->fetch_add(1, std::memory_order_relaxed) * piece;
    if (first >= rows) return;
    multiply_rows(x, task, PA, PB, {first, std::min(piece, rows - first)});
  }
}

#ifndef NDEBUG
// The buffer a compute task reads: windows alternate between the two.
std::int32_t buffer_of(const la_queue& q, i64 w) { return static_cast<std::int32_t>(w / q.window % 2); }
#endif

// Task selection for group g (inside the queue's critical section).
i64 select(la_queue& q, zmt_int g, la_task* task) {
  i64 answer = kRetry;
#pragma omp critical(zmt_blas_dgemm_omp_acopy_la_cs)
  {
    const i64 c = q.next.load(acq), L = q.low.load(acq), W = q.window_end.load(acq);
    const i64 N = q.total, S = q.window;
    const std::int32_t issued = q.claims_issued.load(acq), flag = q.buffer_flag.load(acq);
    if (c == N) {
      answer = kNoTask;
    } else if (W < N && issued < q.claims_per_window && W - L <= S) {
      *task = task_of(q, W, kPackA);
      task->claim = issued;
      task->claims = q.claims_per_window;
      task->a_buffer = 1 - flag;
#ifndef NDEBUG
      // The buffer being overwritten is not read by any running task.
      assert(task->a_buffer == buffer_of(q, W));
      for (i64 h = 0; h < q.groups; ++h)
        assert(q.group_tasks[h] < 0 || buffer_of(q, q.group_tasks[h]) != task->a_buffer);
#endif
      q.claims_issued.store(issued + 1, rel);
      q.group_tasks[g] = -1;
      answer = kPackA;
    } else if (c - L < S && c < W) {
      *task = task_of(q, c, c);
      task->a_buffer = flag;
      assert(flag == buffer_of(q, c));
      q.next.store(c + 1, rel);
      if ((c + 1) % q.NB == 0) q.buffer_flag.store(1 - flag, rel);
      q.group_tasks[g] = c;
      answer = c;
    }
  }
  return answer;
}

void complete(la_queue& q, zmt_int g, const la_task& task) {
#pragma omp critical(zmt_blas_dgemm_omp_acopy_la_cs)
  {
    if (task.kind == kPackA) {
      const std::int32_t done = q.claims_done.load(acq) + 1;
      if (done == q.claims_per_window) {
        q.claims_issued.store(0, rel);
        q.claims_done.store(0, rel);
        q.window_end.store(q.window_end.load(acq) + q.window, rel);
      } else {
        q.claims_done.store(done, rel);
      }
    } else {
      const i64 c = task.kind, L = q.low.load(acq);
      assert(c >= L && c - L < q.window);
      q.group_tasks[g] = kNoTask;
      i64 d = q.total + 1;
      for (i64 h = 0; h < q.groups; ++h)
        if (q.group_tasks[h] >= 0) d = std::min(d, q.group_tasks[h]);
      const i64 next = d == q.total + 1 ? c + 1 : (d > c ? d : L);
      assert(next >= L);
      q.low.store(next, rel);
    }
  }
}

// Takes a task from the queue, retrying until one is there.
i64 next_task(la_queue& q, zmt_int g, la_task* task) {
  zmt_spin_wait pause;
  for (;;) {
    const i64 answer = select(q, g, task);
    if (answer != kRetry) return answer;
    pause();
  }
}

void add_arrival(la_group& grp, std::int32_t delta) {
  zmt_group_lock(&grp.lock);
  grp.arrivals.fetch_add(delta, std::memory_order_acq_rel);
  zmt_group_unlock(&grp.lock);
}

// One step of the group's task: published to the members, done by all,
// and left together.
void run_step(la_group& grp, zmt_int size, const Context& x, const la_task& step) {
  if (size > 1) {
    grp.task = step;
    grp.b_panel = x.own->b_panel;
    grp.pieces.store(0, std::memory_order_relaxed);  // published by the state
    grp.state.store(static_cast<std::int32_t>(step.kind), rel);
  }
  do_work(0, size, x, step, size > 1 ? &grp.pieces : nullptr);
  if (size == 1) return;
  add_arrival(grp, 1);
  zmt_spin_until([&] { return grp.arrivals.load(acq) == size; });
  zmt_group_lock(&grp.lock);
  grp.state.store(ZMT_LA_RELEASE, rel);
  grp.arrivals.fetch_sub(1, std::memory_order_acq_rel);
  zmt_group_unlock(&grp.lock);
  zmt_spin_until([&] { return grp.arrivals.load(acq) == 0; });
}

void leader(zmt_int g, zmt_int size, const Context& x) {
  la_queue& q = *x.queue;
  la_group& grp = q.group_records[g];
  la_task task;
  for (;;) {
    const i64 answer = next_task(q, g, &task);
    if (answer == kNoTask) break;
    if (answer != kPackA) {
      la_task pack_b = task;
      pack_b.kind = kPackB;
      run_step(grp, size, x, pack_b);
    }
    run_step(grp, size, x, task);
    complete(q, g, task);
  }
  grp.state.store(ZMT_LA_FINISH, rel);
}

void wait_for_work(zmt_int g, zmt_int e, const Context& x) {
  la_group& grp = x.queue->group_records[g];
  for (;;) {
    std::int32_t state;
    zmt_spin_until([&] {
      state = grp.state.load(acq);
      return state != ZMT_LA_IDLE && state != ZMT_LA_RELEASE;
    });
    if (state == ZMT_LA_FINISH) return;
    const la_task task = grp.task;
    x.own->b_panel = grp.b_panel;
    do_work(e, grp.size, x, task, &grp.pieces);
    add_arrival(grp, 1);
    zmt_spin_until([&] { return grp.state.load(acq) == ZMT_LA_RELEASE; });
    add_arrival(grp, -1);
  }
}

// Group and member of thread t (groups of s among q threads; interleaved
// groups take consecutive threads into different groups, square by square).
void group_of(zmt_int t, zmt_int q, zmt_int s, bool interleave, zmt_int* g, zmt_int* e) {
  if (!interleave) {
    *g = t / s;
    *e = t % s;
    return;
  }
  const zmt_int full = q / (s * s) * (s * s);
  if (t < full) {
    *g = t / (s * s) * s + t % s;
    *e = t % (s * s) / s;
  } else {
    const zmt_int u = t - full;
    *g = q / (s * s) * s + u / s;
    *e = u % s;
  }
}

void release(gemm_buffers* bufs, la_queue& q) {
  for (int i = 0; i < 3; ++i)
    if (bufs[i].allocation != nullptr) bufs[i].free(&bufs[i]);
  if (q.group_records != nullptr) {
    for (i64 h = 0; h < q.groups; ++h) q.group_records[h].~la_group();
    zmt_serv_deallocate(q.group_records);
  }
  zmt_serv_deallocate(q.group_tasks);
  q.group_records = nullptr;
  q.group_tasks = nullptr;
}

// Thread 0: the three buffers and the queue. False when something could
// not be had (the failure flag is then set).
bool set_up(const Context& x, const thread_info* info, zmt_int groups) {
  la_queue& q = *x.queue;
  gemm_buffers* bufs = x.a_bufs;
  const gemm_strategy* strategy = &x.kinfo->strategy;
  const zmt_int pm = std::min<zmt_int>(info->threads, 64), divisor = info->panel_divisor;
  const zmt_int m = x.c->rows;
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    zmt_blas_dgemm_initialize_buffers(x.a, x.b, const_cast<gemm_strategy*>(strategy), &bufs[i]);
    if (i < 2) {
      const zmt_int R = info->fast_memory == 1 ? bufs[i].mb * pm : info->a_block_rows;
      bufs[i].kind = ZMT_BUF_A;
      bufs[i].mb = std::min(R, m);
    } else {
      bufs[i].kind = ZMT_BUF_SHARED_B;
      bufs[i].mb *= pm;
      bufs[i].count = groups;
    }
    bufs[i].nb /= divisor;
    bufs[i].get(&bufs[i]);
    ok = ok && bufs[i].allocation != nullptr;
  }
  q.groups = static_cast<std::int32_t>(groups);
  q.m = m;
  q.n = x.c->columns;
  q.k = x.a->columns;
  q.mb = bufs[0].mb;
  q.nb = bufs[0].nb;
  q.kb = bufs[0].kb;
  q.MB = ceil_div(q.m, q.mb);
  q.NB = ceil_div(q.n, q.nb);
  q.KB = ceil_div(q.k, q.kb);
  q.tasks_per_row_block = q.NB * q.KB;
  q.total = q.MB * q.tasks_per_row_block;
  q.window = q.NB;
  q.window_end.store(q.NB, rel);
  q.low.store(0, rel);
  q.next.store(0, rel);
  q.buffer_flag.store(0, rel);
  q.claims_issued.store(0, rel);
  q.claims_done.store(0, rel);
  q.claims_per_window = static_cast<std::int32_t>(std::max<zmt_int>(groups, 8));
  q.group_tasks = static_cast<i64*>(zmt_serv_allocate(sizeof(i64) * groups, 128));
  q.group_records = static_cast<la_group*>(zmt_serv_allocate(sizeof(la_group) * groups, 128));
  if (q.group_tasks == nullptr || q.group_records == nullptr) {
    if (q.group_records != nullptr) zmt_serv_deallocate(q.group_records);
    q.group_records = nullptr;
    ok = false;
  } else {
    for (zmt_int h = 0; h < groups; ++h) {
      q.group_tasks[h] = kNoTask;
      new (&q.group_records[h]) la_group();
    }
  }
  if (!ok) flag_failure(info);
  return ok;
}

}  // namespace

extern "C" void omp_parallel_acopy_lookahead(op_params* op, blas_matrix_desc* a,
                                             blas_matrix_desc* b, blas_matrix_desc* c,
                                             thread_info* info, kernel_info* kinfo) {
  const zmt_int t = info->thread_number, q = info->threads, s = info->group_size;
  if (a->columns == 0) {
    // No k blocks, no tasks: only beta.
    if (t == 0 && op->beta != 1.0) kinfo->scale(c, &op->beta);
    return;
  }
  zmt_int g, e;
  group_of(t, q, s, info->group_interleave == 1, &g, &e);
  const zmt_int groups = q / s;
  gemm_buffers own;
  Context x{op, a, b, c, kinfo, info->queue, &own, info->a_subset_buffers};
  la_queue& queue = *info->queue;
  team_barrier* barrier = info->a_subset_barrier;

  if (t == 0) set_up(x, info, groups);
  zmt_barrier_wait(barrier, t, q);
  if (failed(info)) {
    if (t == 0) {
      zmt_serv_check_ptr_and_warn(nullptr, "DGEMM");
      kinfo->fallback(op, a, b, c);
      release(x.a_bufs, queue);
    }
    return;
  }

  // L: this thread's record, pointed at its group's B slot.
  zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, &own);
  const gemm_buffers& bbuf = x.a_bufs[2];
  const zmt_int stride = round_up(8 * own.kb * x.a_bufs[0].nb + own.b_offset, own.b_align);
  own.b_panel.data = reinterpret_cast<double*>(reinterpret_cast<char*>(bbuf.b_panel.data) +
                                               own.b_offset + g * stride);

  // The first A block, packed by everyone.
  la_task first = task_of(queue, 0, kPackA);
  first.claim = t;
  first.claims = info->threads_used;
  first.a_buffer = 0;
  if (t < info->threads_used) do_work(0, 1, x, first);
  if (e == 0) {
    la_group& grp = queue.group_records[g];
    grp.size = static_cast<std::int32_t>(s);
    grp.lock = 0;
    grp.arrivals.store(0, rel);
    grp.state.store(ZMT_LA_IDLE, rel);
  }
  zmt_barrier_wait(barrier, t, q);

  if (e == 0)
    leader(g, s, x);
  else
    wait_for_work(g, e, x);

  zmt_barrier_wait(barrier, t, q);
  if (t == 0) release(x.a_bufs, queue);
}
