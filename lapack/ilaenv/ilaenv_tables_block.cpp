// Block sizes (question 1) of the routine families other than the LU, by
// matrix kind, then operation, then precision letter.
#include <algorithm>
#include <cmath>

#include "lapack/ilaenv/ilaenv_tables_internal.h"
#include "lapack/lapack.h"

namespace {

using namespace zmt_ilaenv;
using namespace zmt_ilaenv::tables;
using zmt_tuning::by;
using wide = long long;  // products of sizes overflow the 32-bit integers

// ---- General matrices -------------------------------------------------

// QR factorisation (M = N1, N = N2, T = N3 the caller's thread count).
zmt_int geqrf_block(char opt, zmt_int m, zmt_int n, zmt_int t) {
  if (t <= 0) {
    if (opt == 'P') return by(n, {{200, 8}, {400, 16}, {550, 32}, {800, 48}, {1350, 64}}, 96);
    return by(n, {{300, 16}, {350, 24}, {800, 48}, {1150, 64}, {3400, 96}}, 128);
  }
  if (opt == 'B') return 2;
  // The block grows about linearly with N, more slowly the more threads
  // share the trailing update.
  wide c;
  if (n <= 150)
    c = 8;
  else if (t > 16)
    c = wide(0.006649 * n + 3.7);
  else
    c = wide(double(32 / t + 8) + (0.076 / t + 0.012) * n);
  if (10 * wide(m) < n && m <= 250) {
    // Short, wide matrices: one block of rows.
    c = wide(0.0018 * n + 32.0);
  } else {
    c = std::min<wide>(c, m / 4) / 8 * 8;
    if (c < 8) c = 8;
  }
  wide b = c < 8 ? std::max<wide>(c / 4 * 4, 4) : std::max<wide>(c / 8 * 8, 8);
  b = std::min<wide>(b, 160);
  return zmt_int(std::min<wide>({b, m, n}));
}

// Singular value decomposition (M = N1, N = N2); "A" asks for all vectors.
zmt_int gesvd_block(char p, char opt, zmt_int m, zmt_int n) {
  const bool all = opt == 'A';
  switch (p) {
    case 'D':
      if (all) return below(m, {{7000, 64}, {16000, 80}}, 96);
      if (m >= n) return below(m, {{5000, 24}, {7000, 48}, {9000, 56}, {12000, 72}, {16000, 80}, {18000, 84}}, 96);
      return below(n, {{4500, 24}, {6500, 48}, {9500, 56}, {12500, 64}, {17500, 72}}, 96);
    case 'S':
      if (all) return below(m, {{8000, 64}, {11000, 80}, {18000, 96}}, 128);
      if (m >= n) return below(m, {{4000, 24}, {6000, 32}, {8000, 48}, {12000, 64}, {16000, 88}}, 96);
      return below(n, {{4000, 24}, {6000, 36}, {8500, 48}, {18000, 64}}, 96);
    case 'Z':
      if (m >= n) return below(m, {{3000, 20}, {5000, 24}, {8000, 36}}, 40);
      return below(n, {{4000, 24}}, 36);
    default:
      if (m >= n) return below(m, {{4000, 20}, {7000, 36}}, 52);
      return below(n, {{3000, 24}, {8000, 36}}, 56);
  }
}

// Tall-skinny QR: only matrices more than three times taller than wide are
// split into row blocks; N4 = 2 asks for the column block.
zmt_int getsqr_block(zmt_int m, zmt_int n, zmt_int n4, const facts& f) {
  if (wide(m) <= 3 * wide(n)) return 1;
  const bool wide_vectors = f.type >= 6;
  if (n4 == 2) return std::min<zmt_int>(n, wide_vectors ? 64 : 32);
  const wide rows = std::max<wide>(3 * wide(n), wide_vectors ? 1024 : 512);
  return zmt_int(std::min<wide>(rows, m));
}

// The block of the QR and LQ with a choice of algorithm (GEQR asks with
// N3 = 1, GELQ with N3 = 2): the row count when the matrix is not taller
// than wide, else a block that grows with the square root of its area.
zmt_int tall_block(zmt_int m, zmt_int n) {
  if (m <= n) return m;
  const wide b = wide(std::sqrt(double(m) * double(n) / 500.0));
  return zmt_int(std::min<wide>(std::max<wide>(b, 8), n));
}

zmt_int general_block(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                      zmt_int n4, const facts& f) {
  const char p = name[0];
  if (op_in(name, {"HRD", "LQF", "QLF", "RQF"})) return 32;
  if (op_in(name, {"TRI", "EVC"})) return 64;
  if (op(name, "BRD")) return is_real(p) ? 16 : by(n2, {{127, 128}, {2499, 8}, {4000, 16}}, 32);
  if (op(name, "QRF")) return geqrf_block(opts[0], n1, n2, n3);
  if (op(name, "SVD")) return gesvd_block(p, opts[0], n1, n2);
  // The seven-letter xGETSQR: the seventh character is read only here.
  if (op(name, "TSQ")) return name[6] == 'R' ? getsqr_block(n1, n2, n4, f) : 1;
  if (op(name, "QR ")) return n3 == 1 ? tall_block(n1, n2) : 1;
  if (op(name, "LQ ")) return n3 == 2 ? tall_block(n1, n2) : 1;
  return 1;
}

// ---- Symmetric and Hermitian matrices ---------------------------------

// Solves with a symmetric factorisation, by the order N1: fewer right-hand
// sides per block as the matrix grows.
zmt_int sytrs_block(char p, zmt_int n) {
  switch (p) {
    case 'S': return by(n, {{2499, 128}, {4999, 64}}, 32);
    case 'Z': return by(n, {{2499, 32}, {4999, 16}}, 8);
    default: return by(n, {{2499, 64}, {4999, 32}}, 16);
  }
}

// Symmetric indefinite factorisation, by CPU type group, triangle and order.
zmt_int sytrf_block(char p, char opt, zmt_int n, int type) {
  const bool upper = folded(opt) == 'U';
  if (type <= 5) {
    if (upper) switch (p) {
        case 'D': return below(n, {{2001, 24}, {4001, 48}, {6001, 64}, {8001, 96}, {16001, 128}, {20001, 160}}, 192);
        case 'S': return below(n, {{2001, 24}, {8001, 48}, {18001, 128}}, 160);
        case 'C': return below(n, {{4001, 48}, {10001, 72}, {20001, 96}}, 112);
        default: return below(n, {{4001, 48}, {6001, 72}, {20001, 96}}, 112);
      }
    switch (p) {
      case 'D': return below(n, {{2001, 24}, {6001, 48}, {8001, 96}, {16001, 128}}, 160);
      case 'S': return below(n, {{4001, 24}, {6001, 48}, {10001, 96}, {12001, 112}, {18001, 128}, {20001, 160}}, 192);
      case 'C': return below(n, {{2001, 48}, {10001, 72}, {20001, 96}}, 112);
      default: return below(n, {{4001, 48}, {8001, 72}, {20001, 96}}, 112);
    }
  }
  if (type == 6) {
    if (upper) switch (p) {
        case 'D': return below(n, {{2001, 24}, {18001, 64}, {28001, 72}}, 80);
        case 'S': return below(n, {{2001, 24}, {28001, 64}}, 80);
        case 'C': return below(n, {{4001, 64}, {14001, 72}, {18001, 80}, {30001, 112}}, 128);
        default: return below(n, {{8001, 48}, {14001, 72}, {28001, 112}}, 128);
      }
    switch (p) {
      case 'D': return below(n, {{2001, 24}, {18001, 64}, {28001, 72}}, 80);
      case 'S': return below(n, {{2001, 24}, {18001, 64}, {30001, 80}}, 96);
      case 'C': return below(n, {{6001, 64}, {16001, 72}, {30001, 112}}, 128);
      default: return below(n, {{8001, 48}, {10001, 64}, {16001, 72}, {18001, 96}, {26001, 112}, {30001, 128}}, 160);
    }
  }
  if (upper) switch (p) {
      case 'D': return below(n, {{2001, 24}, {8001, 96}, {14001, 128}, {20001, 160}}, 192);
      case 'S': return below(n, {{2001, 24}, {8001, 48}, {12001, 72}, {18001, 96}, {20001, 112}}, 128);
      case 'C': return below(n, {{6001, 96}, {20001, 128}}, 160);
      default: return below(n, {{2001, 64}, {6001, 96}, {20001, 128}}, 160);
    }
  switch (p) {
    case 'D': return below(n, {{2001, 24}, {6001, 64}, {8001, 72}, {12001, 112}, {18001, 128}, {20001, 192}}, 256);
    case 'S': return below(n, {{2001, 24}, {8001, 48}, {10001, 64}, {16001, 72}, {20001, 112}}, 128);
    case 'C': return below(n, {{4001, 96}, {20001, 128}}, 160);
    default: return below(n, {{4001, 64}, {6001, 96}, {20001, 128}}, 160);
  }
}

// Inverse from a symmetric indefinite factorisation (xSYTRI2): 256 or 512
// with one bound, 128 for the smallest orders of some letters.
zmt_int sytri2_block(char p, char opt, zmt_int n, int type) {
  const bool upper = folded(opt) == 'U';
  if (type >= 7) {
    if (upper) switch (p) {
        case 'D': return below(n, {{4001, 256}}, 512);
        case 'S': return below(n, {{6001, 256}}, 512);
        default: return below(n, {{2001, 256}}, 512);
      }
    switch (p) {
      case 'D': return below(n, {{2001, 128}, {8001, 256}}, 512);
      case 'S': return below(n, {{2001, 128}, {10001, 256}}, 512);
      case 'Z': return below(n, {{2001, 128}}, 512);
      default: return below(n, {{20001, 256}}, 512);
    }
  }
  if (type == 6) {
    if (upper) switch (p) {
        case 'D': return below(n, {{2001, 256}}, 512);
        case 'C': return 128;
        default: return 512;
      }
    switch (p) {
      case 'D': return below(n, {{2001, 256}}, 512);
      case 'S': return below(n, {{6001, 256}}, 512);
      case 'Z': return 256;
      default: return below(n, {{2001, 128}}, 256);
    }
  }
  if (upper) return p == 'S' ? below(n, {{4001, 256}}, 512) : below(n, {{2001, 256}}, 512);
  switch (p) {
    case 'C': return below(n, {{4001, 256}}, 512);
    case 'Z': return below(n, {{8001, 256}}, 512);
    default: return 256;
  }
}

// Reduction to tridiagonal form (N = N1); N2 < 2 is the one-stage caller.
zmt_int sytrd_block(char p, char opt, zmt_int n, zmt_int n2) {
  const bool upper = folded(opt) == 'U';
  if (n2 < 2) {
    switch (p) {
      case 'D': return upper ? below(n, {{1550, 24}}, 32) : below(n, {{1100, 24}}, 32);
      case 'S': return below(n, {{1400, 20}}, 24);
      case 'Z': return below(n, {{400, 20}, {1000, 24}}, upper ? 32 : 40);
      default: return below(n, {{750, 24}}, 40);
    }
  }
  switch (p) {
    case 'D': return below(n, {{1700, 12}}, 16);
    case 'Z': return upper ? below(n, {{1550, 12}}, 16) : below(n, {{1400, 12}}, 16);
    default: return 12;
  }
}

// Reduction to band form (N = N1): wider bands for large matrices, the
// upper triangle and real precision taking the widest; N2 < 2 (no
// transformation kept) stays narrow.
zmt_int syrdb_block(char p, char opt, zmt_int n1, zmt_int n2, const facts& f) {
  const bool upper = folded(opt) == 'U';
  const bool large = n1 > 2000;
  zmt_int nb;
  if (is_real(p))
    nb = upper ? (large ? 224 : 64) : (large ? (f.type >= 6 ? 160 : 128) : 32);
  else
    nb = upper ? (large ? 128 : 32) : (large ? 96 : 32);
  return n2 < 2 ? std::min<zmt_int>(nb, 64) : nb;
}

zmt_int symmetric_block(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                        const facts& f) {
  const char p = name[0];
  const bool sy = name[1] == 'S';
  // The SY names of real precision and the HE names of complex precision;
  // the factorisation, solve and inverse of SY exist in all four.
  const bool own = sy == is_real(p);
  if (sy && op(name, "TRF")) return sytrf_block(p, opts[0], n1, f.type);
  if (sy && op(name, "TRS")) return sytrs_block(p, n1);
  // xSYTRI2: the seventh character is read only here; xSYTRI itself is
  // unblocked.
  if (sy && op(name, "TRI")) return name[6] == '2' ? sytri2_block(p, opts[0], n1, f.type) : 1;
  if (!own) return 1;
  if (op(name, "TRF")) return 64;  // xHETRF
  if (op(name, "TRS")) return sytrs_block(p, n1);
  if (op(name, "GST")) {
    const zmt_int q = 1, a1 = n1, a2 = n2, a3 = n3, a4 = -1;
    return zmt_lapack_ilaenv_sygst(&q, name, opts, &a1, &a2, &a3, &a4, 6, 1);
  }
  if (op(name, "TRD")) return sytrd_block(p, opts[0], n1, n2);
  if (op(name, "RDB")) return syrdb_block(p, opts[0], n1, n2, f);
  return 1;
}

// ---- Packed storage ---------------------------------------------------

// Packed symmetric factorisation: doubled in single precision.
zmt_int packed_factor_block(char p, zmt_int n1, zmt_int n2) {
  const zmt_int v = n1 < 2000 || n2 < 2 ? 64 : 128;
  return p == 'S' || p == 'C' ? 2 * v : v;
}

// Packed Cholesky: "M" asks for the multi-threaded variant (N2 its thread
// count), whose block splits the order evenly over the threads.
zmt_int pptrf_block(char p, char opt, zmt_int n1, zmt_int n2) {
  wide v;
  if (opt != 'M') {
    v = n2 < 2 ? 128 : 64;
  } else if (n1 <= 3000) {
    v = 64;
  } else {
    const wide t = std::max<zmt_int>(n2, 1);
    v = std::max<wide>(ceil_div(n1, t * ceil_div(n1, 200 * t)), 16);
  }
  if (p == 'S' || p == 'C') v *= 2;
  return zmt_int(std::min<wide>(n1, v));
}

// Packed Cholesky solve: right-hand sides N2 split over N3 threads in
// columns of at least 16, never more than the order N1.
zmt_int pptrs_block(char p, char opt, zmt_int n1, zmt_int n2, zmt_int n3) {
  wide a = opt == 'M' ? 200 : 48;
  if (p == 'S' || p == 'C') a *= 2;
  const wide t = std::max<zmt_int>(n3, 1);  // no threads named: one
  a *= t;
  const wide r = std::max<wide>(t * ceil_div(n2, a), 1);
  return zmt_int(std::min<wide>(std::max<wide>(ceil_div(n2, r), 16), n1));
}

zmt_int packed_block(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3) {
  const char p = name[0];
  switch (kind_of(name)) {
    case kind('H', 'P'):
    case kind('S', 'P'):
      if (op(name, "TRD")) return 32;
      if (op(name, "TRS")) return sytrs_block(p, n1);
      if (op(name, "TRF")) return packed_factor_block(p, n1, n2);
      return 1;
    case kind('P', 'P'):
      if (op(name, "TRF")) return pptrf_block(p, opts[0], n1, n2);
      if (op(name, "TRS")) return pptrs_block(p, opts[0], n1, n2, n3);
      return 1;
    case kind('T', 'P'):
      if (op(name, "TRS")) return std::min<zmt_int>(n1, p == 'S' || p == 'C' ? 512 : 256);
      return 1;
    default:  // xOPMTR, xUPMTR
      return op(name, "MTR") ? 128 : 1;
  }
}

// ---- Band and tridiagonal matrices ------------------------------------

// Band solves (N1 the order, N2 the right-hand sides, N3 the bandwidth):
// unblocked for narrow bands and small problems, else a multiple of 4 of the
// right-hand sides up to x.
zmt_int band_solve_block(zmt_int n1, zmt_int n2, zmt_int n3) {
  const wide x = wide(n1) * std::min<zmt_int>(n3, 128) <= 768000 ? 128 : 64;
  const bool small = wide(n1) * n2 <= 131072;
  if (n3 < 3) return 1;
  if (n2 > 11 && n3 <= 7 && small) return 1;
  if (n2 <= 11 && (small || n3 >= 8)) return 1;
  if (n2 >= x) return zmt_int(x);
  // Fewer than four right-hand sides still make a block of one.
  return std::max<zmt_int>(n2 / 4 * 4, 1);
}

// Tridiagonal QR iterations (xSTEQR, xBDSQR) with N2 > 1 vectors, by the
// order N1; without vectors there is nothing to block.
zmt_int tridiagonal_qr_block(zmt_int n1, zmt_int n2) {
  if (n2 <= 1) return 1;
  return by(n1, {{210, 6}, {330, 56}, {560, 80}, {1200, 120}, {2400, 160}}, 200);
}

zmt_int band_block(const char* name, zmt_int n1, zmt_int n2, zmt_int n3, zmt_int n4) {
  const char p = name[0];
  switch (kind_of(name)) {
    case kind('G', 'B'):
      if (op(name, "TRF")) return by(n4, {{64, 1}}, 32);
      return op(name, "TRS") ? band_solve_block(n1, n2, n3) : 1;
    case kind('T', 'B'): return op(name, "TRS") ? band_solve_block(n1, n2, n3) : 1;
    case kind('P', 'B'):
      if (op(name, "TRF")) return by(n2, {{64, 1}}, 32);
      // A block of one at least: fewer than four right-hand sides.
      if (op(name, "TRS")) return std::max<zmt_int>(std::min<zmt_int>(n2 / 4, 1024), 1);
      return 1;
    case kind('G', 'T'):
    case kind('P', 'T'): return op(name, "TRS") ? n2 : 1;
    default:  // ST and BD: the fourth character is not read
      return is_real(p) && name_has(name, 4, "QR") ? tridiagonal_qr_block(n1, n2) : 1;
  }
}

// ---- Orthogonal and unitary transformations ---------------------------

// Generation of Q of a QR or QL (M rows, N columns): by the area, with
// wider blocks for very wide matrices on the AVX-512 types of many-core
// packages when results need not be reproducible.
zmt_int orgqr_block(zmt_int m, zmt_int n, const facts& f) {
  const wide area = wide(m) * n;
  zmt_int nb = area < 40000 ? 16 : area < 4000000 ? 64 : 128;
  if (f.type >= 6 && n >= 30000 && reproducibility_off() && cores_per_package() > 8)
    nb = n >= 60000 ? 512 : 256;
  return nb;
}

zmt_int orthogonal_block(const char* name, zmt_int n1, zmt_int n2, zmt_int n3, zmt_int n4,
                         const facts& f) {
  const wide area = wide(n1) * n2;
  if (op_in(name, {"MQR", "MBR", "MHR", "MLQ", "MQL", "MRQ", "MTR"})) {
    // Applying Q (N1 × N2 the matrix it is applied to).
    if (n1 < 65 || n2 < 65) return 8;
    if (n1 <= 128 || n2 < 129) return 16;
    return area < 1000000 ? 32 : area < 35000000 ? 64 : 128;
  }
  if (op_in(name, {"GQR", "GQL"})) return orgqr_block(n1, n2, f);
  if (op_in(name, {"GLQ", "GRQ"})) return orgqr_block(n2, n1, f);
  if (op(name, "GHR")) {
    // Hessenberg reflectors act on rows and columns ILO = N3 to IHI = N4.
    const zmt_int nh = n3 >= 1 && n4 >= n3 ? n4 - n3 + 1 : n1;
    return orgqr_block(nh, nh, f);
  }
  if (op_in(name, {"GBR", "GTR"})) return area < 40000 ? 16 : area >= 4000000 && f.type >= 5 ? 64 : 32;
  return 1;
}

zmt_int unitary_block(const char* name, zmt_int n1, zmt_int n2, zmt_int n3, zmt_int n4,
                      const facts& f) {
  if (op_in(name, {"MQR", "MBR", "MHR", "MLQ", "MQL", "MRQ", "MTR"})) return 32;
  const bool many = f.type >= 6 && reproducibility_off();
  if (op(name, "GQR")) {
    // Large matrices take wider blocks, more so on many-core packages when
    // the caller brings 16 threads or more; N4 ≥ 1 (the reflectors the
    // caller has) bounds the block, down to 32.
    zmt_int nb = n1 < 2000 || n2 < 2000 ? 32 : n2 <= 10000 ? 64 : 128;
    if (many && n3 >= 16) nb = std::min<zmt_int>(nb * (cores_per_package() > 8 ? 4 : 2), 512);
    if (n4 >= 1 && n4 < nb) nb = std::max<zmt_int>(n4, 32);
    return nb;
  }
  if (op_in(name, {"GBR", "GHR", "GLQ", "GQL", "GRQ", "GTR"}))
    return many && n3 >= 32 && cores_per_package() > 8 ? 64 : 32;
  return 1;
}

// ---- Auxiliary routines -----------------------------------------------

zmt_int auxiliary_block(const char* name, zmt_int n1, zmt_int n2, zmt_int n3, const facts& f) {
  const char p = name[0];
  if (op_in(name, {"QPS", "TRD"})) return 32;
  if (op(name, "UUM")) return by(n1, {{128, 32}, {4500, 64}}, 128);
  if (op(name, "RFT")) return n1 >= 15000 || n2 <= 64 ? 16 : 32;
  if (op(name, "QRF")) {
    if (n3 < 2) return n1 < 351 ? n2 : 16;
    if (f.type == 6 || f.type == 7) return 28;
    return p == 'D' && n1 < 4000 ? 16 : 32;
  }
  if (op(name, "BRD")) {
    const wide limit = p == 'S' ? 512000 : p == 'Z' ? 128000 : 256000;
    return wide(n1) * n2 <= limit ? n1 : 32;
  }
  return 1;
}

// ---- Cholesky and triangular ------------------------------------------

// Cholesky factorisation (N = N1); N2 < 2 the sequential caller, N4 = 1
// with N2 > 16 threads a variant of its own on the AVX-512 types. N3 = -2
// and -3 ask for the recursive split.
zmt_int potrf_block(zmt_int n, zmt_int n2, zmt_int n3, zmt_int n4, const facts& f) {
  zmt_int nb;
  if (n2 < 2)
    nb = by(n, {{128, 128}, {450, 24}, {700, 32}, {900, 56}, {1050, 96}, {1400, 128}, {1800, 192}, {2000, 256}, {3000, 384}}, 512);
  else if (n2 <= 16 || n4 != 1 || f.type < 6)
    nb = f.type < 6
             ? below(n, {{200, 24}, {400, 32}, {750, 40}, {1300, 48}, {1850, 56}, {3000, 64}, {7000, 80}, {16000, 96}}, 224)
             : below(n, {{500, 32}, {1200, 48}, {1800, 64}, {3000, 80}, {5000, 112}, {8000, 208}, {12000, 224}, {20000, 448}}, 536);
  else
    nb = below(n, {{200, 64}, {1200, 80}, {2200, 128}, {5000, 192}, {8000, 208}, {12000, 240}, {20000, 384}}, 536);
  if (n3 == -2) {
    if (n < 1950 || n2 < 2) return n;
    return std::max<zmt_int>(8, zmt_int(wide(n) / ((wide(n2) + 1) * nb)));
  }
  if (n3 == -3) return f.type < 3 && n2 >= 9 ? 384 : n;
  return nb;
}

zmt_int trtri_block(zmt_int n, const facts& f) {
  if (f.type >= 7) return by(n, {{1000, 80}, {2000, 128}, {4000, 160}}, 256);
  return by(n, {{2000, 80}, {3000, 160}}, 256);
}

}  // namespace

namespace zmt_ilaenv::tables {

zmt_int block_size(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                   zmt_int n4, const facts& f) {
  const char p = name[0];
  switch (kind_of(name)) {
    case kind('G', 'E'): return general_block(name, opts, n1, n2, n3, n4, f);
    case kind('S', 'Y'):
    case kind('H', 'E'): return symmetric_block(name, opts, n1, n2, n3, f);
    case kind('H', 'P'):
    case kind('S', 'P'):
    case kind('P', 'P'):
    case kind('T', 'P'):
    case kind('O', 'P'):
    case kind('U', 'P'): return packed_block(name, opts, n1, n2, n3);
    case kind('G', 'B'):
    case kind('T', 'B'):
    case kind('P', 'B'):
    case kind('G', 'T'):
    case kind('P', 'T'):
    case kind('S', 'T'):
    case kind('B', 'D'): return band_block(name, n1, n2, n3, n4);
    case kind('O', 'R'): return is_real(p) ? orthogonal_block(name, n1, n2, n3, n4, f) : 1;
    case kind('U', 'N'): return is_real(p) ? 1 : unitary_block(name, n1, n2, n3, n4, f);
    case kind('L', 'A'): return auxiliary_block(name, n1, n2, n3, f);
    case kind('P', 'O'): return op(name, "TRF") ? potrf_block(n1, n2, n3, n4, f) : 1;
    case kind('T', 'R'): return op(name, "TRI") ? trtri_block(n1, f) : 1;
    case kind('H', 'G'): return op(name, "EQZ") ? 48 : 1;
    case kind('G', 'G'): return op(name, "HRD") ? 128 : 1;
    default: return 1;
  }
}

}  // namespace zmt_ilaenv::tables
