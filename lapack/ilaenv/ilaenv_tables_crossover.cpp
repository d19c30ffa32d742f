// Crossovers (question 3: the size below which a routine runs its unblocked
// code) of the routine families other than the LU, by matrix kind, then
// operation, then precision letter.
#include <cmath>

#include "lapack/ilaenv/ilaenv_tables_internal.h"

namespace {

using namespace zmt_ilaenv;
using namespace zmt_ilaenv::tables;
using zmt_tuning::by;
using wide = long long;

// The single-precision constants of the eigenvalue crossovers, as doubles.
constexpr double six_tenths = double(0.6f);
constexpr double three_tenths = double(0.3f);

// trunc(sqrt(scale × n2) × factor − offset)
zmt_int root_rule(double scale, zmt_int n2, double factor, double offset) {
  return zmt_int(std::sqrt(scale * double(n2)) * factor - offset);
}

// QR factorisation (N1 rows, N2 columns, N3 threads); "2" asks for the
// crossover of the second-level variant.
zmt_int geqrf_crossover(char p, char opt, zmt_int n1, zmt_int n2, zmt_int n3) {
  const wide area = wide(n1) * n2;
  zmt_int v;
  if (opt == '2') {
    if (p == 'C' || p == 'S')
      v = by(n1, {{300, 128}, {400, 96}, {800, 80}, {2000, 64}}, 48);
    else
      v = by(n1, {{200, 128}, {400, 80}, {800, 56}, {2000, 48}}, 40);
  } else if (n2 <= 8) {
    v = 128;
  } else if (p == 'S' && n1 <= 4000 && area <= 25000) {
    v = 256;
  } else if (n1 > 4000) {
    v = 8;
  } else {
    v = area >= 12501 ? 8 : 128;
  }
  if (n3 < 1) return v;
  const wide sum = wide(n1) + n2;
  if (sum < 200) return zmt_int(sum);
  if (n1 < 64 && n2 < 64) return 64;
  return 0;
}

// LQ factorisation: blocked from the first row (0) or not (1), by shape,
// the "2" variant and the CPU type.
zmt_int gelqf_crossover(char opt, zmt_int n1, zmt_int n2, const facts& f) {
  if (n2 < 1) return 1;
  if (opt == '2') return 0;
  if (n1 / n2 >= 4) return f.type >= 6 ? 0 : 1;
  return 0;
}

zmt_int general_crossover(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                          const facts& f) {
  if (op_in(name, {"BRD", "HRD", "QLF", "RQF"})) return 32;
  if (op(name, "QRF")) return geqrf_crossover(name[0], opts[0], n1, n2, n3);
  if (op(name, "LQF")) return gelqf_crossover(opts[0], n1, n2, f);
  return 0;
}

// Generation of Q of a QR, by height band (1001, 2001, 3001 up) and shape.
zmt_int orgqr_crossover(zmt_int n1, zmt_int n2, zmt_int n4, const facts& f) {
  if (n1 <= 1000) return 32;
  if (n1 <= 2000) return n2 <= 64 ? 32 : 1;
  if (n1 <= 3000) return f.type >= 6 ? 0 : 1;
  return n4 == 1 ? 1 : 0;
}

// Symmetric (SY, real) and Hermitian (HE, complex) eigen-reductions.
zmt_int symmetric_crossover(const char* name, const char* opts, zmt_int n1, zmt_int n2,
                            const facts& f) {
  const char p = name[0];
  const bool sy = name[1] == 'S';
  if (sy != is_real(p)) return 0;
  const bool upper = folded(opts[0]) == 'U';
  const bool vectors_none = folded(opts[0]) == 'N';
  if (sy) {
    if (op(name, "TRF")) return 100;
    if (op(name, "TD2")) return p == 'D' ? 80 : 100;
    if (op(name, "TRD")) {
      if (n1 == -1) return 32;
      if (n2 < 2) return p == 'D' ? 200 : 250;
      return p == 'D' ? 500 : 600;
    }
    if (op(name, "EVR")) return vectors_none ? 6144 : 100000;
    if (op(name, "EVX")) {
      if (!vectors_none) return p == 'D' ? 7800 : 12000;
      if (f.type == 5) return p == 'D' ? 1600 : 3600;
      if (f.type == 4 && cores_per_package() > 8) {
        if (p == 'D') return below(n2, {{13, 1600}, {19, 3600}}, 4600);
        return below(n2, {{13, 3600}, {19, 4600}}, 5600);
      }
      if (p == 'D') return n2 < 2 ? 1100 : root_rule(4000000.0, n2, six_tenths, 500.0);
      return n2 < 2 ? 1562 : root_rule(8000000.0, n2, six_tenths, 700.0);
    }
    return 0;
  }
  if (op(name, "TD2")) {
    if (p == 'C') return 60;
    return upper ? below(n1, {{1550, 60}}, 80) : below(n1, {{1400, 60}}, 80);
  }
  if (op(name, "TRD")) {
    if (n1 == -1) return 32;
    if (n2 < 2) {
      if (p == 'C') return below(n1, {{750, 150}}, 200);
      if (n1 < 400) return 50;
      return n1 >= 1000 && upper ? 150 : 100;
    }
    if (p == 'C') return 300;
    return upper ? below(n1, {{1550, 150}}, 100) : below(n1, {{1400, 150}}, 100);
  }
  if (op(name, "EVX")) {
    if (!vectors_none) return 1000000;
    if (p == 'Z') return n2 < 2 ? 781 : root_rule(8000000.0, n2, three_tenths, 350.0);
    return n2 < 2 ? 1100 : root_rule(4000000.0, n2, six_tenths, 500.0);
  }
  return 0;
}

// Triangular band and packed solves: the crossover by the right-hand sides.
zmt_int band_solve_crossover(zmt_int n2) { return by(n2, {{127, 4}}, 32); }
zmt_int packed_solve_crossover(zmt_int n2) { return below(n2, {{6, 50000}, {12, 500}}, 50); }

zmt_int auxiliary_crossover(const char* name) {
  const char p = name[0];
  if (op(name, "SET")) return 100;
  if (op(name, "TRD")) return 100000;
  if (op(name, "BRD")) return is_real(p) ? 250 : 32;
  if (op(name, "EH2")) return p == 'D' ? 512 : 1024;
  return 0;
}

// Diagonally dominant tridiagonal solve, by order and CPU type.
zmt_int dttrs_crossover(zmt_int n1, const facts& f) {
  if (f.type >= 5) return by(n1, {{1000, 10}, {10000, 300}}, 3000);
  return by(n1, {{1000, 10}, {5000, 100}, {20000, 1000}}, 3000);
}

}  // namespace

namespace zmt_ilaenv::tables {

zmt_int crossover(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                  zmt_int n4, const facts& f) {
  const char p = name[0];
  const bool generation = op_in(name, {"GBR", "GHR", "GLQ", "GQL", "GQR", "GRQ", "GTR"});
  switch (kind_of(name)) {
    case kind('G', 'E'): return general_crossover(name, opts, n1, n2, n3, f);
    case kind('U', 'N'): return generation && !is_real(p) ? 32 : 0;
    case kind('O', 'R'):
      if (!generation || !is_real(p)) return 0;
      return op(name, "GQR") ? orgqr_crossover(n1, n2, n4, f) : 32;
    case kind('S', 'Y'):
    case kind('H', 'E'): return symmetric_crossover(name, opts, n1, n2, f);
    case kind('G', 'G'): return op(name, "HRD") ? 256 : 0;
    case kind('H', 'G'): return op(name, "EQZ") ? 100 : 0;
    case kind('G', 'T'):
      if (op(name, "TRS")) return 64;
      // xGTSV: five letters and a blank, by the order.
      return op(name, "SV ") ? below(n1, {{4, 128}, {8, 24}, {12, 12}, {16, 8}}, 4) : 0;
    case kind('H', 'B'):
    case kind('S', 'B'): return op(name, "TRD") ? 10 : 0;
    case kind('H', 'P'):
    case kind('S', 'P'): return op(name, "TRF") ? 128 : 0;
    case kind('P', 'T'): return op(name, "TRS") ? 128 : 0;
    case kind('P', 'O'): return 128;  // every Cholesky-kind name
    case kind('P', 'P'):
    case kind('T', 'P'):
      if (op(name, "TRF")) return 50;
      return op(name, "TRS") ? packed_solve_crossover(n2) : 0;
    case kind('G', 'B'):
    case kind('P', 'B'):
    case kind('T', 'B'): return op(name, "TRS") ? band_solve_crossover(n2) : 0;
    case kind('L', 'A'): return auxiliary_crossover(name);
    case kind('D', 'T'): return op(name, "TRS") ? dttrs_crossover(n1, f) : 0;
    default: return 0;
  }
}

}  // namespace zmt_ilaenv::tables
