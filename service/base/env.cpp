#include "service/base/env.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "service/base/safe_string.h"

namespace {

// Above 0: the restricted mode.
std::atomic<int> zmt_disable_env_variables{0};

// The variables that stay visible in the restricted mode: they locate
// libraries, the installation and the language.
constexpr const char* kAlwaysVisible[] = {
#if ZMT_PREV_RELEASE
    "HC_LD_LIBRARY_PATH", "SINK_LD_LIBRARY_PATH", "ZMTROOT", "LANG",
#else
    "HC_LD_LIBRARY_PATH", "LD_LIBRARY_PATH", "ZMTROOT", "LANG",
#endif
};

bool visible(const char* name) {
  if (zmt_disable_env_variables.load(std::memory_order_relaxed) <= 0) return true;
  for (const char* passed : kAlwaysVisible) {
    if (std::strcmp(name, passed) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int zmt_serv_getenv(const char* name, char* buf, int len) {
  auto empty = [&] {
    if (len > 0) buf[0] = '\0';
  };
  if (name == nullptr || !visible(name)) return empty(), 0;
  const char* value = std::getenv(name);
  if (value == nullptr) return empty(), 0;
  // Values are measured up to the string limit, so a longer one counts as
  // 4096 (the earlier programs measure them in full); a larger buffer than
  // the limit gains nothing.
  const int size = len < ZMT_SAFE_STR_MAX ? len : ZMT_SAFE_STR_MAX;
  const int L = static_cast<int>(ZMT_PREV_RELEASE ? std::strlen(value)
                                                  : zmt_serv_strnlen_s(value, ZMT_SAFE_STR_MAX));
  if (L < size) {
    if (L == 0) return empty(), 0;
    zmt_serv_strncpy_s(buf, static_cast<size_t>(size), value, static_cast<size_t>(size));
    return L;
  }
  empty();
  return -L;
}

void zmt_serv_set_envmode_variable(int mode) { zmt_disable_env_variables.store(mode); }

int zmt_serv_get_envmode_variable(void) { return zmt_disable_env_variables.load(); }
}
