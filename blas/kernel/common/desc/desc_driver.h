// The blocked GEMM driver of the descriptor-design sets: one routine, eight
// loop orders (kernel versions 2, 4, 8, 16, 32, 64, 128, 256), packing
// through the descriptor's copy routines and running its packed kernel
// entry block by block. A set instantiates it with a policy that supplies
//   static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc*);
//   static void mscale(m, n, beta, c, ldc);           // C := beta*C
//   static void pst(ZMT_KSET_GEMM_PARAMS);            // unpacked GEMM
//   static zmt_int a_strip_offset(zmt_int rows, zmt_int kcur, zmt_int kp);
//   static zmt_int b_strip_offset(zmt_int cols, zmt_int kcur, zmt_int kp);
// (the last two: doubles from a packed block's start to the strip that
// begins `rows` rows or `cols` columns in, in the set's packed layout).
// A set whose packers place panels at the descriptor's panel distance
// instead defines `static constexpr bool kStripsAtPanelDistance = true`:
// strip number rows/unroll_m then starts that many panel distances in, so
// a short last depth block keeps the panels where the kernel reads them.
// Further switches, each false unless the set defines it:
//   kPrescaleEveryBeta: the set's kernels always add to C, so no order
//     hands them a zero beta (see keeps_zero_beta below);
//   kStrictMinima: orders 2, 128 and 256 take the packed road only when m,
//     n and k all exceed the descriptor's minimum sizes (order 4 once they
//     reach them);
//   kPackedBOnly: the kernel entry reads B from packed panels only, so
//     orders 4 and 16 pack B per column block (as 2 and 8 do) instead of
//     handing it the caller's B;
//   kCallerPackedB: orders 4 and 16 hand the kernel entry the caller's
//     op(B), already in the set's packed layout (panels ldb apart), as
//     packed panels (mode 2) with the depth rounded up to unroll_k, like
//     the panels packed here.
// In the earlier release a missing work block is reported to the error
// handler (code 1089) under the set's kBufferReportName ("DGEMM" unless the
// set names another; a null name keeps it silent there too), and only order
// 128 keeps a zero beta: orders 2 and 8 scale C first for every beta other
// than 1.
// And for the earlier avx2 set, again false unless defined:
//   kScaleBeforeBuffers: the caller-packed orders (8 to 64) scale C before
//     they ask for the buffer, so a refused buffer leaves C = beta*C;
//   kClearEmptyDepth: order 128 with k <= 0 and beta 0 clears C.
// A set may also define
//   static bool below_minimum(bool a_n, bool b_n, zmt_int m, zmt_int n,
//                             zmt_int k, const gemm_kernel_desc*);
// in place of the minimum-size test on all three sizes.
#pragma once

#include <algorithm>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "blas/kernel/common/kset.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace desc_driver {

using desc_scheme::round_up;

// Operand addressing of one call.
struct Operands {
  bool a_n, b_n;
  const double* a;
  zmt_int lda;
  const double* b;
  zmt_int ldb;
  double* c;
  zmt_int ldc;
  const double* a_at(zmt_int i, zmt_int l) const { return a_n ? a + i + l * lda : a + l + i * lda; }
  const double* b_at(zmt_int l, zmt_int j) const { return b_n ? b + l + j * ldb : b + j + l * ldb; }
  double* c_at(zmt_int i, zmt_int j) const { return c + i + j * ldc; }
};

template <class Set>
constexpr bool strips_at_panel_distance() {
  if constexpr (requires { Set::kStripsAtPanelDistance; })
    return Set::kStripsAtPanelDistance;
  else
    return false;
}

template <class Set>
constexpr bool prescale_every_beta() {
  if constexpr (requires { Set::kPrescaleEveryBeta; })
    return Set::kPrescaleEveryBeta;
  else
    return false;
}

template <class Set>
constexpr bool strict_minima() {
  if constexpr (requires { Set::kStrictMinima; })
    return Set::kStrictMinima;
  else
    return false;
}

template <class Set>
constexpr bool packed_b_only() {
  if constexpr (requires { Set::kPackedBOnly; })
    return Set::kPackedBOnly;
  else
    return false;
}

template <class Set>
constexpr bool caller_packed_b() {
  if constexpr (requires { Set::kCallerPackedB; })
    return Set::kCallerPackedB;
  else
    return false;
}

template <class Set>
constexpr const char* report_name() {
  if constexpr (requires { Set::kBufferReportName; })
    return Set::kBufferReportName;
  else
    return "DGEMM";
}

// True when the work block could not be had (reported in the earlier
// release unless the set's name is null, silent in the current one).
template <class Set>
bool block_missing(const void* block) {
  if constexpr (ZMT_PREV_RELEASE && report_name<Set>() != nullptr)
    return zmt_serv_check_ptr(block, report_name<Set>()) != 0;
  return zmt_serv_check_ptr_and_warn(block, "DGEMM") != 0;
}

// The one beta rule of the orders: whether an order hands a zero beta to
// its first depth block's kernels (which then overwrite C) instead of
// clearing C first. Orders 2, 8 and 128 do; in the earlier release order
// 128 alone; none where the set's kernels always add (kPrescaleEveryBeta).
// Every other order, and every beta but 0 and 1, scales C first and passes
// 1 to the kernels.
template <class Set>
constexpr bool keeps_zero_beta(int version) {
  if (prescale_every_beta<Set>()) return false;
  return version == 128 || (!ZMT_PREV_RELEASE && (version == 2 || version == 8));
}

template <class Set>
constexpr bool scale_before_buffers() {
  if constexpr (requires { Set::kScaleBeforeBuffers; })
    return Set::kScaleBeforeBuffers;
  else
    return false;
}

template <class Set>
constexpr bool clear_empty_depth() {
  if constexpr (requires { Set::kClearEmptyDepth; })
    return Set::kClearEmptyDepth;
  else
    return false;
}

template <class Set>
zmt_int a_strip(const gemm_kernel_desc* d, zmt_int rows, zmt_int kcur, zmt_int kp) {
  if constexpr (strips_at_panel_distance<Set>())
    return rows / d->unroll_m * d->a_panel_distance;
  else
    return Set::a_strip_offset(rows, kcur, kp);
}

template <class Set>
zmt_int b_strip(const gemm_kernel_desc* d, zmt_int cols, zmt_int kcur, zmt_int kp) {
  if constexpr (strips_at_panel_distance<Set>())
    return cols / d->unroll_n * d->b_panel_distance;
  else
    return Set::b_strip_offset(cols, kcur, kp);
}

template <class Set>
int run(const char* transa, const char* transb, const zmt_int* pm, const zmt_int* pn,
        const zmt_int* pk, const double* alpha, const double* a, const zmt_int* lda,
        const double* b, const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
        int version, gemm_kernel_desc* d) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  if (m <= 0 || n <= 0) return 0;
  if (d->mb == 0 || d->nb == 0 || d->kb == 0) d->get_blks_size(pm, pn, pk, d);
  if (version == 0) version = Set::kernel_version(transa, transb, pm, pn, pk, alpha, a, lda, b,
                                                  ldb, beta, c, ldc, d);
  switch (version) {
    case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 256: break;
    default: return 1;
  }

  static const double one = 1.0;
  const Operands op{(*transa & 0xDF) == 'N', (*transb & 0xDF) == 'N', a, *lda, b, *ldb, c, *ldc};
  const gemm_desc_copy_fn copy_a = op.a_n ? d->copyan : d->copyat;
  const gemm_desc_copy_fn copy_b = op.b_n ? d->copybn : d->copybt;
  const auto ker0 = reinterpret_cast<gemm_desc_ker0_fn>(d->kernel);
  const zmt_int mb = d->mb, nb = d->nb, kb = d->kb, um = d->unroll_m, un = d->unroll_n;
  const auto kpad = [d](zmt_int x) { return round_up(x, d->unroll_k); };

  // Orders that keep a beta of 0 for the first depth block's kernel scale C
  // only for other betas; the rest scale whenever beta != 1.
  const double bv = *beta;
  const bool keeps_zero = keeps_zero_beta<Set>(version);
  const bool self_packing = version == 2 || version == 4 || version == 128 || version == 256;
  // Orders 4 and 16 as 2 and 8 where the kernels read packed B only.
  const bool packs_b = version == 2 || version == 8 ||
                       (packed_b_only<Set>() && (version == 4 || version == 16));
  const double* first_beta = beta;
  const double* cur_beta = beta;

  // alpha 0: C := beta*C and nothing else (order 64 does not look).
  if (version != 64 && *alpha == 0.0) {
    if (bv != 1.0) Set::mscale(pm, pn, beta, c, ldc);
    return 0;
  }
  const auto scale_first = [&] {
    if (version == 64) return;
    if (keeps_zero ? (bv != 1.0 && bv != 0.0) : bv != 1.0) {
      Set::mscale(pm, pn, beta, c, ldc);
      first_beta = cur_beta = &one;
    } else if (!keeps_zero) {
      first_beta = cur_beta = &one;
    }
  };

  int request;
  switch (version) {
    case 2: case 128: case 256: request = desc_scheme::kReqAll; break;
    case 4: request = packs_b ? desc_scheme::kReqAll : desc_scheme::kReqAExt; break;
    case 32: request = desc_scheme::kReqAExt; break;
    case 8: request = desc_scheme::kReqBExt; break;
    case 16: request = packs_b ? desc_scheme::kReqBExt : desc_scheme::kReqExt; break;
    default: request = desc_scheme::kReqExt; break;
  }

  void* block = nullptr;
  if (self_packing) {
    scale_first();
    const bool strict = strict_minima<Set>() && version != 4;
    bool below;
    if constexpr (requires { Set::below_minimum(true, true, m, n, k, d); })
      below = Set::below_minimum(op.a_n, op.b_n, m, n, k, d);
    else
      below = strict ? (m <= d->min_m || n <= d->min_n || k <= d->min_k)
                     : (m < d->min_m || n < d->min_n || k < d->min_k);
    if (below) {
      Set::pst(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, cur_beta, c, ldc);
      return 0;
    }
    d->get_bufs_size(request, desc_scheme::kSizeFromDims, pm, pn, pk, d);
    d->get_bufs(request, &block, d);
    if (block_missing<Set>(block)) {
      Set::pst(transa, transb, pm, pn, pk, alpha, a, lda, b, ldb, cur_beta, c, ldc);
      return 0;
    }
  } else {
    // Caller-packed orders: the buffer is asked for before C is touched
    // (unless the set scales first), so that a caller who gets 1 back can
    // still compute the block itself.
    if constexpr (scale_before_buffers<Set>()) scale_first();
    d->get_bufs_size(request, desc_scheme::kSizeFromDims, pm, pn, pk, d);
    d->get_bufs(request, &block, d);
    if (block_missing<Set>(block)) return 1;
    if constexpr (!scale_before_buffers<Set>()) scale_first();
  }
  if constexpr (clear_empty_depth<Set>()) {
    if (version == 128 && k <= 0 && *first_beta == 0.0) {
      static const double zero = 0.0;
      Set::mscale(pm, pn, &zero, c, ldc);
    }
  }

  const int mode_packed = 2, mode_plain = 3;
  constexpr bool caller_b = caller_packed_b<Set>();
  const int mode_caller_b = caller_b ? mode_packed : mode_plain;
  double* const abuf = d->a_buffer;
  double* const bbuf = d->b_buffer;
  double* const ext = d->ext_buffer;
  const zmt_int* const alay = &d->a_panel_distance;
  const zmt_int* const blay = &d->b_panel_distance;

  switch (version) {
    case 128:
      for (zmt_int i = 0; i < m; i += mb) {
        zmt_int mcur = std::min(mb, m - i);
        for (zmt_int l = 0; l < k; l += kb) {
          zmt_int kcur = std::min(kb, k - l), kp = kpad(kcur);
          const double* bt = l == 0 ? first_beta : &one;
          zmt_int nfirst = std::min(n, nb);
          copy_b(&kcur, &nfirst, op.b_at(l, 0), ldb, bbuf, blay, nullptr);
          for (zmt_int ii = i; ii < i + mcur; ii += um) {
            zmt_int msub = std::min(um, i + mcur - ii);
            double* strip = n <= nb ? abuf : abuf + a_strip<Set>(d, ii - i, kcur, kp);
            copy_a(&msub, &kcur, op.a_at(ii, l), lda, strip, alay, alpha);
            ker0(transa, transb, &msub, &nfirst, &kp, &one, strip, alay, bbuf, blay, bt,
                 op.c_at(ii, 0), ldc, ext, mode_packed);
          }
          for (zmt_int j = nfirst; j < n; j += nb) {
            zmt_int ncur = std::min(nb, n - j);
            copy_b(&kcur, &ncur, op.b_at(l, j), ldb, bbuf, blay, nullptr);
            ker0(transa, transb, &mcur, &ncur, &kp, &one, abuf, alay, bbuf, blay, bt,
                 op.c_at(i, j), ldc, ext, mode_packed);
          }
        }
      }
      break;
    case 256:
      for (zmt_int j = 0; j < n; j += nb) {
        const zmt_int ncur = std::min(nb, n - j);
        for (zmt_int l = 0; l < k; l += kb) {
          zmt_int kcur = std::min(kb, k - l), kp = kpad(kcur);
          zmt_int mfirst = std::min(m, mb);
          copy_a(&mfirst, &kcur, op.a_at(0, l), lda, abuf, alay, alpha);
          for (zmt_int jj = 0; jj < ncur; jj += un) {
            zmt_int nsub = std::min(un, ncur - jj);
            double* strip = m <= mb ? bbuf : bbuf + b_strip<Set>(d, jj, kcur, kp);
            copy_b(&kcur, &nsub, op.b_at(l, j + jj), ldb, strip, blay, nullptr);
            ker0(transa, transb, &mfirst, &nsub, &kp, &one, abuf, alay, strip, blay, &one,
                 op.c_at(0, j + jj), ldc, ext, mode_packed);
          }
          for (zmt_int i = mfirst; i < m; i += mb) {
            zmt_int mcur = std::min(mb, m - i), nc = ncur;
            copy_a(&mcur, &kcur, op.a_at(i, l), lda, abuf, alay, alpha);
            ker0(transa, transb, &mcur, &nc, &kp, &one, abuf, alay, bbuf, blay, &one,
                 op.c_at(i, j), ldc, ext, mode_packed);
          }
        }
      }
      break;
    case 2:
    case 4:
      for (zmt_int j = 0; j < n; j += nb) {
        zmt_int ncur = std::min(nb, n - j);
        for (zmt_int l = 0; l < k; l += kb) {
          zmt_int kcur = std::min(kb, k - l), kp = kpad(kcur);
          const double* bt = l == 0 ? first_beta : &one;
          if (packs_b) copy_b(&kcur, &ncur, op.b_at(l, j), ldb, bbuf, blay, nullptr);
          for (zmt_int i = 0; i < m; i += mb) {
            zmt_int mcur = std::min(mb, m - i);
            copy_a(&mcur, &kcur, op.a_at(i, l), lda, abuf, alay, alpha);
            if (packs_b)
              ker0(transa, transb, &mcur, &ncur, &kp, &one, abuf, alay, bbuf, blay, bt,
                   op.c_at(i, j), ldc, ext, mode_packed);
            else
              ker0(transa, transb, &mcur, &ncur, caller_b ? &kp : &kcur, &one, abuf, alay,
                   op.b_at(l, j), ldb, &one, op.c_at(i, j), ldc, ext, mode_caller_b);
          }
        }
      }
      break;
    case 8:
    case 16: {
      zmt_int kcur = std::min(k, kb), kp = kpad(kcur);
      for (zmt_int j = 0; j < n; j += nb) {
        zmt_int ncur = std::min(nb, n - j);
        if (version == 8) {
          copy_b(&kcur, &ncur, op.b_at(0, j), ldb, bbuf, blay, nullptr);
          ker0(transa, transb, pm, &ncur, &kp, nullptr, a, lda, bbuf, blay, cur_beta,
               op.c_at(0, j), ldc, ext, mode_packed);
        } else if (packs_b) {
          copy_b(&kcur, &ncur, op.b_at(0, j), ldb, bbuf, blay, nullptr);
          ker0(transa, transb, pm, &ncur, &kp, nullptr, a, lda, bbuf, blay, &one, op.c_at(0, j),
               ldc, ext, mode_packed);
        } else {
          ker0(transa, transb, pm, &ncur, caller_b ? &kp : &kcur, nullptr, a, lda,
               op.b_at(0, j), ldb, &one, op.c_at(0, j), ldc, ext, mode_caller_b);
        }
      }
      break;
    }
    case 32: {
      zmt_int kcur = std::min(k, kb), kp = kpad(kcur);
      for (zmt_int i = 0; i < m; i += mb) {
        zmt_int mcur = std::min(mb, m - i);
        copy_a(&mcur, &kcur, op.a_at(i, 0), lda, abuf, alay, alpha);
        ker0(transa, transb, &mcur, pn, &kp, nullptr, abuf, alay, b, ldb, &one, op.c_at(i, 0),
             ldc, ext, mode_packed);
      }
      break;
    }
    case 64: {
      zmt_int kp = kpad(k);
      ker0(transa, transb, pm, pn, &kp, alpha, a, lda, b, ldb, beta, c, ldc, ext, mode_packed);
      break;
    }
  }
  desc_scheme::free_bufs(block);
  return 0;
}

}  // namespace desc_driver
}  // namespace ZMT_KSET_NS
