#include "service/cpu/cbwr.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "service/base/env.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_facts.h"
#include "service/cpu/cpu_facts_internal.h"
#include "service/threads/service_lock.h"

namespace {

constexpr bool k32 = ZMT_BITS == 32;
constexpr bool kPrev = ZMT_PREV_RELEASE;

constexpr int kOff = 1;
constexpr int kAuto = 2;
constexpr int kCompatible = 3;
constexpr int kLastBranch = kPrev ? 11 : 14;
constexpr int kNoBranch = -4;
constexpr int kNotOnThisCpu = -3;
constexpr int kFrozen = -8;
constexpr int kBadQuery = -2;

// The stored code (0: nothing stored, read as off) and whether the
// environment has been read (or off was set). Changed only under the
// detection lock; read without it once decided.
std::atomic<int> zmt_cbwr{0};
std::atomic<int> env_read{-1};

int stored() { return zmt_cbwr.load(std::memory_order_acquire); }
void store(int code) { zmt_cbwr.store(code, std::memory_order_release); }

struct BranchWord {
  const char* word;
  int code;
};
constexpr BranchWord kWords[] = {
    {"AUTO", 2},      {"COMPATIBLE", 3},    {"SSE2", 4},       {"SSE3", 4},
    {"SSSE3", 6},     {"SSE4_1", 7},        {"SSE4_2", 8},     {"AVX", 9},
    {"AVX2", 10},     {"AVX512_HC_E1", 13}, {"AVX512_HC", 11}, {"AVX512_E1", 14},
    {"AVX512", 12}};
// The earlier programs' words: "SSE3" has a code of its own, and there are
// no server AVX-512 or E1 branches.
constexpr BranchWord kPrevWords[] = {
    {"AUTO", 2},      {"COMPATIBLE", 3}, {"SSE2", 4}, {"SSE3", 5},  {"SSSE3", 6},
    {"SSE4_1", 7},    {"SSE4_2", 8},     {"AVX", 9},  {"AVX2", 10}, {"AVX512_HC", 11}};

int code_of_word(const char* w) {
  if (kPrev) {
    for (const BranchWord& e : kPrevWords)
      if (std::strcmp(w, e.word) == 0) return e.code;
    return kAuto;
  }
  for (const BranchWord& e : kWords)
    if (std::strcmp(w, e.word) == 0) return e.code;
  return kAuto;
}

// The branch a processor's (unfolded) CPU type runs at.
int branch_of_type(int type) {
  static constexpr int k64[10] = {4, 4, -1, 8, 9, 10, 11, 12, 13, 14};
  static constexpr int k32t[12] = {4, 4, 4, 4, -1, 8, 9, 10, 11, 12, 13, 14};
  static constexpr int k64prev[7] = {4, 5, -1, 8, 9, 10, 11};
  static constexpr int k32prev[9] = {4, 4, 4, 5, -1, 8, 9, 10, 11};
  const int sse4_1_type = k32 ? 4 : 2;
  if (type == sse4_1_type) return zmt_serv_cpuhasjqw_true() ? 7 : 6;
  if (kPrev) {
    if (k32) return type >= 0 && type <= 8 ? k32prev[type] : kNoBranch;
    return type >= 0 && type <= 6 ? k64prev[type] : kNoBranch;
  }
  if (k32) return type >= 0 && type <= 11 ? k32t[type] : kNoBranch;
  return type >= 0 && type <= 9 ? k64[type] : kNoBranch;
}

// 0 when this processor can keep branch `code`, -3 when it cannot, -4 when
// the code is no branch.
int check_cbwr_settings(int code) {
  const int c = code & 0x3f;
  if (kPrev) {
    // No cross-family rule; another maker's processor keeps only AUTO and
    // COMPATIBLE, and COMPATIBLE only where the automatic branch allows it.
    if (c > kLastBranch) return kNoBranch;
    const int a = zmt_serv_cbwr_get_auto_branch();
    if (a < 0 || c > a) return kNotOnThisCpu;
    if (!zmt_serv_zolta_cpu_true() && c != kAuto && c != kCompatible) return kNotOnThisCpu;
    return 0;
  }
  const int a = zmt_serv_cbwr_get_auto_branch();
  const bool maker = zmt_serv_zolta_cpu_true();
  if (maker) {
    if (c <= kLastBranch && c > a) return kNotOnThisCpu;
    // The server and the many-core AVX-512 branches never stand in for
    // each other.
    const bool cross_family = (a == 12 && c == 11) || (a == 13 && c == 12) ||
                              (a == 14 && (c == 11 || c == 13));
    if (cross_family) return kNotOnThisCpu;
  }
  if (c < kAuto || c > kLastBranch) return kNoBranch;
  if (c == kAuto || c == kCompatible) return 0;
  return maker ? 0 : kNotOnThisCpu;
}

void set_cbwr_from_env() {
  char buf[128] = {};
  int code = 0;
  if (zmt_serv_getenv("ZMT_CBWR", buf, sizeof buf) > 0) {
    static constexpr char kPrefix[] = "BRANCH=";
    const char* word = buf;
    if (std::strncmp(buf, kPrefix, sizeof kPrefix - 1) == 0) word += sizeof kPrefix - 1;
    code = code_of_word(word);
    // A word this processor cannot keep silently becomes AUTO.
    if (code != kAuto && check_cbwr_settings(code) != 0) code = kAuto;
  }
  store(code);
  env_read.store(1, std::memory_order_release);
}

bool env_pending() {
  return stored() == 0 && env_read.load(std::memory_order_acquire) == -1;
}

int answer() {
  const int c = stored();
  return c == 0 ? kOff : (c & 0x3f);
}

bool frozen() {
  if (zmt_serv_get_cpu_type(0) >= 0) return true;
  return stored() != 0 && env_read.load(std::memory_order_acquire) != 1;
}

}  // namespace

extern "C" int zmt_serv_cbwr_get_auto_branch(void) {
  if (!zmt_serv_zolta_cpu_true()) return kAuto;
  return branch_of_type(zmt_serv_get_cpu_type(1));
}

extern "C" int zmt_serv_cbwr_get(int which) {
  if (which == -1) return stored();
  if (which != 1) return kBadQuery;
  if (env_pending()) {
    zmt_service::lock(&ZMT_Detect_Cpu_Global_Lock);
    if (env_pending()) set_cbwr_from_env();
    zmt_service::unlock(&ZMT_Detect_Cpu_Global_Lock);
  }
  return answer();
}

extern "C" int zmt_serv_cbwr_get_nolock(int which) {
  if (which == -1) return stored();
  if (which != 1) return kBadQuery;
  if (env_pending()) set_cbwr_from_env();
  return answer();
}

extern "C" int zmt_serv_cbwr_set(int code) {
  if (frozen()) return code == stored() ? 0 : kFrozen;
  zmt_service::lock(&ZMT_Detect_Cpu_Global_Lock);
  int result = 0;
  if (frozen()) {
    result = code == stored() ? 0 : kFrozen;
  } else if (code == 0 || code == kOff) {
    store(0);
    env_read.store(1, std::memory_order_release);
  } else if (code == kAuto) {
    store(kAuto);
  } else {
    result = check_cbwr_settings(code);
    if (result == 0) store(code & 0x3f);
  }
  zmt_service::unlock(&ZMT_Detect_Cpu_Global_Lock);
  return result;
}

extern "C" char* zmt_serv_cbwr_branch_name(int branch, char* out, size_t size) {
  static constexpr const char* kNames[14] = {
      nullptr, "OFF", "AUTO", "COMPATIBLE", "SSE2", kPrev ? "SSE3" : nullptr, "SSSE3",
      "SSE4_1", "SSE4_2", "AVX", "AVX2", "AVX512_HC", "AVX512", "AVX512_HC_E1"};
  if (out == nullptr || size == 0) return out;
  const char* name = branch >= 0 && branch < 14 ? kNames[branch] : nullptr;
  if (name != nullptr)
    std::snprintf(out, size, "%s", name);
  else
    std::snprintf(out, size, "?%x", static_cast<unsigned>(branch));
  return out;
}

extern "C" void zmt_serv_cbwr_reset(void) {
  store(0);
  env_read.store(-1);
}
