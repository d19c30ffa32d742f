#include "service/base/prev/vsmp.h"

#include <atomic>
#include <cstdlib>

#include "service/base/env.h"

namespace {

// Every thread reads the same value; a first-time race only stores it twice.
std::atomic<int> vsmp_read{0};
std::atomic<int> vsmp_value{0};

}  // namespace

extern "C" {

int zmt_serv_get_env_zmt_vsmp(void) {
  if (!vsmp_read.load(std::memory_order_acquire)) {
    char buf[32] = {};
    const int len = zmt_serv_getenv("ZMT_VSMP", buf, sizeof buf);
    vsmp_value.store(len > 0 ? int(std::atol(buf)) : 0, std::memory_order_relaxed);
    vsmp_read.store(1, std::memory_order_release);
  }
  return vsmp_value.load(std::memory_order_relaxed);
}

void zmt_serv_vsmp_reset_for_tests(void) { vsmp_read.store(0); }

}  // extern "C"
