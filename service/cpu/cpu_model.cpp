#include "service/cpu/cpu_model.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "service/base/env.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_facts.h"
#include "service/cpu/cpu_features.h"
#include "service/cpu/cpu_model_internal.h"
#include "service/cpu/platform_cpu.h"

namespace {

constexpr bool k32 = ZMT_BITS == 32;

// Each answer is the same whichever thread computes it first; relaxed
// atomics make the repeated stores of a first-time race harmless.
struct CachedAnswer {
  std::atomic<int> v{-1};
  int get() const { return v.load(std::memory_order_relaxed); }
  int set(int x) {
    v.store(x, std::memory_order_relaxed);
    return x;
  }
};

CachedAnswer other_vendor;
CachedAnswer itisBulldozer;
CachedAnswer itisBarcelona;
CachedAnswer itisNimbSSE4_2;
CachedAnswer itisNimbSSSE3;
CachedAnswer itisWQZ;
CachedAnswer itisQZJ;
CachedAnswer microarchitecture;

// CPU types (unfolded where the E1 generations matter) of this build.
constexpr int kTypeSx = k32 ? 4 : 2;
constexpr int kTypeSx3 = k32 ? 5 : 3;
constexpr int kTypeAvx = k32 ? 6 : 4;
constexpr int kTypeAvx512HcE1 = k32 ? 10 : 8;
constexpr int kTypeAvx512E1 = k32 ? 11 : 9;

// A fixed branch: anything but off (1) and AUTO (2); 0 otherwise.
int fixed_branch() {
  const int b = zmt_serv_cbwr_get(1);
  return b == 1 || b == 2 ? 0 : b;
}

bool has(uint64_t mask) { return zmt_serv_cpu_has_features(mask); }

void cpuid(uint32_t leaf, uint32_t r[4]) { zmt_platform_cpuid(leaf, 0, r); }

bool is_other_vendor() {
  int v = other_vendor.get();
  if (v < 0) {
    char vendor[13];
    zmt_platform_vendor(vendor);
    v = other_vendor.set(std::memcmp(vendor, "AuthenticAMD", 12) == 0 ? 1 : 0);
  }
  return v == 1;
}

// The E1 generations: the unfolded type, confirmed by a branch that does
// not rule them out.
int e1_generation(CachedAnswer& cache, int type, int e1_branch) {
  int v = cache.get();
  if (v < 0) {
    if (zmt_serv_get_cpu_type(1) != type) return cache.set(0);
    const int b = zmt_serv_cbwr_get(1);
    v = cache.set(b == 1 || b == 2 || b == e1_branch ? 1 : 0);
  }
  return v;
}

}  // namespace

extern "C" int zmt_serv_zolta_cpu(void) {
  if (const int b = fixed_branch()) return b == 3 ? 0 : 1;
  return zmt_serv_zolta_cpu_true();
}

extern "C" int zmt_serv_cpuhasjqw(void) {
  if (const int b = fixed_branch()) return b >= 7 ? 1 : 0;
  return zmt_serv_cpuhasjqw_true();
}

extern "C" int zmt_serv_cpuhasvqx(void) {
  // The earlier programs answer no under every fixed branch.
  if (const int b = fixed_branch()) return !ZMT_PREV_RELEASE && b >= 8 ? 1 : 0;
  return zmt_serv_cpu_detect() >= kTypeSx3 ? 1 : 0;
}

// AVX and FMA4 (CPUID 0x80000001 ECX bit 16).
static bool avx_with_fma4() {
  if (!has(ZMT_FEATURE_AVX)) return false;
  uint32_t r[4];
  cpuid(0x80000001u, r);
  return (r[2] >> 16) & 1u;
}

extern "C" int zmt_serv_cpuisbulldozer(void) {
  if (fixed_branch()) return 0;
  // The earlier programs ask on every call and take any processor not of
  // the maker.
  if (ZMT_PREV_RELEASE) return !zmt_serv_zolta_cpu() && avx_with_fma4() ? 1 : 0;
  int v = itisBulldozer.get();
  if (v < 0) v = itisBulldozer.set(is_other_vendor() && avx_with_fma4() ? 1 : 0);
  return v;
}

extern "C" int zmt_serv_cpuisitbarcelona(void) {
  if (k32) return 0;
  if (fixed_branch()) return 0;
  int v = itisBarcelona.get();
  if (v < 0) {
    bool family10h = false;
    if (is_other_vendor()) {
      uint32_t r[4];
      cpuid(1, r);
      family10h = (r[0] & 0x0ff00f00u) == 0x00100f00u;
    }
    v = itisBarcelona.set(family10h ? 1 : 0);
  }
  return v;
}

#if !ZMT_PREV_RELEASE
// The low-power and MPX tests are the current programs' only.
extern "C" int zmt_serv_cpuisnimbsse4_2(void) {
  if (fixed_branch()) return 0;
  int v = itisNimbSSE4_2.get();
  if (v < 0) v = itisNimbSSE4_2.set(zmt_serv_zolta_cpu_true() && has(0x7f8a) ? 1 : 0);
  return v;
}

extern "C" int zmt_serv_cpuisnimbssse3(void) {
  if (fixed_branch()) return 0;
  int v = itisNimbSSSE3.get();
  if (v < 0) v = itisNimbSSSE3.set(zmt_serv_zolta_cpu_true() && has(0x98a) ? 1 : 0);
  return v;
}

extern "C" int zmt_serv_cpuiszqv(void) {
  if (fixed_branch()) return 0;
  const uint64_t f = zmt_serv_cpu_features();
  return (f & ZMT_FEATURE_MPX) && !(f & ZMT_FEATURE_AVX512DQ) ? 1 : 0;
}
#endif

extern "C" int zmt_serv_cpuiswqz(void) { return e1_generation(itisWQZ, kTypeAvx512HcE1, 13); }

extern "C" int zmt_serv_cpuisqzj(void) { return e1_generation(itisQZJ, kTypeAvx512E1, 14); }

// The code of an SSE4.2 processor: 66 with AES when reproducibility is off,
// else 64. The earlier programs take a code of 64 or 66 from
// ZMT_DEBUG_CPU_MA (a decimal number) first, and ask the processor for AES
// themselves.
int sse4_2_code() {
  if (ZMT_PREV_RELEASE) {
    char buf[32] = {};
    zmt_serv_getenv("ZMT_DEBUG_CPU_MA", buf, sizeof buf);
    const long forced = std::strtol(buf, nullptr, 10);
    if (forced == 64 || forced == 66) return int(forced);
    uint32_t r[4];
    cpuid(1, r);
    return (r[2] & (1u << 25)) != 0 && zmt_serv_cbwr_get(1) == 1 ? 66 : 64;
  }
  return has(ZMT_FEATURE_AES) && zmt_serv_cbwr_get(1) == 1 ? 66 : 64;
}

extern "C" int zmt_serv_get_microarchitecture(void) {
  if (!zmt_serv_zolta_cpu()) return 0;
  int v = microarchitecture.get();
  if (v != -1) return v;
  const int type = zmt_serv_cpu_detect();
  int code = 0;
  if (type == kTypeSx3)
    code = sse4_2_code();
  else if (type == kTypeAvx)
    code = 128;
  else if (type == kTypeSx)
    code = zmt_serv_cpuhasjqw() ? 33 : 32;
  return microarchitecture.set(code);
}

extern "C" void zmt_serv_cpu_model_reset(void) {
  for (CachedAnswer* c : {&other_vendor, &itisBulldozer, &itisBarcelona, &itisNimbSSE4_2,
                          &itisNimbSSSE3, &itisWQZ, &itisQZJ, &microarchitecture})
    c->set(-1);
}
