// Debian's OpenBLAS as a peer to compare speed with. It is loaded with
// dlopen(RTLD_LOCAL | RTLD_DEEPBIND): its BLAS and LAPACK symbols stay
// private to it, and its own calls bind to its own routines, never to this
// library's routines of the same names.
#pragma once

#include <cstddef>
#include <string>

namespace zmt_bench {

class Peer {
 public:
  using dgemm_fn = void (*)(const char*, const char*, const int*, const int*, const int*,
                            const double*, const double*, const int*, const double*, const int*,
                            const double*, double*, const int*, std::size_t, std::size_t);
  using dtrsm_fn = void (*)(const char*, const char*, const char*, const char*, const int*,
                            const int*, const double*, const double*, const int*, double*,
                            const int*, std::size_t, std::size_t, std::size_t, std::size_t);
  using dgetrf_fn = void (*)(const int*, const int*, double*, const int*, int*, int*);
  // The transposition routines of its BLAS extension (it has no ?omatadd;
  // dgeadd_ is C := alpha*A + beta*C).
  using domatcopy_fn = void (*)(const char*, const char*, const int*, const int*, const double*,
                                const double*, const int*, double*, const int*);
  using dimatcopy_fn = void (*)(const char*, const char*, const int*, const int*, const double*,
                                double*, const int*, const int*);
  using dgeadd_fn = void (*)(const int*, const int*, const double*, const double*, const int*,
                             const double*, double*, const int*);
  using dgemv_fn = void (*)(const char*, const int*, const int*, const double*, const double*,
                            const int*, const double*, const int*, const double*, double*,
                            const int*, std::size_t);

  // core: an OpenBLAS core type name (OPENBLAS_CORETYPE), or "auto" for its
  // own detection. Must run before any other thread uses OpenBLAS.
  bool load(const std::string& core, int max_threads, std::string* error);
  // n threads; when the OpenMP threads are bound to places (OMP_PROC_BIND),
  // OpenBLAS's own threads get one place each too, so both libraries run
  // with the same placement.
  void set_threads(int n) const;

  std::string core_name;    // the kernel OpenBLAS reports it runs
  std::string config;       // its build configuration
  std::string environment;  // the settings the bench gave it
  dgemm_fn dgemm = nullptr;
  dtrsm_fn dtrsm = nullptr;
  dgetrf_fn dgetrf = nullptr;
  dgemv_fn dgemv = nullptr;
  domatcopy_fn domatcopy = nullptr;
  dimatcopy_fn dimatcopy = nullptr;
  dgeadd_fn dgeadd = nullptr;

 private:
  void (*set_num_threads_)(int) = nullptr;
  int (*get_num_threads_)() = nullptr;
  int (*set_affinity_)(int, std::size_t, const void*) = nullptr;
  int (*get_affinity_)(int, std::size_t, void*) = nullptr;
};

}  // namespace zmt_bench
