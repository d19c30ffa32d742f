#include "support/api2_test_set.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "blas/dtrsm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/blas_values.h"

namespace zmt_test {
namespace api2set {
namespace {

// Guards g_log, including its live count. The failure switches are atomics instead, because get
// reads them before it takes the lock.
std::mutex mu;
Log g_log;
std::atomic<std::uint32_t> g_fail_kind{0};
std::atomic<int> g_fail_ordinal{0};
std::atomic<int> g_fail_seen{0};
Blocks g_blocks;
std::atomic<bool> g_omit_triangular{false};

constexpr zmt_int kKu = 8;

// Next multiple of u for a non-negative a and a positive u: 17 with u = 8 gives 24 / 8 * 8 = 24,
// and 16 stays 16.
zmt_int round_up(zmt_int a, zmt_int u) { return (a + u - 1) / u * u; }

double* packed_address(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return d->data + i + j * d->ld;
}

// An m x n operand: element (i, j) at p[i·rs + j·cs].
struct View {
  double* p;
  zmt_int rs, cs;
  double& operator()(zmt_int i, zmt_int j) const { return p[i * rs + j * cs]; }
};
// A transposed operand is handled by swapping the strides: element (i, j) of op(A) is then read at
// data[j + i * ld]. Loops written against a View need no transposed variant.
View view_of(const blas_matrix_desc& d) {
  if (d.address == getPointer_trans) return {d.data, d.ld, 1};
  return {d.data, 1, d.ld};  // plain layout, and packed panels as depth x extent
}
// A packed panel read as its extent x depth transpose (a packed A).
View packed_a(const blas_matrix_desc& d) { return {d.data, d.ld, 1}; }

// C := beta·C + alpha·A·B (beta 0: C not read), skipping zero terms of
// whichever operand is sparser.
void product(zmt_int m, zmt_int n, zmt_int k, double alpha, View A, View B, double beta, View C) {
  // Scaling comes before the early return, so C still gets its beta when alpha or k is zero. With
  // beta zero the old value is not read, and a NaN in C cannot survive.
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) C(i, j) = beta == 0.0 ? 0.0 : (beta == 1.0 ? C(i, j) : beta * C(i, j));
  if (alpha == 0.0 || k == 0 || m == 0 || n == 0) return;
  long nza = 0, nzb = 0;
  for (zmt_int l = 0; l < k; ++l) {
    for (zmt_int i = 0; i < m; ++i) nza += A(i, l) != 0.0;
    for (zmt_int j = 0; j < n; ++j) nzb += B(l, j) != 0.0;
  }
  // Walking A's nonzeros costs nza * n updates and walking B's costs nzb * m. With m = 100, n =
  // 10, nza = 50 and nzb = 20 that is 500 against 2000, so A is walked.
  if (nza * n <= nzb * m) {
    for (zmt_int l = 0; l < k; ++l)
      for (zmt_int i = 0; i < m; ++i) {
        const double a = A(i, l);
        if (a == 0.0) continue;
        for (zmt_int j = 0; j < n; ++j) C(i, j) += alpha * a * B(l, j);
      }
  } else {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int l = 0; l < k; ++l) {
        const double b = B(l, j);
        if (b == 0.0) continue;
        for (zmt_int i = 0; i < m; ++i) C(i, j) += alpha * A(i, l) * b;
      }
  }
}

// ---- triangular operations on descriptors ------------------------------------

bool tri_lower(const blas_matrix_desc& a) {
  // Tells whether op(A), not the stored A, is lower triangular. A stored upper triangle that is
  // transposed has one condition true and the other false, which gives lower; upper without
  // transposition gives false.
  return ((a.flags & ZMT_MAT_UPPER) != 0) != ((a.flags & ZMT_MAT_NOTRANS) != 0);
}

// The triangle T of the equivalent left-side operation (op(A), or op(A)^T for
// the right side) as off-diagonal columns and a diagonal.
struct Triangle {
  bool lower;
  std::vector<std::vector<std::pair<zmt_int, double>>> columns;
  std::vector<double> diagonal;
};
Triangle triangle_of(const op_params& op, const blas_matrix_desc& a) {
  const bool left = op.side_code == 0, unit = op.diag_code == 0;
  const zmt_int k = a.rows;
  Triangle t;
  // A right-side operation is turned into a left-side one by transposing, which swaps lower and
  // upper. For the right side the result is therefore the opposite of tri_lower.
  t.lower = left == tri_lower(a);
  t.columns.resize(static_cast<std::size_t>(k));
  t.diagonal.resize(static_cast<std::size_t>(k));
  for (zmt_int c = 0; c < k; ++c) {
    // With a unit diagonal the stored value is not read, since it may hold anything.
    t.diagonal[c] = unit ? 1.0 : *a.address(c, c, &a);
    const zmt_int r0 = t.lower ? c + 1 : 0, r1 = t.lower ? k : c;
    for (zmt_int r = r0; r < r1; ++r) {
      // The right side reads (c, r) for (r, c), which matches the flipped triangle above. Address
      // works on op(A), so the caller's transposition is already covered.
      const double v = left ? *a.address(r, c, &a) : *a.address(c, r, &a);
      if (v != 0.0) t.columns[c].push_back({r, v});
    }
  }
  return t;
}

// Each right-hand side of B (a column for the left side, a row for the
// right side) as a strided vector.
template <class Fn>
void each_rhs(const op_params& op, const blas_matrix_desc& b, Fn fn) {
  const bool left = op.side_code == 0;
  const zmt_int count = left ? b.columns : b.rows;
  for (zmt_int v = 0; v < count; ++v) {
    // A column starts ld elements after the previous one and has stride 1; a row starts one
    // element after the previous one and has stride ld.
    double* x = left ? b.data + v * b.ld : b.data + v;
    fn(x, left ? zmt_int{1} : b.ld);
  }
}

void scale_b(const blas_matrix_desc& b, double f) {
  for (zmt_int j = 0; j < b.columns; ++j)
    for (zmt_int i = 0; i < b.rows; ++i) {
      double& x = b.data[i + j * b.ld];
      // Zero is assigned rather than multiplied in, so NaN and infinity in B are cleared too.
      x = f == 0.0 ? 0.0 : f * x;
    }
}

// Overwrites B with the solution. Alpha scales the right-hand sides first, and an alpha of zero
// ends the work there without reading the triangle.
void solve(const op_params& op, const blas_matrix_desc& a, const blas_matrix_desc& b) {
  if (b.rows < 1 || b.columns < 1) return;
  if (op.alpha != 1.0) scale_b(b, op.alpha);
  if (op.alpha == 0.0) return;
  const Triangle t = triangle_of(op, a);
  const zmt_int k = a.rows;
  each_rhs(op, b, [&](double* x, zmt_int s) {
    for (zmt_int q = 0; q < k; ++q) {
      // Substitution runs forward for a lower triangle and backward for an upper one. Each unknown
      // is final once divided by its diagonal, and its column is then subtracted from the unknowns
      // still to come.
      const zmt_int c = t.lower ? q : k - 1 - q;
      double& xc = x[c * s];
      xc /= t.diagonal[c];
      for (const auto& e : t.columns[c]) x[e.first * s] -= e.second * xc;
    }
  });
}

void trmm(const op_params& op, const blas_matrix_desc& a, const blas_matrix_desc& b) {
  if (b.rows < 1 || b.columns < 1) return;
  if (op.alpha != 1.0) scale_b(b, op.alpha);
  if (op.alpha == 0.0) return;
  const Triangle t = triangle_of(op, a);
  const zmt_int k = a.rows;
  each_rhs(op, b, [&](double* x, zmt_int s) {
    for (zmt_int q = 0; q < k; ++q) {
      // The order is the reverse of the solve's, because x is overwritten in place and each xc
      // must still be the input value. For T = [2 0; 3 4] and x = (1, 1), column 1 gives x1 = 4,
      // then column 0 adds 3 to make 7 and sets x0 = 2.
      const zmt_int c = t.lower ? k - 1 - q : q;
      const double xc = x[c * s];
      for (const auto& e : t.columns[c]) x[e.first * s] += e.second * xc;
      x[c * s] = t.diagonal[c] * xc;
    }
  });
}

bool triangular(const op_params* op) {
  return op->operation == ZMT_OP_TRMM || op->operation == ZMT_OP_TRSM;
}

// The member pointer selects the list, so drivers and fallbacks share one record format. The
// thread number is taken on the calling thread, which ties each piece of B to the thread that
// handled it.
void note(std::vector<TriCall> Log::*list, const op_params* op, const blas_matrix_desc* a,
          const blas_matrix_desc* b) {
  std::lock_guard<std::mutex> lock(mu);
  (g_log.*list).push_back(
      {op->operation, a->data, a->rows, b->data, b->rows, b->columns, omp_get_thread_num()});
}

// ---- kernel_info routines -------------------------------------------------------

void scale(const blas_matrix_desc* c, const double* f) { scale_b(*c, *f); }

// Row e of the source becomes column e of the panel, with depth running contiguously. Alpha is
// multiplied in here, so a consumer of the panel must not apply the same alpha again.
void copy_a(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
            const std::int64_t*) {
  const View s = view_of(*src);
  for (zmt_int e = 0; e < src->rows; ++e)
    for (zmt_int l = 0; l < src->columns; ++l) dst->data[l + e * dst->ld] = *alpha * s(e, l);
}
void copy_a_triangle(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
                     const std::int64_t* offset) {
  {
    // The lock covers only the log entry, so threads can pack their panels at the same time.
    std::lock_guard<std::mutex> lock(mu);
    g_log.triangle_packers.push_back(omp_get_thread_num());
  }
  copy_a(src, dst, alpha, offset);
}
void copy_b(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
            const std::int64_t*) {
  const View s = view_of(*src);
  for (zmt_int j = 0; j < src->columns; ++j)
    for (zmt_int i = 0; i < src->rows; ++i) dst->data[i + j * dst->ld] = *alpha * s(i, j);
}

// The packed panel's diagonal (depth e + offset of extent e) becomes 1.
void diag_scale(blas_matrix_desc* panel, std::int64_t offset) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++g_log.diag_scales;
  }
  for (zmt_int e = 0; e < panel->columns; ++e) {
    // The diagonal may run out of the panel. With offset 2 and a depth of 5, extents 0 to 2 set
    // depths 2 to 4, and extent 3 would reach depth 5 and is skipped.
    const zmt_int l = e + static_cast<zmt_int>(offset);
    if (l >= 0 && l < panel->rows) panel->data[l + e * panel->ld] = 1.0;
  }
}

// C := alpha·PA·PB, added to C unless beta is 0.
void ker0(const double* alpha, const blas_matrix_desc* pa, const blas_matrix_desc* pb,
          const double* beta, const blas_matrix_desc* c, const std::int64_t*) {
  // Beta serves only as a switch between overwrite and add; a value such as 0.5 adds to C without
  // scaling it.
  product(c->rows, c->columns, pa->rows, *alpha, packed_a(*pa), view_of(*pb),
          *beta == 0.0 ? 0.0 : 1.0, view_of(*c));
}

// C := alpha·tri(PA)·PB, where row e of the panel holds its diagonal at
// depth e + offset and only the triangle's side of it is read.
template <bool Lower>
void tri_kernel(const double* alpha, const blas_matrix_desc* pa, const blas_matrix_desc* pb,
                const double*, const blas_matrix_desc* c, const std::int64_t* offset) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++g_log.tri_kernels;
  }
  const View A = packed_a(*pa), B = view_of(*pb), C = view_of(*c);
  const zmt_int depth = pa->rows, off = static_cast<zmt_int>(*offset);
  // C is cleared first, so a row whose part of the triangle lies outside the panel ends as zero
  // rather than keeping old data.
  for (zmt_int j = 0; j < c->columns; ++j)
    for (zmt_int e = 0; e < c->rows; ++e) C(e, j) = 0.0;
  for (zmt_int e = 0; e < c->rows; ++e) {
    // The bounds include the diagonal and are clipped to the panel. With depth 8, offset 4 and row
    // 1, the lower kernel reads depths 0 to 5 and the upper one reads 5 to 7.
    const zmt_int l0 = Lower ? 0 : std::max<zmt_int>(0, e + off);
    const zmt_int l1 = Lower ? std::min(depth, e + off + 1) : depth;
    for (zmt_int l = l0; l < l1; ++l) {
      const double a = A(e, l);
      if (a == 0.0) continue;
      for (zmt_int j = 0; j < c->columns; ++j) C(e, j) += *alpha * a * B(l, j);
    }
  }
}

int driver_gemm(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                gemm_buffers*, kernel_info*) {
  product(c->rows, c->columns, a->columns, op->alpha, view_of(*a), view_of(*b), op->beta,
          view_of(*c));
  return 0;
}
// A arrives packed (alpha folded in) in the record; B is read in place.
int driver_acopied(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                   gemm_buffers* buf, kernel_info*) {
  // Alpha is 1 because packing already applied it, and k comes from A's descriptor rather than
  // from the panel's depth.
  product(c->rows, c->columns, a->columns, 1.0, packed_a(buf->a_panel), view_of(*b), op->beta,
          view_of(*c));
  // Beta has now been applied to C, so a further call with the same op adds its product instead of
  // scaling C again.
  op->beta = 1.0;
  return 0;
}
int driver_triangular(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc*,
                      gemm_buffers*, kernel_info*) {
  // The call is logged before B is overwritten, with the sizes as the thread received them. C is
  // not used, because the result replaces B.
  note(&Log::drivers, op, a, b);
  if (op->operation == ZMT_OP_TRMM)
    trmm(*op, *a, *b);
  else
    solve(*op, *a, *b);
  return 0;
}
// Does the same arithmetic as the drivers but logs separately, so a test can tell which path was
// taken even though the results agree.
void fallback(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c) {
  if (triangular(op)) {
    note(&Log::fallbacks, op, a, b);
    if (op->operation == ZMT_OP_TRMM)
      trmm(*op, *a, *b);
    else
      solve(*op, *a, *b);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    ++g_log.gemm_fallbacks;
  }
  product(c->rows, c->columns, a->columns, op->alpha, view_of(*a), view_of(*b), op->beta,
          view_of(*c));
}

// ---- buffers -------------------------------------------------------------------

void panel(blas_matrix_desc* d, double* data, zmt_int kb, zmt_int extent) {
  *d = blas_matrix_desc{};
  d->data = data;
  // In a packed panel the rows are the depth and the columns the extent, so ld equals the k block
  // and the columns lie back to back.
  d->rows = d->rows0 = kb;
  d->columns = extent;
  d->ld = kb;
  d->element_size = 8;
  d->flags = ZMT_MAT_PACKED;
  d->address = packed_address;
}

// A failed get also returns 0; the null allocation is what marks it, so callers have to test that
// field.
int get(gemm_buffers* buf) {
  const std::uint32_t kind = buf->kind;
  // Only gets of the failing kind advance the counter, so the ordinal counts within that kind
  // across all threads.
  const int n = kind == g_fail_kind.load() ? ++g_fail_seen : 0;
  const int ordinal = g_fail_ordinal.load();
  std::lock_guard<std::mutex> lock(mu);
  // Kinds of 5 and above share the last slot, which keeps the index inside the array.
  ++g_log.gets[std::min<std::uint32_t>(kind, 5)];
  buf->allocation = nullptr;
  if (kind == g_fail_kind.load() && (ordinal == 0 || n == ordinal)) {
    ++g_log.failed_gets;
    return 0;
  }
  const zmt_int shared = std::max<zmt_int>(buf->count, 1);
  // Kinds 1 to 3: A, B or both; the shared-panel kinds get room for both.
  const zmt_int a = (kind & ZMT_BUF_A) || kind > 3 ? buf->mb : 0;
  // B's room grows with the count, one panel of nb for each, while A gets a single panel of mb.
  const zmt_int b = (kind & ZMT_BUF_B) || kind > 3 ? buf->nb * shared : 0;
  // The 8 extra doubles keep the request above zero bytes. For kind 3 with kb = 128 and mb = nb =
  // 24 the size is 48 * 128 + 8 = 6152 doubles, and the B panel starts 3072 doubles in.
  double* p = static_cast<double*>(
      std::malloc(static_cast<std::size_t>((a + b) * buf->kb + 8) * sizeof(double)));
  buf->allocation = p;
  panel(&buf->a_panel, p, buf->kb, buf->mb);
  panel(&buf->b_panel, p + a * buf->kb, buf->kb, buf->nb);
  ++g_log.live;
  return 0;
}
void free_buffers(gemm_buffers* buf) {
  // Makes it harmless to free after a failed get or to free twice, and keeps the live count in
  // step with real allocations.
  if (buf->allocation == nullptr) return;
  std::free(buf->allocation);
  buf->allocation = nullptr;
  std::lock_guard<std::mutex> lock(mu);
  --g_log.live;
}

// ---- set entries -------------------------------------------------------------------

int api_version() { return 2; }
int check(gemm_strategy*) { return 1; }

int map(thread_info* info, gemm_strategy* s) {
  *s = gemm_strategy{};
  s->mode = 2;
  switch (info->copy_scheme) {
    case 1: s->kind = ZMT_STRATEGY_ACOPIED; break;
    case 3: s->kind = ZMT_STRATEGY_GENERIC32; break;
    case 5: s->kind = ZMT_STRATEGY_NOCOPY; break;
    default: s->kind = ZMT_STRATEGY_GENERIC; break;
  }
  if (info->cpu_type == ZMT_CPU_AVX2) {
    s->mr = 12;
    s->nr = 4;
  } else if (info->cpu_type == ZMT_CPU_MANY_CORE) {
    s->mr = 8;
    s->nr = 28;
  } else {
    s->mr = 24;
    s->nr = 8;
  }
  s->ku = kKu;
  // The tile sizes rounded to multiples of 8: the 12 x 4 tile gives 16 and 8, the 8 x 28 tile
  // gives 8 and 32.
  s->mr8 = round_up(s->mr, 8);
  s->nr8 = round_up(s->nr, 8);
  s->ku8 = kKu;
  s->check = check;
  return 1;
}

void fill_kinfo(op_params* op, blas_matrix_desc* a, blas_matrix_desc*, blas_matrix_desc*,
                gemm_strategy* s, kernel_info* k) {
  const gemm_strategy strategy = *s;  // s may be k's own strategy
  *k = kernel_info{};
  k->strategy = strategy;
  k->scale = scale;
  k->copy_b = copy_b;
  k->ker0 = ker0;
  k->fallback = fallback;
  // Leaves early with the common entries and the fallback set, while the name, A packing,
  // triangular kernel and driver stay null.
  if (triangular(op) && g_omit_triangular) return;
  if (triangular(op)) {
    k->name = op->operation == ZMT_OP_TRMM ? "DTRMM" : "DTRSM";
    k->copy_a = copy_a_triangle;
    k->diag_scale = diag_scale;  // also for a non-unit diagonal: a wrong call shows
    // Chosen by the triangle of op(A), so a transposed upper matrix gets the lower kernel.
    k->tri_kernel = tri_lower(*a) ? tri_kernel<true> : tri_kernel<false>;
    k->driver = driver_triangular;
    return;
  }
  k->name = "DGEMM";
  k->copy_a = copy_a;
  k->driver = strategy.kind == ZMT_STRATEGY_ACOPIED ? driver_acopied : driver_gemm;
}

void init_buffers(blas_matrix_desc* a, blas_matrix_desc* b, gemm_strategy* s, gemm_buffers* buf) {
  *buf = gemm_buffers{};
  const zmt_int k = a->columns;
  buf->kb = g_blocks.kb ? g_blocks.kb : k_block(s->mr, s->nr, k);
  // Covers all rows up to a cap of 5000, in whole tiles: with mr = 24, 30 rows give 48 and the cap
  // becomes 5016.
  buf->mb = g_blocks.mb ? g_blocks.mb
                        : round_up(std::min<zmt_int>(std::max(a->rows, s->mr), 5000), s->mr);
  // B is cut finer when k is under 48. The cap is applied before rounding, so a tile with nr = 28
  // turns 24 into 28.
  buf->nb = g_blocks.nb ? g_blocks.nb
                        : round_up(std::min<zmt_int>(std::max(b->columns, s->nr), k < 48 ? 24 : 192),
                                   s->nr);
  // The shapes are known before any memory exists; get later rebuilds both descriptors with real
  // data pointers.
  panel(&buf->a_panel, nullptr, buf->kb, buf->mb);
  panel(&buf->b_panel, nullptr, buf->kb, buf->nb);
  buf->kind = s->kind == ZMT_STRATEGY_ACOPIED ? ZMT_BUF_B : ZMT_BUF_AB;
  buf->count = 1;
  buf->get = get;
  buf->free = free_buffers;
}

void xdgemm(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
            const double* alpha, const double* a, const zmt_int* lda, const double* b,
            const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc, zmt_strlen,
            zmt_strlen) {
  blas_matrix_desc A, B, C;
  // The const_cast only fits the descriptor's pointer type; product reads A and B and writes
  // through C alone.
  blas_initialize_matrix(ta, *m, *k, const_cast<double*>(a), *lda, &A);
  blas_initialize_matrix(tb, *k, *n, const_cast<double*>(b), *ldb, &B);
  blas_initialize_matrix(nullptr, *m, *n, c, *ldc, &C);
  product(*m, *n, *k, *alpha, view_of(A), view_of(B), *beta, view_of(C));
}

void xdtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
            const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
            const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen,
            zmt_strlen) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++g_log.xdtrsm;
  }
  // The character arguments are turned into the same op and descriptors that solve takes from the
  // drivers, so both paths share one solver. Only the xdtrsm counter records this path.
  const zmt_dtrsm::Api2Call call =
      zmt_dtrsm::api2_call(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
  solve(call.op, call.a, call.b);
}

}  // namespace

Log snapshot() {
  std::lock_guard<std::mutex> lock(mu);
  return g_log;
}

// Also restarts the failure ordinal. Buffers should all be freed by now, since freeing one later
// would take the cleared live count below zero.
void reset_log() {
  std::lock_guard<std::mutex> lock(mu);
  g_log = Log{};
  g_fail_seen = 0;
}

void fail_gets(std::uint32_t kind, int ordinal) {
  g_fail_ordinal = ordinal;
  g_fail_seen = 0;
  // The kind is stored last, so a get that sees the new kind also finds the new ordinal and a
  // count restarted from zero.
  g_fail_kind = kind;
}

void set_blocks(Blocks b) { g_blocks = b; }

void omit_triangular_rows(bool omit) { g_omit_triangular = omit; }

zmt_int k_block(zmt_int mr, zmt_int nr, zmt_int k) {
  // Above `low` the triangle is halved, from twice `top` on the block is `top`.
  zmt_int top = 384, low = 384;                      // avx512
  if (mr == 12 && nr == 4) top = 192, low = 256;     // avx2
  if (mr == 8 && nr == 28) top = 336, low = 336;     // many-core
  // With the 24 x 8 tile, k = 1000 gives 384, k = 500 gives 250 rounded up to 256, and k = 100
  // gives the minimum of 128. With 12 x 4, k = 256 still stays in one block of 256, larger than
  // that tile's top of 192.
  if (k >= 2 * top) return top;
  if (k > low) return round_up(k / 2, kKu);
  return std::max<zmt_int>(round_up(k, kKu), 128);
}

Binding::Binding(int cpu_type)
    : version_(zmt_dispatch::slot_get_kernel_api_version, api_version),
      map_(zmt_dispatch::slot_dgemm_map_thread_to_kernel, map),
      kinfo_(zmt_dispatch::slot_dgemm_initialize_kernel_info, fill_kinfo),
      buffers_(zmt_dispatch::slot_dgemm_initialize_buffers, init_buffers),
      xdgemm_(zmt_dispatch::slot_xdgemm, xdgemm),
      xdtrsm_(zmt_dispatch::slot_xdtrsm, xdtrsm) {
  setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(cpu_type).c_str(), 1);
  // Must follow setenv, so that the next detection reads the forced type.
  zmt_serv_cpu_detect_reset();
  fail_gets(0);
  set_blocks({});
  omit_triangular_rows(false);
  reset_log();
}

// The body runs before the members are destroyed, so the switches and the CPU type are cleared
// while the slots are still bound; the bindings are then released in reverse order.
Binding::~Binding() {
  fail_gets(0);
  set_blocks({});
  omit_triangular_rows(false);
  unsetenv("ZMT_DEBUG_CPU_TYPE");
  zmt_serv_cpu_detect_reset();
}

std::vector<double> sparse_triangle(zmt_int k, zmt_int lda, bool upper, bool unit, int salt) {
  // The 7.0 also fills the padding rows between k and lda, and an order of 0 still yields one
  // column of storage.
  std::vector<double> a(static_cast<std::size_t>(lda * std::max<zmt_int>(k, 1)), 7.0);
  for (zmt_int j = 0; j < k; ++j) {
    double* col = a.data() + j * lda;
    // The triangle's part of column j: rows [r0, r1).
    const zmt_int r0 = upper ? 0 : j + 1, r1 = upper ? j : k;
    std::fill(col + r0, col + r1, 0.0);
    col[j] = unit ? 1e3 : 2.0 + hashed_value(j, salt);
    for (zmt_int d = 1; d <= 3; ++d) {
      const zmt_int i = upper ? j - d : j + d;
      if (i >= r0 && i < r1) col[i] = hashed_value(i + j * k, salt + 1) / 16;
    }
    // An empty column part has to be skipped: for an upper triangle's first column the clamped row
    // below would be -1, and for a lower triangle's last column it would hit the diagonal.
    for (zmt_int t = 0; t < 8 && r1 > r0; ++t) {
      const double u = hashed_value(j * 8 + t, salt + 2) + 0.5;
      const zmt_int i = r0 + static_cast<zmt_int>(u * static_cast<double>(r1 - r0));
      // The clamp handles u = 1, which would give row r1. Draws may land on the same row or on the
      // band, so the number of entries varies.
      col[std::min(i, r1 - 1)] = hashed_value(i + j * k, salt + 3) / 16;
    }
  }
  return a;
}

std::vector<Entry> op_entries(const std::vector<double>& a, zmt_int k, zmt_int lda, bool upper,
                              bool notrans, bool unit) {
  std::vector<Entry> out;
  for (zmt_int j = 0; j < k; ++j)
    for (zmt_int i = 0; i < k; ++i) {
      // Off the diagonal, i < j means above it, so an entry is kept only when that agrees with
      // upper.
      if (i != j && (i < j) != upper) continue;
      const double v = i == j && unit ? 1.0 : a[i + j * lda];
      if (v == 0.0) continue;
      // Transposition is settled here by swapping the indices, so multiply needs no case for it.
      out.push_back(notrans ? Entry{i, j, v} : Entry{j, i, v});
    }
  return out;
}

std::vector<double> multiply(const std::vector<Entry>& op_a, bool left, zmt_int m, zmt_int n,
                             double alpha, const std::vector<double>& b, zmt_int ldb) {
  // The result goes to a separate array, so every term reads the original B and the entries can
  // come in any order.
  std::vector<double> out(b.size(), 0.0);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = m; i < ldb; ++i) out[i + j * ldb] = b[i + j * ldb];  // padding kept
  for (const Entry& e : op_a) {
    if (left) {
      for (zmt_int j = 0; j < n; ++j) out[e.row + j * ldb] += e.value * b[e.column + j * ldb];
    } else {
      // For the right side, entry (r, c) adds column r of B to column c of the result.
      for (zmt_int i = 0; i < m; ++i) out[i + e.column * ldb] += b[i + e.row * ldb] * e.value;
    }
  }
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) out[i + j * ldb] *= alpha;
  return out;
}

}  // namespace api2set
}  // namespace zmt_test
