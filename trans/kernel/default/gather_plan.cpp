// The many-core set's choices of lane indices, reported for tests: the
// index width (32 or 64) of a line group of precision p ('s', 'd', 'c',
// 'z') whose elements lie `stride` apart, and whether a transposing copy
// with these leading dimensions and strides moves its leaves as masked
// groups (1) or element by element (0). Other sets have neither.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/gather_lines.h"

#if ZMT_TRANS_GATHER

using namespace ZMT_KSET_NS::trans;

extern "C" int ZMT_TRANS_KSET(gather_index_bits)(char p, std::uint64_t stride) {
  switch (p) {
    case 's': return static_cast<int>(line_index_kind<float>(stride));
    case 'd': return static_cast<int>(line_index_kind<double>(stride));
    case 'c': return static_cast<int>(line_index_kind<zmt_trans_c8>(stride));
    case 'z': return static_cast<int>(line_index_kind<zmt_trans_z16>(stride));
    default: return 0;
  }
}

extern "C" int ZMT_TRANS_KSET(gather_leaf_groups)(char p, std::uint64_t lda, std::uint64_t sa,
                                                  std::uint64_t ldb, std::uint64_t sb) {
  switch (p) {
    case 's': return leaf_lanes<float>(lda, sa, ldb, sb).on;
    case 'd': return leaf_lanes<double>(lda, sa, ldb, sb).on;
    case 'c': return leaf_lanes<zmt_trans_c8>(lda, sa, ldb, sb).on;
    case 'z': return leaf_lanes<zmt_trans_z16>(lda, sa, ldb, sb).on;
    default: return 0;
  }
}

#endif
#endif
