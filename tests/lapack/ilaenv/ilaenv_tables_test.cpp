// Tuning answers of the routine families other than the LU, asked through
// the enquiry on each CPU type (forced through ZMT_DEBUG_CPU_TYPE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lapack/lapack.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/core_counts.h"

namespace {

// Codes of this program for the 64-bit type numbers the tables are written on.
int program_code(int type64) { return ZMT_BITS == 32 ? type64 + 2 : type64; }

// Every size goes to the enquiry by address, so the by-value parameters serve as the addressable
// copies and callers may pass plain literals. The default n4 of -1 is the value nearly all table
// rows carry too, which lets the tests by core count leave it out unless the fourth size matters.
zmt_int ask(zmt_int ispec, const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
            zmt_int n4 = -1) {
  // The trailing 6 and 1 are the lengths of name and opts, and they stay the same for every row.
  // Names with a seventh letter are therefore passed with length 6 as well: the rows want 512 for
  // "DSYTRI2" and 1 for "DSYTRI", so the answer has to turn on the character after the sixth.
  // Shorter names such as "DGEQR " are padded with a blank to fill the six.
  return zmt_lapack_ilaenv(&ispec, name, opts, &n1, &n2, &n3, &n4, 6, 1);
}

// One question and its expected answer. Rows are filled by position, so the order of these fields
// is tied to every line of kCases, and swapping two integer fields would still compile while
// changing what is asked. Rows stand alone: the test picks them by type, and their order in the
// table has no effect on the result.
struct Case {
  // Kept in 64-bit numbering in every program, and compared with the test parameter in that form.
  // Only force() turns it into the program's own code.
  int type;  // 64-bit CPU type code the row is asked on
  // The rows use 1 for block size, 2 for minimum block size, 3 for crossover, 12 for panel width
  // and 20 for team size, besides question 7. The same routine and sizes can give unrelated
  // answers under each: DPOTRF on type 0 with sizes 1000, 1000, 8 wants 2 for question 2 and 128
  // for question 3.
  zmt_int ispec;
  // The first letter is the precision and belongs to the question: "ZUNMQR" wants 32 where
  // "DUNMQR" wants 1, because the unitary names count only with a complex letter.
  const char* name;
  // One character, blank when there is no option. Case matters for some routines and not for
  // others, so keep it exactly as written: DGEQRF under question 12 wants 64 for "P" and 16 for
  // "p", while DSYTRD under question 7 on type 5 wants 18 for both "U" and "u".
  const char* opts;
  // What each size stands for depends on the routine. Negative values are inputs in their own
  // right: DPOTRF on type 0 with 4000 and 8 wants 8 when n3 is -2 and 4000 when it is -3. n4 is -1
  // except where a row tests it, as in DGBTRF, where 64 wants 1 and 65 wants 32.
  zmt_int n1, n2, n3, n4;
  // Many rows come in pairs that sit on both sides of a step, so an edge moved by one shows up.
  // For DSYTRD with "U", n1 = 1549 wants 24 and 1550 wants 32. Change both rows of such a pair
  // together.
  zmt_int want;
};

// Expected team size for the rows of question 20. With ZMT_PREV_RELEASE set every such row wants
// 1, so teams_or_one(4) is 1 there and 4 elsewhere. A row whose answer is 1 in both cases, such as
// DPOTRF, can state it directly.
constexpr zmt_int teams_or_one(zmt_int v) { return ZMT_PREV_RELEASE ? 1 : v; }

// clang-format off
const Case kCases[] = {
    // Minimum block size: only the symmetric indefinite factorisation differs.
    {0, 2, "DSYTRF", " ", 1000, 1000, 8, -1, 8},
    {0, 2, "CSYTRF", " ", 1000, 1000, 8, -1, 8},
    {0, 2, "DPOTRF", " ", 1000, 1000, 8, -1, 2},
    {0, 2, "DSYTRD", " ", 1000, 1000, 8, -1, 2},

    // Panel width of the parallel QR.
    {0, 12, "DGEQRF", "P", 1000, 1000, 8, -1, 64},
    {0, 12, "DGEQRF", " ", 1000, 1000, 8, -1, 16},
    {0, 12, "SGEQRF", "P", 1000, 400, 8, -1, 24},
    {0, 12, "ZGEQRF", "P", 1000, 1901, 8, -1, 128},
    {0, 12, "DGEQRF", "p", 1000, 1000, 8, -1, 16},
    {0, 12, "DHSEQR", " ", 1000, 1000, 8, -1, 75},

    // Team sizes of the QR.
    {0, 20, "SGEQRF", " ", 6000, 6000, 20, -1, teams_or_one(2)},
    {0, 20, "SGEQRF", " ", 7000, 7000, 20, -1, teams_or_one(4)},
    {0, 20, "SGEQRF", " ", 6999, 7000, 8, -1, teams_or_one(1)},
    {0, 20, "SGEQRF", " ", 3000, 3000, 44, -1, teams_or_one(4)},
    {0, 20, "SGEQRF", " ", 4999, 3000, 45, -1, teams_or_one(2)},
    {0, 20, "CGEQRF", " ", 1000, 1000, 1, -1, teams_or_one(4)},
    {0, 20, "ZGEQRF", " ", 20000, 20000, 64, -1, teams_or_one(4)},
    {0, 20, "DGEQRF", " ", 20000, 20000, 15, -1, teams_or_one(1)},
    {0, 20, "DGEQRF", " ", 20000, 20000, 16, -1, teams_or_one(2)},
    {0, 20, "DGEQRF", " ", 2999, 2999, 32, -1, teams_or_one(2)},
    {0, 20, "DGEQRF", " ", 3000, 3000, 24, -1, teams_or_one(4)},
    {0, 20, "DPOTRF", " ", 20000, 20000, 32, -1, 1},

    // Question 7.
    {5, 7, "DSYTRD", "U", 1000, 1000, 8, -1, 18},
    {7, 7, "DSYTRD", "U", 1000, 1000, 8, -1, 8},
    {5, 7, "DSYTRD", "L", 1000, 1000, 8, -1, 8},
    {5, 7, "DSYTRD", "u", 1000, 1000, 8, -1, 18},
    {5, 7, "ZHETRD", "U", 1199, 1199, 8, -1, 18},
    {5, 7, "ZHETRD", "U", 1200, 1200, 8, -1, 8},
    {5, 7, "CSYTRD", "U", 1000, 1000, 8, -1, 1},
    {0, 7, "SSYTD2", "U", 300, 300, 8, -1, 4},
    {0, 7, "SSYTD2", "U", 301, 301, 8, -1, 8},
    {5, 7, "CHETD2", "L", 300, 300, 8, -1, 24},
    {6, 7, "CHETD2", "L", 300, 300, 8, -1, 18},
    {7, 7, "DSYTD2", "L", 301, 301, 8, -1, 8},
    {2, 7, "DGGHRD", " ", 1000, 1000, 8, -1, 2},
    {3, 7, "ZHGEQZ", " ", 1000, 1000, 8, -1, 32},
    {7, 7, "DPOTRF", " ", 1000, 1000, 8, -1, 1},

    // Block sizes that are constants.
    {0, 1, "DGEHRD", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "ZGELQF", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "CHPTRD", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "DLATRD", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "ZUNMQR", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "DUNMQR", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "SGETRI", " ", 1000, 1000, 8, -1, 64},
    {0, 1, "ZHETRF", " ", 1000, 1000, 8, -1, 64},
    {0, 1, "DHETRF", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "SHGEQZ", " ", 1000, 1000, 8, -1, 48},
    {0, 1, "CGGHRD", " ", 1000, 1000, 8, -1, 128},
    {0, 1, "DOPMTR", " ", 1000, 1000, 8, -1, 128},
    {0, 1, "CUPMTR", " ", 1000, 1000, 8, -1, 128},
    {0, 1, "DGEBRD", " ", 1000, 1000, 8, -1, 16},
    {0, 1, "DSYTRI", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "DGETSQ ", " ", 20000, 300, 8, -1, 1},
    {0, 1, "DXXXXX", " ", 1000, 1000, 8, -1, 1},

    // Block sizes by one size.
    {0, 1, "DSYTRS", " ", 2499, 100, 8, -1, 64},
    {0, 1, "DSYTRS", " ", 2500, 100, 8, -1, 32},
    {0, 1, "SSPTRS", " ", 1000, 100, 8, -1, 128},
    {0, 1, "ZHETRS", " ", 5000, 100, 8, -1, 8},
    {0, 1, "DHETRS", " ", 5000, 100, 8, -1, 1},
    {0, 1, "CHPTRS", " ", 4999, 100, 8, -1, 32},
    {0, 1, "DLAUUM", " ", 128, 128, 8, -1, 32},
    {0, 1, "DLAUUM", " ", 4501, 4501, 8, -1, 128},
    {0, 1, "ZGEBRD", " ", 1000, 127, 8, -1, 128},
    {0, 1, "ZGEBRD", " ", 1000, 1000, 8, -1, 8},
    {0, 1, "CGEBRD", " ", 1000, 4001, 8, -1, 32},
    {0, 1, "DPBTRF", " ", 1000, 64, 8, -1, 1},
    {0, 1, "DPBTRF", " ", 1000, 65, 8, -1, 32},
    {0, 1, "DGTTRS", " ", 1000, 50, 8, -1, 50},
    {0, 1, "ZPTTRS", " ", 1000, 7, 8, -1, 7},
    {0, 1, "DGBTRF", " ", 1000, 1000, 8, 64, 1},
    {0, 1, "DGBTRF", " ", 1000, 1000, 8, 65, 32},
    {0, 1, "DTPTRS", " ", 300, 2000, 8, -1, 256},
    {0, 1, "CTPTRS", " ", 300, 2000, 8, -1, 300},
    {0, 1, "STPTRS", " ", 3000, 2000, 8, -1, 512},
    {0, 1, "DSTEQR", " ", 1000, 1000, 8, -1, 120},
    {0, 1, "SBDSQR", " ", 300, 1000, 8, -1, 56},
    {0, 1, "DSTXQR", " ", 2401, 1000, 8, -1, 200},
    {0, 1, "CSTEQR", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "DLARFT", " ", 1000, 64, 8, -1, 16},
    {0, 1, "DLARFT", " ", 1000, 65, 8, -1, 32},
    {0, 1, "DLARFT", " ", 15000, 65, 8, -1, 16},

    // The generalised eigenproblem's block size comes from its own table.
    {5, 1, "DSYGST", "L", 5000, 1, 8, -1, 256},
    {0, 1, "ZHEGST", "L", 1000, 1, 8, -1, 128},
    {0, 1, "DHEGST", "L", 1000, 1, 8, -1, 1},
    {0, 1, "CSYGST", "L", 1000, 1, 8, -1, 1},

    // Cholesky.
    {0, 1, "DPOTRF", " ", 1000, 1, 8, -1, 96},
    {0, 1, "DPOTRF", " ", 128, 1, 8, -1, 128},
    {0, 1, "SPOTRF", " ", 1000, 8, 8, -1, 48},
    {7, 1, "DPOTRF", " ", 1000, 8, 8, -1, 48},
    {7, 1, "DPOTRF", " ", 1000, 32, 8, 1, 80},
    {5, 1, "DPOTRF", " ", 1000, 32, 8, 1, 48},
    {7, 1, "ZPOTRF", " ", 20000, 32, 8, 1, 536},
    {0, 1, "DPOTRF", " ", 1000, 8, -2, -1, 1000},
    {0, 1, "DPOTRF", " ", 4000, 8, -2, -1, 8},
    {0, 1, "DPOTRF", " ", 20000, 2, -2, -1, 29},
    {0, 1, "DPOTRF", " ", 4000, 16, -3, -1, 384},
    {0, 1, "DPOTRF", " ", 4000, 8, -3, -1, 4000},
    {3, 1, "DPOTRF", " ", 4000, 16, -3, -1, 4000},

    // QR: the thread-count formula and its telling values.
    {0, 1, "DGEQRF", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "DGEQRF", " ", 5000, 5000, 8, -1, 112},
    {0, 1, "DGEQRF", " ", 20000, 20000, 8, -1, 160},
    {5, 1, "DGEQRF", " ", 1000, 1000, 32, -1, 8},
    {5, 1, "DGEQRF", " ", 5000, 5000, 32, -1, 32},
    {7, 1, "DGEQRF", " ", 20000, 20000, 32, -1, 136},
    {0, 1, "DGEQRF", " ", 200, 20000, 8, -1, 64},
    {0, 1, "DGEQRF", " ", 100, 100, 8, -1, 8},
    {0, 1, "DGEQRF", " ", 20, 100, 8, -1, 8},
    {0, 1, "DGEQRF", " ", 5, 100, 8, -1, 5},
    {0, 1, "DGEQRF", "B", 1000, 1000, 8, -1, 2},
    {0, 1, "DGEQRF", "P", 1000, 1000, -1, -1, 64},
    {0, 1, "DGEQRF", " ", 1000, 1000, -1, -1, 64},
    {0, 1, "SGEQRF", " ", 1000, 3401, 0, -1, 128},

    // Symmetric indefinite factorisation, one row of each table group.
    {0, 1, "DSYTRF", "U", 2000, 2000, 8, -1, 24},
    {0, 1, "DSYTRF", "U", 2001, 2001, 8, -1, 48},
    {5, 1, "DSYTRF", "U", 20001, 2001, 8, -1, 192},
    {5, 1, "CSYTRF", "L", 2001, 2001, 8, -1, 72},
    {3, 1, "SSYTRF", "L", 12000, 2001, 8, -1, 112},
    {6, 1, "ZSYTRF", "u", 8000, 8000, 8, -1, 48},
    {6, 1, "ZSYTRF", "u", 8001, 8001, 8, -1, 72},
    {6, 1, "ZSYTRF", "L", 30001, 8001, 8, -1, 160},
    {6, 1, "SSYTRF", "L", 30000, 8001, 8, -1, 80},
    {7, 1, "DSYTRF", "L", 20001, 20001, 8, -1, 256},
    {7, 1, "DSYTRF", "U", 20001, 20001, 8, -1, 192},
    {7, 1, "ZSYTRF", "U", 1000, 1000, 8, -1, 64},

    // Inverse from the symmetric indefinite factorisation.
    {7, 1, "DSYTRI2", "U", 4000, 4000, 8, -1, 256},
    {7, 1, "DSYTRI2", "U", 4001, 4001, 8, -1, 512},
    {7, 1, "CSYTRI2", "L", 20000, 4001, 8, -1, 256},
    {6, 1, "CSYTRI2", "U", 20000, 4001, 8, -1, 128},
    {6, 1, "ZSYTRI2", "L", 20000, 4001, 8, -1, 256},
    {0, 1, "SSYTRI2", "U", 4001, 4001, 8, -1, 512},
    {0, 1, "ZSYTRI2", "L", 8001, 4001, 8, -1, 512},
    {0, 1, "DSYTRI2", "L", 8001, 4001, 8, -1, 256},

    // Tridiagonal and band reductions.
    {0, 1, "DSYTRD", "U", 1549, 1, 8, -1, 24},
    {0, 1, "DSYTRD", "U", 1550, 1, 8, -1, 32},
    {0, 1, "DSYTRD", "L", 1100, 1, 8, -1, 32},
    {0, 1, "ZHETRD", "U", 1000, 1, 8, -1, 32},
    {0, 1, "ZHETRD", "L", 1000, 1, 8, -1, 40},
    {0, 1, "ZHETRD", "l", 1500, 8, 8, -1, 16},
    {0, 1, "DSYTRD", " ", 1700, 8, 8, -1, 16},
    {0, 1, "CHETRD", " ", 20000, 8, 8, -1, 12},
    {0, 1, "DSYRDB", "U", 1000, 1000, 8, -1, 64},
    {0, 1, "DSYRDB", "U", 20000, 20000, 8, -1, 224},
    {5, 1, "DSYRDB", "U", 20000, 20000, 32, -1, 224},
    {7, 1, "DSYRDB", "U", 20000, 20000, 32, -1, 224},

    // Orthogonal and unitary transformations.
    {0, 1, "DORGQR", " ", 1000, 1000, 8, -1, 64},
    {0, 1, "DORGQR", " ", 20000, 20000, 8, -1, 128},
    {5, 1, "DORGQR", " ", 20000, 20000, 32, -1, 128},
    {7, 1, "SORGQR", " ", 20000, 20000, 32, -1, 128},
    {0, 1, "DORGQR", " ", 100, 100, 8, -1, 16},
    {0, 1, "ZORGQR", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "CUNGQR", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "ZUNGTR", " ", 1000, 1000, 8, -1, 32},
    {0, 1, "DORMQR", " ", 64, 1000, 8, -1, 8},
    {0, 1, "DORMQR", " ", 128, 1000, 8, -1, 16},
    {0, 1, "SORMLQ", " ", 1000, 128, 8, -1, 16},
    {0, 1, "DORMTR", " ", 999, 1000, 8, -1, 32},
    {0, 1, "DORMBR", " ", 1000, 1000, 8, -1, 64},
    {0, 1, "DORMQR", " ", 5000, 7000, 8, -1, 128},

    // Triangular inverse, SVD, auxiliaries.
    {0, 1, "DTRTRI", " ", 2000, 2000, 8, -1, 80},
    {0, 1, "DTRTRI", " ", 3000, 3000, 8, -1, 160},
    {0, 1, "DTRTRI", " ", 3001, 3000, 8, -1, 256},
    {7, 1, "DTRTRI", " ", 1500, 3000, 8, -1, 128},
    {0, 1, "DGESVD", "A", 7000, 7000, 8, -1, 80},
    {0, 1, "DGESVD", "a", 7000, 7000, 8, -1, 56},
    {0, 1, "DGESVD", " ", 1000, 5000, 8, -1, 48},
    {0, 1, "SGESVD", " ", 16000, 1000, 8, -1, 96},
    {0, 1, "SGESVD", "A", 18000, 1000, 8, -1, 128},
    {0, 1, "ZGESVD", "A", 3000, 1000, 8, -1, 24},
    {0, 1, "CGESVD", " ", 1000, 8000, 8, -1, 56},
    {0, 1, "DLAQRF", " ", 350, 40, 1, -1, 40},
    {0, 1, "DLAQRF", " ", 351, 40, 1, -1, 16},
    {7, 1, "DLAQRF", " ", 1000, 40, 8, -1, 28},
    {0, 1, "DLAQRF", " ", 3999, 40, 8, -1, 16},
    {0, 1, "ZLAQRF", " ", 1000, 40, 8, -1, 32},
    {0, 1, "DLABRD", " ", 500, 512, 8, -1, 500},
    {0, 1, "DLABRD", " ", 500, 513, 8, -1, 32},
    {0, 1, "SLABRD", " ", 1000, 512, 8, -1, 1000},
    {0, 1, "ZLABRD", " ", 500, 257, 8, -1, 32},

    // Packed storage.
    {0, 1, "DSPTRF", " ", 1999, 1999, 8, -1, 64},
    {0, 1, "DSPTRF", " ", 2000, 2000, 8, -1, 128},
    {0, 1, "CHPTRF", " ", 2000, 2000, 8, -1, 256},
    {0, 1, "SSPTRF", " ", 2000, 1, 8, -1, 128},
    {0, 1, "DPPTRF", " ", 1000, 1, 8, -1, 128},
    {0, 1, "DPPTRF", " ", 1000, 4, 8, -1, 64},
    {0, 1, "SPPTRF", " ", 100, 4, 8, -1, 100},
    {0, 1, "DPPTRF", "M", 3000, 4, 8, -1, 64},
    {0, 1, "DPPTRF", "M", 6000, 4, 8, -1, 188},
    {0, 1, "SPPTRF", "M", 6000, 4, 8, -1, 376},
    {0, 1, "DPPTRF", "M", 6000, 0, 8, -1, 200},
    {0, 1, "DPPTRS", " ", 5000, 10000, 4, -1, 48},
    {0, 1, "SPPTRS", "M", 5000, 10000, 4, -1, 358},
    {0, 1, "SPPTRS", "M", 5000, 10000, -1, -1, 400},
    {0, 1, "SPPTRS", "M", 300, 10000, -1, -1, 300},
    {0, 1, "DPPTRS", " ", 5000, 0, 0, -1, 16},

    // Band solves; fewer than four right-hand sides still give a block of one.
    {0, 1, "DGBTRS", " ", 1000, 20, 2, -1, 1},
    {0, 1, "DGBTRS", " ", 1000, 20, 5, -1, 1},
    {0, 1, "DGBTRS", " ", 100000, 50, 10, -1, 48},
    {0, 1, "DTBTRS", " ", 100000, 200, 10, -1, 64},
    {0, 1, "DTBTRS", " ", 5000, 200, 10, -1, 128},
    {0, 1, "DGBTRS", " ", 100000, 10, 5, -1, 8},
    {0, 1, "DGBTRS", " ", 100000, 10, 8, -1, 1},
    {0, 1, "DGBTRS", " ", 100000, 3, 5, -1, 1},
    {0, 1, "DPBTRS", " ", 1000, 100, 8, -1, 25},
    {0, 1, "DPBTRS", " ", 1000, 10000, 8, -1, 1024},
    {0, 1, "DPBTRS", " ", 1000, 3, 8, -1, 1},

    // QR and LQ with a choice of algorithm, tall-skinny QR.
    {0, 1, "DGEQR ", " ", 1000, 1000, 1, -1, 1000},
    {0, 1, "DGEQR ", " ", 20000, 300, 1, -1, 109},
    {0, 1, "DGEQR ", " ", 300, 20000, 1, -1, 300},
    {0, 1, "DGEQR ", " ", 20000, 300, 2, -1, 1},
    {0, 1, "SGELQ ", " ", 20000, 300, 2, -1, 109},
    {0, 1, "SGELQ ", " ", 1000, 1000, 1, -1, 1},
    {0, 1, "DGETSQR", " ", 1000, 1000, 8, -1, 1},
    {0, 1, "DGETSQR", " ", 20000, 20000, 8, -1, 1},
    {5, 1, "DGETSQR", " ", 20000, 20000, 32, -1, 1},
    {7, 1, "DGETSQR", " ", 20000, 20000, 32, -1, 1},

    // Crossovers.
    {0, 3, "DSYEVR", "N", 1000, 1000, 8, -1, 6144},
    {0, 3, "DSYEVR", "V", 1000, 1000, 8, -1, 100000},
    {0, 3, "DPOTRF", " ", 1000, 1000, 8, -1, 128},
    {0, 3, "SPOXYZ", " ", 1000, 1000, 8, -1, 128},
    {0, 3, "ZGEBRD", " ", 1000, 1000, 8, -1, 32},
    {0, 3, "CUNGQR", " ", 1000, 1000, 8, -1, 32},
    {0, 3, "DUNGQR", " ", 1000, 1000, 8, -1, 0},
    {0, 3, "SORGTR", " ", 1000, 1000, 8, -1, 32},
    {0, 3, "DORMQR", " ", 1000, 1000, 8, -1, 0},
    {0, 3, "DGGHRD", " ", 1000, 1000, 8, -1, 256},
    {0, 3, "DGTTRS", " ", 1000, 1000, 8, -1, 64},
    {0, 3, "ZHBTRD", " ", 1000, 1000, 8, -1, 10},
    {0, 3, "SHGEQZ", " ", 1000, 1000, 8, -1, 100},
    {0, 3, "CHPTRF", " ", 1000, 1000, 8, -1, 128},
    {0, 3, "DPTTRS", " ", 1000, 1000, 8, -1, 128},
    {0, 3, "DTPTRF", " ", 1000, 1000, 8, -1, 50},
    {0, 3, "DLASET", " ", 1000, 1000, 8, -1, 100},
    {0, 3, "DLATRD", " ", 1000, 1000, 8, -1, 100000},
    {0, 3, "DSYTRF", " ", 1000, 1000, 8, -1, 100},
    {0, 3, "CSYTRF", " ", 1000, 1000, 8, -1, 0},
    {0, 3, "DSYTD2", " ", 1000, 1000, 8, -1, 80},
    {0, 3, "SSYTD2", " ", 1000, 1000, 8, -1, 100},
    {0, 3, "CHETD2", " ", 1000, 1000, 8, -1, 60},
    {0, 3, "ZHETD2", "U", 1549, 1000, 8, -1, 60},
    {0, 3, "ZHETD2", "U", 1550, 1000, 8, -1, 80},
    {0, 3, "ZHETD2", " ", 1400, 1000, 8, -1, 80},
    {0, 3, "SLABRD", " ", 1000, 1000, 8, -1, 250},
    {0, 3, "CLABRD", " ", 1000, 1000, 8, -1, 32},
    {0, 3, "DLAEH2", " ", 1000, 1000, 8, -1, 512},
    {0, 3, "ZLAEH2", " ", 1000, 1000, 8, -1, 1024},
    {0, 3, "DGBTRS", " ", 1000, 127, 8, -1, 4},
    {0, 3, "DPBTRS", " ", 1000, 128, 8, -1, 32},
    {0, 3, "DPPTRS", " ", 1000, 5, 8, -1, 50000},
    {0, 3, "DTPTRS", " ", 1000, 11, 8, -1, 500},
    {0, 3, "DPPTRS", " ", 1000, 12, 8, -1, 50},
    {0, 3, "DGTSV ", " ", 3, 100, 8, -1, 128},
    {0, 3, "DGTSV ", " ", 7, 100, 8, -1, 24},
    {0, 3, "DGTSV ", " ", 11, 100, 8, -1, 12},
    {0, 3, "DGTSV ", " ", 15, 100, 8, -1, 8},
    {0, 3, "DGTSV ", " ", 16, 100, 8, -1, 4},
    {0, 3, "DSYTRD", " ", -1, 100, 8, -1, 32},
    {0, 3, "DSYTRD", " ", 1000, 1, 8, -1, 200},
    {0, 3, "SSYTRD", " ", 1000, 1, 8, -1, 250},
    {0, 3, "SSYTRD", " ", 1000, 2, 8, -1, 600},
    {0, 3, "DSYEVX", "V", 1000, 1000, 8, -1, 7800},
    {0, 3, "SSYEVX", "V", 1000, 1000, 8, -1, 12000},
    {5, 3, "DSYEVX", "N", 1000, 1000, 8, -1, 1600},
    {5, 3, "SSYEVX", "n", 1000, 1000, 8, -1, 3600},
    {0, 3, "DSYEVX", "N", 1000, 1000, 8, -1, 37447},
    {0, 3, "DSYEVX", "N", 1000, 1, 8, -1, 1100},
    {0, 3, "SSYEVX", "N", 1000, 1000, 8, -1, 52965},
    {7, 3, "SSYEVX", "N", 1000, 1, 8, -1, 1562},
    {0, 3, "ZHEEVX", "V", 1000, 1000, 8, -1, 1000000},
    {0, 3, "ZHEEVX", "N", 1000, 1000, 8, -1, 26482},
    {0, 3, "ZHEEVX", "N", 1000, 1, 8, -1, 781},
    {0, 3, "CHEEVX", "N", 1000, 1000, 8, -1, 37447},
    {0, 3, "CHETRD", " ", 749, 1, 8, -1, 150},
    {0, 3, "CHETRD", " ", 750, 1, 8, -1, 200},
    {0, 3, "ZHETRD", "U", 1000, 1, 8, -1, 150},
    {0, 3, "ZHETRD", "L", 1000, 1, 8, -1, 100},
    {0, 3, "ZHETRD", "U", 399, 1, 8, -1, 50},
    {0, 3, "ZHETRD", "U", 1549, 8, 8, -1, 150},
    {0, 3, "ZHETRD", "L", 1400, 8, 8, -1, 100},
    {0, 3, "CHETRD", " ", 1000, 8, 8, -1, 300},
    {0, 3, "ZHETRD", " ", -1, 100, 8, -1, 32},
    {0, 3, "DGEQRF", "2", 1000, 1000, -1, -1, 48},
    {0, 3, "SGEQRF", "2", 301, 1000, -1, -1, 96},
    {0, 3, "DGEQRF", " ", 1000, 8, -1, -1, 128},
    {0, 3, "SGEQRF", " ", 100, 250, -1, -1, 256},
    {0, 3, "DGEQRF", " ", 100, 250, -1, -1, 8},
    {0, 3, "DGEQRF", " ", 100, 125, -1, -1, 128},
    {0, 3, "DGEQRF", " ", 5000, 100, -1, -1, 8},
    {0, 3, "DGEQRF", " ", 100, 99, 8, -1, 199},
    {0, 3, "DGEQRF", " ", 100, 100, 8, -1, 0},
    {0, 3, "DXXXXX", " ", 1000, 1000, 8, -1, 0},
};
// clang-format on

class IlaenvTables : public ::testing::TestWithParam<int> {
 protected:
  // Runs after each test even when an ASSERT ended the body early, so a forced type does not
  // outlive the test that set it. The environment belongs to the whole process and would otherwise
  // reach later tests.
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    // Has to follow the unsetenv: detection started afresh while the variable was still set could
    // pick up the forced type again.
    zmt_serv_cpu_detect_reset();
  }
  // False when this program cannot take the type.
  static bool force(int type64) {
    // Returns before the environment is touched, so whatever type was forced earlier stays in
    // effect. A caller must not ask anything on the strength of a false result.
    if (ZMT_BITS == 32 && type64 == 6) return false;  // no many-core set there
    // The variable takes the program's own numbering: type 5 is written as "5" in a 64-bit program
    // and as "7" in a 32-bit one.
    const std::string code = std::to_string(program_code(type64));
    // The last argument asks for overwriting. One test forces 4, then 7, then 5, and without it
    // the first value would stay in place. setenv copies the text, so the local string may go away
    // on return.
    setenv("ZMT_DEBUG_CPU_TYPE", code.c_str(), 1);
    // Belongs between setting the variable and asking for the type, so that the detection below
    // does not answer with a type found before the change.
    zmt_serv_cpu_detect_reset();
    // Compares what was detected with what was asked for, since setting the variable alone does
    // not prove the type was taken. On a mismatch the variable stays set until the next force() or
    // TearDown.
    return zmt_serv_cpu_detect() == program_code(type64);
  }
};

// Runs once for each type in the instantiation list, forces that type and asks every row of kCases
// written for it. A type without rows, such as 4, still checks here that the program can take it.
TEST_P(IlaenvTables, AnswersOfTheTables) {
  const int type = GetParam();
  // Fatal on purpose: if the type was not taken, the rows would be asked on some other type and
  // their mismatches would mean nothing. The lists below name only types the program is expected
  // to take, so a failure here is an error and not a skip.
  ASSERT_TRUE(force(type)) << "this program cannot take CPU type " << type;
  for (const Case& c : kCases) {
    // Both sides are 64-bit numbers, so no conversion is wanted here. Rows for a type missing from
    // the program's list are passed over without a report, as the type 6 rows are in a 32-bit
    // program.
    if (c.type != type) continue;
    // EXPECT lets the loop go on, so one run reports every differing row. The message repeats all
    // the inputs because many rows share a name and differ in a single size, and the quotes make a
    // blank option visible.
    EXPECT_EQ(ask(c.ispec, c.name, c.opts, c.n1, c.n2, c.n3, c.n4), c.want)
        << "ispec " << c.ispec << " " << c.name << " opts '" << c.opts << "' " << c.n1 << " "
        << c.n2 << " " << c.n3 << " " << c.n4;
  }
}

// The types this program takes: no many-core type (6) in the 32-bit
// programs, no AVX-512 type (7) in the earlier ones.
#if ZMT_BITS == 32 && ZMT_PREV_RELEASE
INSTANTIATE_TEST_SUITE_P(CpuTypes, IlaenvTables, ::testing::Values(0, 2, 3, 4, 5));
#elif ZMT_BITS == 32
// The values are 64-bit numbers even in this 32-bit branch, and force() adds the 2. GoogleTest
// numbers the instances by position and not by value, so the one ending in /5 is type 7 here.
INSTANTIATE_TEST_SUITE_P(CpuTypes, IlaenvTables, ::testing::Values(0, 2, 3, 4, 5, 7));
#elif ZMT_PREV_RELEASE
// Without 7 in the list, the type 7 rows of kCases are not asked in this program. The instance
// ending in /5 is type 6 in this list.
INSTANTIATE_TEST_SUITE_P(CpuTypes, IlaenvTables, ::testing::Values(0, 2, 3, 4, 5, 6));
#else
// The full list, under which every row of kCases is asked. Type 1 is absent, so positions and
// types part after the first entry: the instance ending in /1 is type 2 and the one ending in /6
// is type 7.
INSTANTIATE_TEST_SUITE_P(CpuTypes, IlaenvTables, ::testing::Values(0, 2, 3, 4, 5, 6, 7));
#endif

// Answers that depend on the cores per package; the expectation follows the
// machine's count so the test holds on small machines too.
TEST_F(IlaenvTables, AnswersByCoresPerPackage) {
  // Exactly 8 cores count as few, since the comparison is strict. This is a TEST_F on a
  // parameterised fixture, so it runs once and has no parameter: GetParam() must not be called in
  // this body.
  const bool many = zmt_serv_get_ncorespercpu() > 8;
  // A plain condition where the table test asserts: a program that cannot take the type skips the
  // block and goes on to the next one.
  if (force(4)) {
    // With many cores the answer is a fixed step, and with few it grows with n2: from 12 to 18 it
    // goes from 1600 to 3600 in the first case and from 3656 to 4591 in the second.
    EXPECT_EQ(ask(3, "DSYEVX", "N", 1000, 12, 8), many ? 1600 : 3656);
    EXPECT_EQ(ask(3, "SSYEVX", "N", 1000, 12, 8), many ? 3600 : 5178);
    EXPECT_EQ(ask(3, "DSYEVX", "N", 1000, 18, 8), many ? 3600 : 4591);
    // The single-precision row asks with n2 = 19 where the double one uses 18, so the two
    // expectations are not for the same size.
    EXPECT_EQ(ask(3, "SSYEVX", "N", 1000, 19, 8), many ? 5600 : 6697);
  }
  // The earlier release has no such type, so there the block is left out through the comparison at
  // the end of force(), which has no early return for 7.
  if (force(7)) {
    // Together with the next row this shows that n2 counts only on many cores: doubling it from
    // 30000 to 60000 moves the answer from 256 to 512, while with few cores it stays at 128.
    EXPECT_EQ(ask(1, "DORGQR", " ", 1000, 30000, 8), many ? 256 : 128);
    EXPECT_EQ(ask(1, "DORGQR", " ", 1000, 60000, 8), many ? 512 : 128);
    EXPECT_EQ(ask(1, "ZUNGQR", " ", 20000, 20000, 32), many ? 512 : 256);
    // The fourth size of 100 lies below both answers of the row above, 512 and 256, so the bound
    // gives the same result on every machine and no choice by core count is needed.
    EXPECT_EQ(ask(1, "ZUNGQR", " ", 20000, 20000, 32, 100), 100) << "bounded by the reflectors";
    // The bound is not a plain minimum: with a fourth size of 8 the answer is 32 and not 8.
    // Replacing it with a simple min would pass the row above and fail this one.
    EXPECT_EQ(ask(1, "ZUNGQR", " ", 20000, 20000, 32, 8), 32);
    EXPECT_EQ(ask(1, "CUNGHR", " ", 20000, 20000, 32), many ? 64 : 32);
  }
  if (force(5)) {
    // The same question as the first ZUNGQR row on type 7, but with a single answer: on type 5 it
    // does not depend on the cores per package.
    EXPECT_EQ(ask(1, "ZUNGQR", " ", 20000, 20000, 32), 128);
  }
}

}  // namespace
