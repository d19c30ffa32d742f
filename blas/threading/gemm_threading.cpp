// The GEMM threading driver of the kernel sets of kernel API 1: decides
// whether threads pay for the shape and the processor, scales C by beta
// where the strategies expect beta = 1, fills the prototype and runs the
// chosen partition strategy on every thread of one OpenMP team.
#include <omp.h>

#include <cstdint>
#include <memory>
#include <new>

#include "blas/dispatch/dispatch.h"
#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/threading/gemm_threading.h"
#include "service/cpu/cache_size.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace zmt_gemm_threading {

// Maps the detected processor to the class that prescales(), the sequential shortcuts and the
// prototype work with. Type codes are numbered differently per build, so the constants in each
// preprocessor branch belong together. A type with no match ends in kClassDefault.
std::int32_t processor_class() {
  const int type = zmt_serv_cpu_detect();
  if (zmt_serv_zolta_cpu()) {
#if ZMT_BITS == 32
    constexpr int kJqwType = 4, kType3 = 5, kType4 = 6;
#else
    constexpr int kJqwType = 2, kType3 = 3, kType4 = 4;
#endif
    if (type == kJqwType) {
      if (!zmt_serv_cpuhasjqw()) return kClassType2NoJqw;
      // The cache limit is 3·2^20, and a size exactly equal to it still counts as small.
      return zmt_serv_get_cache_size(2) > 3145728 ? kClassType2JqwBigL2 : kClassType2JqwSmallL2;
    }
    if (type == kType3) return kClassType3;
    if (type == kType4) return kClassType4;
#if ZMT_BITS == 32
    if (type == 7) return kClassType5;
#elif ZMT_PREV_RELEASE
    if (type == 5) return kClassType5;
#endif
    return kClassDefault;
  }
  if (zmt_serv_cpuisitbarcelona()) return kClassOtherBarcelona;
  if (zmt_serv_cpuisbulldozer()) return kClassOtherBulldozer;
  return kClassDefault;
}

// Tells whether the driver applies beta to C itself before the strategies run; they are then
// handed beta = 1. The answer depends on the class alone, so one call never mixes both ways.
bool prescales(std::int32_t cls) {
#if ZMT_BITS == 32
  return cls == 2 || cls == 3 || cls == 4 || cls == 5 || cls == 7 || cls == 8;
#elif ZMT_PREV_RELEASE
  return cls != kClassDefault && cls != kClassOtherBarcelona;
#else
  return cls == 1 || cls == 2 || cls == 3 || cls == 4 || cls == 8;
#endif
}

// Estimates whether a team of p threads is worth starting. It works on a model piece of h = m/2
// rows by a = n/d columns, with d = max(p/2, 1), which also keeps the divisions defined for p = 1.
// With m = n = 100, k = 20, p = 4 the piece is 50 by 50, and 50000 >> 9 = 97 exceeds 36/2 = 18, so
// threading pays.
bool threading_pays(zmt_int m, zmt_int n, zmt_int k, zmt_int p) {
  const zmt_int h = m / 2;
  zmt_int d = p / 2 > 1 ? p / 2 : 1;
  zmt_int a = n / d;
  const bool worth = ((k * h * a) >> 9) > 36 / d || (((h + a) * k + h * a) >> 7) > 48 / d ||
                     k > 512 / d;
  if (!worth) return false;
  // Here a == 0 means fewer columns than d.
  if (a == 0 && p <= 8) return false;
  if (p > 8) {
    // Tall, narrow C on more than 8 threads: q is the rows per thread. With m = 2000, n = 20, p =
    // 16, q is 125; k = 1 gives 145 < 225 and stays sequential, while k = 2 gives 290 and is
    // threaded.
    if (m >= p * n && n <= 100) {
      const zmt_int q = m / p;
      if (q <= 8 && n <= 3) return false;
      if (k * (q + n) < 225) return false;
      if (q < 4 && n / p == 0) return false;
    } else {
      zmt_int t = h;
      // For a very wide C the piece becomes all m rows by n/p columns, and the last test below
      // then uses these values instead of the halved ones.
      if (n >= p * m) {
        a = n / p;
        t = m;
        d = p;
      }
      if (m / p < 4 && n / p == 0) return false;
      if (d > 1 && a <= 1 && m <= 300 && k * t < 2450) return false;
    }
  }
  return true;
}

// Chooses the direction in which scale_c cuts C. When m, n and k are all below 100, rows need a T
// times larger margin: for m = 50, n = 5, T = 4, k = 10 gives 50 > 80, false, so columns are cut,
// whereas k = 100 gives 50 > 20 and rows are cut.
bool scaling_splits_rows(zmt_int m, zmt_int n, zmt_int k, zmt_int T) {
  if (m < 100 && n < 100 && k < 100) return m > T * T * n;
  return m > T * n;
}

}  // namespace zmt_gemm_threading

namespace {

using namespace zmt_gemm_threading;

// Accepts either case; every other letter counts as transposed, which for real data also covers
// the conjugate transpose.
bool is_n(const char* t) { return *t == 'N' || *t == 'n'; }

void sequential(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
                const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                const double* b, const zmt_int* ldb, const double* beta, double* c,
                const zmt_int* ldc) {
  zmt_blas_xdgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
}

// C := beta·C over a team of p threads, each on its own rows or columns.
void scale_c(zmt_int m, zmt_int n, zmt_int k, const double* beta, double* c, const zmt_int* ldc,
             int p) {
#pragma omp parallel num_threads(p)
  {
    // The runtime may grant fewer threads than requested, so shares are computed from the actual
    // team size and not from p.
    const zmt_int T = omp_get_num_threads(), t = omp_get_thread_num();
    if (T == 1) {
      zmt_blas_dgemm_mscale(&m, &n, beta, c, ldc);
    } else {
      const bool rows = scaling_splits_rows(m, n, k, T);
      const zmt_int e = rows ? m : n, q = e / T;
      const zmt_int first = t * q;
      // The last thread also takes the remainder: e = 10 on T = 4 gives 2, 2, 2 and 4. If e < T
      // then q is 0, the last thread scales everything and the others skip the call.
      zmt_int count = t == T - 1 ? e - (T - 1) * q : q;
      if (count > 0) {
        if (rows)
          zmt_blas_dgemm_mscale(&count, &n, beta, c + first, ldc);
        else
          zmt_blas_dgemm_mscale(&m, &count, beta, c + first * *ldc, ldc);
      }
    }
  }
}

#if ZMT_BITS == 32
// The small products of the 32-bit program: one block per thread.
void small_product(const char* transa, const char* transb, zmt_int m, zmt_int n, zmt_int k,
                   const double* alpha, const double* a, const zmt_int* lda, const double* b,
                   const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc, int p) {
  static const double one = 1.0;
#pragma omp parallel num_threads(p)
  {
    const zmt_int T = omp_get_num_threads(), t = omp_get_thread_num();
    if (T == 1) {
      sequential(transa, transb, &m, &n, &k, alpha, a, lda, b, ldb, beta, c, ldc);
    } else if (m > n * T) {
      // Cutting rows of C means cutting rows of op(A): an offset of first elements when A is not
      // transposed, of first columns when it is. Each thread passes beta on, since its rows of C
      // belong to it alone.
      const zmt_int q = m / T, first = t * q;
      zmt_int rows = t == T - 1 ? m - first : q;
      if (rows > 0)
        sequential(transa, transb, &rows, &n, &k, alpha, is_n(transa) ? a + first : a + first * *lda,
                   lda, b, ldb, beta, c + first, ldc);
#pragma omp barrier
    } else {
      const zmt_int q = n / T, first = t * q;
      zmt_int cols = t == T - 1 ? n - first : q;
      if (cols > 0) {
        // The column split applies beta first and multiplies with beta = 1, so a zero alpha needs
        // no product at all and beta is never applied twice.
        if (*beta != 1.0) zmt_blas_dgemm_mscale(&m, &cols, beta, c + first * *ldc, ldc);
        if (*alpha != 0.0)
          sequential(transa, transb, &m, &cols, &k, alpha, a, lda,
                     is_n(transb) ? b + first * *ldb : b + first, ldb, &one, c + first * *ldc, ldc);
      }
#pragma omp barrier
    }
  }
}

// Decision of the 32-bit program: 0 sequential, 1 small-product body, 2 the
// threaded driver.
int decide_32(zmt_int m, zmt_int n, zmt_int k, int p) {
  // Shapes this small never start a team, whatever p is.
  if (k <= 4 ? (n < 16 || (m <= 16 && n <= 16)) : ((m <= 16 && n <= 16 && k <= 16) || (m <= 32 && n <= 4)))
    return 0;
  if (p <= 1) return 0;
  if (m <= 100 && n <= 100 && k <= 100) {
    // mq by nq is the piece of C one thread would get, cut the same way as in small_product.
    zmt_int mq, nq;
    if (m > n * p) {
      mq = m / p;
      nq = n;
    } else {
      mq = m;
      nq = n / p;
    }
    const zmt_int s = mq * nq;
    // Compares the whole work with one thread's share plus a charge of 1000 per thread. For m = n
    // = k = 100 and p = 4 the piece is 100 by 25, and 1020000 / 266500 is about 3.8, above 1.4, so
    // the small-product body runs. With k = 0 the ratio is 0 and the call stays sequential.
    const double ratio = static_cast<double>((m * n + m + n) * k) /
                         static_cast<double>(1000 * p + (mq + s + nq) * k);
    if (!(ratio > 1.4)) return 0;
    if (k < 24 && s < 320) return 0;
    if (p >= 16 && !(nq >= 1 && m <= n * p && s >= 128)) return 0;
    return 1;
  }
  // Up to 12 threads every larger shape goes to the driver; the tests below only turn away thin
  // shapes on bigger teams. With p = 16, m = 1000, n = 10, mq is 62 and nq is 0: k = 20 gives
  // 12400 < 15000 and stays sequential, k = 25 gives 15500 and is threaded.
  if (p <= 12) return 2;
  const zmt_int mq = m / p, nq = n / p;
  if (m > n) {
    if ((mq < 4 && nq == 0) || (mq == 1 && nq <= 16) || (mq <= 8 && k * mq * nq < 1230) ||
        (nq <= 1 && n * k * mq < 15000))
      return 0;
  } else {
    if (nq == 0 || (nq < 4 && k * m < 580) || (nq >= 4 && nq <= 8 && k * mq < 300) ||
        (mq <= 3 && nq >= 8 && n < 3000 && k * m < 128))
      return 0;
  }
  return 2;
}
#endif

// count·(bytes + 2^(shift+1)) bytes with 128-byte alignment; null when the
// size does not fit in the address space.
void* allocate_shared(std::int64_t count, zmt_int bytes, zmt_int shift) {
  std::size_t room, total;
  // The shift limit keeps 2 << shift within size_t, and the builtins catch overflow in the sum and
  // the product. The slack of 2^(shift+1) per buffer leaves space for aligned() to move the start
  // up. With bytes = 1000, shift = 12 and count = 2, each buffer takes 9192 and the total is
  // 18384.
  if (bytes < 0 || shift < 0 || shift >= static_cast<zmt_int>(8 * sizeof(std::size_t)) - 2 ||
      __builtin_add_overflow(static_cast<std::size_t>(bytes), std::size_t{2} << shift, &room) ||
      __builtin_mul_overflow(room, static_cast<std::size_t>(count), &total))
    return nullptr;
  return zmt_serv_allocate(total, 128);
}

// Non-zero for a shared buffer that could not be had: the earlier programs
// report it (1089), the current one takes the simpler split silently.
int check_buffer(const void* p) {
#if ZMT_PREV_RELEASE
  return zmt_serv_check_ptr(p, "gemm");
#else
  return zmt_serv_check_ptr_and_warn(p, "DGEMM");
#endif
}

// Aligns a shared buffer pointer up to 2^shift bytes.
double* aligned(void* p, zmt_int shift) {
  // Adds a - 1 and clears the low bits, so an aligned address stays put; with shift = 12, 0x12345
  // becomes 0x13000. The result must not be freed; the raw pointer is kept for that.
  const std::uintptr_t a = std::uintptr_t{1} << shift;
  return reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(p) + a - 1) & ~(a - 1));
}

}  // namespace

// Filters out vector, small and unprofitable shapes first, then settles beta, fills one prototype
// and opens the team. Inside, each thread refines its own copy of the prototype, the team shares
// one allocation step, and all threads enter the same partition routine.
extern "C" void zmt_blas_dgemm_omp_driver_v1(const char* transa, const char* transb,
                                             const zmt_int* pm, const zmt_int* pn,
                                             const zmt_int* pk, const double* alpha,
                                             const double* a, const zmt_int* lda,
                                             const double* b, const zmt_int* ldb,
                                             const double* beta, double* c, const zmt_int* ldc) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  if (m <= 0 || n <= 0) return;
  const bool a_n = is_n(transa), b_n = is_n(transb);
  // With k == 0 only the scaling by beta remains. A standard DGEMV returns at once when a
  // dimension is zero and would leave C unscaled, so such calls take the general path.
  if (k != 0) {
    // A single row of C is computed as its transpose, op(B)' times the row of op(A). That is why
    // B's letter is flipped and C is walked with stride ldc.
    if (m == 1) {
      const zmt_int incx = a_n ? *lda : 1;
      if (b_n)
        zmt_blas_dgemv("T", pk, pn, alpha, b, ldb, a, &incx, beta, c, ldc);
      else
        zmt_blas_dgemv("N", pn, pk, alpha, b, ldb, a, &incx, beta, c, ldc);
      return;
    }
    if (n == 1) {
      static const zmt_int one = 1;
      // The single column of op(B) is contiguous when B is not transposed; otherwise it is a row
      // of B with stride ldb.
      const zmt_int* incb = b_n ? &one : ldb;
      if (a_n)
        zmt_blas_dgemv("N", pm, pk, alpha, a, lda, b, incb, beta, c, &one);
      else
        zmt_blas_dgemv("T", pk, pm, alpha, a, lda, b, incb, beta, c, &one);
      return;
    }
  }
  // Passes the caller's beta, so it may be called only before scale_c has touched C.
  const auto seq = [&] { sequential(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, beta, c, ldc); };

  gemm_prototype proto{};
  gemm_kernel_desc desc{};
  int p;
  std::int32_t api;
  std::int32_t cls;
  std::int64_t cache;
#if ZMT_BITS == 32
  api = zmt_blas_dgemm_api_support();
  p = zmt_serv_domain_get_max_threads(1);
  switch (decide_32(m, n, k, p)) {
    case 0: seq(); return;
    case 1: small_product(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, p); return;
    default: break;
  }
  cache = zmt_serv_get_cache_size(0);
  cls = processor_class();
#else
  if ((m <= 16 && n <= 16 && k <= 16) || (k <= 4 && m <= 100 && n <= 100)) {
    seq();
    return;
  }
  api = zmt_blas_dgemm_api_support();
  p = zmt_serv_domain_get_max_threads(1);
  cache = zmt_serv_get_cache_size(0);
  cls = processor_class();
  if (cls == kClassType2NoJqw && (k <= 4 || m / 2 <= 2)) {
    seq();
    return;
  }
  // This case has to precede the general p <= 1 test, which would otherwise send it to the
  // sequential routine. Within a parallel region, or with another answer from zmt_serv_cbwr_get,
  // the product goes to the external routine with mb = 128.
  if (cls == kClassType2JqwSmallL2 && p <= 1) {
    if (!zmt_serv_omp_in_parallel() && zmt_serv_cbwr_get(1) == 1) {
      seq();
      return;
    }
    proto.block = zmt_blas_xdgemm;
    proto.mb = 128;
    zmt_blas_dgemm_xgemm_external_omp(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, beta, c,
                                      ldc, &desc, &proto);
    return;
  }
  if (p <= 1) {
    seq();
    return;
  }
  // The default and Barcelona classes skip the estimate and go on to the team.
  if (cls != kClassDefault && cls != kClassOtherBarcelona && !threading_pays(m, n, k, p)) {
    seq();
    return;
  }
#endif

  static const double one = 1.0;
  // The beta still owed to C. Once scale_c has run it points at 1, and everything after this point
  // must use it instead of beta.
  const double* beta_in_force = beta;
  if (prescales(cls)) {
    if (*beta != 1.0) scale_c(m, n, k, beta, c, ldc, p);
    if (*alpha == 0.0) return;
    // Set even when beta was already 1 and no scaling was needed.
    beta_in_force = &one;
  } else if (*alpha == 0.0) {
    if (*beta != 1.0) scale_c(m, n, k, beta, c, ldc, p);
    return;
  }

  proto.threads = p;
  proto.a_is_n = a_n;
  proto.b_is_n = b_n;
  // Clearing bit 0x20 folds lower case to upper, 0x74 to 0x54. For 'C' both the N and the T flag
  // are false.
  proto.a_is_t = (*transa & ~0x20) == 'T';
  proto.b_is_t = (*transb & ~0x20) == 'T';
  proto.cpu_class = cls;
  proto.cache_size = cache;
  proto.api_support = api;
  if (api == 1) {
    zmt_blas_dgemm_zero_desc(&desc);
    zmt_blas_dgemm_get_optimal_kernel(&desc);
    proto.copy_a = a_n ? desc.copyan : desc.copyat;
    proto.copy_b = b_n ? desc.copybn : desc.copybt;
    // The hook is optional; without it mb, nb and kb keep what the two calls above left in desc.
    if (desc.get_blks_size) desc.get_blks_size(pm, pn, pk, &desc);
    proto.mb = desc.mb;
    proto.nb = desc.nb;
    proto.kb = desc.kb;
    proto.desc_block = zmt_blas_xdgemm_par;
  } else {
    proto.block = zmt_blas_xdgemm;
  }

  // Piece counters of the descriptor sets' strategies: the shared-copy one
  // takes two sets per possible grid row (a step takes one set while the
  // other is cleared for the next step), the grid one one per grid cell.
  std::unique_ptr<gemm_work_counter[]> work(
      api == 1 ? new (std::nothrow) gemm_work_counter[2 * p]() : nullptr);
  // The pointer is borrowed: the unique_ptr outlives the parallel region. If the allocation
  // failed, work is null and work_count is 0, so the count tells the strategies whether counters
  // exist.
  proto.work = work.get();
  proto.work_count = work ? 2 * p : 0;

  void* raw_a = nullptr;
  void* raw_b = nullptr;
  bool failed = false;
#pragma omp parallel num_threads(p) shared(raw_a, raw_b, failed, proto, desc)
  {
    // Private copies, because every thread writes its own team size, partition, buffer sizes and
    // shared pointers into them.
    gemm_prototype pr = proto;
    gemm_kernel_desc dc = desc;
    const zmt_int T = omp_get_num_threads();
    if (T == 1) {
      // A team of one does the whole product, with beta_in_force because C may already be scaled.
      sequential(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, beta_in_force, c, ldc);
    } else {
      pr.threads = T;
      zmt_blas_dgemm_omp_get_prototype(pm, pn, pk, &dc, &pr);
      // Without a chosen strategy, the longer side of C is cut; a square C is cut by columns.
      if (!pr.partition) pr.partition = m > n ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
      if (api == 1 && dc.get_bufs_size) {
        dc.get_bufs_size(ZMT_GEMM_BUF_B, ZMT_GEMM_BUF_SIZE_MODE, pm, pn, pk, &dc);
        dc.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, pm, pn, pk, &dc);
      } else if (api != 1) {
        zmt_blas_dgemm_get_bufs_size(ZMT_GEMM_BUF_B, ZMT_GEMM_BUF_SIZE_MODE, pm, pn, pk, &dc);
        zmt_blas_dgemm_get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, pm, pn, pk, &dc);
      }
      // Every thread made the same choice, so the whole team enters (or
      // skips) the allocation below together.
      if (pr.shared_a_count > 0 || pr.shared_b_count > 0) {
#pragma omp single
        {
          // One thread allocates for the team. Failure of either buffer sets the flag for both, so
          // no thread runs with only one of the two it asked for.
          if (pr.shared_b_count > 0) {
            raw_b = allocate_shared(pr.shared_b_count, dc.b_buffer_size, dc.b_align_shift);
            if (check_buffer(raw_b)) failed = true;
          }
          if (pr.shared_a_count > 0) {
            raw_a = allocate_shared(pr.shared_a_count, dc.a_buffer_size, dc.a_align_shift);
            if (check_buffer(raw_a)) failed = true;
          }
        }  // implicit barrier: every thread now reads one decision
        // Copied to a private variable so that the branch no longer depends on shared state while
        // one thread releases the buffers.
        const bool fall_back = failed;
        if (fall_back) {
#pragma omp barrier
#pragma omp single
          {
            // Frees whichever buffer was obtained. Both pointers are then null, which keeps the
            // release after the region from freeing them a second time.
            if (raw_a) zmt_blas_dgemm_omp_free_prototype_memory(&raw_a);
            if (raw_b) zmt_blas_dgemm_omp_free_prototype_memory(&raw_b);
            raw_a = raw_b = nullptr;
          }
          // The counts are cleared along with the strategy, so that the prototype no longer
          // announces shared buffers to the one-dimensional split.
          pr.shared_a_count = pr.shared_b_count = 0;
          pr.kernel_version = 0;
          pr.partition = m > n ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
        } else {
          // Every thread derives the same aligned address from the same raw pointer.
          if (raw_b) pr.shared_b = aligned(raw_b, dc.b_align_shift);
          if (raw_a) pr.shared_a = aligned(raw_a, dc.a_align_shift);
        }
      }
      // Each thread passes the dimensions and operands of the whole product; its share is worked
      // out inside the partition routine.
      pr.partition(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, beta_in_force, c, ldc, &dc,
                   &pr);
    }
  }
  // Runs after the barrier that ends the region, when no thread is still reading the packed data.
  if (raw_a) zmt_blas_dgemm_omp_free_prototype_memory(&raw_a);
  if (raw_b) zmt_blas_dgemm_omp_free_prototype_memory(&raw_b);
}
