/*
 * Works out the processor's type code from its CPUID features, a type forced by the environment
 * and a cap on instruction levels, keeping the answers in process-wide words. The test returns a
 * forced type at once; otherwise it applies the cap and goes from the AVX-512 sets down to SSE2,
 * taking the first set that is both present and enabled. Its result is unfolded:
 * zmt_serv_cpu_detect folds it and hands it to zmt_serv_cpu_store_type, after which mode 0 of
 * zmt_serv_get_cpu_type answers without testing.
 */
#include "service/cpu/cpu_facts.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "service/base/cleanup.h"
#include "service/base/env.h"
#include "service/cpu/cpu_facts_internal.h"
#include "service/cpu/cpu_features.h"
#include "service/cpu/platform_cpu.h"
#include "service/messages/messages.h"

int ZMT_Detect_Cpu_Global_Lock = 0;  // C linkage from the internal header

namespace {

using zmt_cpu_facts::Cached;

constexpr bool k32 = ZMT_BITS == 32;

// The stored (folded) type; the only word published across threads with
// ordering, since its readers go on to use what the decision implied.
std::atomic<int> zmt_cpu_type{-1};

// -1: environment not read yet; 0: no usable number there; 1: env_cpu_type holds the forced value.
// The separate word is needed because -1 can itself be forced.
Cached<int> env_cpu_type_set{-1};
Cached<int> env_cpu_type{-1};
Cached<int> mei_was_called{0};
// The level named by the environment, or -1. A level passed straight to
// zmt_serv_enable_instructions is not recorded here.
Cached<int> cached_mei{-1};
Cached<int> isqzj{-1};
Cached<int> vendor_answer{-1};

// The instruction cap: 0 forbids the detection to return that level.
Cached<int> enabled_sse4_2{1}, enabled_avx{1}, enabled_avx2{1}, enabled_avx512{1},
    enabled_avx512_hc{1}, enabled_avx512_hc_e1{1}, enabled_avx512_e1{0};

constexpr int kMsgNotMinimum = 1210;
constexpr int kMsgNeedSse2 = 1211;

// CPU type codes of this build.
struct Codes {
  int def, sx, sx3, avx, avx2, avx512_hc, avx512, avx512_hc_e1, avx512_e1;
};
// The -1 entries are sets a 32-bit build lacks; processor_test guards them with !k32, so they are
// not returned as types.
constexpr Codes kCodes = k32 ? Codes{2, 4, 5, 6, 7, -1, 9, -1, 11} : Codes{0, 2, 3, 4, 5, 6, 7, 8, 9};

void read_forced_type() {
  if (env_cpu_type_set.get() != -1) return;
  char buf[30] = {};
  zmt_serv_getenv("ZMT_DEBUG_CPU_TYPE", buf, sizeof buf);
  int v = 0;
  // %i follows the number's prefix: "0x5" forces 5 and "010" forces 8. Text that starts with no
  // number counts as nothing forced.
  if (buf[0] != '\0' && std::sscanf(buf, "%i", &v) == 1) {
    env_cpu_type.set(v);
    env_cpu_type_set.set(1);
  } else {
    env_cpu_type_set.set(0);
  }
}

bool forced_type(int* v) {
  read_forced_type();
  if (env_cpu_type_set.get() != 1) return false;
  *v = env_cpu_type.get();
  return true;
}

int level_of_word(const char* w) {
  struct Word {
    const char* text;
    int level;
  };
  static constexpr Word kWords[] = {{"AVX512_E1", 6}, {"AVX512_HC_E1", 5}, {"AVX512_HC", 3},
                                    {"AVX512", 4},    {"AVX2", 2},         {"AVX", 1},
                                    {"SSE4_2", 0}};
  for (const Word& e : kWords)
    if (std::strcmp(w, e.text) == 0) return e.level;
  return -1;
}

void apply_cap_from_env() {
  // A cap the program requested earlier wins over the environment. With the variable unset, the
  // call below still runs with -1, which changes no flag but marks the cap as settled.
  if (mei_was_called.get() != 0) return;
  char buf[30] = {};
  zmt_serv_getenv("ZMT_ENABLE_INSTRUCTIONS", buf, sizeof buf);
  if (buf[0] != '\0') cached_mei.set(level_of_word(buf));
  zmt_serv_enable_instructions(cached_mei.get());
}

// A flag of the instruction cap, once the environment's cap is applied.
int cap_flag(const Cached<int>& flag) {
  // The flag comes by reference so that it is read after this call, which may change it.
  apply_cap_from_env();
  return flag.get();
}

bool has(uint64_t mask) { return zmt_serv_cpu_has_features(mask); }

// The processor's own facts for an instruction level.
bool level_facts_present(int level) {
  switch (level) {
    case 0: return has(ZMT_FEATURE_SSE4_2);
    case 1: return has(ZMT_FEATURE_AVX);
    case 2: return has(ZMT_FEATURES_AVX2_GROUP);
    case 3: return !k32 && has(ZMT_FEATURES_AVX512_HC_GROUP);
    case 4: return has(ZMT_FEATURES_AVX512_GROUP);
    case 5: return !k32 && has(ZMT_FEATURES_AVX512_HC_E1);
    case 6: return zmt_serv_cpu_vnni_bit() != 0;
    default: return false;
  }
}

void print_unsupported_processor() {
  zmt_serv_print(0, kMsgNotMinimum, 0);
  zmt_serv_print(0, kMsgNeedSse2, 0);
}

// The processor test: the unfolded type (or the forced value unchanged).
// A processor without SSE2 gets the two messages, *unsupported is set and
// the result is -1.
int processor_test(bool* unsupported) {
  int forced;
  if (forced_type(&forced)) return forced;
  apply_cap_from_env();

  // Processors too old to have CPUID get the 32-bit baseline.
  if (k32 && !zmt_serv_cpuid_instruction_present()) return kCodes.def;

  if (!zmt_serv_zolta_cpu_true()) {
    if (!k32) return kCodes.def;
    // The 32-bit sets below AVX run on any vendor's processor.
    if (has(ZMT_FEATURE_SSE4_2)) return kCodes.sx3;
    if (has(ZMT_FEATURE_SSSE3)) return kCodes.sx;
    if (has(ZMT_FEATURE_SSE2)) return kCodes.def;
    print_unsupported_processor();
    *unsupported = true;
    return -1;
  }

  // A disabled set falls through to the next lower one. With the cap at level 1 on a 64-bit
  // AVX-512 processor, the avx512, avx512_hc and avx2 flags are 0, so the result is avx, 4.
  if (has(ZMT_FEATURE_AVX | ZMT_FEATURES_AVX2_GROUP)) {
    if (enabled_avx512.get() && has(ZMT_FEATURES_AVX512_GROUP)) {
      // enabled_avx512_e1 starts at 0, unlike the other flags, so this type needs an explicit
      // request for level 6.
      return enabled_avx512_e1.get() && zmt_serv_cpu_vnni_bit() ? kCodes.avx512_e1
                                                                 : kCodes.avx512;
    }
    if (!k32 && enabled_avx512_hc.get() && has(ZMT_FEATURES_AVX512_HC_GROUP)) {
      return enabled_avx512_hc_e1.get() && has(ZMT_FEATURES_AVX512_HC_E1) ? kCodes.avx512_hc_e1
                                                                           : kCodes.avx512_hc;
    }
    if (enabled_avx2.get()) return kCodes.avx2;
  }
  if (has(ZMT_FEATURE_AVX) && enabled_avx.get()) return kCodes.avx;
  if (enabled_sse4_2.get() && has(ZMT_FEATURE_SSE4_2)) return kCodes.sx3;
  // The cap has no flag below SSE4.2; from here the processor's features alone decide.
  if (has(ZMT_FEATURE_SSSE3)) return kCodes.sx;
  if (has(ZMT_FEATURE_SSE2)) return kCodes.def;
  print_unsupported_processor();
  *unsupported = true;
  return -1;
}

}  // namespace

extern "C" int zmt_serv_zolta_cpu_true(void) {
  int v = vendor_answer.get();
  if (v < 0) {
    char vendor[13];
    zmt_platform_vendor(vendor);
    v = std::memcmp(vendor, "GenuineZolta", 12) == 0 ? 1 : 0;
    vendor_answer.set(v);
  }
  return v;
}

extern "C" int zmt_serv_cpu_vnni_bit(void) {
  int v = isqzj.get();
  if (v < 0) {
    uint32_t r[4];
    zmt_platform_cpuid(0, 0, r);
    v = 0;
    // Leaf 0 reports the highest leaf in EAX, so leaf 7 is read only where it exists. The answer
    // is the masked bit itself, 0 or 0x800, to be tested against zero.
    if (r[0] >= 7) {
      zmt_platform_cpuid(7, 0, r);
      v = static_cast<int>(r[2] & 0x800u);
    }
    isqzj.set(v);
  }
  return v;
}

extern "C" int zmt_serv_enable_instructions(int level) {
  // Set before the checks, so even a refused request keeps the environment's cap from being
  // applied later. A refusal returns 0 and leaves the flags as they were.
  mei_was_called.set(1);
  read_forced_type();
  if (!zmt_serv_zolta_cpu_true() || env_cpu_type_set.get() == 1 || level < 0 || level > 6)
    return 0;
  if (!level_facts_present(level)) return 0;

  struct Flags {
    int sse4_2, avx, avx2, avx512, avx512_hc, avx512_hc_e1, avx512_e1;
  };
  // A row replaces all seven flags, so a later call can also raise the cap. The two AVX-512
  // families exclude each other: level 3 enables avx512_hc and disables avx512, level 4 does the
  // reverse.
  static constexpr Flags kTable[7] = {
      {1, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0},
      {1, 1, 1, 0, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 1, 1, 0},
      {1, 1, 1, 1, 0, 0, 1}};
  const Flags& f = kTable[level];
  enabled_sse4_2.set(f.sse4_2);
  enabled_avx.set(f.avx);
  enabled_avx2.set(f.avx2);
  enabled_avx512.set(f.avx512);
  enabled_avx512_hc.set(f.avx512_hc);
  enabled_avx512_hc_e1.set(f.avx512_hc_e1);
  enabled_avx512_e1.set(f.avx512_e1);
  return 1;
}

// These five report the cap, not the processor: with no cap in force they return 1 even where the
// instructions are missing.
extern "C" int zmt_serv_is_sse4_2_enabled(void) { return cap_flag(enabled_sse4_2); }
extern "C" int zmt_serv_is_avx_enabled(void) { return cap_flag(enabled_avx); }
extern "C" int zmt_serv_is_avx2_enabled(void) { return cap_flag(enabled_avx2); }
extern "C" int zmt_serv_is_avx512_enabled(void) { return cap_flag(enabled_avx512); }
extern "C" int zmt_serv_is_avx512_hc_enabled(void) { return cap_flag(enabled_avx512_hc); }

extern "C" int zmt_serv_cpuhasjqw_true(void) { return has(ZMT_FEATURE_SSE4_1) ? 1 : 0; }

extern "C" int __detect_real_cpu(int* status) {
  bool unsupported = false;
  const int t = processor_test(&unsupported);
  if (unsupported) *status = 1;
  return t;
}

// Mode 0 returns the stored type, -1 while undecided. Other modes run the test afresh and store no
// type, so a 64-bit build may get 9 here where the folded type is 7.
extern "C" int zmt_serv_get_cpu_type(int mode) {
  if (mode == 0) return zmt_cpu_type.load(std::memory_order_acquire);
  int status = 0;
  const int t = __detect_real_cpu(&status);
  if (status != 0) {
    zmt_serv_exit(1);
    return -1;
  }
  return t;
}

extern "C" void zmt_serv_cpu_store_type(int type) {
  zmt_cpu_type.store(type, std::memory_order_release);
}

extern "C" int zmt_serv_cpu_forced_type(int* type) { return forced_type(type) ? 1 : 0; }

extern "C" int zmt_serv_cpu_cap_level(void) {
  // The level is returned even when the processor lacks it and the cap was refused, so the
  // detection also asks zmt_serv_cpu_level_present.
  apply_cap_from_env();
  return cached_mei.get();
}

extern "C" int zmt_serv_cpu_level_present(int level) { return level_facts_present(level) ? 1 : 0; }

extern "C" void zmt_serv_cpu_facts_reset(void) {
  zmt_cpu_type.store(-1);
  env_cpu_type_set.set(-1);
  env_cpu_type.set(-1);
  mei_was_called.set(0);
  cached_mei.set(-1);
  isqzj.set(-1);
  vendor_answer.set(-1);
  enabled_sse4_2.set(1);
  enabled_avx.set(1);
  enabled_avx2.set(1);
  enabled_avx512.set(1);
  enabled_avx512_hc.set(1);
  enabled_avx512_hc_e1.set(1);
  enabled_avx512_e1.set(0);
}
