// Processor facts of the earlier programs: their own CPU type codes (64-bit
// 0 def, 1 tx, 2 sx, 3 sx3, 4 avx, 5 avx2, 6 avx512_hc; 32-bit 2 def, 3 tx,
// 4 sx, 5 sx3, 6 avx, 7 avx2), a forced type read with atoi, no instruction
// cap from the environment and one flag, _ENABLED_AVX512_HC, that lets the
// many-core set be chosen. The current programs' form is ../cpu_facts.cpp.
#include "service/cpu/cpu_facts.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "service/base/env.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_facts_internal.h"
#include "service/cpu/cpu_features.h"
#include "service/cpu/platform_cpu.h"
#include "service/messages/messages.h"

int ZMT_Detect_Cpu_Global_Lock = 0;  // the single service lock stands in for it

namespace {

using zmt_cpu_facts::Cached;

constexpr bool k32 = ZMT_BITS == 32;

struct Codes {
  int def, tx, sx, sx3, avx, avx2, avx512_hc;
};
constexpr Codes kCodes = k32 ? Codes{2, 3, 4, 5, 6, 7, -1} : Codes{0, 1, 2, 3, 4, 5, 6};
constexpr int kFirstCode = kCodes.def;
constexpr int kLastCode = k32 ? kCodes.avx2 : kCodes.avx512_hc;

constexpr int kMsgNotMinimum = 1210;
constexpr int kMsgNeedSse2 = 1211;

constexpr int kSingleCodePathLevel = 1536;
constexpr int kCompatibleBranch = 3;

std::atomic<int> zmt_cpu_type{-1};
Cached<int> env_cpu_type_set{-1};
Cached<int> env_cpu_type{-1};
Cached<int> tested_type{-1};          // the processor test's answer, once asked
Cached<int> enabled_avx512_hc{0};     // _ENABLED_AVX512_HC
Cached<int> sngl_was_called{0};

bool has(uint64_t mask) { return zmt_serv_cpu_has_features(mask); }

void read_forced_type() {
  if (env_cpu_type_set.get() != -1) return;
  char buf[32] = {};
  zmt_serv_getenv("ZMT_DEBUG_CPU_TYPE", buf, sizeof buf);
  const int v = std::atoi(buf);
  // atoi reads text that is no number as 0: such text forces nothing.
  const char* p = buf;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  const bool number = std::isdigit(static_cast<unsigned char>(*p)) != 0;
  if (number && v >= kFirstCode && v <= kLastCode) {
    env_cpu_type.set(v);
    env_cpu_type_set.set(1);
    if (v == kCodes.avx512_hc) enabled_avx512_hc.set(1);
  } else {
    env_cpu_type_set.set(0);
  }
}

// The processor's type, or -1 on a processor without SSE2.
int processor_type() {
  if (k32 && !zmt_serv_cpuid_instruction_present()) return kCodes.def;
  const bool maker = zmt_serv_zolta_cpu_true() != 0;
  if (!k32 && !maker) return kCodes.def;
  if (maker && has(ZMT_FEATURE_AVX)) {
    if (has(ZMT_FEATURES_AVX2_GROUP)) {
      if (!k32 && enabled_avx512_hc.get() && has(ZMT_FEATURES_AVX512_HC_GROUP))
        return kCodes.avx512_hc;
      return kCodes.avx2;
    }
    return kCodes.avx;
  }
  if (has(ZMT_FEATURE_SSE4_2)) return kCodes.sx3;
  if (has(ZMT_FEATURE_SSSE3)) return kCodes.sx;
  if (has(ZMT_FEATURE_SSE3)) return kCodes.tx;
  if (has(ZMT_FEATURE_SSE2)) return kCodes.def;
  return -1;
}

}  // namespace

extern "C" int zmt_serv_cpu_processor_test(int* unsupported) {
  int t = tested_type.get();
  if (t < 0) {
    t = processor_type();
    if (t < 0) {
      zmt_serv_print(0, kMsgNotMinimum, 0);
      zmt_serv_print(0, kMsgNeedSse2, 0);
      *unsupported = 1;
      return -1;
    }
    tested_type.set(t);
  }
  return t;
}

extern "C" int zmt_serv_zolta_cpu_true(void) {
  char vendor[13];
  zmt_platform_vendor(vendor);
  return std::memcmp(vendor, "GenuineZolta", 12) == 0 ? 1 : 0;
}

extern "C" int zmt_serv_enable_instructions(int level) {
  switch (level) {
    case 1:
      return 1;
    case 2:
      enabled_avx512_hc.set(1);
      return 1;
    case kSingleCodePathLevel:
      if (zmt_serv_cbwr_set(kCompatibleBranch) != 0) return 0;
      sngl_was_called.set(1);
      return 1;
    default:
      return 0;
  }
}

extern "C" int zmt_serv_sngl_was_called(void) { return sngl_was_called.get(); }

extern "C" int zmt_serv_is_avx512_enabled(void) { return 0; }
extern "C" int zmt_serv_is_avx512_hc_enabled(void) { return enabled_avx512_hc.get(); }

extern "C" int zmt_serv_cpuhasjqw_true(void) { return has(ZMT_FEATURE_SSE4_1) ? 1 : 0; }

extern "C" int zmt_serv_get_cpu_type(int mode) {
  if (mode == 0) return zmt_cpu_type.load(std::memory_order_acquire);
  int unsupported = 0;
  const int t = zmt_serv_cpu_processor_test(&unsupported);
  if (unsupported) std::exit(1);
  return t;
}

extern "C" void zmt_serv_cpu_store_type(int type) {
  zmt_cpu_type.store(type, std::memory_order_release);
}

extern "C" int zmt_serv_cpu_forced_type(int* type) {
  read_forced_type();
  if (env_cpu_type_set.get() != 1) return 0;
  *type = env_cpu_type.get();
  return 1;
}

extern "C" void zmt_serv_cpu_facts_reset(void) {
  zmt_cpu_type.store(-1);
  env_cpu_type_set.set(-1);
  env_cpu_type.set(-1);
  tested_type.set(-1);
  enabled_avx512_hc.set(0);
  sngl_was_called.set(0);
}
