// The bracket around each thread's share of a LAPACK parallel region: inside
// it the thread's own BLAS thread count is 1, so every library routine the
// thread calls runs sequentially and never forks; exit restores the count
// the thread had at enter. The saved count lives in a thread-specific slot
// (brackets do not nest: a second enter overwrites the first one's value).
#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "lapack/lapack.h"
#include "service/threads/threads.h"

namespace {

tls_key_record tls_key_status = ZMT_TLS_KEY_RECORD_INIT(nullptr);

[[maybe_unused]] bool key_exists() {
  return std::atomic_ref<unsigned int>(tls_key_status.flags).load(std::memory_order_acquire) &
         ZMT_TLS_KEY_CREATED;
}

}  // namespace

extern "C" void zmt_lapack_omp_parallel_enter(void) {
#if !ZMT_PREV_RELEASE
  const int old = zmt_serv_set_num_threads_local(1);
  // Created once per process (check, lock, check again), on the core list.
  const unsigned int key = zmt_tls_key_ensure(&tls_key_status, 0);
  pthread_setspecific(pthread_key_t(key), reinterpret_cast<void*>(intptr_t(old)));
#endif
}

extern "C" void zmt_lapack_omp_parallel_exit(void) {
#if !ZMT_PREV_RELEASE
  if (!key_exists()) {
    zmt_serv_set_num_threads_local(-1);  // never entered: no count of its own
    return;
  }
  const void* saved = pthread_getspecific(pthread_key_t(tls_key_status.key));
  zmt_serv_set_num_threads_local(int(reinterpret_cast<intptr_t>(saved)));
#endif
}
