// The kernel sets a program builds, and a way to run a case on each of them
// as the dispatch would bind it on a processor of its kind: the set's CPU
// type forced through ZMT_DEBUG_CPU_TYPE (and the reproducible mode where
// the set stands for it), every processor decision forgotten before and
// after. Cases of a set the processor (or the emulator) cannot run are
// skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/host_cpu.h"

#define ZMT_TEST_DECLARE_BUILT_SET(set) ZMT_KSET_DECLARE_SET(set)
ZMT_KSET_BUILT_SETS(ZMT_TEST_DECLARE_BUILT_SET)
#undef ZMT_TEST_DECLARE_BUILT_SET

namespace zmt_test::ksets {

enum class Needs { sse2, ssse3, sse42, avx, avx2fma, avx512, avx512fcd, avx512er };

inline bool host_runs(Needs n) {
  const host_features f = host_cpu();
  switch (n) {
    case Needs::sse2: return true;
    case Needs::ssse3: return f.ssse3;
    case Needs::sse42: return f.sse42;
    case Needs::avx: return f.avx;
    case Needs::avx2fma: return f.avx2fma;
    case Needs::avx512: return f.avx512;
    case Needs::avx512fcd: return f.avx512fcd;
    case Needs::avx512er: return f.avx512er;
  }
  return false;
}

// One row per kernel set: the CPU type that binds it in the 64-bit and the
// 32-bit programs (-1: none), ZMT_CBWR while it runs (null: unset), and the
// instructions it needs. A new set must add its row here: the cases of a
// built set without a row fail.
struct SetRow {
  const char* set;
  int type64, type32;
  const char* cbwr;
  Needs needs;
};
inline const SetRow kRows[] = {
    {"def", 0, 2, nullptr, Needs::sse2},
    {"tx", 1, 3, nullptr, Needs::sse2},
    {"cnr_def", 0, 2, "COMPATIBLE", Needs::sse2},
    {"sx", 2, 4, nullptr, Needs::ssse3},
    {"sx3", 3, 5, nullptr, Needs::sse42},
    {"avx", 4, 6, nullptr, Needs::avx},
    {"avx2", 5, 7, nullptr, Needs::avx2fma},
    {"avx512", 7, 9, nullptr, Needs::avx512},
    {"avx512_hc", 6, -1, nullptr, Needs::avx512fcd},
};

// The index search behind the stubs: xidamax, or in the earlier programs
// the set's idamax behind the zmt_blas_idamax stub.
#if ZMT_PREV_RELEASE
#define ZMT_TEST_IDAMAX_OF(set) ZMT_KSET_MEMBER(blas, set, idamax)
inline std::int64_t bound_idamax(const zmt_int* n, const double* x, const zmt_int* incx) {
  return zmt_blas_idamax(n, x, incx);
}
inline const void* bound_idamax_member() {
  return reinterpret_cast<const void*>(zmt_dispatch::slot_idamax.load());
}
#else
#define ZMT_TEST_IDAMAX_OF(set) ZMT_KSET_MEMBER(blas, set, xidamax)
inline std::int64_t bound_idamax(const zmt_int* n, const double* x, const zmt_int* incx) {
  return zmt_blas_xidamax(n, x, incx);
}
inline const void* bound_idamax_member() {
  return reinterpret_cast<const void*>(zmt_dispatch::slot_xidamax.load());
}
#endif

// The sets this program builds, with two members each: IDAMAX (to see that
// forcing the CPU type bound the set) and the GEMM entry.
struct Built {
  std::string set;
  const void* idamax;
  ZMT_KSET_FN_T(xdgemm) * xdgemm;
};
inline std::vector<Built> built_sets() {
  std::vector<Built> v;
#define ZMT_TEST_ADD_BUILT(set)                                                             \
  v.push_back({#set, reinterpret_cast<const void*>(&ZMT_TEST_IDAMAX_OF(set)), \
               &ZMT_KSET_MEMBER(blas, set, xdgemm)});
  ZMT_KSET_BUILT_SETS(ZMT_TEST_ADD_BUILT)
#undef ZMT_TEST_ADD_BUILT
  return v;
}

inline std::vector<std::string> built_names() {
  std::vector<std::string> v;
  for (const Built& b : built_sets()) v.push_back(b.set);
  return v;
}

inline const Built* built(const std::string& set) {
  static const std::vector<Built> all = built_sets();
  for (const Built& b : all)
    if (b.set == set) return &b;
  return nullptr;
}

inline void reset_processor_decisions() {
  zmt_serv_cbwr_reset();
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
}

// Binds `set` through its CPU type for its lifetime, with the dynamic
// thread adjustment off. Call force() from SetUp; it fails (a set without a
// row) or skips (a processor that cannot run the set) the case itself.
class ForcedSet {
 public:
  ForcedSet() = default;
  ForcedSet(const ForcedSet&) = delete;
  ForcedSet& operator=(const ForcedSet&) = delete;
  ~ForcedSet() {
    if (!forced_) return;
    zmt_serv_set_dynamic(dynamic_);
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    unsetenv("ZMT_CBWR");
    reset_processor_decisions();
  }

  void force(const std::string& set) {
    const SetRow* row = nullptr;
    for (const SetRow& r : kRows)
      if (set == r.set) row = &r;
    if (!row)
      GTEST_FAIL() << "kernel set " << set
                   << " is built but has no row in kRows: add its CPU types and needs";
    const int type = ZMT_BITS == 32 ? row->type32 : row->type64;
    if (type < 0) GTEST_FAIL() << "the row of " << set << " has no CPU type here";
    if (!host_runs(row->needs))
      GTEST_SKIP() << "this processor (or the emulator) cannot run the " << set
                   << " set's instructions";
    setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(type).c_str(), 1);
    if (row->cbwr)
      setenv("ZMT_CBWR", row->cbwr, 1);
    else
      unsetenv("ZMT_CBWR");
    reset_processor_decisions();
    forced_ = true;
    dynamic_ = zmt_serv_get_dynamic();
    zmt_serv_set_dynamic(0);
    // Bind, and see that the set bound is the one named.
    const zmt_int zero = 0, one = 1;
    bound_idamax(&zero, nullptr, &one);
    const void* bound = bound_idamax_member();
    const Built* b = built(set);
    ASSERT_NE(b, nullptr) << set << " is not built";
    ASSERT_EQ(bound, b->idamax) << "CPU type " << type << " bound another set";
  }

 private:
  bool forced_ = false;
  int dynamic_ = 0;
};

}  // namespace zmt_test::ksets
