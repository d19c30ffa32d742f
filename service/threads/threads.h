// Thread-count policy: how many threads a threaded routine may use.
//
// The answer combines, in order of precedence: the calling thread's own
// count, one thread inside an OpenMP parallel region (with dynamic adjustment
// on), the per-domain and all-domain counts (setters before environment), the
// OpenMP maximum, a cap at the physical core count (dynamic adjustment on)
// and a reduction when several MPI processes share a node.
#pragma once

extern "C" {

// Thread domains. Getters treat every other value as "all domains".
enum {
  ZMT_DOMAIN_ALL = 0,
  ZMT_DOMAIN_BLAS = 1,
  ZMT_DOMAIN_FFT = 2,
  ZMT_DOMAIN_VMATH = 3,
  ZMT_DOMAIN_SPARSE = 4
};

// A POSIX thread-specific key created on first use.
struct tls_key_record {
  unsigned int key;               // the pthread key
  void (*destructor)(void*);      // handed to pthread_key_create (may be null)
  int lock;                       // spin lock guarding the creation
  unsigned int flags;             // bit 0: the key exists
};
#define ZMT_TLS_KEY_CREATED 1u
// Static initialiser: tls_key_record r = ZMT_TLS_KEY_RECORD_INIT(nullptr);
#define ZMT_TLS_KEY_RECORD_INIT(destructor_fn) {0u, (destructor_fn), 0, 0u}

// Creates the record's key when it does not exist yet and registers
// zmt_tls_destroy for it: on the thread cleanup list when `thread_list` is
// nonzero, else on the core list. Returns the key.
unsigned int zmt_tls_key_ensure(tls_key_record* rec, int thread_list);
// The calling thread's value under the record's key (null when never set);
// creates the key first when needed.
void* zmt_tls_get_value(tls_key_record* rec, int thread_list);
void zmt_tls_set_value(tls_key_record* rec, int thread_list, const void* value);
// Cleanup function: deletes the key when it was created and clears the flags.
// The argument is a tls_key_record*. Returns 0.
int zmt_tls_destroy(void* rec);

// The calling thread's own count (0 or below: none); returns the previous one
// (0 when there was none).
int zmt_serv_set_num_threads_local(int count);
// Count for all domains; values of 0 or below are ignored.
void zmt_serv_set_num_threads(int count);
// Count (0 or above) for one domain (0 to 4); returns 1 when stored, else 0.
int zmt_serv_domain_set_num_threads(int count, int domain);
// Thread count for all domains.
int zmt_serv_get_max_threads(void);
// Thread count for one domain (1 or more).
int zmt_serv_domain_get_max_threads(int domain);
// Dynamic adjustment: 1 on, 0 off.
int zmt_serv_get_dynamic(void);
void zmt_serv_set_dynamic(int flag);
// MPI safety: 1 stores 1, anything else 0.
void zmt_serv_mpi_safe(int flag);
#if !ZMT_PREV_RELEASE
// MPI processes per node from the environment, or -1.
int zmt_serv_mpi_get_ppn(void);
// Stripe count of the DGEMM entry (-1 when unset).
int zmt_serv_get_num_stripes(void);
void zmt_serv_set_num_stripes(int count);
#endif
int zmt_serv_omp_in_parallel(void);
int zmt_serv_get_thread_layer(void);
// Reads the library's threading environment (run once by the first getter).
void zmt_read_threads_env(void);

}  // extern "C"
