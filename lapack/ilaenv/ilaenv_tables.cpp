// Tuning answers of the routine families other than the LU: the dispatch by
// question, and the short questions 2, 7, 12 and 20.
#include "lapack/ilaenv/ilaenv_tables_internal.h"
#include "service/cpu/cbwr.h"
#include "service/threads/core_counts.h"

namespace zmt_ilaenv::tables {

bool reproducibility_off() { return zmt_serv_cbwr_get(1) == 1; }

int cores_per_package() { return zmt_serv_get_ncorespercpu(); }

zmt_int below(zmt_int n, std::initializer_list<zmt_tuning::step> bounds, zmt_int last) {
  for (const zmt_tuning::step& b : bounds)
    if (n < b.bound) return b.value;
  return last;
}

}  // namespace zmt_ilaenv::tables

namespace {

using namespace zmt_ilaenv;
using namespace zmt_ilaenv::tables;
using zmt_tuning::by;

// Question 2, the minimum block size: the symmetric indefinite factorisation
// needs wider blocks than the rest.
zmt_int minimum_block(const char* name) {
  return kind_of(name) == kind('S', 'Y') && op(name, "TRF") ? 8 : 2;
}

// Question 7, the number of processors the reductions to tridiagonal and
// generalised Hessenberg form are tuned for.
zmt_int processors(const char* name, const char* opts, zmt_int n2, zmt_int n3, const facts& f) {
  const char p = name[0];
  const bool upper = folded(opts[0]) == 'U';
  switch (kind_of(name)) {
    case kind('S', 'Y'):
    case kind('H', 'E'): {
      // SY names in real precision, HE names in complex.
      const bool own = (name[1] == 'S') == is_real(p);
      if (!own) return 1;
      if (op(name, "TRD")) return upper && n2 < 1200 && f.type < 6 ? 18 : n3;
      if (op(name, "TD2")) {
        if (upper) return n2 < 301 ? 4 : 8;
        if (f.type < 6) return 24;
        return n2 < 301 ? 18 : n3;
      }
      return 1;
    }
    case kind('G', 'G'): return op(name, "HRD") ? (f.type < 3 ? 2 : 32) : 1;
    case kind('H', 'G'): return op(name, "EQZ") ? (f.type < 3 ? 2 : 32) : 1;
    default: return 1;
  }
}

// Question 12 for the QR factorisations: the panel width of the parallel QR
// ("P") grows with the column count; every other caller gets 16.
zmt_int qr_panel(const char* opts, zmt_int n2) {
  if (opts[0] != 'P') return 16;
  return by(n2, {{400, 24}, {550, 32}, {800, 48}, {1350, 64}, {1900, 96}}, 128);
}

// Question 20, the threads of each team of the team-based QR (M = N1,
// T = N3). Only xGEQRF has teams.
zmt_int qr_team_size(const char* name, zmt_int m, zmt_int t) {
  if (ZMT_PREV_RELEASE) return 1;  // the earlier release has no teams
  if (kind_of(name) != kind('G', 'E') || !op(name, "QRF")) return 1;
  switch (name[0]) {
    case 'D':
      if (t <= 15) return 1;
      return m < 3000 || t < 24 ? 2 : 4;
    case 'S':
      if (t <= 4) return 1;
      if (t <= 8) return m < 7000 ? 1 : 2;
      if (t <= 12) return m < 5000 ? 1 : 2;
      if (t <= 16) return m < 3000 ? 1 : 2;
      if (t <= 24) return m < 7000 ? 2 : 4;
      if (t <= 44) return m < 3000 ? 2 : 4;
      return m < 5000 ? 2 : 4;
    default: return 4;
  }
}

}  // namespace

namespace zmt_ilaenv {

zmt_int other_routine(zmt_int ispec, const char* name, const char* opts, zmt_int n1, zmt_int n2,
                      zmt_int n3, zmt_int n4, const facts& f) {
  switch (ispec) {
    case 1: return block_size(name, opts, n1, n2, n3, n4, f);
    case 2: return minimum_block(name);
    case 3: return crossover(name, opts, n1, n2, n3, n4, f);
    case 7: return processors(name, opts, n2, n3, f);
    case 12: return qr_panel(opts, n2);
    case 20: return qr_team_size(name, n1, n3);
    default: return 1;
  }
}

}  // namespace zmt_ilaenv
