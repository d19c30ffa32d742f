// Tuning values of the multi-shift Hessenberg QR and of the reduction of a
// definite generalised eigenproblem to standard form.
#include <cmath>

#include "lapack/lapack.h"
#include "lapack/ilaenv/tuning.h"
#include "service/cpu/cpu_detect.h"
#include "service/base/numeric.h"
#include "service/threads/threads.h"

// Answers tuning questions from integer codes and problem sizes, through two entry points that
// share no state. The first serves questions 12 to 16: two have fixed answers, and the other three
// derive from one even count chosen by the active range ilo..ihi. The second serves questions 1 to
// 6 and takes its block size from constant tables, picked by precision, then option and N2, then
// thread band, then order. Both return -1 for a question outside their range.
extern "C" zmt_int zmt_lapack_iparmq(const zmt_int* ispec, const char*, const char*,
                                     const zmt_int*, const zmt_int* ilo, const zmt_int* ihi,
                                     const zmt_int*, zmt_strlen, zmt_strlen) {
  const zmt_int q = *ispec;
  if (q < 12 || q > 16) return -1;
  if (q == 12) return 75;
  // Questions 12 and 14 return before ilo and ihi are read, so only 13, 15 and 16 depend on them.
  if (q == 14) return 14;

  // Both ends count: ilo = 1, ihi = 150 gives 150. An empty range gives 0 or less and falls into
  // the first band, 2.
  const zmt_int nh = *ihi - *ilo + 1;
  zmt_int ns;
  if (nh < 30) {
    ns = 2;
  } else if (nh < 60) {
    ns = 4;
  } else if (nh < 150) {
    ns = 10;
  } else if (nh < 590) {
    // nh / log2(nh), the constant being ln 2. At nh = 150 this is about 20.75, at 589 about 64, so
    // it meets the fixed 64 of the next band.
    double quotient = double(nh) / (std::log(double(nh)) / 0.6931471805599453);
    ns = zmt_serv_d_int(&quotient);
    if (ns < 10) ns = 10;
  } else if (nh < 3000) {
    ns = 64;
  } else if (nh < 6000) {
    ns = 128;
  } else {
    ns = 256;
  }
  // Clears bit 0 to keep the count even. Only the computed band can be odd; the fixed values
  // already are even.
  ns &= ~zmt_int(1);
  if (ns < 2) ns = 2;

  switch (q) {
    // ns is even, so the division is exact: nh = 600 has ns = 64 and gives 96.
    case 13: return nh <= 500 ? ns : 3 * ns / 2;
    case 15: return ns;
    // The smaller bands stop at 10 and the computed one starts at 20, so the answer turns from 0
    // to 2 at nh = 150.
    default: return ns >= 14 ? 2 : 0;  // 16
  }
}

namespace {

using zmt_tuning::mk;
using zmt_tuning::steps;

// Block sizes of the generalised-eigenproblem reduction, by thread band:
// T >= 40, 32..39, 16..31, 12..15, below 12.
struct sygst_row {
  // Indexed by thread_band, so the column order must match its return values.
  steps bands[5];
};

// Rows: N2 = 1 with "L", N2 = 1 other, N2 != 1 with "L", N2 != 1 other.
const sygst_row kSygstDZ[4] = {
    {mk({{1000, 128}, {12000, 320}}, 640),
     mk({{3000, 128}, {7000, 264}, {24000, 512}}, 640),
     mk({{2000, 128}, {4000, 264}, {10000, 384}, {20000, 512}}, 640),
     mk({{1500, 128}, {6000, 256}, {16000, 384}}, 576),
     mk({{3000, 128}, {7000, 256}, {30000, 320}}, 640)},
    {mk({{1000, 256}, {25000, 320}}, 640),
     mk({{4000, 128}, {13000, 256}, {24000, 384}}, 512),
     mk({{1500, 64}, {10000, 384}}, 640),
     mk({{2000, 256}, {16000, 384}}, 576),
     mk({{4000, 128}, {17000, 256}, {34000, 320}}, 448)},
    {mk({{1500, 264}, {12000, 320}}, 640),
     mk({{1500, 128}, {6000, 256}, {12000, 384}, {26000, 512}}, 640),
     mk({{2000, 128}, {4000, 320}, {8000, 384}, {13000, 512}}, 640),
     mk({{1500, 128}, {3000, 320}, {20000, 384}}, 576),
     mk({{3000, 128}, {6000, 256}, {12000, 384}, {26000, 512}}, 640)},
    {mk({{1500, 256}, {9000, 320}}, 640),
     mk({{3000, 128}, {5000, 256}, {13000, 512}}, 640),
     mk({{1500, 128}, {4000, 256}, {7000, 320}, {20000, 512}}, 640),
     mk({{2000, 256}, {7000, 320}, {26000, 384}}, 576),
     mk({{3000, 128}, {6000, 256}, {8000, 320}, {17000, 512}}, 640)},
};

// Same row and column order as the table above. Bounds must ascend, since the first one not
// exceeded wins: row 0, band 0 gives 264 at n = 1500 and 320 at 1501.
const sygst_row kSygstSC[4] = {
    {mk({{1500, 264}, {13000, 320}}, 640),
     mk({{7000, 264}, {10000, 384}, {21000, 512}}, 640),
     mk({{2000, 128}, {5000, 256}, {10000, 384}, {21000, 512}}, 640),
     mk({{2000, 256}, {16000, 384}}, 576),
     mk({{3000, 128}, {6000, 256}, {9000, 384}, {24000, 448}}, 512)},
    {mk({{4000, 128}, {8000, 256}}, 640),
     mk({{5000, 128}}, 512),
     mk({{16000, 256}}, 640),
     mk({{4000, 128}}, 384),
     mk({{5000, 128}, {13000, 256}, {26000, 320}}, 448)},
    {mk({{4000, 128}, {8000, 256}}, 640),
     mk({{3000, 128}, {6000, 256}}, 512),
     mk({{1500, 128}, {4000, 264}, {8000, 256}, {13000, 512}}, 640),
     mk({{2000, 256}, {4000, 264}, {7000, 320}, {26000, 384}}, 576),
     mk({{3000, 128}, {10000, 256}, {20000, 320}}, 448)},
    {mk({{7000, 320}}, 640),
     mk({{5000, 128}, {17000, 512}}, 640),
     mk({{2000, 128}, {5000, 256}, {8000, 320}, {13000, 512}}, 640),
     mk({{2000, 256}, {10000, 384}}, 576),
     mk({{3000, 128}, {6000, 256}, {8000, 320}, {13000, 384}, {21000, 448}, {30000, 512}}, 640)},
};

// Tests run from the largest count down; zero or negative counts land in band 4.
int thread_band(zmt_int t) {
  if (t >= 40) return 0;
  if (t >= 32) return 1;
  if (t >= 16) return 2;
  if (t >= 12) return 3;
  return 4;
}

}  // namespace

// Questions 3 to 6 are answered without reading the name; only 1 and 2 need its precision letter.
extern "C" zmt_int zmt_lapack_ilaenv_sygst(const zmt_int* ispec, const char* name,
                                           const char* opts, const zmt_int* n1,
                                           const zmt_int* n2, const zmt_int* n3, const zmt_int*,
                                           zmt_strlen, zmt_strlen) {
  const int q = int(*ispec);
  switch (q) {
    case 3: return zmt_serv_get_max_threads();
    case 4:
    case 5: return 1;
    case 6: return zmt_serv_cpu_detect();
    case 1:
    case 2: break;
    default: return -1;
  }
  char p = name[0];
  if (p >= 'a' && p <= 'z') p = char(p - 'a' + 'A');
  if (p != 'S' && p != 'D' && p != 'C' && p != 'Z') return 1;
  if (q == 2) return 2;

  const zmt_int n = *n1;
  // Smaller orders never reach the tables, so a first bound of 1000 there applies to n = 1000
  // alone.
  if (n < 1000) return 64;
  if (zmt_serv_cpu_detect() <= 0) return 128;
  const sygst_row* table = (p == 'D' || p == 'Z') ? kSygstDZ : kSygstSC;
  // N2 picks the pair of rows and the option the row within it: N2 = 2 with "U" gives 2 + 1 = 3.
  const int row = (*n2 == 1 ? 0 : 2) + (opts[0] == 'L' ? 0 : 1);
  // The band comes from the caller's N3, not from the thread count question 3 reports. For "D",
  // row 3, N3 = 16 and n = 4000 the answer is 256.
  return table[row].bands[thread_band(*n3)].at(n);
}
