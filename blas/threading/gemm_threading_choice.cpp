// The prototype choice: how every thread of the kernel-API-1 GEMM region
// splits C := alpha·op(A)·op(B) + beta·C. Every thread makes the same choice
// from the same inputs, so the team agrees without talking.
#include <algorithm>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"
#include "blas/threading/gemm_threading_choice32.h"

namespace {

using namespace zmt_gemm_threading;

// A square shape goes to the column split because the test is strict. The grid, block sizes and
// kernel version keep the values they arrived with.
void one_dimensional(zmt_int m, zmt_int n, gemm_prototype* pr) {
  pr->partition = m > n ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
}

// The quotient is a whole-number division, so pr->threads must already hold its final, rounded
// value, and p must divide it for the cells to use every thread.
void grid_bsrc(gemm_prototype* pr, std::int64_t p, std::int32_t version) {
  pr->p = p;
  pr->q = pr->threads / p;
  pr->partition = zmt_blas_dgemm_2D_bsrc;
  pr->kernel_version = version;
}

// Class 1: the maker's type-2 processors without jqw.
void choose_class1(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  pr->threads = make_even(pr->threads);
  const std::int64_t t = pr->threads;
  // This path returns before a grid is written, leaving p and q as they came in; m=10000, n=4000,
  // k=256 takes it.
  if (m >= 8000 && k <= 512 && n >= 3000 && m > n) {
    pr->partition = zmt_blas_dgemm_1D_with_copy_0;
    pr->mb = 512;
    pr->kernel_version = 32;
    pr->shared_b_count = 1;
    return;
  }
  std::int64_t p;
  if (n > m * t) {
    p = 1;
  } else if (m > 4 * n) {
    // Tall shapes put the whole team on rows only if m or k is large enough: with t=8, m=300,
    // n=50, k=64 gives 8 x 1, but k=40 gives 2 x 4.
    p = (m > 800 || (k > 50 && (m == 128 || (m >= 201 && m <= 800)))) ? t : 2;
  } else {
    p = 2;
  }
  grid_bsrc(pr, p, 4);
}

// Both callers use this only for k below 150. At m=8000, n=3000 passes with any such k, while
// n=1500 needs k of at least 128.
bool copy_test_small_k(zmt_int m, zmt_int n, zmt_int k) {
  return (m >= 7000 && (n >= 3000 || (n >= 1200 && k >= 128))) ||
         (m < 7000 && m >= 1200 && n >= 1200 && k >= 128);
}

// Classes 2 and 4: the maker's type-2 processors with jqw.
void choose_jqw(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  // Rounding would idle one thread, a large share of a small team, so odd teams below 8 keep every
  // thread in a one-dimensional split.
  if ((pr->threads & 1) && pr->threads < 8) {
    one_dimensional(m, n, pr);
    return;
  }
  pr->threads = make_even(pr->threads);
  const std::int64_t t = pr->threads;
  // Tested after the rounding, so a team of 25 counts as 24 here.
  const bool class4_24 = pr->cpu_class == kClassType2JqwSmallL2 && t == 24;
  bool pass;
  if (class4_24) {
    if (n > 24 * m || m < 500 || n < 500) {
      pass = false;
    } else if (k >= 150) {
      pass = (m >= 14000 && n > 512) || (m < 14000 && (m > 600 || n < 2000));
    } else {
      pass = copy_test_small_k(m, n, k);
    }
  } else if (n > m * t || m < 1000) {
    pass = false;
  } else {
    pass = k >= 150 ? n >= 1000 : copy_test_small_k(m, n, k);
  }
  if (pass) {
    // Exceptions to the shared-copy strategy: m=n=6000 with k=300 gets the 2 x 12 grid, while
    // m=n=5000 is held back by the multiple-of-5000 test.
    if (class4_24 && k > 256 && (m < 10000 || k > 512) && !(m % 5000 == 0 && n % 5000 == 0) &&
        !(m > 4700 && n >= 1000 && n <= 4000)) {
      pr->partition = zmt_blas_dgemm_2D_xgemm_p;
      pr->p = 2;
      pr->q = t / 2;
      pr->mb = 200;
      pr->nb = 800;
      pr->kb = 128;
      pr->kernel_version = 0;
      return;
    }
    pr->partition = zmt_blas_dgemm_2D_abcopy_abx_m_km_par_p;
    pr->nb = 8;
    pr->kernel_version = 64;
    // For class 2 the smaller block needs m above 7000 and k of exactly 256 or at least 512; k=300
    // stays at 1024.
    if (pr->cpu_class == kClassType2JqwSmallL2)
      pr->mb = 448;
    else
      pr->mb = (m > 7000 && (k == 256 || k >= 512)) ? 704 : 1024;
    return;
  }
  if (m > n * t)
    grid_bsrc(pr, t, 4);
  else if (n > m * t)
    grid_bsrc(pr, 1, 4);
  else
    grid_bsrc(pr, 2, 4);
}

void grid_choice_35(zmt_int m, zmt_int n, gemm_prototype* pr) {
  pr->threads = make_even(pr->threads);
  const std::int64_t t = pr->threads;
  std::int64_t p;
  if (m > 4 * n)
    p = t;
  else if (n > m * t)
    p = 1;
  else
    p = (t % 4 == 0 && t > 12) ? 4 : 2;
  // Of the middle shapes, 16 threads form 4 x 4, but 12 form 2 x 6 and 18 form 2 x 9, since four
  // rows need a multiple of 4 above 12.
  grid_bsrc(pr, p, pr->cpu_class == kClassType4 ? 128 : 4);
}

// Classes 3 and 5: the maker's CPU types 3 and 4.
void choose_35(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  const std::int64_t t0 = pr->threads;
  if (t0 < 8) {
    // With fewer than 32 rows per thread an odd team gives up a thread for a grid: 7 threads at
    // m=200, n=100 become 6, while m=300 keeps all 7 in one dimension.
    const bool r = m >= n && m / t0 < 32;
    if ((t0 & 1) && !r)
      one_dimensional(m, n, pr);
    else
      grid_choice_35(m, n, pr);
    return;
  }
  // The raw thread count is tested, so odd teams above 8 always end in the grid. Teams that get
  // past this are 8, multiples of 4 up to 32, or multiples of 8 beyond.
  const bool grid = m < 200 || (m < 1000 && (t0 > 8 || k < 200 || 2 * m < k)) ||
                    (m == 1000 && (k < 200 || 2 * m < k)) || n < 128 || k >= 5 * n ||
                    (t0 > 8 && t0 % 4 != 0) || (t0 > 32 && t0 % 8 != 0);
  if (grid) {
    grid_choice_35(m, n, pr);
    return;
  }
  pr->threads = make_even(t0);
  const std::int64_t t = pr->threads;
  // The tests above make this divide evenly: 48 threads give h=6 and 8 on the other side. Class 5
  // uses h as grid columns, class 3 as grid rows; shared_a_count equals the row count in both.
  const std::int64_t h = t <= 32 ? std::min<std::int64_t>(t, 4) : t / 8;
  if (pr->cpu_class == kClassType4) {
    pr->q = h;
    pr->p = t / h;
    pr->shared_a_count = static_cast<std::int32_t>(pr->p);
    pr->mb = std::min<zmt_int>(m, 5000);
    pr->nb = std::min<zmt_int>(n, 256);
    pr->kernel_version = 8;
  } else {
    pr->p = h;
    pr->q = t / h;
    pr->shared_a_count = static_cast<std::int32_t>(h);
    pr->mb = pr->cache_size <= 4194304 ? std::min<zmt_int>(m, 384) : std::min<zmt_int>(m, 1000);
    pr->nb = std::min<zmt_int>(n, 10000);
    pr->kernel_version = 16;
  }
  pr->partition = zmt_blas_dgemm_2D_acopy_n;
}

#if ZMT_BITS == 32
// The descriptor sets of the 32-bit programs (the earlier one's strategies
// under their lower-case names).
void choose_32(zmt_int m, zmt_int n, zmt_int k, gemm_kernel_desc* desc, gemm_prototype* pr) {
  // The initialiser is positional and all fields share one type, so the order must follow
  // Partitions; the compiler would not notice a swap.
  static const choice32::Partitions to{zmt_blas_dgemm_1D_row, zmt_blas_dgemm_1D_col,
                                       zmt_blas_dgemm_1D_acopy, zmt_blas_dgemm_1D_bcopy,
                                       zmt_blas_dgemm_2D_bsrc};
  // The rules read the descriptor's own mb and kb, so this has to run before the chosen sizes are
  // handed to the descriptor.
  choice32::choose(m, n, k, desc->mb, desc->kb, pr, to);
  zmt_blas_dgemm_set_blks_size(pr->mb, pr->nb, pr->kb, desc);
}
#endif

#if ZMT_BITS != 32
// Grid of the other-vendor strategies of the baseline sets.
std::int64_t other_vendor_grid_rows(zmt_int m, zmt_int n, std::int64_t t) {
  // An odd team, or a side more than twice the other, gets a single row or column of cells.
  // Otherwise 8 threads form 4 x 2 and 6 form 2 x 3.
  if ((t & 1) || m > 2 * n || n > 2 * m) return m > n ? t : 1;
  return t % 4 == 0 ? 4 : 2;
}
#endif

}  // namespace

// The prototype is input as well as output: class, thread count, API and block sizes are read from
// it. The descriptor rules may lower pr->threads, so later code must use the value left there.
extern "C" void zmt_blas_dgemm_omp_get_prototype(const zmt_int* pm, const zmt_int* pn,
                                                 const zmt_int* pk, gemm_kernel_desc* desc,
                                                 gemm_prototype* pr) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  if (pr->api_support == 1) {
#if ZMT_BITS == 32
    choose_32(m, n, k, desc, pr);
    return;
#endif
    switch (pr->cpu_class) {
      case kClassType2NoJqw: choose_class1(m, n, k, pr); break;
      case kClassType2JqwBigL2:
      case kClassType2JqwSmallL2: choose_jqw(m, n, k, pr); break;
      case kClassType3:
      case kClassType4: choose_35(m, n, k, pr); break;
      default: one_dimensional(m, n, pr); break;
    }
    zmt_blas_dgemm_set_blks_size(pr->mb, pr->nb, pr->kb, desc);
    return;
  }
#if ZMT_BITS == 32
  // The 32-bit programs have no other-vendor strategies: every class splits
  // along one dimension (for small products only when m exceeds T·n).
  if (m <= 100 && n <= 100 && k <= 100)
    pr->partition = m > n * pr->threads ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
  else
    one_dimensional(m, n, pr);
#else
  if (pr->cpu_class == kClassOtherBarcelona || pr->cpu_class == kClassOtherBulldozer) {
    const std::int64_t p = other_vendor_grid_rows(m, n, pr->threads);
    grid_bsrc(pr, p, 4);
    if (pr->cpu_class == kClassOtherBarcelona) {
      // The choice rests on columns per grid column: m=n=4000 with 8 threads gives q=2 and 2000
      // columns, above 384. Set block and blk_info as a pair so the sizes fit the routine.
      if (n / pr->q > 384) {
        pr->block = zmt_blas_xdgemm0_brc;
        pr->blk_info = zmt_blas_dgemm_blk_info_0_brc;
      } else {
        pr->block = zmt_blas_xdgemm1_1_brc;
        pr->blk_info = zmt_blas_dgemm_blk_info_1_brc;
      }
    } else if (pr->threads >= 16) {
      pr->block = zmt_blas_xdgemm_hi_thr_bdz;
      pr->blk_info = zmt_blas_dgemm_blk_info_hi_thr_bdz;
    } else {
      pr->block = zmt_blas_xdgemm_bdz;
      pr->blk_info = zmt_blas_dgemm_blk_info_bdz;
    }
  } else {
    one_dimensional(m, n, pr);
    // Null skips the size query below, so the incoming block sizes stand.
    pr->blk_info = nullptr;
  }
#endif
  if (pr->blk_info) {
    // The callback takes zmt_int pointers but the fields are 64-bit, so the sizes pass through
    // locals, seeded with the current values and copied back.
    zmt_int mb = pr->mb, nb = pr->nb, kb = pr->kb;
    pr->blk_info(&m, &n, &k, &mb, &nb, &kb, &desc->unroll_m, &desc->unroll_n, &desc->unroll_k);
    pr->mb = mb;
    pr->nb = nb;
    pr->kb = kb;
  }
}
