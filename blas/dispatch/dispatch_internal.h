// Internals of the kernel-set dispatch stubs, shared with their tests; not
// part of the library's interface.
//
// Room blas/dispatch (CPU type to kernel set): may include blas/kernel/common
// and service/ only.
#pragma once

#include <atomic>

#include "blas/kernel/common/kset_interface.h"

namespace zmt_dispatch {

// Kernel sets, in the order of the binding table.
enum class Set { none, def, cnr_def, tx, sx, sx3, avx, avx2, avx512, avx512_hc };

const char* set_name(Set s);

// The set the binding table names for a CPU type. branch_off is the answer
// to "is the reproducibility branch 1 (off)"; it is asked only for the
// types that have a reproducible alternative. Set::none for an unsupported
// type.
template <class BranchOff>
Set table_set(int cpu_type, BranchOff branch_off);

// The set actually bound for a named set: a set that is not built yet in
// this program stands in by the baseline set.
Set built_set(Set named);

// Each BLAS stub's cached address: its binder until the first call, then
// the bound set's member.
#define ZMT_DISPATCH_SLOT_DECL_blas(name)                  \
  extern std::atomic<ZMT_KSET_FN_T(name)*> slot_##name; \
  ZMT_KSET_FN_T(name) binder_##name;
#define ZMT_DISPATCH_SLOT_DECL_lapack_ps(name)
#define ZMT_DISPATCH_SLOT_DECL_(domain, name, r, p, a, f) ZMT_DISPATCH_SLOT_DECL_##domain(name)
ZMT_KSET_ENTRIES(ZMT_DISPATCH_SLOT_DECL_)
#undef ZMT_DISPATCH_SLOT_DECL_

// Forgets every binding (tests only).
void reset_all();

// Binds fn in place of a set routine for the life of the object (tests).
template <class Fn>
class ScopedBinding {
 public:
  ScopedBinding(std::atomic<Fn*>& slot, Fn* fn) : slot_(slot), old_(slot.load()) { slot_.store(fn); }
  ~ScopedBinding() { slot_.store(old_); }
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

 private:
  std::atomic<Fn*>& slot_;
  Fn* old_;
};

template <class BranchOff>
Set table_set(int cpu_type, BranchOff branch_off) {
  // Compared as unsigned: a negative type is as unsupported as a large one.
  const unsigned t = static_cast<unsigned>(cpu_type);
#if ZMT_PREV_RELEASE && ZMT_BITS == 32
  // The SSE3-level type sits between the baseline and the SSSE3 ones; all
  // three take the reproducible set unless the branch is off.
  switch (t) {
    case 2: return branch_off() ? Set::def : Set::cnr_def;
    case 3: return branch_off() ? Set::tx : Set::cnr_def;
    case 4: return branch_off() ? Set::sx : Set::cnr_def;
    case 5: return Set::sx3;
    case 6: return Set::avx;
    case 7: return Set::avx2;
    default: return Set::none;
  }
#elif ZMT_PREV_RELEASE
  // No avx512 set: type 6 is the many-core set, the last one.
  switch (t) {
    case 0: return branch_off() ? Set::def : Set::cnr_def;
    case 1: return branch_off() ? Set::tx : Set::cnr_def;
    case 2: return branch_off() ? Set::sx : Set::cnr_def;
    case 3: return Set::sx3;
    case 4: return Set::avx;
    case 5: return Set::avx2;
    case 6: return Set::avx512_hc;
    default: return Set::none;
  }
#elif ZMT_BITS == 32
  switch (t) {
    case 2: return branch_off() ? Set::def : Set::cnr_def;
    case 4: return branch_off() ? Set::sx : Set::cnr_def;
    case 5: return Set::sx3;
    case 6: return Set::avx;
    case 7: return Set::avx2;
    case 9: return Set::avx512;
    default: return Set::none;
  }
#else
  switch (t) {
    case 0: return branch_off() ? Set::def : Set::cnr_def;
    case 2: return branch_off() ? Set::sx : Set::cnr_def;
    case 3: return Set::sx3;
    case 4: return Set::avx;
    case 5: return Set::avx2;
    case 6: return Set::avx512_hc;
    case 7: return Set::avx512;
    default: return Set::none;
  }
#endif
}

}  // namespace zmt_dispatch
