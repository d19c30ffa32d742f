/*
 * Works out how many threads a routine may use, from process-wide settings, the environment and
 * the counted topology. Setters write the file-level ints directly; the first getter that needs
 * them runs zmt_threads_init_once, which reads the environment once and keeps what a setter has
 * already stored. zmt_serv_domain_get_max_threads then picks a count and, with dynamic adjustment
 * on, fits it to the cores and MPI processes. A thread's own count overrides all of this; the
 * current programs keep it under a thread-specific key made on first use.
 */
#include "service/threads/threads.h"

#include <omp.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "service/base/cleanup.h"
#include "service/base/env.h"
#include "service/threads/service_lock.h"
#include "service/threads/spinlock.h"
#include "service/threads/threads_internal.h"
#include "service/threads/topology.h"
#include "service/threads/topology_internal.h"

// Process-wide settings; -1 means unset.
static int __zmt_num_threads = -1;
static int __zmt_blas_num_threads = -1;
static int __zmt_fft_num_threads = -1;
static int __zmt_vmath_num_threads = -1;
static int __zmt_sparse_num_threads = -1;
static int __zmt_dynamic = -1;
#if !ZMT_PREV_RELEASE
static int __zmt_num_stripes = -1;
#endif
static int __omp_num_threads = -1;
static int __zmt_mpi_ppn = -1;
static int __zmt_mpi_thread_level = -1;
static int __mpi_SAFETY_BLACS = -1;
// Cleared with release order once the settings are filled in, so a thread that reads 0 with
// acquire order also sees them.
static std::atomic<int> __threads_env_NOT_readed{1};
static int env_read_lock = 0;
static int mpi_ppn = 0;  // 0 not asked, -1 none found

#if !ZMT_PREV_RELEASE
// The value under this key is the count itself cast to a pointer, so there is nothing to free at
// thread exit.
static tls_key_record tls_key_thr = ZMT_TLS_KEY_RECORD_INIT(nullptr);
#endif

namespace {

constexpr int kEnvBuf = 256;

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Value of a text of digits (the caller checked them), saturated at INT_MAX.
int digits_value(const char* s, const char* end = nullptr) {
  long long v = 0;
  for (; *s && s != end; ++s) {
    v = v * 10 + (*s - '0');
    // Testing after each digit keeps v far below the long long limit however long the text is;
    // 99999999999 stops early and gives 2147483647.
    if (v > INT_MAX) return INT_MAX;
  }
  return int(v);
}

// Reads a variable into buf; true when it holds a value.
bool read_env(const char* name, char* buf) {
  std::memset(buf, 0, kEnvBuf);
  return zmt_serv_getenv(name, buf, kEnvBuf) > 0;
}

#if !ZMT_PREV_RELEASE
// Base-10 number as strtol reads it (leading blanks and a sign allowed); the
// number must end the value. Anything else, or a negative value, is -1.
int strict_number(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // A blank after the number is refused, so " 4" gives 4 but "4 " gives -1.
  if (end == s || *end != '\0' || v < 0) return -1;
  return v > INT_MAX ? INT_MAX : int(v);
}

// Number at the start of the value, counted only when ':' follows directly.
int pin_mapping_number(const char* s) {
  const char* p = s;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == s || *p != ':') return -1;
  return digits_value(s, p);
}
#endif

bool is_sep(char c) {
  return c == ' ' || c == ',' || c == ';' || c == ':' || c == '"' || c == '\'';
}

// A value of 0 is dropped. The first positive value stays, so a setter called before the
// environment is read wins, and so does the earlier of two entries for one domain.
void store_if_unset(int* setting, int value) {
  if (value > 0 && *setting == -1) *setting = value;
}

// For "ZMT_DOMAIN_BLAS=4, ZMT_DOMAIN_FFT=2" the first pass ends the name at '=' and the value at
// ',', and stores 4; the second skips the blank and stores 2.
void parse_domain_list(const char* p) {
  for (;;) {
    while (*p && is_sep(*p)) ++p;
    if (*p == '\0') return;
    const char* name = p;
    while (*p && *p != '=' && *p != '"' && *p != '\'' && *p != ' ') ++p;
    const size_t name_len = size_t(p - name);
    if (name_len == 0) return;
    while (*p == ' ' || *p == '=') ++p;
    const char* value = p;
    while (*p && !is_sep(*p)) ++p;
    const char* value_end = p;
    // A missing value, or one with a non-digit in it, counts as 1.
    int v = 1;
    if (value_end > value) {
      bool digits = true;
      for (const char* q = value; q < value_end; ++q)
        if (*q < '0' || *q > '9') digits = false;
      if (digits) v = digits_value(value, value_end);
    }
    // Step over the character that ended the value, but never past the end
    // of the text.
    if (*p) ++p;

    struct Name {
      const char* text;
      int* setting;
    };
    const Name names[] = {{"ZMT_DOMAIN_ALL", &__zmt_num_threads},
                          {"ZMT_DOMAIN_BLAS", &__zmt_blas_num_threads},
                          {"ZMT_DOMAIN_FFT", &__zmt_fft_num_threads},
                          {"ZMT_DOMAIN_VMATH", &__zmt_vmath_num_threads},
                          {"ZMT_DOMAIN_SPARSE", &__zmt_sparse_num_threads},
#if ZMT_PREV_RELEASE
                          // The earlier programs also take the short names.
                          {"ZMT_ALL", &__zmt_num_threads},
                          {"ZMT_BLAS", &__zmt_blas_num_threads},
                          {"ZMT_FFT", &__zmt_fft_num_threads},
                          {"ZMT_VMATH", &__zmt_vmath_num_threads},
                          {"ZMT_SPARSE", &__zmt_sparse_num_threads},
#endif
    };
    for (const Name& n : names) {
      if (std::strlen(n.text) == name_len && std::strncmp(n.text, name, name_len) == 0) {
        store_if_unset(n.setting, v);
        break;
      }
    }
  }
}

// Only FALSE or false, after leading blanks and quotes, gives 0; other text, such as "0" or "no",
// gives 1.
int dynamic_from_text(const char* s) {
  while (*s == ' ' || *s == '"' || *s == '\'') ++s;
  const char* e = s;
  while (*e && *e != ' ' && *e != '"' && *e != '\'') ++e;
  const size_t len = size_t(e - s);
  if ((len == 5 && std::strncmp(s, "FALSE", 5) == 0) ||
      (len == 5 && std::strncmp(s, "false", 5) == 0))
    return 0;
  return 1;
}

int* domain_setting(int domain) {
  switch (domain) {
    case ZMT_DOMAIN_BLAS: return &__zmt_blas_num_threads;
    case ZMT_DOMAIN_FFT: return &__zmt_fft_num_threads;
    case ZMT_DOMAIN_VMATH: return &__zmt_vmath_num_threads;
    case ZMT_DOMAIN_SPARSE: return &__zmt_sparse_num_threads;
    default: return nullptr;
  }
}

// MPI processes per node from the environment, or -1; read once (the
// current programs also export it as zmt_serv_mpi_get_ppn).
int processes_per_node() {
  if (mpi_ppn != 0) return mpi_ppn;
  char buf[kEnvBuf];
#if ZMT_PREV_RELEASE
  // The earlier programs know one variable only: all digits, above 0.
  if (read_env("Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", buf) && all_digits(buf) &&
      digits_value(buf) > 0)
    mpi_ppn = digits_value(buf);
  else
    mpi_ppn = -1;
  return mpi_ppn;
#else
  // Tried in this order until one gives a number above 0. A variable that is set but unusable does
  // not end the search: ZMT_MPI_PPN=x with only MPI_LOCALNRANKS=4 besides gives 4.
  struct Source {
    const char* name;
    int (*parse)(const char*);
  };
  static constexpr Source sources[] = {
      {"ZMT_MPI_PPN", strict_number},
      {"Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", strict_number},
      {"Z_MPI_PIN_MAPPING", pin_mapping_number},
      {"OMPI_COMM_WORLD_LOCAL_SIZE", strict_number},
      {"MPI_LOCALNRANKS", strict_number},
  };
  for (const Source& s : sources) {
    if (!read_env(s.name, buf)) continue;
    mpi_ppn = s.parse(buf);
    if (mpi_ppn > 0) return mpi_ppn;
  }
  // The last parse may have left 0, which would mean not asked and repeat the search on the next
  // call.
  mpi_ppn = -1;
  return -1;
#endif
}

std::atomic_ref<unsigned int> key_flags(tls_key_record* rec) {
  return std::atomic_ref<unsigned int>(rec->flags);
}

}  // namespace

extern "C" {

unsigned int zmt_tls_key_ensure(tls_key_record* rec, int thread_list) {
  // Lets calls after the first skip the lock. The acquire load pairs with the release store below,
  // so a caller that sees the bit also sees the key.
  if (!(key_flags(rec).load(std::memory_order_acquire) & ZMT_TLS_KEY_CREATED)) {
    bool created = false;
    zmt_service::lock(&rec->lock);
    // Another thread may have created the key while this one waited; a second creation would
    // replace the first key and lose the values stored under it.
    if (!(key_flags(rec).load(std::memory_order_relaxed) & ZMT_TLS_KEY_CREATED)) {
      pthread_key_t key;
      pthread_key_create(&key, rec->destructor);
      rec->key = static_cast<unsigned int>(key);
      // Must follow the write of rec->key, because callers outside the lock use the key as soon as
      // they see this bit.
      key_flags(rec).store(rec->flags | ZMT_TLS_KEY_CREATED, std::memory_order_release);
      created = true;
    }
    zmt_service::unlock(&rec->lock);
    // Registered after the lock: registering takes a lock of its own.
    if (created) {
      if (thread_list)
        zmt_serv_thr_register_cleanup(zmt_tls_destroy, rec);
      else
        zmt_serv_core_register_cleanup(zmt_tls_destroy, rec);
    }
  }
  return rec->key;
}

void* zmt_tls_get_value(tls_key_record* rec, int thread_list) {
  return pthread_getspecific(static_cast<pthread_key_t>(zmt_tls_key_ensure(rec, thread_list)));
}

void zmt_tls_set_value(tls_key_record* rec, int thread_list, const void* value) {
  pthread_setspecific(static_cast<pthread_key_t>(zmt_tls_key_ensure(rec, thread_list)), value);
}

int zmt_tls_destroy(void* arg) {
  auto* rec = static_cast<tls_key_record*>(arg);
  if (key_flags(rec).load(std::memory_order_acquire) & ZMT_TLS_KEY_CREATED) {
    // Clearing the flags makes a second call do nothing and lets a later zmt_tls_key_ensure create
    // a new key. Deleting a key runs no destructors, so values still stored under it are not freed
    // here.
    key_flags(rec).store(0, std::memory_order_release);
    pthread_key_delete(static_cast<pthread_key_t>(rec->key));
  }
  return 0;
}

void zmt_read_threads_env(void) {
  char buf[kEnvBuf];

  // Read before the domain list, so it wins over ZMT_DOMAIN_ALL there. Text that is not all digits
  // counts as 1 thread, and 0 leaves the setting unset.
  if (read_env("ZMT_NUM_THREADS", buf))
    store_if_unset(&__zmt_num_threads, all_digits(buf) ? digits_value(buf) : 1);

#if !ZMT_PREV_RELEASE
  if (read_env("ZMT_NUM_STRIPES", buf) && all_digits(buf) && __zmt_num_stripes == -1)
    __zmt_num_stripes = digits_value(buf);
#endif

  if (read_env("ZMT_DOMAIN_NUM_THREADS", buf)) parse_domain_list(buf);

  if (__zmt_dynamic == -1)
    __zmt_dynamic = read_env("ZMT_DYNAMIC", buf) ? dynamic_from_text(buf) : 1;

  // The number is only tested for being above 0, as a sign that a count was chosen; the count
  // itself comes from omp_get_max_threads. A nested list such as "4,2" is recorded as 1.
  if (read_env("OMP_NUM_THREADS", buf)) {
    if (!all_digits(buf))
      __omp_num_threads = 1;
    else if (digits_value(buf) > 0)
      __omp_num_threads = digits_value(buf);
  }

  __zmt_mpi_ppn = processes_per_node();

  if (read_env("Z_MPI_THREAD_LEVEL", buf)) {
    const int level = all_digits(buf) ? digits_value(buf) : 4;
    __zmt_mpi_thread_level = level <= 3 ? level : 0;
  }
}

void zmt_threads_init_once(void) {
  if (__threads_env_NOT_readed.load(std::memory_order_acquire)) {
    zmt_service::lock(&env_read_lock);
    // A second thread may have waited while the first did the work. Neither the reading nor the
    // count may call a getter: the flag is still 1, so the getter would wait for the lock this
    // thread holds.
    if (__threads_env_NOT_readed.load(std::memory_order_relaxed)) {
      zmt_read_threads_env();
#if !ZMT_PREV_RELEASE
      zmt_topology_count_and_store();
#endif
      __threads_env_NOT_readed.store(0, std::memory_order_release);
    }
    zmt_service::unlock(&env_read_lock);
  }
#if ZMT_PREV_RELEASE
  // Counted outside the lock (the count allocates and stores under it).
  zmt_serv_get_N_Cores();
#endif
}

int zmt_threads_physical_cores(void) {
  zmt_threads_init_once();
  return zmt_topology_physical_cores();
}

void zmt_threads_reset_for_tests(void) {
  __zmt_num_threads = -1;
  __zmt_blas_num_threads = -1;
  __zmt_fft_num_threads = -1;
  __zmt_vmath_num_threads = -1;
  __zmt_sparse_num_threads = -1;
  __zmt_dynamic = -1;
#if !ZMT_PREV_RELEASE
  __zmt_num_stripes = -1;
#endif
  __omp_num_threads = -1;
  __zmt_mpi_ppn = -1;
  __zmt_mpi_thread_level = -1;
  __mpi_SAFETY_BLACS = -1;
  mpi_ppn = 0;
  zmt_topology_reset_for_tests();
  __threads_env_NOT_readed.store(1, std::memory_order_release);
}

#if ZMT_PREV_RELEASE
// The earlier programs keep the thread's own count in a plain thread-local
// int and ignore a negative one.
static thread_local int own_num_threads = 0;
static int own_count() { return own_num_threads; }

int zmt_serv_set_num_threads_local(int count) {
  const int previous = own_num_threads;
  if (count >= 0) own_num_threads = count;
  return previous;
}
#else
static int own_count() {
  return int(reinterpret_cast<intptr_t>(zmt_tls_get_value(&tls_key_thr, 1)));
}

int zmt_serv_set_num_threads_local(int count) {
  const int previous = own_count();
  zmt_tls_set_value(&tls_key_thr, 1, reinterpret_cast<const void*>(intptr_t(count)));
  return previous;
}
#endif

void zmt_serv_set_num_threads(int count) {
  if (count > 0) __zmt_num_threads = count;
}

int zmt_serv_domain_set_num_threads(int count, int domain) {
  // 0 is let through and withdraws a count, as the getter tests for values above 0. Stored before
  // the first reading, it also keeps the environment from filling the setting, which is then no
  // longer -1.
  if (count < 0 || domain < 0 || domain > 4) return 0;
  if (domain == ZMT_DOMAIN_ALL)
    __zmt_num_threads = count;
  else
    *domain_setting(domain) = count;
  return 1;
}

int zmt_serv_get_max_threads(void) { return zmt_serv_domain_get_max_threads(-1); }

int zmt_serv_domain_get_max_threads(int domain) {
  const int own = own_count();
  // Returned as it is: neither the core cap nor the MPI reduction applies, and the environment
  // need not have been read.
  if (own > 0) return own;

  zmt_threads_init_once();
  if (zmt_serv_get_dynamic() == 1 && omp_in_parallel()) return 1;

  int count;
  bool set_explicitly = true;
  const int* per_domain = domain_setting(domain);
  if (per_domain && *per_domain > 0) {
    count = *per_domain;
  } else if (__zmt_num_threads > 0) {
    count = __zmt_num_threads;
  } else {
    count = omp_get_max_threads();
    set_explicitly = false;
  }

  if (__zmt_dynamic == 1) {
    const int cores = zmt_topology_physical_cores();
    // Compared as unsigned so that -1, cores not counted, becomes the largest value and caps
    // nothing; 8 asked with 4 cores gives 4.
    if (unsigned(count) > unsigned(cores)) count = cores;
    // zmt_serv_mpi_safe(0) forces one thread and zmt_serv_mpi_safe(1) skips the reduction. If
    // neither was called, the reduction applies only when the processes per node are known and no
    // setting or OMP_NUM_THREADS chose a count.
    if (__mpi_SAFETY_BLACS == 0) {
      count = 1;
    } else if (__mpi_SAFETY_BLACS == -1 && __zmt_mpi_ppn != -1 && !set_explicitly &&
               __omp_num_threads <= 0) {
      if (__zmt_mpi_thread_level <= 0) {
        count = 1;
      } else {
        // The divisor is above 0 here, since processes_per_node gives a positive number or -1. 16
        // cores and 4 processes leave 4 threads each; 20 processes give 0, raised to 1 below.
        const unsigned per_process = unsigned(cores) / unsigned(__zmt_mpi_ppn);
#if ZMT_PREV_RELEASE
        // The earlier programs give each process its share of the cores,
        // whatever count was asked for.
        count = int(per_process);
#else
        if (unsigned(count) > per_process) count = int(per_process);
#endif
        if (count < 1) count = 1;
      }
    }
  }
  return count;
}

int zmt_serv_get_dynamic(void) {
  zmt_threads_init_once();
  return __zmt_dynamic;
}

void zmt_serv_set_dynamic(int flag) { __zmt_dynamic = flag ? 1 : 0; }

void zmt_serv_mpi_safe(int flag) { __mpi_SAFETY_BLACS = flag == 1 ? 1 : 0; }

#if !ZMT_PREV_RELEASE
// Uses the cached search directly, so it does not trigger the reading of the other settings.
int zmt_serv_mpi_get_ppn(void) { return processes_per_node(); }

int zmt_serv_get_num_stripes(void) {
  zmt_threads_init_once();
  return __zmt_num_stripes;
}

void zmt_serv_set_num_stripes(int count) {
  if (count >= 0) __zmt_num_stripes = count;
}
#endif

int zmt_serv_omp_in_parallel(void) { return omp_in_parallel(); }

int zmt_serv_get_thread_layer(void) { return 0; }

}  // extern "C"
