// zmt_bench: speed of the library's DGEMM (square and LU-shaped), DTRSM, LU
// factorisation and (on request) DGEMV, as GFlops, as a fraction of this machine's peak for the
// instruction level of the kernel set that ran (measured in the same run),
// and as a ratio to Debian's OpenBLAS run side by side at the same thread
// count. Not a test: run it by hand on a quiet machine.
//
//   zmt_bench [--set def|tx|sx|sx-plain|sx3|sx3-e0|avx|avx2|avx512|avx512_hc|auto] [--peer-core NAME|auto|none]
//             [--threads 1,8] [--n1 2000] [--nall 4000] [--kb 128] [--reps 3]
//             [--only dgemm,dgemm_lu,dtrsm,dtrsm_lu,lu,dgemv,nocopy,ceiling,avxkernel,sxkernel,sx3kernel,txkernel,sxsmall,omatcopy,imatcopy,omatadd]
//             [--shape MxNxK,...]
//   sx: CPU type 2 with reproducibility off (the sx set, its qtw descriptor on
//   a processor with SSE4.1); sx-plain: the same on a CPUID table that
//   presents this processor without SSE4.1 (the plain descriptor). Both are
//   compared with OpenBLAS's Core2 kernels unless --peer-core says otherwise;
//   until the sx set is bound to its CPU type its GEMM entries are bound
//   through the dispatch seam. sxsmall (default with these sets): the
//   small-shape table, time per call of NN products with m, n in
//   {2, 4, 8, 10}, k = 2 to 10, beta 1, through zmt_blas_dgemm, through the
//   front's road without the small-matrix kernels, and through OpenBLAS.
//   avx: until the avx set is bound to its CPU type, only the DGEMM cases,
//   1 thread, through the set's blocked driver called directly, and its
//   kernel entry on packed 512 x 256 x 256 blocks (ker0).
//   avxkernel: that kernel line (1 thread) with --set avx whether or not the
//   set is bound; not in the default list.
//   dgemv: the N and T products at 4000 x 4000, not in the default list.
//   ceiling: with --set avx512, avx512_hc, avx2, avx, tx, sx or sx-plain, the set's packed
//   micro-kernel on private blocks (480 x 192, avx 512 x 256, tx 480 x 2000,
//   sx 512 or 448 x 256) at the drivers' depth, every thread at once,
//   beside the peak and the peak loop held for the same time: the kernel's
//   own rate on that many threads, without packing or waits; not in the
//   default list.
//   nocopy: shapes of the no-copy path (m or n below 192) of the avx512 set
//   (NN, NT, TN, TT), of the avx set (small and thin products, 1 thread,
//   beside its packed road; --set avx) or of the avx2 set (NN, NT, TN, TT; --set avx2), each also run
//   on the set's packed path through its kernel_info and checked against the
//   no-copy kernels' scalar model; not in the default list. With
//   ZMT_NOCOPY_ROWS set (comma-separated prefixes of "TN 4000x40x4000 10",
//   letters, shape and ten times beta) only the rows it names run.
//   sx3: CPU type 3 (the sx3 set, its second kernel family on a processor
//   with AES); sx3-e0: the same with ZMT_CBWR=AUTO (its first family). Both
//   are compared with OpenBLAS's Nehalem kernels unless --peer-core says
//   otherwise, and print the small-shape table (sxsmall) of the sx3 front.
//   sxkernel: the sx set's kernel entries (plain and qtw descriptors) on one
//   block of L2-resident packed operands, 1 thread; not in the default list.
//   sx3kernel: the same for the sx3 set's two kernel entries on a 384 x 512 x 256 block.
//   txkernel (earlier program): the tx set's full-depth kernel without tails
//   on packed 448 x 64 x 112 panels beside the sx plain entry on the same
//   sizes, 1 thread; not in the default list.
//   omatcopy, imatcopy, omatadd (earlier 64-bit program): the transposition
//   family's d lines at n = 4000 and 4096 (the copy also at 8000, and z at
//   4000 against a memcpy of its own bytes), 1 thread
//   and every --threads count, beside a memcpy of the same bytes, a plain
//   loop (1 thread) and OpenBLAS's domatcopy_, dimatcopy_ and dgeadd_; not
//   in the default list. --set tx forces CPU type 1 there. Asked for alone,
//   they run beside OpenBLAS's Prescott kernels with --set def and tx,
//   Core2 with sx, Nehalem with sx3 and Sandybridge with avx.
//   --shape: NN products of these sizes (m x n x k, leading dimensions m, k,
//   m) at every thread count, besides the cases of --only.
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/kernel_ceiling.h"
#include "bench/peak.h"
#include "bench/peer.h"
#include "bench/sx_front.h"
#include "bench/sx_kernel.h"
#include "bench/trans_bench.h"
#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#if ZMT_PREV_RELEASE && ZMT_BITS == 64
#include "blas/kernel/avx2/prev/desc_avx2.h"
#endif
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/frontends/lapack_iface.h"
#include "service/threads/threads.h"

namespace {

using zmt_bench::Level;

struct Options {
  std::string set = "def";
  // Debian's OpenBLAS serves this core type with its SSE2/SSE3 kernels, the
  // level of the baseline set; the core it runs is printed with the results.
  std::string peer_core;  // default: by set (below)
  std::vector<int> threads;
  int n1 = 2000, nall = 4000, kb = 128, reps = 3;
  bool large_pages = true;
  std::vector<std::string> only = {"dgemm", "dgemm_lu", "dtrsm", "dtrsm_lu", "lu"};
  bool only_given = false;
  struct Shape {
    int m, n, k;
  };
  std::vector<Shape> shapes;
};

// "MxNxK" with positive sizes; false when the text is not of that form.
bool parse_shape(const std::string& text, Options::Shape* shape) {
  long v[3];
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtol(p, &end, 10);
    if (end == p || v[i] <= 0 || v[i] > 1000000) return false;
    if (i < 2 && *end != 'x') return false;
    if (i == 2 && *end != '\0') return false;
    p = end + 1;
  }
  *shape = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])};
  return true;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: zmt_bench [--set def|tx|sx|sx-plain|sx3|sx3-e0|avx|avx2|avx512|avx512_hc|auto] [--peer-core NAME|auto|none] [--threads LIST]\n"
               "                 [--n1 N] [--nall N] [--kb K] [--reps R] [--only LIST]\n"
               "                 [--shape MxNxK[,MxNxK...]] [--small-pages]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    auto number = [&]() {
      const std::string v = value();
      char* end = nullptr;
      const long x = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || x <= 0 || x > 1000000) usage();
      return static_cast<int>(x);
    };
    if (a == "--set") o.set = value();
    else if (a == "--peer-core") o.peer_core = value();
    else if (a == "--threads") {
      for (const auto& t : split(value())) {
        char* end = nullptr;
        const long x = std::strtol(t.c_str(), &end, 10);
        if (*end != '\0' || x <= 0 || x > 4096) usage();
        o.threads.push_back(static_cast<int>(x));
      }
    } else if (a == "--n1") o.n1 = number();
    else if (a == "--nall") o.nall = number();
    else if (a == "--kb") o.kb = number();
    else if (a == "--reps") o.reps = number();
    else if (a == "--only") o.only = split(value()), o.only_given = true;
    else if (a == "--small-pages") o.large_pages = false;
    else if (a == "--shape") {
      for (const auto& t : split(value())) {
        Options::Shape shape;
        if (!parse_shape(t, &shape)) usage();
        o.shapes.push_back(shape);
      }
    }
    else usage();
  }
  if (o.set != "def" && o.set != "tx" && o.set != "sx" && o.set != "sx-plain" && o.set != "sx3" &&
      o.set != "sx3-e0" && o.set != "avx" && o.set != "avx2" &&
      o.set != "avx512" && o.set != "avx512_hc" && o.set != "auto" &&
      !(ZMT_PREV_RELEASE && o.set == "tx"))
    usage();
  const bool sx = o.set == "sx" || o.set == "sx-plain";
  const bool sx3 = o.set == "sx3" || o.set == "sx3-e0";
  if ((sx || sx3) && !o.only_given) o.only.push_back("sxsmall");
  if (sx && o.peer_core.empty()) o.peer_core = "Core2";
  if (sx3 && o.peer_core.empty()) o.peer_core = "Nehalem";
  if (o.set == "tx" && o.peer_core.empty()) o.peer_core = "Prescott";
  // The transposition lines alone: each earlier set beside OpenBLAS's
  // kernels for a processor of its level.
  const bool trans_only =
      o.only_given && std::all_of(o.only.begin(), o.only.end(), [](const std::string& r) {
        return r == "omatcopy" || r == "imatcopy" || r == "omatadd";
      });
  if (trans_only && o.peer_core.empty()) {
    if (o.set == "def") o.peer_core = "Prescott";
    if (o.set == "avx") o.peer_core = "Sandybridge";
  }
  // The baseline set is compared with OpenBLAS's SSE2/SSE3 kernels; the
  // other sets with what OpenBLAS chooses for this processor itself (its
  // AVX-512 kernels on an AVX-512 processor). The AVX2 set is compared with
  // OpenBLAS's AVX2 kernels by naming their core type with --peer-core.
  if (o.peer_core.empty()) o.peer_core = o.set == "def" ? "Athlon" : "auto";
  if (o.threads.empty()) {
    const int p = omp_get_num_procs();
    o.threads = {1};
    if (p > 1) o.threads.push_back(p);
  }
  return o;
}

// The kernel set the BLAS entries bind on this processor (a set this
// program does not have yet stands in by the baseline set), and the
// instruction level its arithmetic runs at.
struct SetInfo {
  const char* name;
  Level level;
};

SetInfo set_in_use() {
  using zmt_dispatch::Set;
  const int type = zmt_serv_cpu_detect();
  const bool reproducible = zmt_serv_cbwr_get(1) != 1;
  Set named = Set::none;
  Level level = Level::sse2;
#if ZMT_BITS == 64
  switch (type) {
    case 0: named = reproducible ? Set::cnr_def : Set::def; break;
#if ZMT_PREV_RELEASE
    case 1: named = reproducible ? Set::cnr_def : Set::tx; break;
#endif
    case 2: named = reproducible ? Set::cnr_def : Set::sx; break;
    case 3: named = Set::sx3; break;
    case 4: named = Set::avx, level = Level::avx; break;
    case 5: named = Set::avx2, level = Level::avx2_fma; break;
    case 6: named = Set::avx512_hc, level = Level::avx512_fma; break;
    case 7: named = Set::avx512, level = Level::avx512_fma; break;
  }
#endif
  if (named == Set::none) return {"?", Level::sse2};
  const Set bound = zmt_dispatch::built_set(named);
  return {zmt_dispatch::set_name(bound), bound == named ? level : Level::sse2};
}

// Operand storage of both libraries. Large operands ask for large pages
// (unless --small-pages), as the LINPACK program does for its matrices, so
// that address translation does not weigh on either library.
bool g_large_pages = true;

template <class T>
struct bench_allocator {
  using value_type = T;
  bench_allocator() = default;
  template <class U>
  bench_allocator(const bench_allocator<U>&) {}
  T* allocate(std::size_t count) {
    constexpr std::size_t large = std::size_t(2) << 20;
    const std::size_t bytes = count * sizeof(T);
    void* p = nullptr;
    if (g_large_pages && bytes >= large) {
      p = std::aligned_alloc(large, (bytes + large - 1) / large * large);
      if (p) madvise(p, bytes, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const bench_allocator<U>&) const { return true; }
};
using matrix = std::vector<double, bench_allocator<double>>;

matrix random_matrix(std::size_t count, unsigned seed) {
  matrix v(count);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (auto& x : v) x = d(gen);
  return v;
}

// Best wall time of `reps` runs after one warm-up; `prepare` (not timed)
// restores the inputs before each run.
double best_seconds(int reps, const std::function<void()>& prepare, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r <= reps; ++r) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r > 0) best = std::min(best, s);
  }
  return best;
}

// Largest difference relative to the largest magnitude of the peer's result.
double relative_difference(const matrix& x, const matrix& y) {
  double diff = 0.0, mag = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff = std::max(diff, std::fabs(x[i] - y[i]));
    mag = std::max(mag, std::fabs(y[i]));
  }
  return mag > 0 ? diff / mag : diff;
}

struct Result {
  double ours_s = 0, peer_s = 0;
  double difference = 0;
  bool peer_ran = false;
};

struct Case {
  std::string routine, shape;
  double flops;
  std::function<Result(int reps, const zmt_bench::Peer* peer)> run;
};

// Lets spinning worker threads of the other library go to sleep before the
// next timed run.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

// --set avx while the avx set is not bound to its CPU type yet: the DGEMM
// cases call the set's blocked driver directly on the calling thread, and a
// kernel case times its packed kernel entry alone.
bool g_direct_avx = false;

ZMT_KSET_DECLARE_SET(avx)

void avx_direct_dgemm(zmt_int m, zmt_int n, zmt_int k, double alpha, const double* a,
                      const double* b, double beta, double* c) {
  gemm_kernel_desc d{};
  zmt_blas_avx_dgemm_zero_desc(&d);
  zmt_blas_avx_dgemm_get_optimal_kernel(&d);
  zmt_blas_avx_xdgemm_par("N", "N", &m, &n, &k, &alpha, a, &m, b, &k, &beta, c, &m, 0, &d, 1, 1);
}

// The avx kernel entry on packed 512 x 256 x 256 blocks, C += A*B.
Case avx_kernel_case() {
  Case c;
  c.routine = "ker0";
  c.shape = "packed 512x256x256";
  const zmt_int m = 512, n = 256, k = 256;
  c.flops = 2.0 * m * n * k;
  c.run = [=](int reps, const zmt_bench::Peer*) {
    const auto a = random_matrix(std::size_t(m) * k, 1), b = random_matrix(std::size_t(k) * n, 2);
    matrix pa(std::size_t(m) * k + 64), pb(std::size_t(k) * n + 64), cm = random_matrix(std::size_t(m) * n, 3);
    const double one = 1.0;
    zmt_blas_avx_dgemm_copyan(&m, &k, a.data(), &m, pa.data(), nullptr, &one);
    zmt_blas_avx_dgemm_copybn(&k, &n, b.data(), &k, pb.data(), nullptr, nullptr);
    Result r;
    // 30 calls a run, about 40 ms; the best of three runs for each of --reps.
    r.ours_s = zmt_bench::best_call_seconds(3 * std::max(reps, 3), 30, [&] {
      zmt_blas_avx_dgemm_ker0("N", "N", &m, &n, &k, &one, pa.data(), nullptr, pb.data(), nullptr, &one,
                              cm.data(), &m, nullptr, 2);
    });
    return r;
  };
  return c;
}

Case gemm_case(const std::string& routine, int m, int n, int k) {
  Case c;
  c.routine = routine;
  c.shape = "NN " + std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k);
  c.flops = 2.0 * m * n * k;
  c.run = [=](int reps, const zmt_bench::Peer* peer) {
    const auto a = random_matrix(std::size_t(m) * k, 1), b = random_matrix(std::size_t(k) * n, 2),
               c0 = random_matrix(std::size_t(m) * n, 3);
    matrix ours, theirs;
    const double alpha = -1.0, beta = 1.0;
    Result r;
    const zmt_int M = m, N = n, K = k;
    r.ours_s = best_seconds(reps, [&] { ours = c0; }, [&] {
      if (g_direct_avx)
        avx_direct_dgemm(M, N, K, alpha, a.data(), b.data(), beta, ours.data());
      else
        zmt_blas_dgemm("N", "N", &M, &N, &K, &alpha, a.data(), &M, b.data(), &K, &beta, ours.data(), &M);
    });
    if (peer) {
      settle();
      r.peer_s = best_seconds(reps, [&] { theirs = c0; }, [&] {
        peer->dgemm("N", "N", &m, &n, &k, &alpha, a.data(), &m, b.data(), &k, &beta, theirs.data(), &m, 1, 1);
      });
      r.peer_ran = true;
      r.difference = relative_difference(ours, theirs);
    }
    return r;
  };
  return c;
}

// Left, lower, no transpose, unit diagonal: the LU's solve with L.
Case trsm_case(int m, int n) {
  Case c;
  c.routine = "dtrsm";
  c.shape = "LLNU " + std::to_string(m) + "x" + std::to_string(n);
  c.flops = 1.0 * m * m * n;
  c.run = [=](int reps, const zmt_bench::Peer* peer) {
    auto a = random_matrix(std::size_t(m) * m, 4);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < i; ++j) a[i + std::size_t(j) * m] /= m;  // well conditioned
    const auto b0 = random_matrix(std::size_t(m) * n, 5);
    matrix ours, theirs;
    const double one = 1.0;
    Result r;
    const zmt_int M = m, N = n;
    r.ours_s = best_seconds(reps, [&] { ours = b0; }, [&] {
      zmt_blas_dtrsm("L", "L", "N", "U", &M, &N, &one, a.data(), &M, ours.data(), &M);
    });
    if (peer && peer->dtrsm) {
      settle();
      r.peer_s = best_seconds(reps, [&] { theirs = b0; }, [&] {
        peer->dtrsm("L", "L", "N", "U", &m, &n, &one, a.data(), &m, theirs.data(), &m, 1, 1, 1, 1);
      });
      r.peer_ran = true;
      r.difference = relative_difference(ours, theirs);
    }
    return r;
  };
  return c;
}

Case lu_case(int n) {
  Case c;
  c.routine = "lu";
  c.shape = "DGETRF " + std::to_string(n) + "x" + std::to_string(n);
  c.flops = 2.0 / 3.0 * n * double(n) * n;
  c.run = [=](int reps, const zmt_bench::Peer* peer) {
    const auto a0 = random_matrix(std::size_t(n) * n, 6);
    matrix ours, theirs;
    std::vector<int> ipiv(n);
    int info = 0;
    Result r;
    r.ours_s = best_seconds(reps, [&] { ours = a0; }, [&] { DGETRF(&n, &n, ours.data(), &n, ipiv.data(), &info); });
    if (peer && peer->dgetrf) {
      settle();
      r.peer_s = best_seconds(reps, [&] { theirs = a0; }, [&] { peer->dgetrf(&n, &n, theirs.data(), &n, ipiv.data(), &info); });
      r.peer_ran = true;
      r.difference = relative_difference(ours, theirs);
    }
    return r;
  };
  return c;
}

// y := -A·x + y or -A^T·x + y with unit strides, m = n = 4000 whatever the
// other sizes: the product is bound by reading A once.
Case gemv_case(const char* trans) {
  const int n = 4000;
  Case c;
  c.routine = "dgemv";
  c.shape = std::string(trans) + " " + std::to_string(n) + "x" + std::to_string(n);
  c.flops = 2.0 * n * double(n);
  c.run = [=](int reps, const zmt_bench::Peer* peer) {
    const auto a = random_matrix(std::size_t(n) * n, 7), x = random_matrix(n, 8),
               y0 = random_matrix(n, 9);
    matrix ours, theirs;
    const double alpha = -1.0, beta = 1.0;
    const int one = 1;
    Result r;
    const zmt_int N = n, inc = 1;
    r.ours_s = best_seconds(reps, [&] { ours = y0; }, [&] {
      zmt_blas_dgemv(trans, &N, &N, &alpha, a.data(), &N, x.data(), &inc, &beta, ours.data(), &inc);
    });
    if (peer && peer->dgemv) {
      settle();
      r.peer_s = best_seconds(reps, [&] { theirs = y0; }, [&] {
        peer->dgemv(trans, &n, &n, &alpha, a.data(), &n, x.data(), &one, &beta, theirs.data(), &one, 1);
      });
      r.peer_ran = true;
      r.difference = relative_difference(ours, theirs);
    }
    return r;
  };
  return c;
}

}  // namespace

// The nocopy table of the kernel-API-2 sets (avx512, avx2): the earlier
// release has neither the avx512 set nor the level-3 framework.
#if !ZMT_PREV_RELEASE

ZMT_KSET_DECLARE_SET(avx512)
ZMT_KSET_DECLARE_SET(avx2)
extern "C" void zmt_blas_avx512_dgemm_initialize_strategy(gemm_strategy* s);
extern "C" void zmt_blas_avx2_dgemm_initialize_strategy(gemm_strategy* s);

namespace {

// What the nocopy table needs of a set: its packed path (a strategy kind
// through its kernel_info), its no-copy shapes and its no-copy model.
struct NocopySet;
const NocopySet* g_nocopy_set = nullptr;

// The set's packed path through its kernel_info on one block of columns or
// rows, as one thread of the BLAS layer runs it.
void packed_block(const char* ta, const char* tb, int m, int n, int k, double alpha,
                  const double* a, int lda, const double* b, int ldb, double beta, double* c,
                  int ldc);

}  // namespace

namespace {

void packed_block_of(void (*init_strategy)(gemm_strategy*),
                     void (*init_kinfo)(op_params*, blas_matrix_desc*, blas_matrix_desc*,
                                        blas_matrix_desc*, gemm_strategy*, kernel_info*),
                     std::uint32_t kind, const char* ta, const char* tb, int m, int n, int k,
                     double alpha,
                     const double* a, int lda, const double* b, int ldb, double beta, double* c,
                     int ldc) {
  op_params op{};
  op.transa = ta;
  op.transb = tb;
  op.alpha = alpha;
  op.beta = beta;
  op.side_code = op.uplo_code = op.diag_code = 2;
  op.operation = ZMT_OP_GEMM;
  blas_matrix_desc da{}, db{}, dc{};
  blas_initialize_matrix(ta, m, k, const_cast<double*>(a), lda, &da);
  blas_initialize_matrix(tb, k, n, const_cast<double*>(b), ldb, &db);
  blas_initialize_matrix(nullptr, m, n, c, ldc, &dc);
  kernel_info kinfo{};
  init_strategy(&kinfo.strategy);
  kinfo.strategy.kind = kind;
  init_kinfo(&op, &da, &db, &dc, &kinfo.strategy, &kinfo);
  kinfo.driver(&op, &da, &db, &dc, nullptr, &kinfo);
}

// The packed path on `threads` threads, the longer side cut in equal parts
// (A m x k, or k x m when ta is "T"; B k x n, or n x k when tb is "T").
void packed_path(int threads, const char* ta, const char* tb, int m, int n, int k, double alpha,
                 const double* a, const double* b, double beta, double* c) {
  const bool at = *ta != 'N', bt = *tb != 'N';
  const int lda = at ? k : m, ldb = bt ? n : k;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num(), p = omp_get_num_threads();
    if (n >= m) {
      const int j0 = n * t / p, j1 = n * (t + 1) / p;
      if (j1 > j0)
        packed_block(ta, tb, m, j1 - j0, k, alpha, a, lda, b + std::size_t(j0) * (bt ? 1 : k),
                     ldb, beta, c + std::size_t(j0) * m, m);
    } else {
      const int i0 = m * t / p, i1 = m * (t + 1) / p;
      if (i1 > i0)
        packed_block(ta, tb, i1 - i0, n, k, alpha, a + std::size_t(i0) * (at ? k : 1), lda, b,
                     ldb, beta, c + i0, m);
    }
  }
}

// The no-copy kernels' scalar model on the columns j = 0, step, 2 step, ...
// (k cut in blocks as the no-copy driver cuts it, at most 384 deep, 192 with
// A transposed; the later blocks add with beta one): the number of elements
// whose bits differ.
long model_mismatches_avx512(bool at, bool bt, int m, int n, int k, double alpha,
                             const double* a, const double* b, double beta, const matrix& c0,
                             const matrix& c) {
  const int kmax = at ? 192 : 384;
  const int step = n > 16 ? n / 16 : 1;
  long bad = 0;
  for (int j = 0; j < n; j += step)
    for (int i = 0; i < m; ++i) {
      double v = c0[i + std::size_t(j) * m];
      bool first = true;
      for (int p0 = 0; p0 < k;) {
        const int rest = k - p0;
        const int kb = rest > 2 * kmax - 1 ? kmax : rest > kmax ? (rest + 1) / 2 : rest;
        double s = 0.0;
        for (int p = p0; p < p0 + kb; ++p)
          s = std::fma(at ? a[p + std::size_t(i) * k] : a[i + std::size_t(p) * m],
                       bt ? b[j + std::size_t(p) * n] : b[p + std::size_t(j) * k], s);
        const double t = alpha * s;
        if (!first || beta == 1.0) v = t + v;
        else if (beta == 0.0) v = t;
        else v = std::fma(v, beta, t);
        first = false;
        p0 += kb;
      }
      const double got = c[i + std::size_t(j) * m];
      if (std::memcmp(&got, &v, sizeof v) != 0) ++bad;
    }
  return bad;
}

// The avx2 set's no-copy blocks: the driver's blocks of m, n and k (k
// after the first added with beta one; the sizes by letter pair, A
// transposed or not alike inside a block); inside a block, 8-row tiles (the
// last 5 to 7 rows too) 4 to 6 columns wide sum in one fused chain, 3-wide
// tails and the 4-row tile of the last 1 to 4 rows in two fused chains (even
// and odd steps), 1- and 2-wide tails in two chains of rounded products;
// the general beta fuses beta C from 3 columns up.
int nocopy_block(int rest, int c, int d, int e) { return rest > c ? d : rest > e ? (rest + 1) / 2 : rest; }

long model_mismatches_avx2(bool at, bool bt, int m, int n, int k, double alpha,
                           const double* a, const double* b, double beta, const matrix& c0,
                           const matrix& c) {
  const int step = n > 16 ? n / 16 : 1;
  long bad = 0;
  auto block_of = [](int x, int total, int c1, int d, int e, int& start, int& size) {
    start = 0;
    for (;;) {
      size = nocopy_block(total - start, c1, d, e);
      if (x < start + size) return;
      start += size;
    }
  };
  for (int j = 0; j < n; j += step) {
    int j0, nb;
    if (at) block_of(j, n, 191, 96, 144, j0, nb);
    else block_of(j, n, 95, 48, 72, j0, nb);
    const int jj = j - j0, w = jj < nb / 6 * 6 ? 6 : nb % 6;
    for (int i = 0; i < m; ++i) {
      int i0, mb;
      block_of(i, m, 8063, 4032, 6048, i0, mb);
      const int ii = i - i0;
      const bool four_rows = ii >= mb / 8 * 8 && mb % 8 <= 4;
      const bool split = w <= 3 || four_rows, fused = w >= 3;
      double v = c0[i + std::size_t(j) * m];
      bool first = true;
      for (int p0 = 0; p0 < k;) {
        const int kb = bt   ? nocopy_block(k - p0, 191, 96, 96)
                       : at ? nocopy_block(k - p0, 383, 192, 192)
                            : nocopy_block(k - p0, 511, 256, 256);
        auto step_in = [&](double acc, int p) {
          const double x = at ? a[p + std::size_t(i) * k] : a[i + std::size_t(p) * m];
          const double y = bt ? b[j + std::size_t(p) * n] : b[p + std::size_t(j) * k];
          return fused ? std::fma(x, y, acc) : acc + x * y;
        };
        double s = 0.0;
        if (!split) {
          for (int p = p0; p < p0 + kb; ++p) s = step_in(s, p);
        } else {
          double even = 0.0, odd = 0.0;
          for (int t = 0; t < kb / 2 * 2; ++t) {
            if (t % 2 == 0) even = step_in(even, p0 + t);
            else odd = step_in(odd, p0 + t);
          }
          s = even + odd;
          if (kb % 2) s = step_in(s, p0 + kb - 1);
        }
        const double t = s * alpha;
        if (!first || beta == 1.0) v = v + t;
        else if (beta == 0.0) v = t;
        else v = fused ? std::fma(v, beta, t) : t + v * beta;
        first = false;
        p0 += kb;
      }
      const double got = c[i + std::size_t(j) * m];
      if (std::memcmp(&got, &v, sizeof v) != 0) ++bad;
    }
  }
  return bad;
}

// One row of the nocopy table.
struct NocopyShape {
  const char *ta, *tb;
  int m, n, k;
  double beta;
};

struct NocopySet {
  const char* name;
  std::vector<NocopyShape> shapes;
  long (*mismatches)(bool at, bool bt, int m, int n, int k, double alpha, const double* a,
                     const double* b, double beta, const matrix& c0, const matrix& c);
  void (*init_strategy)(gemm_strategy*);
  void (*init_kinfo)(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*,
                     gemm_strategy*, kernel_info*);
  std::uint32_t packed_kind;
};

// avx512: the LU's narrow updates (alpha -1, beta 1) and wider blocks of
// the no-copy path, then beta 0 and 2.5; packed path strategy kind 0.
const NocopySet nocopy_avx512{
    "avx512",
    {{"N", "N", 4000, 16, 16, 1.0},    {"N", "N", 4000, 32, 32, 1.0},
     {"N", "N", 4000, 64, 64, 1.0},    {"N", "N", 4000, 128, 128, 1.0},
     {"N", "N", 4000, 96, 384, 1.0},   {"N", "N", 4000, 191, 1000, 1.0},
     {"N", "N", 191, 4000, 1000, 1.0}, {"N", "N", 64, 4000, 4000, 1.0},
     {"N", "N", 4000, 96, 384, 0.0},   {"N", "N", 4000, 96, 384, 2.5},
     {"N", "T", 4000, 64, 384, 1.0},   {"N", "T", 4000, 32, 32, 1.0},
     {"N", "T", 4000, 191, 1000, 1.0}, {"N", "T", 64, 4000, 1000, 1.0},
     {"N", "T", 191, 1000, 1000, 1.0}, {"N", "T", 4000, 64, 384, 0.0},
     {"N", "T", 4000, 64, 384, 2.5},   {"T", "N", 64, 4000, 4000, 1.0},
     {"T", "N", 191, 4000, 192, 1.0},  {"T", "N", 128, 128, 4000, 1.0},
     {"T", "N", 191, 1000, 1000, 1.0}, {"T", "N", 1000, 64, 2000, 1.0},
     {"T", "N", 191, 4000, 192, 0.0},  {"T", "N", 191, 4000, 192, 2.5},
     {"T", "T", 64, 4000, 1000, 1.0},  {"T", "T", 128, 128, 4000, 1.0},
     {"T", "T", 191, 1000, 1000, 1.0}, {"T", "T", 191, 4000, 192, 0.0},
     {"T", "T", 191, 4000, 192, 2.5}},
    model_mismatches_avx512,
    zmt_blas_avx512_dgemm_initialize_strategy,
    zmt_blas_avx512_dgemm_initialize_kernel_info,
    0};

// avx2: thin and small products (the LU's 4000x64x256 update among them;
// the four letter pairs), then beta 0 and 2.5; packed path the generic driver (strategy kind 2).
const NocopySet nocopy_avx2{
    "avx2",
    {{"N", "N", 4000, 48, 4000, 1.0}, {"N", "N", 4000, 64, 256, 1.0},
     {"N", "N", 48, 4000, 4000, 1.0}, {"N", "N", 60, 60, 60, 1.0},
     {"N", "T", 4000, 48, 4000, 1.0}, {"N", "T", 48, 4000, 4000, 1.0},
     {"T", "N", 4000, 40, 4000, 1.0}, {"T", "N", 40, 4000, 4000, 1.0},
     {"T", "T", 4000, 40, 4000, 1.0}, {"T", "T", 40, 4000, 4000, 1.0},
     {"N", "N", 4000, 64, 256, 0.0},  {"N", "N", 4000, 64, 256, 2.5}},
    model_mismatches_avx2,
    zmt_blas_avx2_dgemm_initialize_strategy,
    zmt_blas_avx2_dgemm_initialize_kernel_info,
    2};

void packed_block(const char* ta, const char* tb, int m, int n, int k, double alpha,
                  const double* a, int lda, const double* b, int ldb, double beta, double* c,
                  int ldc) {
  const NocopySet& s = *g_nocopy_set;
  packed_block_of(s.init_strategy, s.init_kinfo, s.packed_kind, ta, tb, m, n, k, alpha, a, lda,
                  b, ldb, beta, c, ldc);
}

// The set's shapes; per row: the path DGEMM chooses, the packed path,
// OpenBLAS, and the model check.
void run_nocopy(const NocopySet& set, int threads, int reps, const zmt_bench::Peer* peer,
                double peak) {
  g_nocopy_set = &set;
  const std::vector<NocopyShape>& shapes = set.shapes;
  std::printf("\nthreads %d: nocopy (alpha -1), measured peak %.2f GFlops\n", threads, peak);
  std::printf("%-22s %5s %9s %7s %9s %7s %10s %7s %s\n", "shape", "beta", "GFlops", "%peak",
              "packed", "ratio", "OpenBLAS", "ratio", "model");
  for (const NocopyShape& sh : shapes) {
    const int m = sh.m, n = sh.n, k = sh.k;
    if (const char* rows = std::getenv("ZMT_NOCOPY_ROWS")) {
      const std::string key = std::string(sh.ta) + sh.tb + " " + std::to_string(m) + "x" +
                              std::to_string(n) + "x" + std::to_string(k) + " " +
                              std::to_string(int(sh.beta * 10));
      bool hit = false;
      std::string r(rows);
      for (std::size_t pos = 0; pos <= r.size();) {
        std::size_t e = r.find(',', pos);
        if (e == std::string::npos) e = r.size();
        if (e > pos && key.find(r.substr(pos, e - pos)) == 0) hit = true;
        pos = e + 1;
      }
      if (!hit) continue;
    }
    const bool at = *sh.ta != 'N', bt = *sh.tb != 'N';
    const int lda = at ? k : m, ldb = bt ? n : k;
    const auto a = random_matrix(std::size_t(m) * k, 11), b = random_matrix(std::size_t(k) * n, 12),
               c0 = random_matrix(std::size_t(m) * n, 13);
    const double alpha = -1.0, beta = sh.beta;
    const zmt_int M = m, N = n, K = k, LDA = lda, LDB = ldb;
    matrix ours, packed, theirs;
    const double ours_s = best_seconds(reps, [&] { ours = c0; }, [&] {
      zmt_blas_dgemm(sh.ta, sh.tb, &M, &N, &K, &alpha, a.data(), &LDA, b.data(), &LDB, &beta, ours.data(), &M);
    });
    const double packed_s = best_seconds(reps, [&] { packed = c0; }, [&] {
      packed_path(threads, sh.ta, sh.tb, m, n, k, alpha, a.data(), b.data(), beta, packed.data());
    });
    double peer_s = 0.0;
    if (peer) {
      settle();
      peer_s = best_seconds(reps, [&] { theirs = c0; }, [&] {
        peer->dgemm(sh.ta, sh.tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, theirs.data(), &m, 1, 1);
      });
    }
    const long bad = set.mismatches(at, bt, m, n, k, alpha, a.data(), b.data(), beta, c0, ours);
    const double flops = 2.0 * m * double(n) * k;
    const double gf = flops / ours_s / 1e9, pg = flops / packed_s / 1e9;
    const std::string shape = std::string(sh.ta) + sh.tb + " " + std::to_string(m) + "x" +
                              std::to_string(n) + "x" + std::to_string(k);
    std::printf("%-22s %5.1f %9.2f %6.1f%% %9.2f %7.2f", shape.c_str(), beta, gf, 100.0 * gf / peak,
                pg, gf / pg);
    if (peer) {
      const double og = flops / peer_s / 1e9;
      std::printf(" %10.2f %7.2f", og, gf / og);
    } else {
      std::printf(" %10s %7s", "-", "-");
    }
    if (bad == 0) std::printf(" bits\n");
    else std::printf(" %ld differ\n", bad);
    std::fflush(stdout);
    settle();
  }
}

}  // namespace

#endif  // !ZMT_PREV_RELEASE

namespace {

// The no-copy tables of the descriptor sets (avx; the earlier program's
// avx2), 1 thread: per shape the set's DGEMM (through zmt_blas_dgemm once
// the set is bound, else its worker called directly), its packed road on
// the same shape (the descriptor driver called directly, order 128 for
// avx2) and OpenBLAS. Small products are timed in batches of calls.
using gemm_worker = void (*)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
using gemm_road = void (*)(const char*, const char*, zmt_int, zmt_int, zmt_int, double,
                           const double*, zmt_int, const double*, zmt_int, double, double*,
                           zmt_int);
struct DescNocopyShape {
  int m, n, k;
  double beta;
};
struct DescNocopyTable {
  const char* name;
  gemm_worker worker;
  gemm_road packed;
  std::vector<DescNocopyShape> shapes;
  bool (*skip)(bool at, bool bt, const DescNocopyShape&);
};

void avx_packed_road(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                     double alpha, const double* a, zmt_int lda, const double* b, zmt_int ldb,
                     double beta, double* c, zmt_int ldc) {
  gemm_kernel_desc d{};
  zmt_blas_avx_dgemm_zero_desc(&d);
  zmt_blas_avx_dgemm_get_optimal_kernel(&d);
  d.get_blks_size(&m, &n, &k, &d);
  zmt_blas_avx_xdgemm_par(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 0, &d, 1,
                          1);
}

const DescNocopyTable nocopy_desc_avx{
    "avx", zmt_blas_avx_xdgemm, avx_packed_road,
    {{8, 8, 8, 1.0}, {16, 16, 16, 1.0}, {60, 10, 60, 1.0}, {10, 1000, 64, 1.0}, {1000, 3, 3, 1.0},
     {30, 30, 5, 1.0}, {40, 40, 6, 1.0}, {6, 500, 6, 1.0}, {9, 500, 9, 0.0}, {12, 500, 12, 0.0}},
    // 30x30x5 and 40x40x6 with A transposed and B not take the packed road.
    [](bool at, bool bt, const DescNocopyShape& sh) { return at && !bt && sh.k <= 6 && sh.m == sh.n; }};

#if ZMT_PREV_RELEASE && ZMT_BITS == 64
void avx2_packed_road(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                      double alpha, const double* a, zmt_int lda, const double* b, zmt_int ldb,
                      double beta, double* c, zmt_int ldc) {
  gemm_kernel_desc d{};
  zmt_blas_avx2_dgemm_zero_desc(&d);
  zmt_blas_avx2_dgemm_get_optimal_kernel(&d);
  zmt_blas_avx2_dgemm_get_blks_size(&m, &n, &k, &d);
  zmt_blas_avx2_xdgemm_par(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 128,
                           &d, 1, 1);
}

const DescNocopyTable nocopy_desc_avx2{
    "avx2", zmt_blas_avx2_xdgemm, avx2_packed_road,
    {{100, 10, 128, 1.0}, {10, 100, 128, 1.0}, {64, 8, 64, 1.0}, {100, 4, 100, 1.0},
     {40, 40, 6, 1.0}, {30, 30, 5, 1.0}, {8, 8, 8, 1.0}, {4000, 2, 2, 1.0}, {200, 3, 3, 1.0}},
    // 30x30x5 and 40x40x6 with A transposed and B not take the packed road.
    [](bool at, bool bt, const DescNocopyShape& sh) { return at && !bt && sh.k <= 6 && sh.m == sh.n; }};
#endif

void run_nocopy_desc(const DescNocopyTable& t, bool bound, int reps, const zmt_bench::Peer* peer) {
  std::printf("\nthreads 1: %s nocopy (alpha -1; DGEMM through %s)\n", t.name,
              bound ? "zmt_blas_dgemm" : "the set's worker");
  std::printf("%-22s %5s %9s %9s %7s %10s %7s\n", "shape", "beta", "GFlops", "packed", "ratio",
              "OpenBLAS", "ratio");
  for (const char* letters : {"NN", "NT", "TN", "TT"}) {
    for (const DescNocopyShape& sh : t.shapes) {
      const char ta[2] = {letters[0], 0}, tb[2] = {letters[1], 0};
      const bool at = *ta != 'N', bt = *tb != 'N';
      if (t.skip(at, bt, sh)) continue;
      const int m = sh.m, n = sh.n, k = sh.k, lda = at ? k : m, ldb = bt ? n : k;
      const auto a = random_matrix(std::size_t(m) * k, 11),
                 b = random_matrix(std::size_t(k) * n, 12),
                 c0 = random_matrix(std::size_t(m) * n, 13);
      const double alpha = -1.0, beta = sh.beta;
      const zmt_int M = m, N = n, K = k, LDA = lda, LDB = ldb;
      const double flops = 2.0 * m * double(n) * k;
      const int calls = std::max(1, int(2e7 / flops));
      matrix ours, packed, theirs;
      const double ours_s = best_seconds(reps, [&] { ours = c0; }, [&] {
        for (int r = 0; r < calls; ++r) {
          if (bound)
            zmt_blas_dgemm(ta, tb, &M, &N, &K, &alpha, a.data(), &LDA, b.data(), &LDB, &beta,
                           ours.data(), &M);
          else
            t.worker(ta, tb, &M, &N, &K, &alpha, a.data(), &LDA, b.data(), &LDB, &beta,
                     ours.data(), &M, 1, 1);
        }
      });
      const double packed_s = best_seconds(reps, [&] { packed = c0; }, [&] {
        for (int r = 0; r < calls; ++r)
          t.packed(ta, tb, M, N, K, alpha, a.data(), LDA, b.data(), LDB, beta, packed.data(), M);
      });
      double peer_s = 0.0;
      if (peer) {
        peer_s = best_seconds(reps, [&] { theirs = c0; }, [&] {
          for (int r = 0; r < calls; ++r)
            peer->dgemm(ta, tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta,
                        theirs.data(), &m, 1, 1);
        });
      }
      const double gf = calls * flops / ours_s / 1e9, pg = calls * flops / packed_s / 1e9;
      const std::string shape = std::string(letters) + " " + std::to_string(m) + "x" +
                                std::to_string(n) + "x" + std::to_string(k);
      std::printf("%-22s %5.1f %9.2f %9.2f %7.2f", shape.c_str(), beta, gf, pg, gf / pg);
      if (peer) {
        const double og = calls * flops / peer_s / 1e9;
        std::printf(" %10.2f %7.2f\n", og, gf / og);
      } else {
        std::printf(" %10s %7s\n", "-", "-");
      }
      std::fflush(stdout);
    }
  }
}

bool wanted(const Options& o, const std::string& routine) {
  return std::find(o.only.begin(), o.only.end(), routine) != o.only.end();
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  g_large_pages = opt.large_pages;
  // The set to measure is chosen before the library's first call: "def"
  // forces the baseline set (CPU type 0, reproducibility off), "avx2" the
  // AVX2 set (CPU type 5), "avx512" the AVX-512 set (CPU type 7),
  // "avx512_hc" the many-core set (CPU type 6, for information: no
  // many-core processor here); "auto"
  // takes what this processor binds.
  const bool sx = opt.set == "sx" || opt.set == "sx-plain";
  if (opt.set == "sx-plain") zmt_bench::present_without_sse4_1();
  const bool sx3 = opt.set == "sx3" || opt.set == "sx3-e0";
  const char* forced_type = opt.set == "def"      ? "0"
                            : opt.set == "tx"     ? "1"
                            : sx                  ? "2"
                            : sx3                 ? "3"
                            : opt.set == "tx"     ? "1"
                            : opt.set == "avx"    ? "4"
                            : opt.set == "avx2"   ? "5"
                            : opt.set == "avx512" ? "7"
                            : opt.set == "avx512_hc" ? "6"
                                                  : nullptr;
  if (forced_type) {
    setenv("ZMT_DEBUG_CPU_TYPE", forced_type, 1);
    if (opt.set == "sx3-e0")
      setenv("ZMT_CBWR", "AUTO", 1);
    else
      unsetenv("ZMT_CBWR");
  }
  const int max_threads = *std::max_element(opt.threads.begin(), opt.threads.end());

  zmt_bench::Peer peer_store;
  const zmt_bench::Peer* peer = nullptr;
  if (opt.peer_core != "none") {
    std::string error;
    if (peer_store.load(opt.peer_core, max_threads, &error)) peer = &peer_store;
    else std::printf("peer: %s\n", error.c_str());
  }

  SetInfo set = set_in_use();
  if (sx && std::string(set.name) != "sx") {
    zmt_bench::bind_sx_gemm();
    set = {"sx (GEMM entries bound through the dispatch seam)", Level::sse2};
  }
  g_direct_avx = opt.set == "avx" && std::string(set.name) != "avx";
  if (g_direct_avx) set = {"avx (its driver called directly, 1 thread)", Level::avx};
  std::printf("zmt_bench: library kernel set %s (CPU type %d%s), instruction level %s\n", set.name,
              zmt_serv_cpu_detect(),
              forced_type ? (std::string(", forced with ZMT_DEBUG_CPU_TYPE=") + forced_type).c_str() : "",
              zmt_bench::level_name(set.level));
  std::printf("operands: %s\n", opt.large_pages ? "large pages requested (madvise) from 2 MiB up, as linbench does"
                                                 : "small pages (--small-pages)");
  if (peer)
    std::printf("peer: OpenBLAS core %s (%s; %s)\n", peer->core_name.c_str(), peer->environment.c_str(),
                peer->config.c_str());

  for (int t : opt.threads) {
    if (g_direct_avx && t != 1) continue;
    const int n = t == 1 ? opt.n1 : opt.nall;
    std::vector<Case> cases;
    if (opt.set == "avx" && t == 1 && ((g_direct_avx && wanted(opt, "dgemm")) || wanted(opt, "avxkernel")))
      cases.push_back(avx_kernel_case());
    if (wanted(opt, "dgemm")) cases.push_back(gemm_case("dgemm", n, n, n));
    if (wanted(opt, "dgemm_lu")) cases.push_back(gemm_case("dgemm_lu", n, n, opt.kb));
    for (const Options::Shape& s : opt.shapes) cases.push_back(gemm_case("dgemm", s.m, s.n, s.k));
    if (!g_direct_avx && wanted(opt, "dtrsm")) cases.push_back(trsm_case(n, n));
    // The LU's solve with one diagonal block: m = kb rows, all right-hand sides.
    if (!g_direct_avx && wanted(opt, "dtrsm_lu")) cases.push_back(trsm_case(opt.kb, opt.nall));
    if (!g_direct_avx && wanted(opt, "lu")) cases.push_back(lu_case(n));
    if (!g_direct_avx && wanted(opt, "dgemv")) {
      cases.push_back(gemv_case("N"));
      cases.push_back(gemv_case("T"));
    }

    if (cases.empty() && !wanted(opt, "ceiling") && !wanted(opt, "nocopy")) continue;
    zmt_serv_set_num_threads(t);
    if (peer) peer->set_threads(t);
    // The peak is measured before every case and once more at the end, and
    // the highest value counts, so a busy moment cannot inflate the
    // fractions.
    double peak = zmt_bench::measure_peak_gflops(set.level, t);
    std::vector<Result> results;
    for (const Case& c : cases) {
      results.push_back(c.run(opt.reps, peer));
      settle();
      peak = std::max(peak, zmt_bench::measure_peak_gflops(set.level, t));
    }

    const double sustained = zmt_bench::measure_sustained_gflops(set.level, t, 2.0);
    std::printf("\nthreads %d: measured peak %s %.2f GFlops (the same loop held for 2 s: %.2f)\n", t,
                zmt_bench::level_name(set.level), peak, sustained);
    std::printf("%-9s %-22s %9s %7s %10s %7s %s\n", "routine", "shape", "GFlops", "%peak",
                "OpenBLAS", "ratio", "agreement");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const Result& r = results[i];
      const double gf = c.flops / r.ours_s / 1e9;
      std::printf("%-9s %-22s %9.2f %6.1f%%", c.routine.c_str(), c.shape.c_str(), gf, 100.0 * gf / peak);
      if (r.peer_ran) {
        const double pg = c.flops / r.peer_s / 1e9;
        std::printf(" %10.2f %7.2f %.1e\n", pg, gf / pg, r.difference);
      } else {
        std::printf(" %10s %7s\n", "-", "-");
      }
    }
    if (wanted(opt, "ceiling")) zmt_bench::run_kernel_ceiling(set.name, t, peak);
    std::fflush(stdout);
    if (wanted(opt, "nocopy") && opt.set == "avx" && t == 1)
      run_nocopy_desc(nocopy_desc_avx, !g_direct_avx, opt.reps, peer);
#if ZMT_PREV_RELEASE && ZMT_BITS == 64
    // Through the entry and through the set's worker: the entry's threading
    // layer asks the processor's maker and class on every call.
    if (wanted(opt, "nocopy") && std::string(set.name) == "avx2" && t == 1)
      for (bool bound : {true, false}) run_nocopy_desc(nocopy_desc_avx2, bound, opt.reps, peer);
#endif
#if !ZMT_PREV_RELEASE
    if (wanted(opt, "nocopy")) {
      for (const NocopySet* ns : {&nocopy_avx512, &nocopy_avx2})
        if (std::string(set.name) == ns->name) run_nocopy(*ns, t, opt.reps, peer, peak);
    }
#endif
  }
  if (wanted(opt, "sxkernel")) zmt_bench::run_sx_kernels(opt.reps);
  if (wanted(opt, "sx3kernel")) zmt_bench::run_sx3_kernels(opt.reps);
#if ZMT_PREV_RELEASE
  if (wanted(opt, "txkernel")) zmt_bench::run_tx_kernel(opt.reps);
#endif
  if (wanted(opt, "sxsmall")) zmt_bench::run_sx_small_table(opt.reps, peer, sx3);
  zmt_bench::run_trans_lines(opt.only, opt.threads, opt.reps, peer);
  return 0;
}
