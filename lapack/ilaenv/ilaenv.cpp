// The tuning enquiry: block sizes, crossovers, scheduler parameters and team
// sizes from the library's own tables. Pure: nothing is cached or stored.
#include "lapack/ilaenv/ilaenv_internal.h"
#include "lapack/lapack.h"
#include "lapack/ilaenv/tuning.h"
#include "service/cpu/cache_size.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/threads/core_counts.h"
#include "service/threads/threads.h"

using zmt_tuning::by;

namespace zmt_ilaenv {

// Matching is a prefix test from position `from`, so "DGETRF2" also answers yes to "GETRF" at 1.
// `from` must not lie beyond the name's terminator, because reading starts there unconditionally.
bool name_has(const char* name, int from, const char* text) {
  // Compares as stored (upper case only), never reading past the name's end.
  for (int i = 0; text[i]; ++i) {
    const char c = name[from + i];
    // The terminator differs from every character still expected, so a name that is too short
    // leaves here instead of running on.
    if (c != text[i]) return false;
  }
  return true;
}

// Lower-case letters fail, and the enquiry then answers 1 before it reaches any table.
bool precision_letter(char c) { return c == 'S' || c == 'D' || c == 'C' || c == 'Z'; }

// Keeps both numberings, because some rows test the raw code and others the table code. In the
// 32-bit program raw 8 becomes type 6 and raw 0 becomes -2.
facts read_facts() {
  facts f;
  f.raw_type = zmt_serv_cpu_detect();
  // The tables are written on the 64-bit codes; the 32-bit codes are two
  // higher (8 and 9 being the two AVX-512 types).
  f.type = ZMT_BITS == 32 ? f.raw_type - 2 : f.raw_type;
  // Brings AVX-512 to 6 and 7 in the 64-bit program too, so tests such as `type >= 6` mean the
  // same in both.
  if (ZMT_BITS == 64 && (f.type == 8 || f.type == 9)) f.type -= 2;
  return f;
}

}  // namespace zmt_ilaenv

namespace {

using namespace zmt_ilaenv;

bool reproducibility_off() { return zmt_serv_cbwr_get(1) == 1; }

// Tests the raw code because the 32-bit conversion moves 0 to -2.
bool family10h_off(const facts& f) {
  // Rows written for another maker's family 10h test the raw code 0.
  return f.raw_type == 0 && zmt_serv_cpuisitbarcelona() && reproducibility_off();
}

// A small second-level cache on the SSSE3-level type (raw code 2).
bool small_l2(const facts& f) {
  // The cheap conditions come first, so the cache is queried only when its size can change the
  // answer.
  if (f.raw_type != 2 || !zmt_serv_cpuhasjqw() || !reproducibility_off()) return false;
  // Starts at zero so that, if the query fills in nothing, the `>= 1` test below fails and the
  // ordinary rows apply.
  zmt_cache_word caches[5] = {};
  zmt_serv_cache_info(caches);
  return caches[0] >= 1 && caches[2] <= 3145728;
}

// m8(N × c): in single precision, truncated, then down to a multiple of 8.
zmt_int m8(zmt_int n, float c) {
  // For N = 3500 and c = 0.011 the product 38.5 becomes 38, then 32. Changing to double could move
  // a product across a whole number and so change the block.
  const zmt_int v = zmt_int(float(n) * c);
  return v / 8 * 8;
}

// Rule D: up to 8 threads.
zmt_int rule_d(const facts& f, char p, char opt, zmt_int n, zmt_int t) {
  // The branches run from many threads to few: 5 and more, then 2 to 4, then the sequential rows,
  // which also take a count of zero or below.
  if (t >= 5) {
    if (family10h_off(f)) return by(n, {{700, 16}, {1700, 24}, {2400, 80}, {4000, 160}, {10000, 180}}, 200);
    switch (p) {
      // The second-level cache matters only for the last entry, halving 400 to 200 for the largest
      // orders. It is still looked up for every N, since the argument is evaluated before the
      // table is searched.
      case 'D': return by(n, {{700, 16}, {1700, 24}, {2400, 80}, {2800, 128}, {10000, 200}}, small_l2(f) ? 200 : 400);
      case 'S': return by(n, {{1100, 16}, {2000, 32}, {3600, 64}, {4000, 128}, {9000, 200}}, 400);
      case 'C': return by(n, {{1000, 16}, {2100, 32}}, 128);
      default: return by(n, {{1500, 16}, {1800, 64}, {10000, 128}}, 200);
    }
  }
  if (t >= 2) {
    // Type 4 uses one row for all precisions, so it has to come before the switch on the letter.
    if (f.type == 4) return by(n, {{1500, 40}, {3500, 120}, {5500, 200}, {16500, 320}}, 400);
    switch (p) {
      case 'D': return by(n, {{900, 24}, {3100, 64}}, 200);
      case 'S': return by(n, {{1100, 24}, {4000, 64}, {6000, 200}}, 400);
      case 'C': return by(n, {{1300, 32}}, 128);
      default: return by(n, {{900, 24}}, 128);
    }
  }
  // Sequential callers: only D distinguishes the option letter, and a D caller with neither P nor
  // S gets 1, while the other precisions get 64.
  if (p != 'D') return 64;
  if (opt == 'P') return by(n, {{8, 1}, {32, 8}, {128, 32}}, 128);
  if (opt == 'S')
    return by(n, {{8, 1}, {32, 8}, {128, 32}, {256, 128}, {512, 256}, {1024, 512}, {2048, 1024},
                  {4096, 2048}, {8192, 4096}, {16384, 8192}, {32768, 16384}},
              32768);
  return 1;
}

// Rule F: SSE4.2 and AVX types, more than 8 threads, N above 1500.
zmt_int rule_f(const facts& f, zmt_int n, zmt_int t, int cores) {
  // Callers guarantee more than 8 threads and N above 1500, so the first test covers 9 to 12
  // threads and no row for small orders is needed.
  if (t <= 12) return by(n, {{2500, 48}, {3500, 80}, {4500, 96}, {7500, 120}, {9500, 160}, {19000, 200}, {35000, 360}}, 480);
  if (t <= 16) return by(n, {{2500, 24}, {3500, 32}, {4500, 64}, {5500, 80}, {11000, 112}, {27500, 192}}, 240);
  if (t <= 24)
    return by(n, {{2500, 24}, {3500, 32}, {4500, 64}, {5500, 80}, {9500, 96}, {11000, 128}, {22500, 160}, {27500, 192}}, 240);
  if (f.type == 3 && cores > 8 && reproducibility_off())
    return by(n, {{2500, 24}, {3500, 32}, {4500, 48}, {5500, 64}, {8500, 80}, {11000, 96}, {17500, 128}, {22500, 160}, {27500, 192}}, 240);
  if (n <= 2500) return 16;
  // The scaled blocks stay within 24 to 48 here and are 64 or 72 in the next range, so rounding
  // down can never yield zero.
  if (n <= 4500) return m8(n, 0.011f);
  if (n <= 5500) return m8(n, 0.01441f);
  return by(n, {{6500, 80}, {7500, 32}, {11500, 112}, {14000, 136}, {16000, 168}, {22500, 160}, {27000, 192}}, 240);
}

// Rule G: more than 8 threads on the older types, or small N.
zmt_int rule_g(const facts& f, char p, zmt_int n, int cores) {
  if (n <= 1500) return 16;
  if (family10h_off(f)) {
    if (cores == 12)
      return by(n, {{3000, 32}, {5000, 48}, {8000, 64}, {12000, 80}, {18000, 112}, {24000, 128}, {31500, 160}, {33000, 200}, {37000, 232}}, 256);
    return by(n, {{2500, 64}, {3500, 80}, {4500, 120}, {5500, 140}, {6500, 160}, {8500, 200}}, 256);
  }
  // Up to 20000 the precision is ignored; above that the complex types have fixed blocks and the
  // real ones step from 240 to 300 at 35000.
  if (n <= 20000) return by(n, {{2500, 24}, {3500, 32}, {4500, 96}, {5500, 120}, {6500, 140}, {8500, 128}}, 200);
  if (p == 'Z') return 200;
  if (p == 'C') return 240;
  return n <= 35000 ? 240 : 300;
}

// Rule E: the common entry of the older types.
zmt_int rule_e(const facts& f, char p, char opt, zmt_int n, zmt_int t, int cores) {
  if (t <= 8) return rule_d(f, p, opt, n, t);
  // Taking small orders out here is what keeps N above 1500 for rule F.
  if (f.type <= 2 || n <= 1500) return rule_g(f, p, n, cores);
  return rule_f(f, n, t, cores);
}

// The earlier release's own rows: one block-size table of the AVX2 type for
// every precision when results need not be reproducible and the caller
// brings threads, and rows of the 32-bit program's SSE3-level type (type 1
// in these tables) above 8 threads. Its other block sizes of the AVX2 and
// AVX-512 types follow the AVX type's rules without that type's entries for
// packages of 8 cores and more.
constexpr bool kEarlierTables = ZMT_PREV_RELEASE;
constexpr bool kSse3Rows = ZMT_PREV_RELEASE && ZMT_BITS == 32;

// Rows are tried from the most specific to the most general: the earlier release, the newer CPU
// types, then type 4 by cores per package, and finally rule E. Moving a branch changes which row
// wins.
zmt_int getrf_block_size(const facts& f, char p, char opt, zmt_int m, zmt_int n, zmt_int t) {
  if (kEarlierTables && f.type >= 5) {
    if (f.type == 5 && t >= 2 && reproducibility_off())
      return by(n, {{1200, 64}, {2499, 128}, {3500, 232}, {5500, 240}, {8500, 224}, {17500, 240}}, 360);
    facts as_avx = f;
    // Works on a copy so that the caller's facts stay intact. Type 4 selects its own row in rule D
    // for 2 to 4 threads and leads to rule F for larger thread counts and orders. Calling rule E
    // directly bypasses the per-package branches below.
    as_avx.type = 4;
    return rule_e(as_avx, p, opt, n, t, zmt_serv_get_ncorespercpu());
  }
  if (kSse3Rows && f.type == 1 && t > 8)
    return by(n, {{500, 16}, {1500, 48}, {3500, 80}, {5500, 120}, {7500, 128}}, 240);
  const bool real = p == 'S' || p == 'D';
  // Precision matters only in the band from 4000 to 6000: at N = 5000 a real matrix gets 224 and a
  // complex one 96. The thread count plays no part.
  if (f.type == 6 || f.type == 7)
    return by(n, {{2000, 48}, {4000, 96}, {6000, real ? 224 : 96}, {14000, 224}}, 336);

  if (f.type == 5) {
    zmt_int nb;
    if (t == 1) {
      // Returns at once, so the small-block override at the end cannot reduce it; the smaller
      // orders below remain subject to it.
      if (n >= 6000) return 240;
      nb = by(n, {{1500, 48}, {3500, 88}, {4500, 224}}, 240);
    } else if (t <= 4) {
      // Likewise exempt from the override. Thread counts of zero or less also arrive in this
      // branch, as only exactly 1 was taken above.
      if (n > 1000) return by(n, {{2000, 128}, {2500, 160}}, 240);
      nb = 24;
    } else if (t <= 8) {
      nb = by(n, {{1500, 24}, {2199, 64}, {2699, 128}}, 240);
    } else {
      nb = by(n, {{2500, 24}, {3499, 48}, {4499, 64}, {9499, 120}, {10499, 144}, {64999, 160}}, 176);
    }
    // Narrow panels of tall matrices and the complex factorisations of
    // moderate height do better with small blocks.
    if ((m != n && n < 500) || (p == 'C' && m < 5000) || (p == 'Z' && m < 2000)) nb = 16;
    // With 8 threads, a 4000 × 4000 matrix in C drops from 240 to 16, while the same matrix in D
    // keeps 240.
    return nb;
  }

  const int cores = zmt_serv_get_ncorespercpu();
  const bool roff = reproducibility_off();
  if (f.type == 4 && cores > 8) {
    // These two rows need reproducibility off. With it on, two or more threads fall through to
    // rule E, and fewer than two take rule D either way.
    if (t > 12 && roff)
      return by(n, {{1000, 16}, {2000, 24}, {4000, 64}, {5000, 80}, {7000, 112}, {10000, 144}, {20000, 240}}, 256);
    if (t >= 2 && t <= 12 && roff) return by(n, {{1000, 16}, {2000, 32}, {8000, 112}}, 256);
    if (t < 2) return rule_d(f, p, opt, n, t);
    return rule_e(f, p, opt, n, t, cores);
  }
  if (f.type == 4 && cores == 8) {
    if (t <= 8) return rule_d(f, p, opt, n, t);
    if (roff) return by(n, {{1000, 16}, {2000, 24}, {4000, 64}, {5000, 80}, {10000, 112}}, 368);
    // Rule F has no entry for small orders, so 16 is supplied here.
    return n <= 1500 ? 16 : rule_f(f, n, t, cores);
  }
  return rule_e(f, p, opt, n, t, cores);
}

zmt_int getrf_crossover(const facts& f, char p, zmt_int n, zmt_int t) {
  if (t < 0) return 64;
  // Must precede the D test, otherwise this family would receive the large crossover at 8 threads.
  if (family10h_off(f)) return 64;
  // The earlier release takes the large crossover on every type.
  if (p == 'D' && t == 8 && n > 2800 && (kEarlierTables || f.type < 5)) return 4000;
  // The large value needs exactly 8 threads: in D with N = 3000, both 7 and 9 threads end here
  // with 64.
  return 64;
}

zmt_int getrf_chunk(const facts& f, char p, zmt_int n, zmt_int t) {
  // Zero and negative thread counts are treated as sequential, so the ranges below start at 2.
  if (t <= 1) return 1;
  if (kSse3Rows && f.type == 1 && t > 8) return 1;
  if (t <= 4) {
    if (f.type >= 4) return n <= 5500 ? 2 : 3;
    switch (p) {
      case 'D': return by(n, {{900, 4}, {3100, 3}, {3600, 2}}, 3);
      case 'S': return by(n, {{4000, 3}, {6000, 2}}, 1);
      case 'C': return by(n, {{1300, 3}, {7000, 2}}, 3);
      default: return by(n, {{900, 2}, {4000, 1}}, 3);
    }
  }
  if (t <= 8) {
    if (family10h_off(f)) return n <= 2400 ? 2 : 1;
    switch (p) {
      case 'D': return by(n, {{2400, 2}, {10000, 1}}, small_l2(f) ? 1 : 2);
      case 'S': return by(n, {{3600, 2}, {4000, 1}}, 2);
      case 'C': return by(n, {{2100, 2}, {3200, 1}, {6000, 2}}, 4);
      default: return by(n, {{1800, 2}, {3400, 1}, {10000, 3}}, 4);
    }
  }
  // Above 8 threads the precision no longer matters. Only types from 3 up can get 2, and only for
  // large orders with at most 32 threads.
  if (f.type < 3) return 1;
  if (t <= 12) return n <= 5500 ? 1 : 2;
  if (t <= 32) return n > 35000 ? 2 : 1;
  return 1;
}

zmt_int getrf_shared_tail(const facts& f, char p, zmt_int n, zmt_int t) {
  constexpr zmt_int all = 1000000;
  if (t <= 1) return 0;
  // Must come before the general branches, which would give type 1 different values: up to N = 500
  // only a count of exactly 12 gets a nonzero answer.
  if (kSse3Rows && f.type == 1 && t > 8) return n > 500 ? t : (t == 12 ? 12 : 0);
  if (t <= 4) {
    if (f.type >= 4) return t;
    switch (p) {
      case 'D': return by(n, {{3100, 4}, {3600, 16}}, 4);
      case 'S': return by(n, {{4000, 4}}, 8);
      case 'C': return by(n, {{7000, 4}}, 16);
      default: return by(n, {{1200, 4}, {4000, 8}}, 4);
    }
  }
  if (t <= 8) {
    if (family10h_off(f)) return n <= 1700 ? 0 : all;
    switch (p) {
      case 'D': return by(n, {{1700, 0}, {2800, 4}, {10000, 8}}, small_l2(f) ? 100000 : 16);
      case 'S': return by(n, {{3600, 4}}, 8);
      case 'C': return by(n, {{1000, 0}, {2100, 4}, {3200, 16}, {6000, 8}}, 16);
      default: return by(n, {{1500, 4}, {1800, 8}, {2800, all}, {3400, 8}}, 16);
    }
  }
  // More than 8 threads remain here. A count of exactly 12 has its own answer for small orders,
  // where the others get 0.
  const zmt_int twelve = t == 12 ? 12 : 0;
  if (f.type >= 3) {
    if (n <= 1500) return twelve;
    if (t <= 12) return t;
    if (n <= 3500) return 0;
    // The order at which the answer drops from `all` to the thread count depends on the team:
    // 11000 up to 16 threads, 15000 up to 24, and 6500 beyond.
    if (t <= 16) return n <= 11000 ? all : t;
    if (t <= 24) return n <= 15000 ? all : t;
    return n <= 6500 ? all : t;
  }
  // Uses the raw test without the reproducibility condition, which is applied only to the larger
  // orders. When results must be reproducible, those continue to the common last row.
  if (f.raw_type == 0 && zmt_serv_cpuisitbarcelona()) {
    if (n <= 1500) return twelve;
    if (reproducibility_off()) return t;
  }
  return n > 6500 ? all : twelve;
}

zmt_int getrf_team_size(const facts& f, zmt_int m, zmt_int n, zmt_int t) {
  const zmt_int k = m < n ? m : n;
  // On these types 32 or more threads give teams of 8 before the smaller dimension is examined, so
  // even a 1000 × 100 matrix gets 8. Matrices with fewer than 1000 rows use the general rows.
  if (f.type >= 6 && m >= 1000) {
    if (t >= 32) return 8;
    if (k < 2500) return 1;
    // Teams are small at both ends and largest in between: with 24 threads, a smaller dimension of
    // 4000 gives 2, 10000 gives 6 and 20000 gives 2 again.
    if (k <= 4500 || k >= 16500) return 2;
    return t <= 8 ? 2 : (t < 18 ? 4 : 6);
  }
  if (k < 2500) return 1;
  if (k <= 4500 || k >= 16500) return t < 54 ? 2 : 4;
  return t <= 8 ? 2 : (t < 18 ? 4 : 6);
}

// Here t is the caller's N3, the thread count. Question 12 never arrives, since the entry answers
// it for every TRF name.
zmt_int getrf_answer(const facts& f, zmt_int ispec, char p, char opt, zmt_int m, zmt_int n,
                     zmt_int t) {
  switch (ispec) {
    case 1: return getrf_block_size(f, p, opt, m, n, t);
    case 2: return 2;
    case 3: return getrf_crossover(f, p, n, t);
    case 7: return 1;
    case 17: return getrf_chunk(f, p, n, t);
    case 18: return getrf_shared_tail(f, p, n, t);
    case 20: return kEarlierTables ? 1 : getrf_team_size(f, m, n, t);  // no teams there
    default: return 1;
  }
}

zmt_int iparmq_of(const zmt_int* ispec, const char* name, const char* opts, const zmt_int* n1,
                  const zmt_int* n2, const zmt_int* n3, const zmt_int* n4) {
  return zmt_lapack_iparmq(ispec, name, opts, n1, n2, n3, n4, 1, 1);
}

// ispec 6: min(N1, N2) × 1.6 in single precision, truncated.
zmt_int svd_crossover(zmt_int n1, zmt_int n2) {
  // Sizes 7 and 9 give 11.2 and so 11. A negative size is truncated towards zero, so -1 stays -1.
  const zmt_int mn = n1 < n2 ? n1 : n2;
  return zmt_int(float(mn) * 1.6f);
}

}  // namespace

// Answers in stages, cheapest first: the CPU name, small sizes, questions independent of the
// routine, and only then the CPU type and the tables. Arguments come by pointer and the two string
// lengths are ignored.
extern "C" zmt_int zmt_lapack_ilaenv(const zmt_int* ispec_, const char* name, const char* opts,
                                     const zmt_int* n1, const zmt_int* n2, const zmt_int* n3,
                                     const zmt_int* n4, zmt_strlen, zmt_strlen) {
  // Comes before any number is dereferenced, so this enquiry uses nothing but the name.
  if (name_has(name, 0, "CPU")) return zmt_serv_cpu_detect();
  const zmt_int ispec = *ispec_;

  // Small sizes, including negative ones, are answered without looking at the routine name or CPU.
  // As this precedes the range check, question 0 yields 1 here but -1 for larger sizes.
  if (*n1 <= 10 && *n2 <= 10) {
    switch (ispec) {
      case 1: return 1;
      case 2:
      case 5: return 2;
      case 3:
      // A negative N2 selects 32; zero and up to 10 give 22. Question 18 shares this answer here,
      // though for larger sizes it has a table of its own.
      case 18: return *n2 < 0 ? 32 : 22;
      case 4: return 6;
      case 6: return svd_crossover(*n1, *n2);
      case 8: return 50;
      case 9: return 25;
      case 16:
      case 17: return iparmq_of(ispec_, name, opts, n1, n2, n3, n4);
      default: return ispec >= 19 ? iparmq_of(ispec_, name, opts, n1, n2, n3, n4) : 1;
    }
  }

  if (ispec < 1 || ispec > 20) return -1;
  switch (ispec) {
    case 4: return 6;
    case 5: return 2;
    case 6: return svd_crossover(*n1, *n2);
    case 8: return 50;
    case 9: return 25;
    case 10:
    case 11: return 1;
    case 13:
    case 14:
    case 15:
    case 16: return iparmq_of(ispec_, name, opts, n1, n2, n3, n4);
    // Questions 1, 2, 3, 7, 12 and 17 to 20 remain, which depend on the routine name or the CPU.
    default: break;
  }

  const char p = name[0];
  if (!precision_letter(p)) return 1;
  const facts f = read_facts();
  // Reports the raw code, the same number the "CPU" name returns, not the converted table type.
  if (ispec == 19) return f.raw_type;

  const bool getrf = name_has(name, 1, "GETRF");
  switch (ispec) {
    case 17:
    case 18:
      // Answered here because the other routines' tables have no case for these questions and
      // would return 1 for 18 instead of 0.
      if (!getrf) return ispec == 17 ? 1 : 0;
      break;
    case 20:
      if (!getrf) return other_routine(ispec, name, opts, *n1, *n2, *n3, *n4, f);
      break;
    case 12:
      // Position 3 skips the precision and matrix kind, so DGETRF and DPOTRF both get 16. QRF
      // names go to the panel table and the rest to IPARMQ.
      if (name_has(name, 3, "TRF")) return 16;
      if (name_has(name, 3, "QRF")) return other_routine(ispec, name, opts, *n1, *n2, *n3, *n4, f);
      return iparmq_of(ispec_, name, opts, n1, n2, n3, n4);
    default:
      if (!getrf) return other_routine(ispec, name, opts, *n1, *n2, *n3, *n4, f);
      break;
  }
  // N3 is passed as the thread count and only the first option character is used; N4 has no
  // influence on the LU answers.
  return getrf_answer(f, ispec, p, opts[0], *n1, *n2, *n3);
}
