// Machine constants of IEEE binary64 arithmetic with rounding to nearest;
// fixed at build time, so a call is a table lookup.
#include "lapack/lapack.h"

namespace {

constexpr double eps_b = 0x1p-53;
constexpr double sfmin_b = 0x1p-1022;
constexpr double base_b = 2.0;
constexpr double prec_b = 0x1p-52;
constexpr double t_b = 53.0;
constexpr double rnd_b = 1.0;
constexpr double emin_b = -1021.0;
constexpr double rmin_b = 0x1p-1022;
constexpr double emax_b = 1024.0;
constexpr double rmax_b = 0x1.fffffffffffffp+1023;
constexpr double tol_b = 0x1.8ace5422aa0dbp+6;  // nearest double to 2^(53/8)
constexpr double sfmin2_b = 0x1p-484;
constexpr double sfmax2_b = 0x1p484;
constexpr double small1_b = 0x1p-340;
constexpr double sminv1_b = 0x1p340;

}  // namespace

extern "C" double zmt_lapack_dlamch(const char* cmach, zmt_strlen) {
  switch (static_cast<unsigned char>(cmach[0]) & 0xDF) {
    case 'E': return eps_b;
    case 'S': return sfmin_b;
    case 'B': return base_b;
    case 'P': return prec_b;
    case 'N': return t_b;
    case 'R': return rnd_b;
    case 'M': return emin_b;
    case 'U': return rmin_b;
    case 'L': return emax_b;
    case 'O': return rmax_b;
    case 'T': return tol_b;
    case 'F': return sfmin2_b;
    case 'X': return sfmax2_b;
    case 'A': return small1_b;
    case 'I': return sminv1_b;
    default: return 0.0;
  }
}
