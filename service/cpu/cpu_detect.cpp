#include "service/cpu/cpu_detect.h"

#include <cstdlib>

#include "service/base/cleanup.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/cpu/cpu_facts.h"
#include "service/cpu/cpu_facts_internal.h"
#include "service/messages/messages.h"
#include "service/threads/service_lock.h"

namespace {

constexpr bool k32 = ZMT_BITS == 32;
constexpr bool kPrev = ZMT_PREV_RELEASE;

constexpr int kMsgCpuNotSupported = 1213;

#if !ZMT_PREV_RELEASE
// The type an instruction level L stands for.
constexpr int kLevelTypeOffset = k32 ? 5 : 3;
#endif

// The earlier programs have no "E1" generations.
int fold(int type) {
  if (kPrev) return type;
  if (k32) {
    if (type == 10) return 8;
    if (type == 11) return 9;
  } else {
    if (type == 8) return 6;
    if (type == 9) return 7;
  }
  return type;
}

// Kernel-set libraries by unfolded type; a forced type is valid only when
// its slot names one.
constexpr const char* kDllCfgNames64[10] = {
    "libzmt_def.so",  "libzmt_def.so",  "libzmt_sx.so",        "libzmt_sx3.so",
    "libzmt_avx.so",  "libzmt_avx2.so", "libzmt_avx512_hc.so", "libzmt_avx512.so",
    "libzmt_avx512_hc.so", "libzmt_avx512.so"};
constexpr const char* kDllCfgNames32[12] = {
    "libzmt_def.so", "libzmt_def.so",  "libzmt_def.so", "libzmt_def.so",
    "libzmt_sx.so",  "libzmt_sx3.so",  "libzmt_avx.so", "libzmt_avx2.so",
    "",              "libzmt_avx512.so", "",            "libzmt_avx512.so"};

bool forced_type_is_valid(int v) {
  // The earlier programs take only their own codes as a forced type.
  if (kPrev) return true;
  if (k32) return v >= 2 && v <= 11 && kDllCfgNames32[v][0] != '\0';
  return v >= 0 && v <= 9 && kDllCfgNames64[v][0] != '\0';
}

// The CPU type a fixed reproducibility branch (3 to 14; the earlier
// programs 3 to 11, their 5 being the SSE3 level) stands for.
int type_of_branch(int branch) {
  static constexpr int k64[15] = {-1, -1, -1, 0, 0, 0, 2, 2, 3, 4, 5, 6, 7, 8, 9};
  static constexpr int k32t[15] = {-1, -1, -1, 2, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11};
  static constexpr int k64prev[12] = {-1, -1, -1, 0, 0, 1, 2, 2, 3, 4, 5, 6};
  static constexpr int k32prev[12] = {-1, -1, -1, 2, 2, 3, 4, 4, 5, 6, 7, 8};
  if (kPrev) {
    if (branch < 0 || branch > 11) return -1;
    return k32 ? k32prev[branch] : k64prev[branch];
  }
  if (branch < 0 || branch > 14) return -1;
  return k32 ? k32t[branch] : k64[branch];
}

// The processor test; on a processor without SSE2 it returns -1 and sets
// *status to the exit status.
int test_processor(int* status) {
#if ZMT_PREV_RELEASE
  return zmt_serv_cpu_processor_test(status);
#else
  return __detect_real_cpu(status);
#endif
}

// Decides the type with the detection lock held; returns the exit status
// to end the process with after the lock is released, or 0.
int decide_type_locked() {
  const int branch = zmt_serv_cbwr_get_nolock(1);

  int forced;
  if (zmt_serv_cpu_forced_type(&forced)) {
    if (!forced_type_is_valid(forced)) {
      zmt_serv_print(0, kMsgCpuNotSupported, 1, forced);
      return 1;
    }
    zmt_serv_cpu_store_type(fold(forced));
    return 0;
  }

  bool run_test = branch == 1 || branch == 2;
  int fixed = -1;
  if (!run_test) {
    fixed = type_of_branch(branch);
#if !ZMT_PREV_RELEASE
    // A cap below the branch lets the capped processor test decide.
    const int level = zmt_serv_cpu_cap_level();
    if (level >= 0 && level + kLevelTypeOffset < fixed && zmt_serv_cpu_level_present(level))
      run_test = true;
#endif
  }
  if (run_test) {
    int status = 0;
    const int t = test_processor(&status);
    if (status != 0) return status;
    zmt_serv_cpu_store_type(fold(t));
  } else {
    zmt_serv_cpu_store_type(fold(fixed));
  }
  return 0;
}

}  // namespace

#if !ZMT_PREV_RELEASE
extern "C" int zmt_serv_sngl_was_called(void) { return 0; }
#endif

extern "C" int zmt_serv_cpu_detect(void) {
  int t = zmt_serv_get_cpu_type(0);
  if (t >= 0) return t;

  zmt_service::lock(&ZMT_Detect_Cpu_Global_Lock);
  t = zmt_serv_get_cpu_type(0);
  if (t != -1) {
    zmt_service::unlock(&ZMT_Detect_Cpu_Global_Lock);
    return t;
  }
  const int exit_status = decide_type_locked();
  zmt_service::unlock(&ZMT_Detect_Cpu_Global_Lock);
  // The exit comes after the lock is released (the exit handlers take it);
  // should an installed exit handler return, the type stays undecided and
  // the next call tries again. The earlier programs end at once.
  if (exit_status != 0) {
    if (kPrev) std::exit(exit_status);
    zmt_serv_exit(exit_status);
  }
  return zmt_serv_get_cpu_type(0);
}

extern "C" void zmt_serv_cpu_detect_reset(void) { zmt_serv_cpu_facts_reset(); }
