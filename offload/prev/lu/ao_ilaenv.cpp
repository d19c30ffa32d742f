// The tuning enquiry of the hybrid tiled factorisations: tile size, stripe
// width, host head and tail, block share, look-ahead and capacity share, from
// fixed tables indexed by routine, order, host threads and cards.
#if ZMT_BITS == 64
#include <algorithm>
#include <cstdint>

#include "offload/prev/framework/fw_internal.h"
#include "offload/prev/lu/ao_lu.h"
#include "service/base/numeric.h"

namespace {

// Answers tuning questions for the hybrid factorisations from fixed tables. The entry point finds
// the routine from the name and the precision from its first letter, then passes the query number
// to that routine's table; unknown names get one default row. Queries 1 to 6 give tile size,
// stripe run, host lead, host tail, block share in percent and look-ahead. The scheduler and the
// column distribution turn these answers into zone limits, so a changed entry moves columns
// between host and cards. The enumerators must stay in the order of the strings in routine_key,
// whose index is cast to Key.
enum class Key { potrf, spffrt, getrf, geqrf, other };

// Compares five letters after the precision letter, ignoring case, so SPFFRT is matched on SPFFR
// alone. Stopping at the first mismatch keeps a short name from being read past its terminator.
Key routine_key(const char* name) {
  static const char* const keys[] = {"POTRF", "SPFFRT", "GETRF", "GEQRF"};
  for (int k = 0; k < 4; ++k) {
    bool all = true;
    for (int i = 0; i < 5 && all; ++i) all = zmt_serv_lsame(name + 1 + i, keys[k] + i) != 0;
    if (all) return static_cast<Key>(k);
  }
  return Key::other;
}

// A step table: the first row whose bound holds gives the value.
struct Row {
  int64_t upto;  // inclusive upper bound of n
  int64_t value;
};
// Rows must be in ascending order of upto, as the first match wins. For rows {15000, 6}, {19000,
// 8}, an n of 16000 gives 8.
template <size_t N>
int64_t lookup(const Row (&rows)[N], int64_t n) {
  for (const Row& r : rows)
    if (n <= r.upto) return r.value;
  return rows[N - 1].value;
}
constexpr int64_t kInf = INT64_MAX;

int64_t getrf_query(int64_t ispec, char prec, int64_t n, int64_t nthreads, int64_t ncards) {
  const bool many = ncards >= 2;
  const bool big = nthreads >= 12;
  const bool mid = nthreads >= 8 && nthreads <= 11;
  switch (ispec) {
    case 1:
      if (prec == 'D') return n < 9000 ? 64 : 128;
      if (prec == 'S') return n < 13000 ? 64 : 128;
      // A single card with n up to 20999 gets 64; two or more cards get 128 at every order.
      if (prec == 'C') return (ncards == 1 && n <= 20999) ? 64 : 128;
      if (many) return 128;
      // Not a simple threshold: 128 applies only from 13000 to 30999, and larger orders go back to
      // 64.
      return (n >= 13000 && n <= 30999) ? 128 : 64;
    case 2: {
      // The size tables apply from 12 threads on; 8 to 11 threads get 3 and fewer get 2.
      if (!big) return mid ? 3 : 2;
      static const Row one[] = {{15000, 6}, {19000, 8}, {23000, 4}, {25000, 6},
                                {27000, 4}, {29000, 6}, {kInf, 4}};
      static const Row two[] = {{9000, 8},   {11000, 6},  {13000, 2},   {16000, 8}, {62000, 4},
                                {92000, 8},  {102000, 4}, {122000, 8}, {kInf, 4}};
      return many ? lookup(two, n) : lookup(one, n);
    }
    // Becomes lead_end, the last tile column of the host's lead zone.
    case 3: {
      if (!big) return 5;
      static const Row one[] = {{9000, 30},  {13000, 10}, {15000, 40}, {17000, 30},
                                {19000, 40}, {21000, 50}, {23000, 30}, {25000, 40},
                                {27000, 60}, {31000, 50}, {33000, 40}, {kInf, 20}};
      static const Row two[] = {{9000, 15},  {12999, 20}, {18999, 30}, {34999, 40},
                                {45999, 50}, {61999, 30}, {kInf, 20}};
      return many ? lookup(two, n) : lookup(one, n);
    }
    // The distribution subtracts this from the tile count to get tail_start.
    case 4: {
      if (!big) return mid ? 5 : 1;
      static const Row one[] = {{20999, 10}, {22999, 20}, {28999, 10}, {40999, 20}, {kInf, 10}};
      static const Row two[] = {{10999, 10}, {13000, 20}, {102000, 10}, {kInf, 20}};
      return many ? lookup(two, n) : lookup(one, n);
    }
    // A percentage: the distribution divides it by 100, so 80 lets a contiguous block take up to
    // 0.8 of a card's capacity.
    case 5: {
      if (prec == 'S') return (many && n >= 31000) ? 40 : 80;
      if (prec != 'D' || many) return 80;
      static const Row one[] = {{27000, 80}, {29000, 60}, {31000, 40}, {33000, 60}, {kInf, 80}};
      return lookup(one, n);
    }
    // claim_card calls a bundle back once lead_end is no more than this many columns past
    // last_panel.
    case 6: {
      if (!big) return mid ? 3 : 2;
      static const Row one[] = {{8999, 6}, {22999, 4}, {28999, 6}, {38999, 4}, {kInf, 2}};
      static const Row two[] = {{8999, 8},   {10999, 6}, {12999, 4}, {24999, 8},
                                {34999, 4},  {44999, 8}, {69999, 4}, {91999, 8},
                                {101999, 4}, {kInf, 6}};
      return many ? lookup(two, n) : lookup(one, n);
    }
    default:
      return 100;
  }
}

// Neither precision nor thread count matters here, only the order and whether there is one card.
int64_t potrf_query(int64_t ispec, int64_t n, int64_t ncards) {
  const bool one = ncards == 1;
  switch (ispec) {
    case 1:
      return 240;
    case 2:
      if (one) return n < 12000 ? 2 : (n < 16000 ? 4 : 6);
      return (n >= 9501 && n <= 10499) ? 6 : 2;
    case 3:
      return one ? (n < 16000 ? 10 : 20) : (n < 16000 ? 15 : 30);
    case 4:
      return one ? 10 : 20;
    case 5:
      return 80;
    case 6:
      return (one && n < 5000) ? 4 : 2;
    default:
      return 100;
  }
}

// Takes the smaller matrix dimension as its size.
int64_t geqrf_query(int64_t ispec, int64_t mn, int64_t nthreads, int64_t ncards) {
  const bool big = nthreads >= 12;
  const bool many = ncards >= 2;
  switch (ispec) {
    case 1:
      return mn < 13000 ? 64 : 128;
    case 2:
      return many ? 4 : 2;
    case 3:
      // The lead peaks in the middle: 15 up to 8999, 50 up to 12999, then 40.
      if (big && !many) return mn <= 8999 ? 15 : (mn <= 12999 ? 50 : 40);
      return mn < 9000 ? 10 : (mn < 39000 ? 30 : 20);
    case 4:
      return mn < 19000 ? 10 : 20;
    case 5:
      return mn < 29000 ? 80 : 60;
    case 6:
      return 2;
    default:
      return 100;
  }
}

// Scales a table entry by the host's relative speed, truncated but never below floor. Entry 12
// with floor 4 gives 6 at x = 0.5, and 4 at x = 0.25.
int64_t scaled(double x, int64_t floor, int64_t entry) {
  return static_cast<int64_t>(std::max(static_cast<double>(floor), x * static_cast<double>(entry)));
}

int64_t spffrt_query(int64_t ispec, char prec, int64_t m, int64_t n, int64_t nthreads,
                     int64_t ncards, double x) {
  const bool z = prec == 'Z';
  const bool one = ncards == 1;
  switch (ispec) {
    case 1:
      return 240;
    case 2:
      return nthreads > 2 ? 2 : 1;
    case 3: {
      // One card is judged by m, several by n.
      int64_t a3 = one ? (m < 30000 ? 12 : 20) : (n < 30000 ? 16 : 24);
      if (z) a3 += 4;
      // Comes after the Z increment so that it replaces the whole entry: with one or two threads,
      // D always starts from 4, and other precisions do so below m = 19000.
      if (nthreads <= 2 && (prec == 'D' || m < 19000)) a3 = 4;
      return scaled(x, 4, a3);
    }
    case 4: {
      int64_t d = 1;
      if (nthreads > 2) d = one ? (m < 30000 ? 2 : 4) : (n < 30000 ? 8 : 12);
      return scaled(x, 1, d);
    }
    case 5:
      if (nthreads <= 2 && m < 23000) return 80;
      return one ? (z ? 25 : 30) : (m < 30000 ? 40 : 50);
    case 6:
      return scaled(x, 1, nthreads > 2 ? 2 : 1);
    default:
      return 100;
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The unnamed option character has no influence on the answer.
extern "C" int64_t zmt_lapack_ao_ilaenv(int64_t ispec, const char* name, char, int64_t m,
                                        int64_t n, int64_t nthreads, int64_t ncards) {
  const bool single = zmt_serv_lsame(name, "S") || zmt_serv_lsame(name, "C");
  const double peak = zmt_aa_fw_get_device_peak_flops(0, single ? 1 : 0,
                                                      static_cast<int32_t>(nthreads));
  // Only the SPFFRT table uses this ratio, but the peak is queried on every call, even one
  // rejected below.
  const double x = peak / 3.968e11;
  // This check also keeps the index into defaults within bounds.
  if (ispec < 1 || ispec > 7) return -1;
  if (ispec == 7) return 100;
  const char prec = upper(name[0]);
  switch (routine_key(name)) {
    case Key::getrf:
      return getrf_query(ispec, prec, n, nthreads, ncards);
    case Key::potrf:
      return potrf_query(ispec, n, ncards);
    case Key::geqrf:
      return geqrf_query(ispec, std::min(m, n), nthreads, ncards);
    case Key::spffrt:
      return spffrt_query(ispec, prec, m, n, nthreads, ncards, x);
    case Key::other:
      break;
  }
  // Indexed by ispec itself, which starts at 1, so entry 0 is only a filler.
  static constexpr int64_t defaults[] = {0, 128, 8, 16, 10, 50, 2, 100};
  return defaults[ispec];
}
#endif
