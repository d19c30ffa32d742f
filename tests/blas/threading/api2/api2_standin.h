// A scalar stand-in for a kernel set of kernel API 2, for the tests of the
// GEMM threading driver and its copy schemes: plain loops for copying,
// scaling, the micro-kernel, the three driver kinds and the fallback;
// buffers from malloc with a failure switch; a log of gets, copies and
// driver calls. The fixture binds it in place of this processor's set.
#pragma once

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
#include "blas/dispatch/dispatch_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/blas_values.h"

namespace api2_test {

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

std::mutex mu;
struct Log {
  int gets[8] = {};                 // by buffer kind
  std::map<const double*, int> packed;  // operand element -> times packed
  std::vector<int> a_packers;       // OpenMP thread numbers that packed A
  int drivers[33] = {};             // calls by strategy kind
  int kernels = 0, fallbacks = 0, xdgemm = 0;
  std::vector<zmt_int> c_rows, c_cols;  // C blocks of the driver calls
  std::vector<std::pair<const double*, double>> ker0_calls;  // C block, beta; in call order
} log;
std::uint32_t fail_kind = 0;  // buffer kind whose get fails
int fail_ordinal = 0;         // 0: every such get; n: only the n-th
std::atomic<int> seen{0};

// A descriptor's elements as element (0, 0) and the steps between rows and
// between columns: every descriptor here addresses linearly, and one
// address call per element costs more than the product itself under the
// 32-bit program's emulator.
struct Strided {
  const double* p;
  std::ptrdiff_t row, col;
  explicit Strided(const blas_matrix_desc& d)
      : p(d.address(0, 0, &d)), row(d.address(1, 0, &d) - p), col(d.address(0, 1, &d) - p) {}
  const double& operator()(zmt_int i, zmt_int j) const { return p[i * row + j * col]; }
};

// C := alpha op(A) op(B) + beta C, C not read for beta = 0.
void plain(const blas_matrix_desc& a, const blas_matrix_desc& b, const blas_matrix_desc& c,
           double alpha, double beta) {
  const Strided sa(a), sb(b);
  for (zmt_int j = 0; j < c.columns; ++j)
    for (zmt_int i = 0; i < c.rows; ++i) {
      double s = 0;
      if (alpha != 0.0) {
        const double* ai = &sa(i, 0);
        const double* bj = &sb(0, j);
        for (zmt_int l = 0; l < a.columns; ++l) s += ai[l * sa.col] * bj[l * sb.row];
      }
      double& x = *c.address(i, j, &c);
      x = (beta == 0.0 ? 0.0 : beta * x) + (alpha == 0.0 ? 0.0 : alpha * s);
    }
}

double* panel_address(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return d->data + i * d->column_offset + j * d->rows;
}
// Element (depth l, index i) of a packed block of `extent` indices in
// panels of w.
double& packed(const blas_matrix_desc& p, zmt_int l, zmt_int i, zmt_int w, zmt_int extent) {
  const zmt_int first = i / w * w, width = std::min(w, extent - first);
  return p.data[first * p.rows + l * width + (i - first)];
}
// Index i's elements of such a block: element l at [l * step].
struct PackedLine {
  const double* p;
  zmt_int step;
  PackedLine(const blas_matrix_desc& b, zmt_int i, zmt_int w, zmt_int extent)
      : p(&packed(b, 0, i, w, extent)), step(std::min(w, extent - i / w * w)) {}
};

void scale(const blas_matrix_desc* c, const double* f) {
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int i = 0; i < c->rows; ++i) {
      double& x = *c->address(i, j, c);
      x = *f == 0.0 ? 0.0 : *f * x;
    }
}
void copy(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha, bool a_side) {
  const zmt_int extent = a_side ? src->rows : src->columns, depth = a_side ? src->columns : src->rows;
  dst->rows = depth;
  dst->columns = extent;
  std::lock_guard<std::mutex> lock(mu);
  if (a_side) log.a_packers.push_back(omp_get_thread_num());
  for (zmt_int e = 0; e < extent; ++e)
    for (zmt_int l = 0; l < depth; ++l) {
      const double* from = a_side ? src->address(e, l, src) : src->address(l, e, src);
      ++log.packed[from];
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
    log.ker0_calls.emplace_back(c->data, *beta);
  }
  for (zmt_int j = 0; j < c->columns; ++j) {
    const PackedLine bj(*pb, j, pb->column_offset, c->columns);
    for (zmt_int i = 0; i < c->rows; ++i) {
      const PackedLine ai(*pa, i, pa->column_offset, c->rows);
      double s = 0;
      for (zmt_int l = 0; l < pa->rows; ++l) s += ai.p[l * ai.step] * bj.p[l * bj.step];
      double& x = *c->address(i, j, c);
      x = (*beta == 0.0 ? 0.0 : *beta * x) + s;
    }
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
  plain(*a, *b, *c, a->columns == 0 ? 0.0 : op->alpha, op->beta);
  return 0;
}
// A arrives packed (alpha folded) in the record; B read in place.
int driver_acopied(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                   gemm_buffers* buf, kernel_info* kinfo) {
  note_driver(ZMT_STRATEGY_ACOPIED, c);
  const blas_matrix_desc& pa = buf->a_panel;
  const Strided sb(*b);
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int i = 0; i < c->rows; ++i) {
      const PackedLine ai(pa, i, pa.column_offset, c->rows);
      const double* bj = &sb(0, j);
      double s = 0;
      for (zmt_int l = 0; l < a->columns; ++l) s += ai.p[l * ai.step] * bj[l * sb.row];
      double& x = *c->address(i, j, c);
      x = (op->beta == 0.0 ? 0.0 : op->beta * x) + s;
    }
  return 0;
}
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
    ++log.gets[kind & 7];
  }
  buf->allocation = nullptr;
  if (kind == fail_kind && (fail_ordinal == 0 || n == fail_ordinal)) return 0;
  if (kind == ZMT_BUF_SHARED_B) {  // one B panel per look-ahead group
    const std::size_t slot = (8 * buf->kb * buf->nb + buf->b_offset + buf->b_align - 1) /
                             buf->b_align * buf->b_align;
    char* p = static_cast<char*>(std::malloc(slot * buf->count + buf->b_offset + 8));
    buf->allocation = p;
    buf->b_panel.data = reinterpret_cast<double*>(p);
    return 0;
  }
  const std::size_t a = kind & ZMT_BUF_A ? buf->mb * buf->kb : 0;
  const std::size_t b = kind & ZMT_BUF_B ? buf->nb * buf->kb : 0;
  double* p = static_cast<double*>(std::malloc((a + b + 1) * sizeof(double)));
  buf->allocation = p;
  buf->a_panel.data = p;
  buf->b_panel.data = p + a;
  return 0;
}
void free_buffers(gemm_buffers* buf) {
  std::free(buf->allocation);
  buf->allocation = nullptr;
}

int api_version() { return 2; }
int map(thread_info* info, gemm_strategy* s) {
  *s = gemm_strategy{};
  s->kind = info->copy_scheme == 1 ? ZMT_STRATEGY_ACOPIED
            : info->copy_scheme == 5 ? ZMT_STRATEGY_NOCOPY
                                     : ZMT_STRATEGY_GENERIC;
  s->mr = tile_of(info->cpu_type).mr;
  s->nr = tile_of(info->cpu_type).nr;
  s->ku = 1;
  return 1;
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
  buf->mb = (std::min<zmt_int>(std::max(a->rows, s->mr), 3 * s->mr) + s->mr - 1) / s->mr * s->mr;
  buf->nb = (std::min<zmt_int>(std::max(b->columns, s->nr), 2 * s->nr) + s->nr - 1) / s->nr * s->nr;
  panel(&buf->a_panel, buf->kb, buf->mb, s->mr);
  panel(&buf->b_panel, buf->kb, buf->nb, s->nr);
  buf->kind = s->kind == ZMT_STRATEGY_ACOPIED ? ZMT_BUF_B : ZMT_BUF_AB;
  buf->b_offset = 16;
  buf->b_align = 64;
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

struct Operands {
  char ta, tb;
  zmt_int m, n, k, lda, ldb, ldc;
  std::vector<double> a, b, c;
  Operands(char ta_, char tb_, zmt_int m_, zmt_int n_, zmt_int k_, zmt_int ld_pad = 3,
           bool nan_c = false)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_) {
    const zmt_int ar = ta == 'N' ? m : k, ac = ta == 'N' ? k : m;
    const zmt_int br = tb == 'N' ? k : n, bc = tb == 'N' ? n : k;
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
  // Sums over contiguous copies of op(A)'s rows and op(B)'s columns.
  std::vector<double> reference(double alpha, double beta) const {
    std::vector<double> r = c, rows(static_cast<std::size_t>(m * k)), cols(static_cast<std::size_t>(k));
    for (zmt_int i = 0; i < m; ++i)
      for (zmt_int l = 0; l < k; ++l) rows[i * k + l] = A(i, l);
    for (zmt_int j = 0; j < n; ++j) {
      for (zmt_int l = 0; l < k; ++l) cols[l] = B(l, j);
      for (zmt_int i = 0; i < m; ++i) {
        const double* ai = rows.data() + i * k;
        double s = 0;
        for (zmt_int l = 0; l < k; ++l) s += ai[l] * cols[l];
        double& x = r[i + j * ldc];
        x = (beta == 0.0 ? 0.0 : beta * x) + (alpha == 0.0 ? 0.0 : alpha * s);
      }
    }
    return r;
  }
  // The reference of the last (alpha, beta) asked for: the tables check one
  // product at several thread counts, and under the 32-bit program's
  // emulator the plain loops cost as much as the product itself.
  mutable std::vector<double> last_ref;
  mutable double last_alpha = 0, last_beta = 0;
  ::testing::AssertionResult agrees(const std::vector<double>& got, double alpha, double beta) const {
    if (last_ref.empty() || !(alpha == last_alpha && beta == last_beta)) {
      last_ref = reference(alpha, beta);
      last_alpha = alpha;
      last_beta = beta;
    }
    const std::vector<double>& want = last_ref;
    const double bound = 8 * std::numeric_limits<double>::epsilon() * (k + 2) *
                         (std::fabs(alpha) * k + std::fabs(beta) + 1);
    for (std::size_t e = 0; e < got.size(); ++e) {
      const bool rows_only = static_cast<zmt_int>(e % ldc) >= m;  // padding: untouched
      const double w = rows_only ? c[e] : want[e];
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


}  // namespace api2_test
