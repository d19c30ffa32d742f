// The kernel-API-2 GEMM threading driver and its copy schemes, run on a
// scalar stand-in set (plain loops for copying, scaling, the micro-kernel,
// the three driver kinds and the fallback; buffers from malloc with a
// failure switch; a log of gets, copies and driver calls) bound in place of
// this processor's set: results against a plain reference over a shape
// table that reaches every outcome of the thread options, the shared-copy
// log, and products that complete when a buffer cannot be had.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch_internal.h"
#include "blas/gemm_api2.h"
#include "service/cpu_detect.h"
#include "service/cpu_detect_internal.h"
#include "service/threads.h"
#include "support/blas_values.h"

namespace {

// Initial content of C in the beta = 0 runs: a read of the old C would turn the result into NaN
// and fail the comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- the stand-in set --------------------------------------------------------

namespace standin {

struct Tile {
  zmt_int mr, nr;
};
Tile tile_of(int cpu_type) {
  if (cpu_type == ZMT_CPU_AVX2) return {12, 4};
  if (cpu_type == ZMT_CPU_MANY_CORE) return {8, 28};
  return {24, 8};
}

// Guards log, which the threads of a team write at the same time. The tests read log without it,
// after the parallel region has ended.
std::mutex mu;
struct Log {
  int gets[4] = {};                 // by buffer kind
  std::map<const double*, int> packed;  // operand element -> times packed
  std::vector<int> a_packers;       // OpenMP thread numbers that packed A
  int drivers[33] = {};             // calls by strategy kind
  int kernels = 0, fallbacks = 0, xdgemm = 0;
  std::vector<zmt_int> c_rows, c_cols;  // C blocks of the driver calls
} log;
// get() compares this with the whole kind, not bit by bit, so ZMT_BUF_A does not fail a request
// for ZMT_BUF_AB.
std::uint32_t fail_kind = 0;  // buffer kind whose get fails
int fail_ordinal = 0;         // 0: every such get; n: only the n-th
// Numbers the gets of the failing kind from 1. It is atomic because get() raises it before taking
// the lock; two threads with the same number could turn a single failure into two.
std::atomic<int> seen{0};

double elem(const blas_matrix_desc& d, zmt_int i, zmt_int j) { return *d.address(i, j, &d); }

// C := alpha op(A) op(B) + beta C, C not read for beta = 0.
void plain(const blas_matrix_desc& a, const blas_matrix_desc& b, const blas_matrix_desc& c,
           double alpha, double beta) {
  for (zmt_int j = 0; j < c.columns; ++j)
    for (zmt_int i = 0; i < c.rows; ++i) {
      double s = 0;
      if (alpha != 0.0)
        for (zmt_int l = 0; l < a.columns; ++l) s += elem(a, i, l) * elem(b, l, j);
      double& x = *c.address(i, j, &c);
      x = (beta == 0.0 ? 0.0 : beta * x) + (alpha == 0.0 ? 0.0 : alpha * s);
    }
}

// Agrees with packed() where j starts a full panel: with 16 rows and width 24, depth 2 of index 24
// lies at 2 * 24 + 24 * 16 = 432. In a narrower last panel it agrees for depth 0 only.
double* panel_address(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return d->data + i * d->column_offset + j * d->rows;
}
// Element (depth l, index i) of a packed block of `extent` indices in
// panels of w.
double& packed(const blas_matrix_desc& p, zmt_int l, zmt_int i, zmt_int w, zmt_int extent) {
  // The last panel is stored at its real width, without padding. With extent 50, w 24 and 16 rows,
  // index 49 at depth 3 gives first 48, width 2 and offset 48 * 16 + 3 * 2 + 1 = 775. Writer and
  // reader must pass the same extent, or the last panel is read with the wrong stride.
  const zmt_int first = i / w * w, width = std::min(w, extent - first);
  return p.data[first * p.rows + l * width + (i - first)];
}

void scale(const blas_matrix_desc* c, const double* f) {
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int i = 0; i < c->rows; ++i) {
      double& x = *c->address(i, j, c);
      x = *f == 0.0 ? 0.0 : *f * x;
    }
}
void copy(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha, bool a_side) {
  const zmt_int extent = a_side ? src->rows : src->columns, depth = a_side ? src->columns : src->rows;
  // packed() finds a panel's start from rows, and ker0 takes the depth to sum over from it, so a
  // shorter last block must shrink the record before its elements are stored.
  dst->rows = depth;
  dst->columns = extent;
  std::lock_guard<std::mutex> lock(mu);
  if (a_side) log.a_packers.push_back(omp_get_thread_num());
  for (zmt_int e = 0; e < extent; ++e)
    for (zmt_int l = 0; l < depth; ++l) {
      const double* from = a_side ? src->address(e, l, src) : src->address(l, e, src);
      ++log.packed[from];
      // Alpha is folded in here and ker0 applies none, so for a product it must reach exactly one
      // of the two operands.
      packed(*dst, l, e, dst->column_offset, extent) = *alpha * *from;
    }
}
void copy_a(const blas_matrix_desc* s, blas_matrix_desc* d, const double* al, const std::int64_t*) {
  copy(s, d, al, true);
}
void copy_b(const blas_matrix_desc* s, blas_matrix_desc* d, const double* al, const std::int64_t*) {
  copy(s, d, al, false);
}
// C := beta C + packed A packed B over the C block's rows and columns.
void ker0(const double*, const blas_matrix_desc* pa, const blas_matrix_desc* pb,
          const double* beta, const blas_matrix_desc* c, const std::int64_t*) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++log.kernels;
  }
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int i = 0; i < c->rows; ++i) {
      double s = 0;
      for (zmt_int l = 0; l < pa->rows; ++l)
        s += packed(*pa, l, i, pa->column_offset, c->rows) *
             packed(*pb, l, j, pb->column_offset, c->columns);
      double& x = *c->address(i, j, c);
      // Beta acts on each call. A C block built from several depth blocks must see the caller's
      // beta at most once and 1 otherwise, or the earlier sums are scaled again.
      x = (*beta == 0.0 ? 0.0 : *beta * x) + s;
    }
}
void note_driver(std::uint32_t kind, const blas_matrix_desc* c) {
  std::lock_guard<std::mutex> lock(mu);
  ++log.drivers[kind];
  log.c_rows.push_back(c->rows);
  log.c_cols.push_back(c->columns);
}
int driver_plain(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                 gemm_buffers*, kernel_info* kinfo) {
  note_driver(kinfo->strategy.kind, c);
  // Works from the operands in place and ignores the buffers. For depth 0 alpha is passed as 0, so
  // beta C remains even if alpha is infinite or NaN.
  plain(*a, *b, *c, a->columns == 0 ? 0.0 : op->alpha, op->beta);
  return 0;
}
// A arrives packed (alpha folded) in the record; B read in place.
int driver_acopied(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                   gemm_buffers* buf, kernel_info* kinfo) {
  note_driver(ZMT_STRATEGY_ACOPIED, c);
  const blas_matrix_desc& pa = buf->a_panel;
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int i = 0; i < c->rows; ++i) {
      double s = 0;
      for (zmt_int l = 0; l < a->columns; ++l)
        s += packed(pa, l, i, pa.column_offset, c->rows) * elem(*b, l, j);
      double& x = *c->address(i, j, c);
      x = (op->beta == 0.0 ? 0.0 : op->beta * x) + s;
    }
  return 0;
}
// Needs no buffers, so it can form the product after a failed get. It applies beta to whatever C
// holds, so it must run on a part of C that no other path has updated yet.
void fallback(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++log.fallbacks;
  }
  plain(*a, *b, *c, a->columns == 0 ? 0.0 : op->alpha, op->beta);
}

int get(gemm_buffers* buf) {
  const std::uint32_t kind = buf->kind;
  const int n = kind == fail_kind ? ++seen : 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    ++log.gets[kind & 3];
  }
  // Failure is told by the null allocation, not by the return value, which is 0 either way.
  // Clearing it first keeps a stale pointer from passing as success.
  buf->allocation = nullptr;
  if (kind == fail_kind && (fail_ordinal == 0 || n == fail_ordinal)) return 0;
  // One allocation holds both blocks, A first. With mb 72, nb 16 and kb 16 an AB record takes 1152
  // + 256 doubles and B starts at element 1152; a part that was not asked for has size 0.
  const std::size_t a = kind & ZMT_BUF_A ? buf->mb * buf->kb : 0;
  const std::size_t b = kind & ZMT_BUF_B ? buf->nb * buf->kb : 0;
  // The extra element keeps malloc from being asked for zero bytes, which may return null and look
  // like a failed get.
  double* p = static_cast<double*>(std::malloc((a + b + 1) * sizeof(double)));
  buf->allocation = p;
  buf->a_panel.data = p;
  buf->b_panel.data = p + a;
  return 0;
}
void free_buffers(gemm_buffers* buf) {
  // free accepts null, so a record whose get failed can be released too; the null stored
  // afterwards makes a second release harmless.
  std::free(buf->allocation);
  buf->allocation = nullptr;
}

int api_version() { return 2; }
void map(thread_info* info, gemm_strategy* s) {
  *s = gemm_strategy{};
  // Schemes 1 and 5 get kinds of their own, the rest share the generic one. The kind then picks
  // the driver in fill_kinfo and decides in init_buffers whether the record needs room for A.
  s->kind = info->copy_scheme == 1 ? ZMT_STRATEGY_ACOPIED
            : info->copy_scheme == 5 ? ZMT_STRATEGY_NOCOPY
                                     : ZMT_STRATEGY_GENERIC;
  s->mr = tile_of(info->cpu_type).mr;
  s->nr = tile_of(info->cpu_type).nr;
  s->ku = 1;
}
void fill_kinfo(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*,
                gemm_strategy* s, kernel_info* k) {
  const gemm_strategy strategy = *s;  // s may be k's own strategy
  *k = kernel_info{};
  k->strategy = strategy;
  k->scale = scale;
  k->copy_a = copy_a;
  k->copy_b = copy_b;
  k->ker0 = ker0;
  // s is read again after *k was cleared. When s points to k's own strategy, its values are there
  // only because the saved copy was stored back above.
  k->driver = s->kind == ZMT_STRATEGY_ACOPIED ? driver_acopied : driver_plain;
  k->fallback = fallback;
}
void panel(blas_matrix_desc* d, zmt_int kb, zmt_int extent, zmt_int w) {
  *d = blas_matrix_desc{};
  d->rows = kb;
  d->columns = extent;
  d->row_offset = 1;
  d->column_offset = w;
  d->element_size = 8;
  d->address = panel_address;
}
// Small blocks, so products run through several k blocks and A blocks.
void init_buffers(blas_matrix_desc* a, blas_matrix_desc* b, gemm_strategy* s, gemm_buffers* buf) {
  *buf = gemm_buffers{};
  buf->kb = 16;
  // Rows are held between one and three tiles and rounded up to whole tiles: with mr 24, 1000 rows
  // give 72, 30 rows give 48 and 5 rows give 24. The columns below follow the same rule with two
  // tiles at most.
  buf->mb = (std::min<zmt_int>(std::max(a->rows, s->mr), 3 * s->mr) + s->mr - 1) / s->mr * s->mr;
  buf->nb = (std::min<zmt_int>(std::max(b->columns, s->nr), 2 * s->nr) + s->nr - 1) / s->nr * s->nr;
  panel(&buf->a_panel, buf->kb, buf->mb, s->mr);
  panel(&buf->b_panel, buf->kb, buf->nb, s->nr);
  // With the A-copied kind the packed A lives in the team's shared record, so a thread's own
  // record asks for B alone.
  buf->kind = s->kind == ZMT_STRATEGY_ACOPIED ? ZMT_BUF_B : ZMT_BUF_AB;
  buf->get = get;
  buf->free = free_buffers;
}
void xdgemm(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
            const double* alpha, const double* a, const zmt_int* lda, const double* b,
            const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc, zmt_strlen,
            zmt_strlen) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++log.xdgemm;
  }
  blas_matrix_desc A, B, C;
  blas_initialize_matrix(ta, *m, *k, const_cast<double*>(a), *lda, &A);
  blas_initialize_matrix(tb, *k, *n, const_cast<double*>(b), *ldb, &B);
  blas_initialize_matrix(nullptr, *m, *n, c, *ldc, &C);
  plain(A, B, C, *k == 0 ? 0.0 : *alpha, *beta);
}

// Leaves fail_kind and fail_ordinal as they are. Clearing seen restarts the numbering, so an
// ordinal counts the gets since the last reset.
void reset_log() {
  std::lock_guard<std::mutex> lock(mu);
  log = Log{};
  seen = 0;
}

}  // namespace standin

// Binds the stand-in set and sets the CPU type for one test.
class Api2Driver : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset_log(); standin::fail_kind = 0; }
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    // Detection must run again after the variable is gone, or a later test in this process could
    // keep the forced CPU type.
    zmt_serv_cpu_detect_reset();
  }
  static void cpu(int type) {
    setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(type).c_str(), 1);
    zmt_serv_cpu_detect_reset();
  }
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(get_kernel_api_version)> b1_{
      zmt_dispatch::slot_get_kernel_api_version, standin::api_version};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_map_thread_to_kernel)> b2_{
      zmt_dispatch::slot_dgemm_map_thread_to_kernel, standin::map};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_initialize_kernel_info)> b3_{
      zmt_dispatch::slot_dgemm_initialize_kernel_info, standin::fill_kinfo};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_initialize_buffers)> b4_{
      zmt_dispatch::slot_dgemm_initialize_buffers, standin::init_buffers};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm)> b5_{zmt_dispatch::slot_xdgemm,
                                                          standin::xdgemm};
};

// Column-major operands with their transposition letters and sizes. run() works on a copy of c, so
// c stays the input from which reference() and the padding check start, and one object can serve
// many runs.
struct Operands {
  char ta, tb;
  zmt_int m, n, k, lda, ldb, ldc;
  std::vector<double> a, b, c;
  Operands(char ta_, char tb_, zmt_int m_, zmt_int n_, zmt_int k_, zmt_int ld_pad = 3,
           bool nan_c = false)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_) {
    // Any letter but an upper-case 'N' counts as transposed, here and in A() and B(); a lower-case
    // 'n' would get the wrong storage sizes.
    const zmt_int ar = ta == 'N' ? m : k, ac = ta == 'N' ? k : m;
    const zmt_int br = tb == 'N' ? k : n, bc = tb == 'N' ? n : k;
    // A negative pad rounds the leading dimension up to a multiple of 256 (1000 gives 1024, 300
    // gives 512). Otherwise the pad leaves spare rows under each column, which agrees() checks.
    lda = ld_pad < 0 ? 256 * ((ar + 255) / 256) : ar + ld_pad;
    ldb = ld_pad < 0 ? 256 * ((br + 255) / 256) : br + ld_pad;
    ldc = ld_pad < 0 ? 256 * ((m + 255) / 256) : m + ld_pad;
    std::mt19937_64 g(static_cast<std::uint64_t>(m * 7919 + n * 31 + k));
    std::uniform_real_distribution<double> d(-1, 1);
    a.resize(static_cast<std::size_t>(lda * std::max<zmt_int>(ac, 1)));
    b.resize(static_cast<std::size_t>(ldb * std::max<zmt_int>(bc, 1)));
    c.resize(static_cast<std::size_t>(ldc * n));
    for (auto& x : a) x = d(g);
    for (auto& x : b) x = d(g);
    for (auto& x : c) x = nan_c ? kNaN : d(g);
  }
  double A(zmt_int i, zmt_int l) const { return ta == 'N' ? a[i + l * lda] : a[l + i * lda]; }
  double B(zmt_int l, zmt_int j) const { return tb == 'N' ? b[l + j * ldb] : b[j + l * ldb]; }
  std::vector<double> reference(double alpha, double beta) const {
    std::vector<double> r = c;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) {
        double s = 0;
        for (zmt_int l = 0; l < k; ++l) s += A(i, l) * B(l, j);
        double& x = r[i + j * ldc];
        x = (beta == 0.0 ? 0.0 : beta * x) + (alpha == 0.0 ? 0.0 : alpha * s);
      }
    return r;
  }
  ::testing::AssertionResult agrees(const std::vector<double>& got, double alpha, double beta) const {
    const std::vector<double> want = reference(alpha, beta);
    // Grows with the depth and the size of the terms: for k = 40, alpha = -1.5 and beta = 0.5 it
    // is 8 * epsilon * 42 * 61.5, about 4.6e-12.
    const double bound = 8 * std::numeric_limits<double>::epsilon() * (k + 2) *
                         (std::fabs(alpha) * k + std::fabs(beta) + 1);
    for (std::size_t e = 0; e < got.size(); ++e) {
      const bool rows_only = static_cast<zmt_int>(e % ldc) >= m;  // padding: untouched
      const double w = rows_only ? c[e] : want[e];
      // NaN must match in both directions. The isnan test is needed because a comparison with NaN
      // is false, so a NaN result would otherwise pass the bound. Padding that began as NaN must
      // still be NaN.
      if (std::isnan(w) != std::isnan(got[e]) || (!std::isnan(w) && std::fabs(got[e] - w) > bound))
        return ::testing::AssertionFailure() << "C(" << e % ldc << "," << e / ldc << ") = " << got[e]
                                             << ", want " << w;
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<double> run(int threads, double alpha, double beta) const {
    std::vector<double> out = c;
    const char la[2] = {ta, 0}, lb[2] = {tb, 0};
    zmt_test::ScopedThreads t(threads);  // above the cores: ZMT_DYNAMIC=FALSE (see .cmake)
    zmt_blas_dgemm(la, lb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, out.data(),
                   &ldc);
    return out;
  }
};

const int kThreadCounts[] = {1, 2, 3, 7, 8, 9};

struct Shape {
  // The shape test branches on this text. A text it does not name falls into the branch for a
  // one-dimensional cut, so a new outcome needs its own case there.
  const char* outcome;  // what the options choose with 8 threads
  int cpu;
  char ta, tb;
  zmt_int m, n, k;
};

// The options' choice for a shape with p threads.
thread_info options(const Shape& s, int p) {
  Operands o(s.ta, s.tb, 1, 1, 1);
  op_params op{};
  const char la[2] = {s.ta, 0}, lb[2] = {s.tb, 0};
  op.transa = la;
  op.transb = lb;
  blas_matrix_desc a, b, c;
  // No data is attached: the choice has to follow from the shape. The leading dimensions use the
  // same pad of 3 as the operands of the run, so both describe the same problem.
  blas_initialize_matrix(la, s.m, s.k, nullptr, (s.ta == 'N' ? s.m : s.k) + 3, &a);
  blas_initialize_matrix(lb, s.k, s.n, nullptr, (s.tb == 'N' ? s.k : s.n) + 3, &b);
  blas_initialize_matrix(nullptr, s.m, s.n, nullptr, s.m + 3, &c);
  thread_info info{};
  info.cpu_type = s.cpu;
  info.threads = p;
  info.k_split_option = 2;
  (s.cpu == ZMT_CPU_AVX2 ? set_thread_opts_avx2 : set_thread_opts_avx512)(&op, &a, &b, &c, &info);
  return info;
}

// LeadingDimensionsMultiplesOf256 picks entries 0, 2 and 4 by index, so new rows belong at the
// end.
const Shape kShapes[] = {
    {"S", ZMT_CPU_AVX512, 'N', 'N', 1000, 400, 40},
    {"S", ZMT_CPU_AVX2, 'T', 'N', 1000, 4000, 20},
    {"E", ZMT_CPU_AVX512, 'N', 'T', 800, 300, 100},
    {"E", ZMT_CPU_AVX2, 'T', 'T', 3000, 700, 20},
    {"H rows", ZMT_CPU_AVX512, 'N', 'N', 990, 800, 50},
    {"H columns", ZMT_CPU_AVX512, 'T', 'N', 400, 800, 50},
    {"3-D as H", ZMT_CPU_AVX512, 'N', 'N', 200, 200, 200},
    {"3-D as H", ZMT_CPU_AVX2, 'T', 'T', 64, 64, 2000},
    {"G: k split as H", ZMT_CPU_AVX512, 'T', 'T', 100, 20, 4000},
    {"look-ahead as H", ZMT_CPU_AVX512, 'N', 'N', 388, 388, 1540},
};

TEST_F(Api2Driver, ShapeTableAgreesWithTheReferenceOnEveryOutcome) {
  for (const Shape& s : kShapes) {
    cpu(s.cpu);
    const Operands o(s.ta, s.tb, s.m, s.n, s.k);
    // True for the 388 x 388 x 1540 product alone, about 232 million multiply-adds; it runs with 8
    // threads and skips the other counts.
    const bool big = s.m * s.n * s.k > 100000000;
    for (int t : kThreadCounts) {
      if (big && t != 8) continue;
      standin::reset_log();
      EXPECT_TRUE(o.agrees(o.run(t, -1.5, 0.5), -1.5, 0.5)) << s.outcome << " threads " << t;
      if (t != 8) continue;
      const thread_info chosen = options(s, 8);
      const standin::Log& lg = standin::log;
      const std::string what = std::string(s.outcome) + " " + std::to_string(s.m) + "x" +
                               std::to_string(s.n) + "x" + std::to_string(s.k);
      const std::string out = s.outcome;
      if (out == "S") {
        EXPECT_EQ(chosen.copy_scheme, ZMT_COPY_SHARED_A) << what;
        EXPECT_GT(lg.drivers[ZMT_STRATEGY_ACOPIED], 0) << what;
        EXPECT_EQ(lg.gets[ZMT_BUF_A], 1) << what;  // one shared A record for the team
        EXPECT_EQ(lg.gets[ZMT_BUF_B], 8) << what;  // one own B record per thread
      } else {
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_ACOPIED], 0) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_GENERIC], 8) << what;
        // If all C blocks have the full row count, C was cut by columns, and the reverse holds for
        // all_cols. A grid cuts both ways, so for "E" neither may be true.
        const bool all_rows = std::all_of(lg.c_rows.begin(), lg.c_rows.end(), [&](zmt_int r) { return r == s.m; });
        const bool all_cols = std::all_of(lg.c_cols.begin(), lg.c_cols.end(), [&](zmt_int c) { return c == s.n; });
        if (out == "E") {
          EXPECT_EQ(chosen.partition_kind, ZMT_PART_GRID_DOWN) << what;
          EXPECT_FALSE(all_rows || all_cols) << what;
        } else if (out == "H rows") {
          EXPECT_EQ(chosen.partition_kind, ZMT_PART_ROWS) << what;
          EXPECT_TRUE(all_cols && !all_rows) << what;
        } else {
          // H by columns, also for the outcomes that run as H for now.
          const int pending = out == "3-D as H"          ? ZMT_COPY_NOCOPY_3D
                              : out == "look-ahead as H" ? ZMT_COPY_LOOKAHEAD
                                                         : ZMT_COPY_PRIVATE;
          if (out != "H columns") {
            EXPECT_EQ(chosen.copy_scheme, pending) << what;
          }
          if (out == "G: k split as H") {
            EXPECT_EQ(chosen.partition_kind, ZMT_PART_K_SPLIT) << what;
          }
          // Exactly one dimension is cut. For the outcomes that run as H for now the direction is
          // left open; "H columns" alone fixes it below.
          EXPECT_TRUE(all_rows != all_cols) << what;
          if (out == "H columns") {
            EXPECT_TRUE(all_rows) << what;
          }
        }
      }
    }
  }
}

// One packed copy of every A element per subset (one subset here), by the
// threads sharing the packing only.
TEST_F(Api2Driver, SharedACopyPacksEachBlockOnce) {
  cpu(ZMT_CPU_AVX512);
  const Operands o('T', 'N', 1000, 400, 40);
  EXPECT_TRUE(o.agrees(o.run(8, 1.0, 1.0), 1.0, 1.0));
  std::size_t a_elements = 0;
  for (const auto& [address, times] : standin::log.packed) {
    ASSERT_EQ(times, 1);
    a_elements += address >= o.a.data() && address < o.a.data() + o.a.size();
  }
  // 1000 * 40 = 40000 distinct addresses, packed once each, means no element was missed. A's
  // storage has 43000 values with its padding, so packed padding would raise the count.
  EXPECT_EQ(a_elements, static_cast<std::size_t>(o.m * o.k));
}

TEST_F(Api2Driver, EveryTranspositionAlphaAndBeta) {
  cpu(ZMT_CPU_AVX512);
  for (char ta : {'N', 'T', 'c'})
    for (char tb : {'N', 't', 'C'})
      for (double alpha : {0.0, 1.0, -2.0})
        for (double beta : {0.0, 1.0, -0.5})
          for (int t : {2, 7}) {
            const Operands o(ta, tb, 1000, 400, 10, 3, beta == 0.0);
            EXPECT_TRUE(o.agrees(o.run(t, alpha, beta), alpha, beta))
                << ta << tb << " alpha " << alpha << " beta " << beta << " threads " << t;
          }
}

TEST_F(Api2Driver, LeadingDimensionsMultiplesOf256) {
  cpu(ZMT_CPU_AVX512);
  for (const Shape& s : {kShapes[0], kShapes[2], kShapes[4]})
    for (int t : {3, 8}) {
      const Operands o(s.ta, s.tb, s.m, s.n, s.k, -1);
      EXPECT_TRUE(o.agrees(o.run(t, 0.75, -0.5), 0.75, -0.5)) << s.outcome << " threads " << t;
    }
}

#if ZMT_BITS != 32
TEST_F(Api2Driver, SmallNStripesTakenAndDeclined) {
  cpu(ZMT_CPU_AVX512);
  struct {
    zmt_int n, pad;
    bool taken;
  } cases[] = {{3, 3, true}, {2, 3, true}, {8, -1, true}, {8, 3, false}, {4, 3, false}};
  for (const auto& c : cases) {
    standin::reset_log();
    const Operands o('T', 'N', 1000, c.n, 300, c.pad);
    EXPECT_TRUE(o.agrees(o.run(8, 2.0, 0.5), 2.0, 0.5)) << c.n;
    // Stripes go through xdgemm, so more than one call shows that the work was split, and the
    // generic driver must then stay idle. n = 8 is taken only when the leading dimensions are
    // multiples of 256.
    EXPECT_EQ(standin::log.xdgemm > 1, c.taken) << "n " << c.n << " pad " << c.pad;
    EXPECT_EQ(standin::log.drivers[ZMT_STRATEGY_GENERIC] > 0, !c.taken) << c.n;
  }
}
#endif

// The shared copies run directly: copy scheme 1 with fewer packers than
// members, and copy scheme 4 on a 4 x 2 grid of the many-core set.
struct Direct {
  Operands o;
  // Declared after o because it is initialised from o.c. C's descriptor points here, so o.c keeps
  // the input values that agrees() needs.
  std::vector<double> out;
  op_params op{};
  blas_matrix_desc a, b, c;
  thread_info info{};
  Direct(zmt_int m, zmt_int n, zmt_int k, int scheme) : o('N', 'T', m, n, k), out(o.c) {
    op.transa = "N";
    op.transb = "T";
    op.alpha = -1.0;
    op.beta = 0.5;
    blas_initialize_matrix("N", m, k, o.a.data(), o.lda, &a);
    blas_initialize_matrix("T", k, n, o.b.data(), o.ldb, &b);
    blas_initialize_matrix(nullptr, m, n, out.data(), o.ldc, &c);
    info.cpu_type = ZMT_CPU_MANY_CORE;
    info.copy_scheme = scheme;
    // Points into this object, and run() copies the pointer along with info, so all threads share
    // one flag. A copied Direct would still point to the flag of the object it came from.
    info.failure = &info.failure_flag;
  }
  void run(int threads) {
    zmt_gemm_api2::Subsets subsets(threads);
#pragma omp parallel num_threads(threads)
    {
      // Partitioning narrows the descriptors in place to one thread's part, so each thread needs
      // its own copies.
      op_params op2 = op;
      blas_matrix_desc a2 = a, b2 = b, c2 = c;
      thread_info i = info;
      kernel_info k;
      i.thread_number = omp_get_thread_num();
      zmt_blas_dgemm_map_thread_to_kernel(&i, &k.strategy);
      zmt_blas_dgemm_initialize_kernel_info(&op2, &a2, &b2, &c2, &k.strategy, &k);
      if (i.partition_kind == ZMT_PART_COLUMNS) {
        partition_1d(&b2, &i, &k);
        partition_1d(&c2, &i, &k);
      } else {
        partition_2d(&a2, &b2, &c2, &i, &k);
      }
      // Must be read after partitioning: the grid tests leave info.threads at 0 and rely on
      // partition_2d to set it. A thread beyond the grid, such as the ninth on 4 x 2, attaches to
      // no subset and computes nothing.
      if (i.thread_number < i.threads) {
        subsets.attach(&i);
        (i.copy_scheme == ZMT_COPY_SHARED_A ? omp_parallel_acopy : omp_parallel_abcopy)(
            &op2, &a2, &b2, &c2, &i, &k);
      }
    }
  }
};

TEST_F(Api2Driver, SharedACopyWithFewerPackersThanMembers) {
  Direct d(300, 90, 50, ZMT_COPY_SHARED_A);
  d.info.partition_kind = ZMT_PART_COLUMNS;
  d.info.threads = 4;
  // Two of the four members pack and the others just use the packed A, so the log may name threads
  // 0 and 1 only.
  d.info.threads_used = 2;
  d.run(4);
  EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5));
  for (int t : standin::log.a_packers) EXPECT_LT(t, 2);
  // Without this an empty log would satisfy the loop above.
  EXPECT_FALSE(standin::log.a_packers.empty());
}

TEST_F(Api2Driver, SharedABCopyPacksEachOperandOncePerSubset) {
  for (int threads : {8, 9}) {  // a ninth thread lies outside the grid
    standin::reset_log();
    Direct d(200, 150, 40, ZMT_COPY_SHARED_AB);
    d.info.partition_kind = ZMT_PART_GRID_ALONG;
    d.info.split_mode = 2;
    d.info.grid_rows = 4;
    d.info.grid_columns = 2;
    d.run(threads);
    EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5)) << threads;
    EXPECT_EQ(standin::log.gets[ZMT_BUF_A], 4);  // one per grid row
    EXPECT_EQ(standin::log.gets[ZMT_BUF_B], 2);  // one per grid column
    std::size_t a_elements = 0, b_elements = 0;
    // Grid row 0 holds two A blocks (56 rows, blocks of 48), the others one:
    // B panels are packed again for each A block.
    for (const auto& [address, times] : standin::log.packed) {
      const bool in_a = address >= d.o.a.data() && address < d.o.a.data() + d.o.a.size();
      EXPECT_EQ(times, in_a ? 1 : 2);
      a_elements += in_a;
      b_elements += !in_a;
    }
    EXPECT_EQ(a_elements, 200u * 40);
    EXPECT_EQ(b_elements, 150u * 40);
    EXPECT_EQ(standin::log.fallbacks, 0);
  }
}

// A buffer that cannot be had, in one subset only or in all: the same C
// through the fallback, without a hang.
TEST_F(Api2Driver, FailedBuffersGiveTheSameProduct) {
  struct {
    std::uint32_t kind;
    int ordinal;
    int scheme;
  } cases[] = {{ZMT_BUF_A, 0, 1}, {ZMT_BUF_B, 3, 1}, {ZMT_BUF_A, 2, 4}, {ZMT_BUF_B, 0, 4},
               {ZMT_BUF_B, 1, 4}};
  for (const auto& c : cases) {
    standin::reset_log();
    standin::fail_kind = c.kind;
    standin::fail_ordinal = c.ordinal;
    Direct d(200, 150, 40, c.scheme);
    if (c.scheme == ZMT_COPY_SHARED_A) {
      d.info.partition_kind = ZMT_PART_COLUMNS;
      d.info.threads = d.info.threads_used = 6;
    } else {
      d.info.partition_kind = ZMT_PART_GRID_ALONG;
      d.info.split_mode = 2;
      d.info.grid_rows = 3;
      d.info.grid_columns = 2;
    }
    d.run(6);
    EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5)) << "scheme " << c.scheme << " kind " << c.kind;
    // One failed get, even in a single subset, must send all six threads to the fallback; a
    // smaller count would mean that some went on with the packed path.
    EXPECT_EQ(standin::log.fallbacks, 6) << "scheme " << c.scheme << " kind " << c.kind;
  }
  // SetUp restores fail_kind but not fail_ordinal. A leftover ordinal would change which get fails
  // in the run below and in later tests.
  standin::fail_kind = 0;
  standin::fail_ordinal = 0;
  // Through the entry: the shared A of the team cannot be had.
  cpu(ZMT_CPU_AVX512);
  standin::fail_kind = ZMT_BUF_A;
  // The same shape as the table's first entry, for which 8 threads choose the shared A copy, so
  // failing ZMT_BUF_A hits the team's single record.
  const Operands o('N', 'N', 1000, 400, 40);
  EXPECT_TRUE(o.agrees(o.run(8, -1.5, 0.5), -1.5, 0.5));
  standin::fail_kind = 0;
}

}  // namespace
