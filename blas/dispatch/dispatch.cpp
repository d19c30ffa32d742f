// Dispatch stubs: every generic kernel-set entry binds one set's member on
// its first call and forwards every call to it through a cached address.
//
// The selection takes no lock: it depends only on the CPU type and the
// reproducibility branch, both fixed once decided, so threads racing
// through a first call all store the same address.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "service/cpu/cbwr.h"
#include "service/base/cleanup.h"
#include "service/cpu/cpu_detect.h"
#include "service/messages/messages.h"
#include "service/threads/spinlock.h"


ZMT_KSET_DECLARE_SET(def)
ZMT_KSET_DECLARE_SET(cnr_def)
ZMT_KSET_DECLARE_SET(tx)
ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(sx3)
ZMT_KSET_DECLARE_SET(avx)
ZMT_KSET_DECLARE_SET(avx2)
ZMT_KSET_DECLARE_SET(avx512)
ZMT_KSET_DECLARE_SET(avx512_hc)

namespace zmt_dispatch {

const char* set_name(Set s) {
  switch (s) {
    case Set::def: return "def";
    case Set::cnr_def: return "cnr_def";
    case Set::tx: return "tx";
    case Set::sx: return "sx";
    case Set::sx3: return "sx3";
    case Set::avx: return "avx";
    case Set::avx2: return "avx2";
    case Set::avx512: return "avx512";
    case Set::avx512_hc: return "avx512_hc";
    default: return "none";
  }
}

Set built_set(Set named) {
#define ZMT_KSET_BUILT_CASE_(set) \
  case Set::set: return ZMT_KSET_BUILT_##set ? Set::set : Set::def;
  switch (named) {
    ZMT_KSET_BUILT_CASE_(def)
    ZMT_KSET_BUILT_CASE_(cnr_def)
    ZMT_KSET_BUILT_CASE_(tx)
    ZMT_KSET_BUILT_CASE_(sx)
    ZMT_KSET_BUILT_CASE_(sx3)
    ZMT_KSET_BUILT_CASE_(avx)
    ZMT_KSET_BUILT_CASE_(avx2)
    ZMT_KSET_BUILT_CASE_(avx512)
    ZMT_KSET_BUILT_CASE_(avx512_hc)
    default: return Set::none;
  }
#undef ZMT_KSET_BUILT_CASE_
}

namespace {

// Steps 2 to 5 of a first call: choose the set, or end the process.
Set choose_set() {
  const int type = zmt_serv_cpu_detect();
  const Set named = table_set(type, [] { return zmt_serv_cbwr_get(1) == 1; });
  if (named != Set::none) return built_set(named);
  zmt_serv_print(0, 1213, 1, zmt_serv_cpu_detect());
#if ZMT_PREV_RELEASE
  std::exit(1);
#else
  zmt_serv_exit(1);
  // A replaced exit handler may return; there is no set to call, so the
  // process must not go on.
  std::fflush(nullptr);
  std::_Exit(1);
#endif
}

}  // namespace

// Member of the chosen (built) set for one entry. Members of sets that are
// not built are never named, so they need not exist.
#define ZMT_DISPATCH_MEMBER_1(set, name) &ZMT_KSET_MEMBER(blas, set, name)
#define ZMT_DISPATCH_MEMBER_0(set, name) &ZMT_KSET_MEMBER(blas, def, name)
#define ZMT_DISPATCH_MEMBER__(built, set, name) ZMT_DISPATCH_MEMBER_##built(set, name)
#define ZMT_DISPATCH_MEMBER_(built, set, name) ZMT_DISPATCH_MEMBER__(built, set, name)
#define ZMT_DISPATCH_MEMBER(set, name) ZMT_DISPATCH_MEMBER_(ZMT_KSET_BUILT_##set, set, name)

#if ZMT_BITS == 32
#define ZMT_DISPATCH_HC_CASE_(name)
#else
#define ZMT_DISPATCH_HC_CASE_(name) \
  case Set::avx512_hc: return ZMT_DISPATCH_MEMBER(avx512_hc, name);
#endif

// Each stub's cached address starts at its binder, which makes the first
// call's selection, stores the chosen member and forwards to it; every later
// call jumps straight to the member.
#define ZMT_DISPATCH_STUB_blas(name, result, params, args)                       \
  static ZMT_KSET_FN_T(name) * member_##name(Set s) {                            \
    switch (s) {                                                                 \
      case Set::cnr_def: return ZMT_DISPATCH_MEMBER(cnr_def, name);              \
      case Set::tx: return ZMT_DISPATCH_MEMBER(tx, name);                        \
      case Set::sx: return ZMT_DISPATCH_MEMBER(sx, name);                        \
      case Set::sx3: return ZMT_DISPATCH_MEMBER(sx3, name);                      \
      case Set::avx: return ZMT_DISPATCH_MEMBER(avx, name);                      \
      case Set::avx2: return ZMT_DISPATCH_MEMBER(avx2, name);                    \
      case Set::avx512: return ZMT_DISPATCH_MEMBER(avx512, name);                \
      ZMT_DISPATCH_HC_CASE_(name)                                                \
      default: return ZMT_DISPATCH_MEMBER(def, name);                            \
    }                                                                            \
  }                                                                              \
  [[gnu::noinline, gnu::cold]] result binder_##name params {                     \
    ZMT_DISPATCH_SUPPRESS_();                                                    \
    ZMT_KSET_FN_T(name)* const f = member_##name(choose_set());                  \
    slot_##name.store(f, std::memory_order_relaxed);                             \
    ZMT_DISPATCH_UNSUPPRESS_();                                                  \
    return f args;                                                               \
  }                                                                              \
  std::atomic<ZMT_KSET_FN_T(name)*> slot_##name{binder_##name};
#define ZMT_DISPATCH_STUB_lapack_ps(name, result, params, args)
#define ZMT_DISPATCH_STUB_(domain, name, result, params, args, f) \
  ZMT_DISPATCH_STUB_##domain(name, result, params, args)

#if ZMT_PREV_RELEASE
#define ZMT_DISPATCH_SUPPRESS_() (void)0
#define ZMT_DISPATCH_UNSUPPRESS_() (void)0
#else
#define ZMT_DISPATCH_SUPPRESS_() zmt_serv_auditra_suppress()
#define ZMT_DISPATCH_UNSUPPRESS_() zmt_serv_auditra_unsuppress()
#endif

ZMT_KSET_ENTRIES(ZMT_DISPATCH_STUB_)

void reset_all() {
#define ZMT_DISPATCH_RESET_blas(name) slot_##name.store(binder_##name);
#define ZMT_DISPATCH_RESET_lapack_ps(name)
#define ZMT_DISPATCH_RESET_(domain, name, r, p, a, f) ZMT_DISPATCH_RESET_##domain(name)
  ZMT_KSET_ENTRIES(ZMT_DISPATCH_RESET_)
}

}  // namespace zmt_dispatch

// The generic entries: one load and one tail jump.
#define ZMT_DISPATCH_ENTRY_blas(name, result, params, args)                             \
  extern "C" result ZMT_KSET_GENERIC(blas, name) params {                               \
    return zmt_dispatch::slot_##name.load(std::memory_order_relaxed) args;              \
  }
#define ZMT_DISPATCH_ENTRY_lapack_ps(name, result, params, args)
#define ZMT_DISPATCH_ENTRY_(domain, name, result, params, args, f) \
  ZMT_DISPATCH_ENTRY_##domain(name, result, params, args)
ZMT_KSET_ENTRIES(ZMT_DISPATCH_ENTRY_)
