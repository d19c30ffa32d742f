#include "bench/peer.h"

#include <dlfcn.h>
#include <omp.h>
#include <sched.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "service/cpu/cache_size.h"

namespace zmt_bench {
namespace {

// This machine's second-level cache per core in KiB: from sysfs, else from
// the library's cache-size service, else from the C library (0 when
// unknown).
int l2_kib() {
  std::ifstream f("/sys/devices/system/cpu/cpu0/cache/index2/size");
  std::string s;
  if ((f >> s) && !s.empty()) {
    int v = std::atoi(s.c_str());
    if (s.back() == 'M') v *= 1024;
    if (v > 0) return v;
  }
  if (const auto bytes = zmt_serv_get_cache_size(2); bytes > 0) return static_cast<int>(bytes / 1024);
  if (const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE); bytes > 0) return static_cast<int>(bytes / 1024);
  return 0;
}

bool bound() { return omp_get_proc_bind() != omp_proc_bind_false && omp_get_num_places() > 0; }

// The processors of OpenMP place p (all places for p = -1).
cpu_set_t place_set(int p) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int q = p < 0 ? 0 : p; q < (p < 0 ? omp_get_num_places() : p + 1); ++q) {
    int ids[CPU_SETSIZE];
    const int count = omp_get_place_num_procs(q);
    omp_get_place_proc_ids(q, ids);
    for (int i = 0; i < count; ++i) CPU_SET(ids[i], &set);
  }
  return set;
}

// While it lives, the calling thread may run on every place: threads it
// starts inherit that, not its own binding.
class Unbound {
 public:
  Unbound() : active_(bound()) {
    if (!active_) return;
    sched_getaffinity(0, sizeof saved_, &saved_);
    const cpu_set_t all = place_set(-1);
    sched_setaffinity(0, sizeof all, &all);
  }
  ~Unbound() {
    if (active_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  bool active_;
  cpu_set_t saved_;
};

}  // namespace

bool Peer::load(const std::string& core, int max_threads, std::string* error) {
  // The environment may preset both variables; the comparison must not
  // depend on that, so they are always set (or cleared) here.
  if (core == "auto") {
    unsetenv("OPENBLAS_CORETYPE");
    unsetenv("OPENBLAS_L2_SIZE");
    environment = "OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset (own detection)";
  } else {
    setenv("OPENBLAS_CORETYPE", core.c_str(), 1);
    environment = "OPENBLAS_CORETYPE=" + core;
    if (const int l2 = l2_kib(); l2 > 0) {
      setenv("OPENBLAS_L2_SIZE", std::to_string(l2).c_str(), 1);
      environment += " OPENBLAS_L2_SIZE=" + std::to_string(l2);
    } else {
      unsetenv("OPENBLAS_L2_SIZE");
    }
  }
  setenv("OPENBLAS_NUM_THREADS", std::to_string(max_threads).c_str(), 1);

  // OpenBLAS starts its threads from this one, bound to the first place.
  Unbound unbound;
  void* h = nullptr;
  for (const char* name : {"libopenblas.so.0", "libopenblas.so"}) {
    h = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (h) break;
  }
  if (!h) {
    *error = std::string("cannot load OpenBLAS: ") + dlerror();
    return false;
  }
  dgemm = reinterpret_cast<dgemm_fn>(dlsym(h, "dgemm_"));
  dtrsm = reinterpret_cast<dtrsm_fn>(dlsym(h, "dtrsm_"));
  dgetrf = reinterpret_cast<dgetrf_fn>(dlsym(h, "dgetrf_"));
  dgemv = reinterpret_cast<dgemv_fn>(dlsym(h, "dgemv_"));
  domatcopy = reinterpret_cast<domatcopy_fn>(dlsym(h, "domatcopy_"));
  dimatcopy = reinterpret_cast<dimatcopy_fn>(dlsym(h, "dimatcopy_"));
  dgeadd = reinterpret_cast<dgeadd_fn>(dlsym(h, "dgeadd_"));
  set_num_threads_ = reinterpret_cast<void (*)(int)>(dlsym(h, "openblas_set_num_threads"));
  get_num_threads_ = reinterpret_cast<int (*)()>(dlsym(h, "openblas_get_num_threads"));
  set_affinity_ = reinterpret_cast<int (*)(int, std::size_t, const void*)>(dlsym(h, "openblas_setaffinity"));
  get_affinity_ = reinterpret_cast<int (*)(int, std::size_t, void*)>(dlsym(h, "openblas_getaffinity"));
  auto corename = reinterpret_cast<const char* (*)()>(dlsym(h, "openblas_get_corename"));
  auto cfg = reinterpret_cast<const char* (*)()>(dlsym(h, "openblas_get_config"));
  if (!dgemm || !set_num_threads_) {
    *error = "OpenBLAS lacks dgemm_ or openblas_set_num_threads";
    return false;
  }
  core_name = corename ? corename() : "?";
  config = cfg ? cfg() : "?";
  return true;
}

void Peer::set_threads(int n) const {
  set_num_threads_(n);
  if (!bound() || !get_num_threads_ || !set_affinity_ || !get_affinity_) return;
  // The caller works as one of OpenBLAS's threads: it keeps its own place
  // (the first); the others take the next places in turn.
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  const int places = omp_get_num_places();
  int next = 1;
  for (int i = 0; i < get_num_threads_(); ++i) {
    cpu_set_t its;
    if (get_affinity_(i, sizeof its, &its) == 0 && CPU_EQUAL(&its, &mine)) continue;
    const cpu_set_t set = place_set(next++ % places);
    set_affinity_(i, sizeof set, &set);
  }
}

}  // namespace zmt_bench
