// Plain reference of the transposition family for the tests: element
// access by ordering, products in long double, the family's sets by name.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/host_cpu.h"
#include "trans/trans_sets.h"

// Gives tests a scalar reference for the transposition routines and a table of the routines
// themselves. Elements are widened to pairs of long doubles, combined with plain complex
// arithmetic, and compared with a routine's output by tolerance or by bit pattern. Indexing and
// operation letters are resolved here independently of the kernels. The table holds function
// pointers per kernel set and element type; call an entry only after its set's runs() has returned
// true on this host.
ZMT_TRANS_FOR_SETS(ZMT_TRANS_DECLARE_SET_)

namespace trans_test {

using u64 = std::uint64_t;
using c8 = zmt_trans_c8;
using z16 = zmt_trans_z16;

// Left undefined so that an unsupported element type fails to compile.
template <class T> struct traits;
template <> struct traits<float> { using part = float; static constexpr bool cplx = false; static constexpr char name = 's'; };
template <> struct traits<double> { using part = double; static constexpr bool cplx = false; static constexpr char name = 'd'; };
template <> struct traits<c8> { using part = float; static constexpr bool cplx = true; static constexpr char name = 'c'; };
template <> struct traits<z16> { using part = double; static constexpr bool cplx = true; static constexpr char name = 'z'; };

struct ld { long double re = 0, im = 0; };

// Widening is exact, so rounding enters only in the later arithmetic; a real element gets a zero
// imaginary part.
template <class T> ld wide(T x) {
  if constexpr (traits<T>::cplx) return {x.re, x.im};
  else return {x, 0};
}
// Rounds once to the element's precision; for a real type the imaginary part is dropped.
template <class T> T narrow(ld x) {
  if constexpr (traits<T>::cplx) return T{static_cast<typename traits<T>::part>(x.re),
                                          static_cast<typename traits<T>::part>(x.im)};
  else return static_cast<T>(x.re);
}
inline ld mul(ld a, ld b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline ld add(ld a, ld b) { return {a.re + b.re, a.im + b.im}; }
inline ld conj(ld a) { return {a.re, -a.im}; }
// The sum of absolute parts needs no square root and lies between the modulus and about 1.42 times
// it.
inline long double mag(ld a) { return std::fabs(a.re) + std::fabs(a.im); }

template <class T> T make(double re, double im) {
  if constexpr (traits<T>::cplx) return T{static_cast<typename traits<T>::part>(re),
                                          static_cast<typename traits<T>::part>(im)};
  else return static_cast<T>(re);
}

// Values over several binades.
template <class T> T value(std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-6, 6);
  // Both parts are drawn even for real types, where make discards the second. Each part has
  // magnitude at most 64, since the largest scale is 2^6.
  return make<T>(std::ldexp(u(g), e(g)), std::ldexp(u(g), e(g)));
}

// Within a few units of the last place of the reference's magnitude.
template <class T> bool near(T got, ld want, long double scale) {
  const long double eps = std::numeric_limits<typename traits<T>::part>::epsilon();
  const ld g = wide(got);
  // The denorm_min term keeps the tolerance above zero when scale is 0. For float and scale 1 the
  // tolerance is about 4.8e-7.
  const long double tol = 4 * eps * scale + std::numeric_limits<typename traits<T>::part>::denorm_min();
  // Each part is tested separately against the same tolerance; a NaN in either makes the result
  // false.
  return std::fabs(g.re - want.re) <= tol && std::fabs(g.im - want.im) <= tol;
}

// Stricter than ==: +0 and -0 differ, while NaNs with identical bits match.
template <class T> bool same_bits(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// Element (i, j) of a matrix stored by rows (ordering R) or by columns.
template <class T> T& at(T* x, u64 ld_, u64 i, u64 j, bool col) {
  // With ld_ = 5, element (2, 3) is x[17] by columns and x[13] by rows.
  return col ? x[i + j * ld_] : x[i * ld_ + j];
}

// op letter: 0 none, 1 transpose, 2 conjugate, 3 conjugate transpose; -1 unknown.
inline int op_of(char l) {
  // Clearing bit 5 folds lower case to upper, so 'n' (0x6E) becomes 'N' (0x4E). In the result, bit
  // 0 means transpose and bit 1 conjugate, hence 3 for both.
  switch (l & 0xDF) {
    case 'N': return 0;
    case 'T': return 1;
    case 'R': return 2;
    case 'C': return 3;
    default: return -1;
  }
}


// The first char is the ordering, followed by one operation letter per source matrix; imatcopy has
// one pointer but separate leading dimensions for input and output.
template <class T> struct ops {
  void (*omatcopy)(char, char, u64, u64, T, const T*, u64, T*, u64);
  void (*imatcopy)(char, char, u64, u64, T, T*, u64, u64);
  void (*omatadd)(char, char, char, u64, u64, T, const T*, u64, T, const T*, u64, T*, u64);
};

struct kset {
  const char* name;
  bool fused;
  bool (*runs)();
  ops<float> s;
  ops<double> d;
  ops<c8> c;
  ops<z16> z;
  template <class T> const ops<T>& get() const {
    if constexpr (std::is_same_v<T, float>) return s;
    else if constexpr (std::is_same_v<T, double>) return d;
    else if constexpr (std::is_same_v<T, c8>) return c;
    else return z;
  }
};

inline bool always() { return true; }
inline bool has_avx() { return zmt_test::host_cpu().avx; }
inline bool has_sse42() { return zmt_test::host_cpu().sse42; }
inline bool has_ssse3() { return zmt_test::host_cpu().ssse3; }
inline bool has_avx2() { return zmt_test::host_cpu().avx2fma; }
inline bool has_avx512fcd() { return zmt_test::host_cpu().avx512fcd; }

// The initializers are positional, so their order must follow the fields of kset and ops.
#define TRANS_TEST_SET_(set, fused, runs)                                                     \
  kset {                                                                                      \
    #set, fused, runs,                                                                        \
        {zmt_trans_##set##_zmt_somatcopy, zmt_trans_##set##_zmt_simatcopy,                    \
         zmt_trans_##set##_zmt_somatadd},                                                     \
        {zmt_trans_##set##_zmt_domatcopy, zmt_trans_##set##_zmt_dimatcopy,                    \
         zmt_trans_##set##_zmt_domatadd},                                                     \
        {zmt_trans_##set##_zmt_comatcopy, zmt_trans_##set##_zmt_cimatcopy,                    \
         zmt_trans_##set##_zmt_comatadd},                                                     \
        {zmt_trans_##set##_zmt_zomatcopy, zmt_trans_##set##_zmt_zimatcopy,                    \
         zmt_trans_##set##_zmt_zomatadd},                                                     \
  }

inline const std::vector<kset>& sets() {
  // Built once, on the first call; the predicates are stored as pointers and not evaluated here,
  // so sets the host cannot run are listed too.
  static const std::vector<kset> all = {
      TRANS_TEST_SET_(def, false, always),      TRANS_TEST_SET_(tx, false, always),
      TRANS_TEST_SET_(sx, false, has_ssse3),    TRANS_TEST_SET_(sx3, false, has_sse42),
      TRANS_TEST_SET_(avx, false, has_avx),     TRANS_TEST_SET_(avx2, true, has_avx2),
      TRANS_TEST_SET_(avx512_hc, true, has_avx512fcd)};
  return all;
}

}  // namespace trans_test
