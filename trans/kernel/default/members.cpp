// The set's members of the twelve generic entries: each returns at once
// for an empty matrix, picks the path that serves the call and calls it
// with the arguments in row-major view.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/imatcopy.h"
#include "trans/kernel/omatadd.h"
#include "trans/kernel/omatcopy2.h"
#include "trans/trans_sets.h"

// Routes the copy, in-place and sum calls of four element types to this set's kernels. Three
// templates make the choices from size, shape and letters; the macros at the end stamp out one
// extern "C" function per type and operation and hand its template the kernels as function
// pointers or constant tables, so the templates name no kernel themselves. The copy forwards the
// ordering untouched, since the kernel it calls resolves it, while the in-place and sum templates
// resolve it here by exchanging rows and cols for column-major data.
ZMT_TRANS_DECLARE_SET_(ZMT_KSET)

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// One signature for the threaded and the sequential copy, so a single call expression can serve
// both. After each pointer come the leading dimension and then the element stride, which is 1 for
// calls from here.
template <class T>
using copy_fn = void (*)(int, int, u64, u64, T, const T*, u64, u64, T*, u64, u64);

// Copies above 16 rows, 16 columns and 32768 bytes go to the thread team.
template <class T>
void omatcopy(char ordering, char letter, u64 rows, u64 cols, T alpha, const T* a, u64 lda,
              T* b, u64 ldb, copy_fn<T> par, copy_fn<T> seq) {
  if (rows == 0 || cols == 0) return;
  // All three limits must be exceeded: a 64 x 64 double matrix is exactly 32768 bytes and stays
  // sequential, 64 x 65 is threaded, and a 16 x 100000 one stays sequential because of its 16
  // rows.
  const bool threaded = rows > 16 && cols > 16 && rows * cols * sizeof(T) > 32768;
  (threaded ? par : seq)(ordering, letter, rows, cols, alpha, a, lda, 1, b, ldb, 1);
}

// Arguments are rows, cols, alpha, the matrix, lda and ldb, with rows and cols already in
// row-major view.
template <class T>
using general_fn = void (*)(u64, u64, T, T*, u64, u64);
// Takes only n, alpha and the matrix: without a leading dimension the n*n elements must lie
// without gaps.
template <class T>
using contiguous_fn = void (*)(u64, T, T*);

// The kernels of one element type for the in-place call. The tables are filled by position in
// ZMT_TRANS_INPLACE_MEMBER_, so the order of the fields here and of the names there must change
// together.
template <class T>
struct inplace_paths {
  void (*square_t)(u64, T, T*, u64);
  contiguous_fn<T> square_n, square_r, square_c;
  general_fn<T> mipt_t, mipt_n, mipt_r, mipt_c;
};

// Prefers a square kernel where shape and leading dimensions allow it and falls back to the
// general one for the same letter. The square kernels are chosen before the ordering is read,
// because exchanging equal rows and cols changes nothing.
template <class T>
void imatcopy(char ordering, char letter, u64 rows, u64 cols, T alpha, T* ab, u64 lda, u64 ldb,
              const inplace_paths<T>& paths) {
  if (rows == 0 || cols == 0) return;
  op k;
  // A letter that classify turns down leaves the matrix as it is.
  if (!classify<T>(letter, k)) return;
  // The square transpose takes a leading dimension, so padded lines are fine as long as lda equals
  // ldb. The other square kernels also need lda equal to n: a 3 x 3 matrix with lda = ldb = 4 must
  // go to the general path, as a walk over 9 consecutive elements would run into the padding.
  if (k == op::t) {
    if (rows == cols && lda == ldb) return paths.square_t(rows, alpha, ab, lda);
  } else if (rows == cols && cols == lda && lda == ldb) {
    const contiguous_fn<T> square = k == op::n ? paths.square_n
                                  : k == op::r ? paths.square_r : paths.square_c;
    return square(rows, alpha, ab);
  }
  const general_fn<T> general = k == op::t ? paths.mipt_t
                              : k == op::n ? paths.mipt_n
                              : k == op::r ? paths.mipt_r : paths.mipt_c;
  // Masking with 0xDF clears the lowercase bit, so 'r' and 'R' match. A column-major rows x cols
  // matrix is stored as cols lines of rows elements, hence the exchanged arguments.
  switch (ordering & 0xDF) {
    case 'R': return general(rows, cols, alpha, ab, lda, ldb);
    case 'C': return general(cols, rows, alpha, ab, lda, ldb);
    default: return;
  }
}

template <class T>
using sum_fn = void (*)(u64, u64, T, const T*, u64, T, const T*, u64, T*, u64);

// Sum kernels by the pair of letters, in the order n, t, r, c; swapped
// entries take (beta, B) as their first operand.
template <class T>
struct sum_entry {
  // Its first operand is the one whose operation comes first in the kernel's name.
  sum_fn<T> kernel;
  bool swapped;
};

// Computes C := alpha*op(A) + beta*op(B) through table[letter of A][letter of B]. Swapping the
// operands is sound because each matrix travels with its own factor and leading dimension: (T, N)
// calls the nt kernel with beta, B first and alpha, A second.
template <class T>
void omatadd(char ordering, char transa, char transb, u64 rows, u64 cols, T alpha, const T* a,
             u64 lda, T beta, const T* b, u64 ldb, T* c, u64 ldc,
             const sum_entry<T> (&table)[4][4]) {
  if (rows == 0 || cols == 0) return;
  const bool col_major = (ordering & 0xDF) == 'C';
  // m counts the lines of C and n the elements in a line; both describe the result, not A or B
  // before their operations.
  const u64 m = col_major ? cols : rows, n = col_major ? rows : cols;
  auto code = [](char l) {
    switch (l & 0xDF) {
      case 'N': return 0;
      case 'T': return 1;
      case 'R': return 2;
      case 'C': return 3;
      default: return -1;
    }
  };
  const int ka = code(transa), kb = code(transb);
  // Must precede the lookup, as -1 would index outside the table.
  if (ka < 0 || kb < 0) return;
  const sum_entry<T>& e = table[ka][kb];
  if (e.swapped) e.kernel(m, n, beta, b, ldb, alpha, a, lda, c, ldc);
  else e.kernel(m, n, alpha, a, lda, beta, b, ldb, c, ldc);
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_K_(name) ZMT_TRANS_KSET(zmt_##name)

#define ZMT_TRANS_COPY_MEMBER_(p, T)                                                          \
  extern "C" void ZMT_K_(p##omatcopy)(char o, char l, u64 rows, u64 cols, T alpha,          \
                                      const T* a, u64 lda, T* b, u64 ldb) {                   \
    omatcopy<T>(o, l, rows, cols, alpha, a, lda, b, ldb, zmt_trans_zmt_##p##omatcopy2_par,   \
                ZMT_K_(p##omatcopy2_seq));                                                     \
  }

// r and c are the name suffixes that fill the conjugating slots; real types pass n for both, as
// they have no such kernels to name.
#define ZMT_TRANS_INPLACE_MEMBER_(p, T, r, c)                                                 \
  extern "C" void ZMT_K_(p##imatcopy)(char o, char l, u64 rows, u64 cols, T alpha, T* ab,   \
                                      u64 lda, u64 ldb) {                                      \
    static constexpr inplace_paths<T> paths = {                                               \
        ZMT_K_(p##imatcopy_square_t), ZMT_K_(p##imatcopy_square_n),                           \
        ZMT_K_(p##imatcopy_square_##r), ZMT_K_(p##imatcopy_square_##c),                       \
        ZMT_K_(p##imatcopy_mipt_t),     ZMT_K_(p##imatcopy_mipt_n),                           \
        ZMT_K_(p##imatcopy_mipt_##r),   ZMT_K_(p##imatcopy_mipt_##c)};                        \
    imatcopy<T>(o, l, rows, cols, alpha, ab, lda, ldb, paths);                                \
  }

#define ZMT_TRANS_SUM_MEMBER_(p, T, table)                                                    \
  extern "C" void ZMT_K_(p##omatadd)(char o, char ta, char tb, u64 rows, u64 cols, T alpha, \
                                     const T* a, u64 lda, T beta, const T* b, u64 ldb, T* c, \
                                     u64 ldc) {                                               \
    omatadd<T>(o, ta, tb, rows, cols, alpha, a, lda, beta, b, ldb, c, ldc, table);            \
  }

// Real data: "R" is "N" and "C" is "T"; (T, T) is the one transposed pair
// passed swapped, which decides the product rounded first.
#define ZMT_TRANS_REAL_SUMS_(p, T)                                                            \
  static constexpr sum_entry<T> p##_sums[4][4] = {                                            \
      /* N */ {{ZMT_K_(p##omatadd_nn), false}, {ZMT_K_(p##omatadd_nt), false},                \
               {ZMT_K_(p##omatadd_nn), false}, {ZMT_K_(p##omatadd_nt), false}},               \
      /* T */ {{ZMT_K_(p##omatadd_nt), true}, {ZMT_K_(p##omatadd_tt), true},                  \
               {ZMT_K_(p##omatadd_nt), true}, {ZMT_K_(p##omatadd_tt), false}},                \
      /* R */ {{ZMT_K_(p##omatadd_nn), false}, {ZMT_K_(p##omatadd_nt), false},                \
               {ZMT_K_(p##omatadd_nn), false}, {ZMT_K_(p##omatadd_nt), false}},               \
      /* C */ {{ZMT_K_(p##omatadd_nt), true}, {ZMT_K_(p##omatadd_tt), false},                 \
               {ZMT_K_(p##omatadd_nt), true}, {ZMT_K_(p##omatadd_tt), false}}};
// Ten kernels cover the sixteen pairs. (N, R), for example, runs rn swapped, so the conjugated B
// becomes the first operand and the plain A the second.
#define ZMT_TRANS_COMPLEX_SUMS_(p, T)                                                         \
  static constexpr sum_entry<T> p##_sums[4][4] = {                                            \
      /* N */ {{ZMT_K_(p##omatadd_nn), false}, {ZMT_K_(p##omatadd_nt), false},                \
               {ZMT_K_(p##omatadd_rn), true}, {ZMT_K_(p##omatadd_nc), false}},                \
      /* T */ {{ZMT_K_(p##omatadd_nt), true}, {ZMT_K_(p##omatadd_tt), true},                  \
               {ZMT_K_(p##omatadd_rt), true}, {ZMT_K_(p##omatadd_tc), false}},                \
      /* R */ {{ZMT_K_(p##omatadd_rn), false}, {ZMT_K_(p##omatadd_rt), false},                \
               {ZMT_K_(p##omatadd_rr), false}, {ZMT_K_(p##omatadd_rc), false}},               \
      /* C */ {{ZMT_K_(p##omatadd_nc), true}, {ZMT_K_(p##omatadd_tc), true},                  \
               {ZMT_K_(p##omatadd_rc), true}, {ZMT_K_(p##omatadd_cc), false}}};

ZMT_TRANS_REAL_SUMS_(s, float)
ZMT_TRANS_REAL_SUMS_(d, double)
ZMT_TRANS_COMPLEX_SUMS_(c, zmt_trans_c8)
ZMT_TRANS_COMPLEX_SUMS_(z, zmt_trans_z16)

ZMT_TRANS_COPY_MEMBER_(s, float)
ZMT_TRANS_COPY_MEMBER_(d, double)
ZMT_TRANS_COPY_MEMBER_(c, zmt_trans_c8)
ZMT_TRANS_COPY_MEMBER_(z, zmt_trans_z16)
// Real data have no conjugating paths: their slots are never taken.
ZMT_TRANS_INPLACE_MEMBER_(s, float, n, n)
ZMT_TRANS_INPLACE_MEMBER_(d, double, n, n)
ZMT_TRANS_INPLACE_MEMBER_(c, zmt_trans_c8, r, c)
ZMT_TRANS_INPLACE_MEMBER_(z, zmt_trans_z16, r, c)
ZMT_TRANS_SUM_MEMBER_(s, float, s_sums)
ZMT_TRANS_SUM_MEMBER_(d, double, d_sums)
ZMT_TRANS_SUM_MEMBER_(c, zmt_trans_c8, c_sums)
ZMT_TRANS_SUM_MEMBER_(z, zmt_trans_z16, z_sums)

#endif
