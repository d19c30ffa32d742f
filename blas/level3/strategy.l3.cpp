// Strategy record and the per-operation callback table kernel_info.
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace level3 {

// Settles the blocking strategy of a level-3 operation and fills kernel_info with the packers,
// kernels and driver that carry it out. dgemm_initialize_strategy sets defaults and installs
// check_strategy as the check callback; dgemm_map_thread_to_kernel then picks a kind and runs that
// callback. dgemm_initialize_kernel_info copies the strategy into the table, checks the copy and
// fills the row of the operation. The rank-k and GEMM rows choose by the kind in the table, so the
// copy and check must come first. The check forces the tile sizes to the set's constants and
// returns 1 only if all three already matched.
int check_strategy(gemm_strategy* s) {
  int unchanged = 1;
  // Only a corrected mr, nr or ku clears the result; the later changes to mode, kind and
  // loop_order are not reported to the caller.
  auto enforce = [&unchanged](zmt_int& field, zmt_int value) {
    if (field != value) {
      field = value;
      unchanged = 0;
    }
  };
  if (s->kind == ZMT_STRATEGY_NOCOPY) {
    enforce(s->mr, cfg::nocopy_mr);
    enforce(s->nr, cfg::nocopy_nr);
    enforce(s->ku, 1);
    s->mode = 4;
  } else {
    enforce(s->mr, cfg::mr);
    enforce(s->nr, cfg::nr);
    enforce(s->ku, cfg::ku);
  }
  // Tile sizes rounded up to a multiple of 8, taken after the corrections above: 6 gives 13 / 8 *
  // 8 = 8, 8 stays 8, 12 gives 19 / 8 * 8 = 16.
  s->mr8 = (s->mr + 7) / 8 * 8;
  s->nr8 = (s->nr + 7) / 8 * 8;
  s->ku8 = (s->ku + 7) / 8 * 8;
  if (s->kind == ZMT_STRATEGY_DEFAULT) s->kind = ZMT_STRATEGY_GENERIC;
  // Zero counts as not chosen here and for loop_order, so a value the caller set survives; the
  // no-copy branch has already put 4 in mode.
  if (s->mode == 0) s->mode = 2;
  if (s->loop_order == 0) s->loop_order = 4;
  return unchanged;
}

// The rows of DTRSM (code 8) and DTRMM (code 7), by side and effective
// triangle: a transposed triangle takes the other triangle's routines. With
// neither triangle bit the triangle's slots stay null, the driver too.
void fill_triangular_row(const op_params* op, const blas_matrix_desc* a, kernel_info* kinfo) {
  const bool solve = op->operation == ZMT_OP_TRSM;
  const bool left = op->side_code == 0;
  const bool unit = a->flags & ZMT_MAT_UNIT;
  kinfo->name = solve ? "DTRSM" : "DTRMM";
  kinfo->ker0 = ZMT_BLAS_KSET(dgemm_ker0);
  kinfo->syrk_driver = nullptr;
  kinfo->syrk_scale = nullptr;
  kinfo->diag_scale = nullptr;
  kinfo->tri_kernel = nullptr;
  kinfo->driver = nullptr;
  // The operand that is not the triangle gets the plain packer. The triangle itself is packed
  // through the A slot on the left side and through the B slot on the right.
  if (left)
    kinfo->copy_b = ZMT_BLAS_KSET(dgemm_copybn);
  else
    kinfo->copy_a = ZMT_BLAS_KSET(dgemm_copyan);
  if (!(a->flags & (ZMT_MAT_UPPER | ZMT_MAT_LOWER))) return;
  const bool transposed = !(a->flags & ZMT_MAT_NOTRANS);
  // Effective triangle: stored lower and not transposed gives lower, stored lower and transposed
  // gives upper, stored upper and transposed gives lower. The lower bit decides if both are set.
  const bool lower = (a->flags & ZMT_MAT_LOWER) ? !transposed : transposed;
  kinfo_copy_fn copy;
  if (left)
    copy = lower ? ZMT_BLAS_KSET(dtrxm_copy_left_lower) : ZMT_BLAS_KSET(dtrxm_copy_left_upper);
  else
    copy = lower ? ZMT_BLAS_KSET(dtrxm_copy_right_lower) : ZMT_BLAS_KSET(dtrxm_copy_right_upper);
  (left ? kinfo->copy_a : kinfo->copy_b) = copy;
  // Both operations share the packers chosen above and differ from here on. The solve has a
  // diag_scale routine for unit and non-unit diagonals alike.
  if (solve) {
    if (left) {
      kinfo->diag_scale =
          unit ? ZMT_BLAS_KSET(dtrsm_scale_left_unit) : ZMT_BLAS_KSET(dtrsm_scale_left);
      kinfo->tri_kernel =
          lower ? ZMT_BLAS_KSET(dtrsm_kernel_left_lower) : ZMT_BLAS_KSET(dtrsm_kernel_left_upper);
      kinfo->driver = lower ? ZMT_BLAS_KSET(xdtrsm_left_lower_fullacopybcopy)
                            : ZMT_BLAS_KSET(xdtrsm_left_upper_fullacopybcopy);
    } else {
      kinfo->diag_scale =
          unit ? ZMT_BLAS_KSET(dtrsm_scale_right_unit) : ZMT_BLAS_KSET(dtrsm_scale_right);
      kinfo->tri_kernel =
          lower ? ZMT_BLAS_KSET(dtrsm_kernel_right_lower) : ZMT_BLAS_KSET(dtrsm_kernel_right_upper);
      kinfo->driver = lower ? ZMT_BLAS_KSET(xdtrsm_right_lower_fullacopybcopy)
                            : ZMT_BLAS_KSET(xdtrsm_right_upper_fullacopybcopy);
    }
  } else {
    if (left) {
      // Unlike the solve, the product needs a separate diagonal step only for a unit diagonal;
      // otherwise the slot is null.
      kinfo->diag_scale = unit ? ZMT_BLAS_KSET(dtrmm_scale_left_unit) : nullptr;
      kinfo->tri_kernel =
          lower ? ZMT_BLAS_KSET(dtrmm_kernel_left_lower) : ZMT_BLAS_KSET(dtrmm_kernel_left_upper);
      kinfo->driver = lower ? ZMT_BLAS_KSET(xdtrmm_left_lower_fullacopybcopy)
                            : ZMT_BLAS_KSET(xdtrmm_left_upper_fullacopybcopy);
    } else {
      kinfo->diag_scale = unit ? ZMT_BLAS_KSET(dtrmm_scale_right_unit) : nullptr;
      kinfo->tri_kernel =
          lower ? ZMT_BLAS_KSET(dtrmm_kernel_right_lower) : ZMT_BLAS_KSET(dtrmm_kernel_right_upper);
      kinfo->driver = lower ? ZMT_BLAS_KSET(xdtrmm_right_lower_fullacopybcopy)
                            : ZMT_BLAS_KSET(xdtrmm_right_upper_fullacopybcopy);
    }
  }
}

// Either bit selects the transposing packer: the data is real, so conjugation changes nothing.
const std::uint32_t kTransposed = ZMT_MAT_TRANS | ZMT_MAT_CONJTRANS;

// The driver slot of the GEMM-like rows by strategy kind.
kinfo_driver_fn gemm_driver(std::uint32_t kind) {
  // Every kind other than no-copy and A-copied shares the generic driver.
  if (kind == ZMT_STRATEGY_NOCOPY) return ZMT_BLAS_KSET(xdgemm_nocopy_driver);
  return kind == ZMT_STRATEGY_ACOPIED ? ZMT_BLAS_KSET(xdgemm_acopiedbcopy)
                                      : ZMT_BLAS_KSET(d_generic_fullacopybcopy);
}

// The rows of DSYRK, DSYR2K and DGEMMT (codes 3, 5, 9): the triangle
// kernels of the uplo code through their ker0 adapter, the triangle
// scaling, the rank-k driver by strategy kind and the GEMM packers.
void fill_rank_k_row(const op_params* op, const blas_matrix_desc* a, const blas_matrix_desc* b,
                     kernel_info* kinfo) {
  const std::uint32_t kind = kinfo->strategy.kind;
  kinfo->name = op->operation == ZMT_OP_SYRK    ? "DSYRK"
                : op->operation == ZMT_OP_SYR2K ? "DSYR2K"
                                                : "DGEMMT";
  kinfo->ker0 =
      op->uplo_code == 0 ? ZMT_BLAS_KSET(dsyrk_upper_ker0) : ZMT_BLAS_KSET(dsyrk_lower_ker0);
  kinfo->syrk_scale = ZMT_BLAS_KSET(dsyrk_mscale);
  // A no-copy strategy also lands in the full-copy driver, which switches its own copy of the
  // table back to the generic kind and the packed tile.
  kinfo->syrk_driver = kind == ZMT_STRATEGY_ACOPIED ? ZMT_BLAS_KSET(xdsyrk_acopiedbcopy)
                                                    : ZMT_BLAS_KSET(xdsyrk_fullacopybcopy);
  // The packers are set for the no-copy kind too, because the rank-k driver packs both operands
  // whatever the kind.
  kinfo->copy_a =
      (a->flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copyat) : ZMT_BLAS_KSET(dgemm_copyan);
  kinfo->copy_b =
      (b->flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copybt) : ZMT_BLAS_KSET(dgemm_copybn);
  kinfo->diag_scale = nullptr;
  kinfo->tri_kernel = nullptr;
  kinfo->driver = gemm_driver(kind);
}

// The row of DSYMM (code 1): the generic driver with the symmetric operand
// (A, by side) packed by the symmetric copy of its stored triangle (A's
// triangle flag; with none that slot is not written), the other operand by
// the plain packer.
void fill_symm_row(const op_params* op, const blas_matrix_desc* a, kernel_info* kinfo) {
  const bool left = op->side_code == 0;
  kinfo->name = "DSYMM";
  kinfo->ker0 = ZMT_BLAS_KSET(dgemm_ker0);
  kinfo->diag_scale = nullptr;
  kinfo->tri_kernel = nullptr;
  // The strategy kind is not consulted: the symmetric operand is stored as one triangle and needs
  // its own packer, so this row always takes a packing driver.
  kinfo->driver = ZMT_BLAS_KSET(d_generic_fullacopybcopy);
  kinfo->syrk_scale = nullptr;
  kinfo->syrk_driver = nullptr;
  if (left)
    kinfo->copy_b = ZMT_BLAS_KSET(dgemm_copybn);
  else
    kinfo->copy_a = ZMT_BLAS_KSET(dgemm_copyan);
  kinfo_copy_fn copy;
  // The upper flag is tested first and wins if both are set, the reverse of the triangular row.
  if (a->flags & ZMT_MAT_UPPER)
    copy = left ? ZMT_BLAS_KSET(dsymm_copy_upper_left) : ZMT_BLAS_KSET(dsymm_copy_upper_right);
  else if (a->flags & ZMT_MAT_LOWER)
    copy = left ? ZMT_BLAS_KSET(dsymm_copy_lower_left) : ZMT_BLAS_KSET(dsymm_copy_lower_right);
  else
    return;
  (left ? kinfo->copy_a : kinfo->copy_b) = copy;
}

}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

// The rounded sizes mr8, nr8 and ku8 are not set here; they become valid once the check has run.
extern "C" void ZMT_BLAS_KSET(dgemm_initialize_strategy)(gemm_strategy* s) {
  s->mode = s->kind = s->loop_order = s->pack_mode = s->spare0 = s->spare1 = 0;
  s->mr = cfg::mr;
  s->nr = cfg::nr;
  s->ku = cfg::ku;
  s->check = check_strategy;
}

// The strategy kind of a copy scheme of the threading layer; the check's
// answer (1 when the tile needed no correction).
extern "C" int ZMT_BLAS_KSET(dgemm_map_thread_to_kernel)(thread_info* info, gemm_strategy* s) {
  // Must come first: it clears the record and installs the check pointer called at the end. A
  // scheme not listed below keeps the kind set here.
  ZMT_BLAS_KSET(dgemm_initialize_strategy)(s);
  switch (info->copy_scheme) {
    case 0:
      s->kind = ZMT_STRATEGY_GENERIC;
      break;
    case 1:
      s->kind = ZMT_STRATEGY_ACOPIED;
      break;
    case 3:
      s->kind = ZMT_STRATEGY_GENERIC32;
      break;
    case 5:
      s->kind = ZMT_STRATEGY_NOCOPY;
      break;
    default:
      break;
  }
  // The tile still holds the packed constants at this point, so the answer can be 0 only for the
  // no-copy kind, when its tile differs from them.
  return s->check(s);
}

extern "C" void ZMT_BLAS_KSET(dgemm_initialize_kernel_info)(op_params* op, blas_matrix_desc* a,
                                                            blas_matrix_desc* b,
                                                            blas_matrix_desc* /*c*/,
                                                            gemm_strategy* s,
                                                            kernel_info* kinfo) {
  kinfo->scale = ZMT_BLAS_KSET(dgemm_mscale_wrapper);
  // The caller may pass the table's own strategy, which then needs no copy. Otherwise the check
  // below corrects the table's copy and leaves the caller's record as it was.
  if (&kinfo->strategy != s) kinfo->strategy = *s;
  kinfo->strategy.check(&kinfo->strategy);
  kinfo->min_m = cfg::min_m;
  kinfo->min_n = cfg::min_n;
  kinfo->third = cfg::third;
  kinfo->fallback = ZMT_BLAS_KSET(d_pst_wrapper);
  if (op->operation == ZMT_OP_TRSM || op->operation == ZMT_OP_TRMM) {
    fill_triangular_row(op, a, kinfo);
    return;
  }
  if (op->operation == ZMT_OP_SYMM) {
    fill_symm_row(op, a, kinfo);
    return;
  }
  if (op->operation == ZMT_OP_SYRK || op->operation == ZMT_OP_SYR2K ||
      op->operation == ZMT_OP_GEMMT) {
    fill_rank_k_row(op, a, b, kinfo);
    return;
  }
  // Reached by GEMM and by any operation not matched above; the latter gets the same packers and
  // drivers but no name from here.
  const std::uint32_t kind = kinfo->strategy.kind;
  kinfo->ker0 = ZMT_BLAS_KSET(dgemm_ker0);
  kinfo->diag_scale = nullptr;
  kinfo->tri_kernel = nullptr;
  if (op->operation == ZMT_OP_GEMM) kinfo->name = "DGEMM";
  // The no-copy driver reads the caller's matrices in place and ignores both the buffers and this
  // table, so no packer is needed.
  if (op->operation == ZMT_OP_GEMM && kind == ZMT_STRATEGY_NOCOPY) {
    kinfo->copy_a = nullptr;
    kinfo->driver = ZMT_BLAS_KSET(xdgemm_nocopy_driver);
    return;
  }
  kinfo->copy_a = (a->flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copyat) : ZMT_BLAS_KSET(dgemm_copyan);
  kinfo->copy_b = (b->flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copybt) : ZMT_BLAS_KSET(dgemm_copybn);
  kinfo->driver = kind == ZMT_STRATEGY_ACOPIED ? ZMT_BLAS_KSET(xdgemm_acopiedbcopy)
                                               : ZMT_BLAS_KSET(d_generic_fullacopybcopy);
}
