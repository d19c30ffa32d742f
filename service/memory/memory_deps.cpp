// The memory manager's view of the other runtime services it uses.
#include "service/cpu/cpu_features.h"
#include "service/base/env.h"
#include "service/memory/memory_internal.h"
#include "service/messages/messages.h"
#include "service/base/numeric.h"
#include "service/threads/spinlock.h"
#include "service/messages/verbose.h"

namespace zmt_mm::deps {

// Forwards the memory manager's calls to the runtime services; the one added logic is turning int
// results into bool and fixing the output format.
void lock(int* word) { zmt_serv_lock(word); }
void unlock(int* word) { zmt_serv_unlock(word); }
void suppress() { zmt_serv_auditra_suppress(); }
void unsuppress() { zmt_serv_auditra_unsuppress(); }
uint64_t feature_word() { return zmt_serv_cpu_features(); }

bool libc_is_static() { return zmt_serv_libc_is_static() != 0; }

// A null mode pointer counts as not verbose.
bool verbose() {
  int* mode = zmt_serv_verbose_mode();
  return mode != nullptr && *mode != 0;
}

// The text travels as an argument of "%s\n", so percent signs in it print literally.
void print_line(const char* text) { zmt_serv_format_print(0, "%s\n", 1, text); }
int getenv(const char* name, char* buf, int len) { return zmt_serv_getenv(name, buf, len); }

}  // namespace zmt_mm::deps
