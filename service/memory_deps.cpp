// The memory manager's view of the other runtime services it uses.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/memory_internal.h"

namespace zmt_mm::deps {

// Spins on an atomic exchange and yields between tries. The word must start at 0, and a thread
// that locks it twice waits forever.
void lock(int* word) {
  while (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
}
void unlock(int* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }
void suppress() {}
void unsuppress() {}
uint64_t feature_word() { return 0; }
bool libc_is_static() { return false; }
bool verbose() { return false; }
void print_line(const char* text) { std::printf("%s\n", text); }
int getenv(const char* name, char* buf, int len) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    if (len > 0) buf[0] = 0;
    return 0;
  }
  int l = static_cast<int>(strnlen(v, 4096));
  if (l < len) {
    std::memcpy(buf, v, l + 1);
    return l;
  }
  // Without room for the terminator the caller gets an empty string and the negated length: 40
  // characters with len 32 return -40.
  if (len > 0) buf[0] = 0;
  return -l;
}
void register_key_cleanup(void*) {}

}  // namespace zmt_mm::deps
