// The family's generic entries: each binds the member of the processor's
// kernel set on its first call and forwards every call to it unchanged.
//
// The selection takes no lock: the CPU type is decided once per process,
// so threads racing through a first call all store the same address.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <atomic>
#include <cstdlib>

#include "service/cpu/cpu_detect.h"
#include "service/messages/messages.h"
#include "trans/trans_sets.h"

ZMT_TRANS_FOR_SETS(ZMT_TRANS_DECLARE_SET_)

namespace {

[[noreturn]] void unsupported_cpu() {
  zmt_serv_print(0, 1213, 1, zmt_serv_cpu_detect());
  std::exit(1);
}

// The cached member of one entry, chosen on first use.
template <class Fn>
Fn bind(std::atomic<Fn>& slot, Fn const (&members)[ZMT_TRANS_SET_COUNT]) {
  Fn f = slot.load(std::memory_order_relaxed);
  if (f) return f;
  const unsigned type = static_cast<unsigned>(zmt_serv_cpu_detect());
  if (type >= ZMT_TRANS_SET_COUNT) unsupported_cpu();
  f = members[type];
  slot.store(f, std::memory_order_relaxed);
  return f;
}

}  // namespace

// The bound path is a load, a test and a tail call; binding happens in a
// routine of its own so the entry needs no frame.
#define ZMT_TRANS_ENTRY_(routine, params, args)                                     \
  namespace {                                                                       \
  using routine##_fn = decltype(&zmt_trans_zmt_##routine);                          \
  std::atomic<routine##_fn> routine##_slot{nullptr};                                \
  [[gnu::noinline]] void routine##_first params {                                   \
    static constexpr routine##_fn members[ZMT_TRANS_SET_COUNT] = {                  \
        ZMT_TRANS_MEMBERS(routine)};                                                \
    bind(routine##_slot, members) args;                                             \
  }                                                                                 \
  }                                                                                 \
  extern "C" void zmt_trans_zmt_##routine params {                                 \
    const routine##_fn f = routine##_slot.load(std::memory_order_relaxed);          \
    if (f) return f args;                                                           \
    routine##_first args;                                                           \
  }

#define ZMT_TRANS_PREC_ENTRIES_(p, T, S)                                            \
  ZMT_TRANS_ENTRY_(p##omatcopy,                                                     \
                   (char o, char t, std::uint64_t r, std::uint64_t c, S al, const T* a, \
                    std::uint64_t lda, T* b, std::uint64_t ldb),                    \
                   (o, t, r, c, al, a, lda, b, ldb))                                \
  ZMT_TRANS_ENTRY_(p##imatcopy,                                                     \
                   (char o, char t, std::uint64_t r, std::uint64_t c, S al, T* ab,  \
                    std::uint64_t lda, std::uint64_t ldb),                          \
                   (o, t, r, c, al, ab, lda, ldb))                                  \
  ZMT_TRANS_ENTRY_(p##omatadd,                                                      \
                   (char o, char ta, char tb, std::uint64_t r, std::uint64_t c, S al, \
                    const T* a, std::uint64_t lda, S be, const T* b, std::uint64_t ldb, \
                    T* cc, std::uint64_t ldc),                                      \
                   (o, ta, tb, r, c, al, a, lda, be, b, ldb, cc, ldc))              \
  ZMT_TRANS_ENTRY_(p##omatcopy2_seq,                                                \
                   (int o, int t, std::uint64_t r, std::uint64_t c, S al, const T* a, \
                    std::uint64_t lda, std::uint64_t sa, T* b, std::uint64_t ldb,   \
                    std::uint64_t sb),                                              \
                   (o, t, r, c, al, a, lda, sa, b, ldb, sb))

ZMT_TRANS_PREC_ENTRIES_(s, float, float)
ZMT_TRANS_PREC_ENTRIES_(d, double, double)
ZMT_TRANS_PREC_ENTRIES_(c, zmt_trans_c8, zmt_trans_c8)
ZMT_TRANS_PREC_ENTRIES_(z, zmt_trans_z16, zmt_trans_z16)

#endif
