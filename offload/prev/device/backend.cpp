// Binding of the coprocessor offload library: loaded once by name, its
// entry points resolved under one symbol version. A failed load is final.
#if ZMT_BITS == 64
#include <dlfcn.h>

#include "offload/prev/device/ueaa.h"
#include "service/base/numeric.h"

namespace zmt_ueaa {
const char* backend_lib_name = "libqvb_host.so.0";
}

extern "C" {

#define ZMT_QVB_POINTER(name, ret, args) ret(*ueaa_prv_fp_##name) args = nullptr;
ZMT_QVB_ENTRIES(ZMT_QVB_POINTER)
#undef ZMT_QVB_POINTER

namespace {
int backend_status = 0;  // 0 not tried, 1 loaded, -1 failed for good
}

int zmt_ueaa_prv_load_backend_lib(const char* path) {
  if (backend_status != 0) return backend_status == 1 ? 0 : -1;
  backend_status = -1;
  if (path == nullptr || zmt_serv_libc_is_static()) return -1;
  void* lib = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (lib == nullptr) return -1;
#define ZMT_QVB_RESOLVE(name, ret, args)                                               \
  ueaa_prv_fp_##name = reinterpret_cast<ret(*) args>(dlvsym(lib, #name, "QVB_1.0")); \
  if (ueaa_prv_fp_##name == nullptr) return -1;
  ZMT_QVB_ENTRIES(ZMT_QVB_RESOLVE)
#undef ZMT_QVB_RESOLVE
  backend_status = 1;
  return 0;
}

int zmt_be_init(void) { return zmt_ueaa_prv_load_backend_lib(zmt_ueaa::backend_lib_name); }

int zmt_be_device_count(void) {
  if (zmt_be_init() != 0) return 0;
  uint32_t count = 0;
  if (ueaa_prv_fp_QVBEngineGetCount(4, &count) != 0) return 0;
  return static_cast<int>(count);
}

}  // extern "C"

namespace zmt_ueaa {
void reset_backend_for_tests() {
  backend_status = 0;
#define ZMT_QVB_CLEAR(name, ret, args) ueaa_prv_fp_##name = nullptr;
  ZMT_QVB_ENTRIES(ZMT_QVB_CLEAR)
#undef ZMT_QVB_CLEAR
}
}  // namespace zmt_ueaa
#endif
