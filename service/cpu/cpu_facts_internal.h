// Shared between the processor facts, the reproducibility mode and the type
// decision; not part of the library's interface.
#pragma once

#include <atomic>

namespace zmt_cpu_facts {

// Settings every thread computes identically are cached without a lock: a
// race only repeats the work. Relaxed atomics keep that free of data races.
template <typename T>
struct Cached {
  std::atomic<T> v;
  constexpr explicit Cached(T init) : v(init) {}
  T get() const { return v.load(std::memory_order_relaxed); }
  void set(T x) { v.store(x, std::memory_order_relaxed); }
};

}  // namespace zmt_cpu_facts

extern "C" {

// Guards the first decision of the CPU type and of the reproducibility
// branch, so a setter cannot change the branch between the detection's
// reading of it and its storing of the type.
extern int ZMT_Detect_Cpu_Global_Lock;

// Stores the decided (folded) CPU type that zmt_serv_get_cpu_type(0) reads.
void zmt_serv_cpu_store_type(int type);

// 1 with *type set when ZMT_DEBUG_CPU_TYPE forces a type (read once), else 0.
int zmt_serv_cpu_forced_type(int* type);

#if ZMT_PREV_RELEASE
// The earlier programs' processor test (asked once): the type, or -1 with
// the two messages printed and *unsupported set on a processor without
// SSE2, leaving the exit to the caller.
int zmt_serv_cpu_processor_test(int* unsupported);
#else
// The AVX512_VNNI bit of CPUID leaf 7 (0x800 when present, else 0); asked
// once.
int zmt_serv_cpu_vnni_bit(void);

// The instruction level of the environment's cap (ZMT_ENABLE_INSTRUCTIONS,
// applied first), or -1 when there is none.
int zmt_serv_cpu_cap_level(void);

// 1 when the processor itself has instruction level `level` (the levels of
// zmt_serv_enable_instructions), else 0.
int zmt_serv_cpu_level_present(int level);
#endif

// Forgets every fact asked and every setting read (stored type, forced type,
// cap and its flags, vendor and AVX512_VNNI answers). Tests only.
void zmt_serv_cpu_facts_reset(void);
}
