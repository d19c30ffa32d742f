#include "service/base/cleanup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "service/messages/messages.h"
#include "service/threads/service_lock.h"

namespace {

// A list of release routines, run newest first. Registering and running
// each hold their own lock.
template <int Capacity>
struct cleanup_list {
  cleanup_entry entries[Capacity] = {};
  int cleanup_list_items = 0;
  int register_lock = 0;
  int run_lock = 0;

  int add(zmt_cleanup_fn function, void* argument) {
    zmt_service::lock(&register_lock);
    if (cleanup_list_items > Capacity - 1) {
      zmt_service::unlock(&register_lock);
      zmt_serv_exit(kListFull);
      return -1;  // an installed exit handler returned: there is no room
    }
    entries[cleanup_list_items++] = {function, argument};
    zmt_service::unlock(&register_lock);
    return 0;
  }

  void run() {
    zmt_service::lock(&run_lock);
    while (cleanup_list_items != 0) {
      const cleanup_entry& e = entries[--cleanup_list_items];
      e.function(e.argument);
    }
    zmt_service::unlock(&run_lock);
  }

  static constexpr int kListFull = 3;
};

constinit cleanup_list<32> core_list;
constinit cleanup_list<8> thread_list;

std::atomic<zmt_exit_fn> custom_core_exit{nullptr};

char DispLibCWD[4096];

constexpr int kMsgCannotLoad = 1;
constexpr int kStderr = 1;
constexpr int kNoWorkingDirectory = 2;

}  // namespace

extern "C" {

int zmt_serv_core_register_cleanup(zmt_cleanup_fn function, void* argument) {
  return core_list.add(function, argument);
}

void zmt_serv_core_cleanup(void) { core_list.run(); }

int zmt_serv_thr_register_cleanup(zmt_cleanup_fn function, void* argument) {
  return thread_list.add(function, argument);
}

void zmt_serv_thr_cleanup(void) { thread_list.run(); }

void zmt_serv_exit(int code) {
  if (zmt_exit_fn handler = custom_core_exit.load()) {
    handler(code);
    return;
  }
  std::exit(code);
}

void zmt_serv_set_exit_handler(zmt_exit_fn handler) { custom_core_exit.store(handler); }

// Registered as a constructor by its declaration. Everything it uses is
// constant-initialised, so it may run before other initialisers.
void _Init_ZMT_Loader(void) {
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  dladdr(reinterpret_cast<void*>(&_Init_ZMT_Loader), &info);
  if (getcwd(DispLibCWD, sizeof DispLibCWD) == nullptr) {
    // dladdr may fail or give no file name; never hand a null to "%s".
    const char* path = info.dli_fname != nullptr ? info.dli_fname : "(unknown)";
    zmt_serv_print(kStderr, kMsgCannotLoad, 1, path);
    zmt_serv_exit(kNoWorkingDirectory);
  }
}
}
