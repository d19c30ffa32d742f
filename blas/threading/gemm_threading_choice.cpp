// The prototype choice: how every thread of the kernel-API-1 GEMM region
// splits C := alpha·op(A)·op(B) + beta·C. Every thread makes the same choice
// from the same inputs, so the team agrees without talking.
#include <algorithm>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"

namespace {

using namespace zmt_gemm_threading;

void one_dimensional(zmt_int m, zmt_int n, gemm_prototype* pr) {
  pr->partition = m > n ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
}

std::int64_t make_even(std::int64_t t) { return t - (t & 1); }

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
    p = (m > 800 || (k > 50 && (m == 128 || (m >= 201 && m <= 800)))) ? t : 2;
  } else {
    p = 2;
  }
  grid_bsrc(pr, p, 4);
}

bool copy_test_small_k(zmt_int m, zmt_int n, zmt_int k) {
  return (m >= 7000 && (n >= 3000 || (n >= 1200 && k >= 128))) ||
         (m < 7000 && m >= 1200 && n >= 1200 && k >= 128);
}

// Classes 2 and 4: the maker's type-2 processors with jqw.
void choose_jqw(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  if ((pr->threads & 1) && pr->threads < 8) {
    one_dimensional(m, n, pr);
    return;
  }
  pr->threads = make_even(pr->threads);
  const std::int64_t t = pr->threads;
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
  grid_bsrc(pr, p, pr->cpu_class == kClassType4 ? 128 : 4);
}

// Classes 3 and 5: the maker's CPU types 3 and 4.
void choose_35(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  const std::int64_t t0 = pr->threads;
  if (t0 < 8) {
    const bool r = m >= n && m / t0 < 32;
    if ((t0 & 1) && !r)
      one_dimensional(m, n, pr);
    else
      grid_choice_35(m, n, pr);
    return;
  }
  const bool grid = m < 200 || (m < 1000 && (t0 > 8 || k < 200 || 2 * m < k)) ||
                    (m == 1000 && (k < 200 || 2 * m < k)) || n < 128 || k >= 5 * n ||
                    (t0 > 8 && t0 % 4 != 0) || (t0 > 32 && t0 % 8 != 0);
  if (grid) {
    grid_choice_35(m, n, pr);
    return;
  }
  pr->threads = make_even(t0);
  const std::int64_t t = pr->threads;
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

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
// The 32-bit program's own rules for the descriptor sets. Every product is
// taken in 64 bits, so large shapes and thread counts cannot wrap.

// Row or column split; for small products rows only when m exceeds n·T.
void plain_split(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  const bool small = m <= 100 && n <= 100 && k <= 100;
  const std::int64_t n_eff = small ? std::int64_t{n} * pr->threads : n;
  pr->partition = m > n_eff ? zmt_blas_dgemm_1D_row : zmt_blas_dgemm_1D_col;
}

// Class 7: a grid of v x u cells over the threads whose cells are as nearly
// square as integer ratios tell; false when the shape asks for no grid.
bool grid_search(zmt_int m, zmt_int n, zmt_int k, gemm_prototype* pr) {
  if (m <= 100 && n <= 100 && k <= 100) return false;
  const std::int64_t P = pr->threads, M = m, N = n;
  if (!(k > 200 && m > n && M <= N * P && N <= M * P)) return false;
  const auto ratio = [](std::int64_t a, std::int64_t b) { return a > b ? a / b : b / a; };
  std::int64_t best = M * N * P + 1, v = 1, u = P;
  for (std::int64_t i = 1; i <= P / i; ++i) {
    const std::int64_t c = P / i;
    if (i * c != P) continue;
    std::int64_t candidate = best;
    const std::int64_t e = ratio(M * c, N * i);
    if (e < best) candidate = e, v = i, u = c;
    const std::int64_t f = ratio(M * i, N * c);
    if (f < candidate) {
      best = f, v = c, u = i;
    } else {
      best = candidate;
    }
  }
  if (!(v > 1 && v < P && u > 1 && u < P)) return false;
  pr->p = v;
  pr->q = u;
  pr->partition = zmt_blas_dgemm_2D_bsrc;
  pr->kernel_version = 128;
  return true;
}

enum class Split { kRow, kCol, kACopy, kBCopy };

// Whether one thread's packed A panel, 8·min(m/P2, mb)·min(k, kb) bytes,
// stays within `limit`.
bool panel_fits(zmt_int m, zmt_int k, std::int64_t p2, zmt_int mb, zmt_int kb,
                std::int64_t limit) {
  const std::int64_t q = m / p2;
  return 8 * std::min<std::int64_t>(q, mb) * std::min<std::int64_t>(k, kb) <= limit;
}

// The outcome of a table; `line_grid` also writes the grid of the row and
// column splits.
void apply_split(Split s, std::int64_t p2, bool line_grid, std::int32_t line_version,
                 std::int32_t acopy_version, gemm_prototype* pr) {
  switch (s) {
    case Split::kRow:
      pr->partition = zmt_blas_dgemm_1D_row;
      pr->kernel_version = line_version;
      if (line_grid) pr->p = p2, pr->q = 1;
      break;
    case Split::kCol:
      pr->partition = zmt_blas_dgemm_1D_col;
      pr->kernel_version = line_version;
      if (line_grid) pr->p = 1, pr->q = p2;
      break;
    case Split::kACopy:
      pr->partition = zmt_blas_dgemm_1D_acopy;
      pr->p = p2;
      pr->q = 1;
      pr->shared_a_count = static_cast<std::int32_t>(p2);
      pr->kernel_version = acopy_version;
      break;
    case Split::kBCopy:
      pr->partition = zmt_blas_dgemm_1D_bcopy;
      pr->p = 1;
      pr->q = p2;
      pr->shared_b_count = static_cast<std::int32_t>(p2);
      pr->kernel_version = 32;
      break;
  }
}

// Classes 2 and 4: the type-2 processors with jqw.
void table_a(zmt_int m, zmt_int n, zmt_int k, const gemm_kernel_desc* desc, gemm_prototype* pr) {
  pr->threads = make_even(pr->threads);
  const std::int64_t p2 = pr->threads;
  bool panel_test = false;
  Split s;
  if (m > n) {
    if (m <= 100 && n <= 100 && n != 3)
      s = Split::kRow;
    else if (m <= 100 && n == 3 && k < 8000 && m / p2 < 4)
      s = Split::kRow;
    else
      panel_test = true;
  } else if (m < n) {
    s = Split::kCol;
  } else if (n == k) {
    s = k < 500 ? Split::kCol : Split::kACopy;
  } else if (m >= 100) {
    s = k >= 80 ? Split::kACopy : Split::kBCopy;
  } else {
    s = n / p2 == 3 && k >= 12000 ? Split::kACopy : Split::kCol;
  }
  if (panel_test) {
    s = panel_fits(m, k, p2, pr->mb, pr->kb, 1572864) ? Split::kACopy : Split::kRow;
    if (s == Split::kACopy) pr->kb = desc->kb;
  }
  if (s == Split::kACopy || s == Split::kBCopy)
    pr->mb = pr->cpu_class == kClassType2JqwSmallL2 ? 448 : 512;
  apply_split(s, p2, false, 4, 16, pr);
}

// Classes 3 and 5: the maker's CPU types 3 and 4.
void table_b(zmt_int m, zmt_int n, zmt_int k, const gemm_kernel_desc* desc, gemm_prototype* pr) {
  pr->threads = make_even(pr->threads);
  const std::int64_t p2 = pr->threads;
  pr->mb = desc->mb;
  pr->kb = desc->kb;
  const bool type4 = pr->cpu_class == kClassType4;
  Split s;
  if (m > n) {
    if (m / p2 >= 4 || n / p2 == 0) {
      const std::int64_t limit = p2 <= 8 ? 131072 : 524288 / (4 * (p2 / 8));
      s = panel_fits(m, k, p2, pr->mb, pr->kb, limit) ? Split::kACopy : Split::kRow;
    } else {
      s = p2 > 8 && m < 100 && n < 100 ? Split::kCol : Split::kACopy;
    }
  } else if (m < n) {
    s = Split::kCol;
  } else if (n == k) {
    s = k < 500 ? Split::kCol : Split::kACopy;
  } else if (p2 > 8 && m < 100) {
    s = Split::kCol;
  } else {
    s = k >= 80 ? Split::kACopy : Split::kBCopy;
  }
  apply_split(s, p2, true, type4 ? 2 : 4, type4 ? 8 : 16, pr);
}

// The descriptor sets of the 32-bit program.
void choose_32(zmt_int m, zmt_int n, zmt_int k, gemm_kernel_desc* desc, gemm_prototype* pr) {
  switch (pr->cpu_class) {
    case kClassType2NoJqw:
      pr->kernel_version = 4;
      plain_split(m, n, k, pr);
      break;
    case kClassType5:
      if (!grid_search(m, n, k, pr)) plain_split(m, n, k, pr);
      break;
    case kClassType2JqwBigL2:
    case kClassType2JqwSmallL2: table_a(m, n, k, desc, pr); break;
    case kClassType3:
    case kClassType4: table_b(m, n, k, desc, pr); break;
    default: plain_split(m, n, k, pr); break;
  }
  zmt_blas_dgemm_set_blks_size(pr->mb, pr->nb, pr->kb, desc);
}
#endif

#if ZMT_BITS != 32
// Grid of the other-vendor strategies of the baseline sets.
std::int64_t other_vendor_grid_rows(zmt_int m, zmt_int n, std::int64_t t) {
  if ((t & 1) || m > 2 * n || n > 2 * m) return m > n ? t : 1;
  return t % 4 == 0 ? 4 : 2;
}
#endif

}  // namespace

extern "C" void zmt_blas_dgemm_omp_get_prototype(const zmt_int* pm, const zmt_int* pn,
                                                 const zmt_int* pk, gemm_kernel_desc* desc,
                                                 gemm_prototype* pr) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  if (pr->api_support == 1) {
#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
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
    pr->blk_info = nullptr;
  }
#endif
  if (pr->blk_info) {
    zmt_int mb = pr->mb, nb = pr->nb, kb = pr->kb;
    pr->blk_info(&m, &n, &k, &mb, &nb, &kb, &desc->unroll_m, &desc->unroll_n, &desc->unroll_k);
    pr->mb = mb;
    pr->nb = nb;
    pr->kb = kb;
  }
}
