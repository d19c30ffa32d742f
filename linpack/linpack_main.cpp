// The benchmark run: floating-point mode, vendor check, test list, banner,
// one buffer for all tests, the trials, the summary and the verdict.
#include <omp.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <type_traits>

#include "linpack/linpack.h"
#include "linpack/test_list.h"
#include "service/base/env.h"
#include "service/frontends/lapack_iface.h"
#include "service/memory/large_pages.h"
#include "service/messages/messages.h"
#include "service/threads/core_counts.h"
#include "service/base/timer.h"

namespace {

// The unsigned word of the program: buffer needs are computed in it.
using word_t = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
using sword_t = std::conditional_t<sizeof(void*) == 8, int64_t, int32_t>;


// Flush-to-zero always; denormals-are-zero where the processor has it (bit 6
// of the MXCSR mask that FXSAVE stores). The 64-bit programs then set both.
void set_floating_point_mode() {
  alignas(16) unsigned char area[512] = {};
  __asm__ volatile("fxsave %0" : "=m"(area));
  uint32_t mask;
  __builtin_memcpy(&mask, area + 28, 4);
  if (mask == 0) mask = 0xffbf;  // a zero mask means the default one
  unsigned csr = _mm_getcsr() | 0x8000u;
  if (mask & 0x40u) csr |= 0x40u;
  _mm_setcsr(csr);
#if ZMT_BITS == 64
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

// The user fixed the thread count when OMP_NUM_THREADS is a whole,
// non-negative decimal number.
bool user_fixed_threads() {
  char value[32] = {};
  if (zmt_serv_getenv("OMP_NUM_THREADS", value, sizeof value) <= 0) return false;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && int32_t(v) >= 0;
}

// The earlier programs leave the OpenMP maximum as the runtime set it.
constexpr bool kLimitThreadsToCores = !ZMT_PREV_RELEASE;

void limit_threads_to_cores() {
  if (!kLimitThreadsToCores) return;
  const int max_threads = omp_get_max_threads();
  const int cores = zmt_serv_get_ncpus() * zmt_serv_get_ncorespercpu();
  if (!user_fixed_threads() && max_threads > cores && cores > 0) omp_set_num_threads(cores);
}

void print_banner(const test_list& list) {
  const time_t now = std::time(nullptr);
  const struct tm* local = std::localtime(&now);
  zmt_serv_print(0, 1074, 1, local ? std::asctime(local) : "0");
  zmt_serv_print(0, 1075, 1, zmt_serv_get_cpu_frequency());
  zmt_serv_print(0, 1076, 1, zmt_serv_get_ncpus());
  zmt_serv_print(0, 1090, 1, zmt_serv_get_ncpus() * zmt_serv_get_ncorespercpu());
  zmt_serv_print(0, 1077, 1, omp_get_max_threads());
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1059, 0);
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1060, 1, list.count);
}

void print_row(const char* label, const int* values, int count) {
  std::printf("%-43s :", label);
  for (int i = 0; i < count; ++i) std::printf(" %-5i", values[i]);
  std::printf("\n");
}

void print_parameters(const test_list& list) {
  print_row("Number of equations to solve (problem size)", list.n, list.count);
  print_row("Leading dimension of array", list.lda, list.count);
  print_row("Number of trials to run", list.trials, list.count);
  print_row("Data alignment value (in Kbytes)", list.align, list.count);
  std::fflush(stdout);
  zmt_serv_print(0, 0, 0);
}

// (8n + 20)·lda + 1024·alignment in the program's unsigned word; false when
// it does not fit. The current programs then treat the test like one whose
// memory is missing; the earlier ones end the run as when nothing fits.
bool buffer_need(int n, int lda, int align, word_t& need) {
  const word_t wn = word_t(sword_t(n)), wl = word_t(sword_t(lda)), wa = word_t(sword_t(align));
  word_t t;
  return !__builtin_mul_overflow(wn, word_t(8), &t) && !__builtin_add_overflow(t, word_t(20), &t) &&
         !__builtin_mul_overflow(t, wl, &t) && !__builtin_mul_overflow(wa, word_t(1024), &need) &&
         !__builtin_add_overflow(t, need, &need);
}

// No test can run: message 1061 and status 255. The earlier programs also
// end here on a list without tests and on a need their word cannot hold.
constexpr bool kEmptyListCannotRun = ZMT_PREV_RELEASE;
constexpr bool kNeedBeyondTheWordCannotRun = ZMT_PREV_RELEASE;

[[noreturn]] void cannot_run(const char* program) {
  zmt_serv_print(0, 1061, 1, program);
  std::exit(-1);
}

struct trial_outputs {
  double time, gflops, resid, residn;
  int info;
};

}  // namespace

int linbench_main(int argc, char** argv) {
  set_floating_point_mode();
  int failed = 0;

  if (!cpu_is_genuine_zolta()) {
    zmt_serv_print(0, 1057, 0);
    std::exit(-1);
  }

  test_list list;
  if (read_test_list(argc, argv, list) == input_outcome::help) return 0;

  limit_threads_to_cores();
  print_banner(list);
  print_parameters(list);

  const char* program = argc > 0 && argv[0] ? argv[0] : ZMT_PROGRAM_NAME;
  // One buffer serves every test: probe each growing need once.
  word_t max_need = 0;
  unsigned size_at_max = 0;
  for (int i = 0; i < list.count; ++i) {
    if (list.n[i] <= 0) continue;  // disabled tests need no room
    word_t need;
    if (!buffer_need(list.n[i], list.lda[i], list.align[i], need)) {
      if (kNeedBeyondTheWordCannotRun) cannot_run(program);
      list.n[i] = 0;
      continue;
    }
    if (need > max_need) {
      void* probe = std::malloc(need);
      if (probe) {
        std::free(probe);
        max_need = need;
        size_at_max = unsigned(list.n[i]);
      } else {
        list.n[i] = 0;
      }
    }
  }
  if ((list.count > 0 || kEmptyListCannotRun) && (size_at_max == 0 || max_need == 0))
    cannot_run(program);
  // Message 1062 reads the amount as an unsigned long long, in the earlier
  // release as an unsigned long (4 bytes in the 32-bit program).
  using amount = std::conditional_t<ZMT_PREV_RELEASE, unsigned long, unsigned long long>;
  zmt_serv_print(0, 1062, 2, static_cast<amount>(max_need), size_at_max);
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(max_need));
  if (!buffer) {
    zmt_serv_print(0, 1063, 1, program);
    std::exit(-1);
  }
  // The factorisation walks whole columns a leading dimension apart: on small
  // pages nearly every column of a large matrix costs a translation miss.
  zmt_serv::advise_large_pages(buffer, max_need);

  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1064, 0);
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1242, 0);
  std::fflush(stdout);

  double average[kMaxTests] = {}, maximum[kMaxTests] = {};
  const double eps = DLAMCH("e", 1);
  for (int t = 0; t < list.count; ++t) {
    int n = list.n[t], lda = list.lda[t];
    const int align = list.align[t];
    if (n <= 0) continue;
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    if (align > 0) {
      const uintptr_t step = uintptr_t(align) * 1024u;
      base += (step - base % step) % step;
    }
    double* a = reinterpret_cast<double*>(base);
    double* b = a + std::size_t(lda) * std::size_t(n);
    double* x = b + lda;
    int* pivots = reinterpret_cast<int*>(x + lda);

    double sum = 0.0, best = 0.0;
    int done = 0;
    for (int trial = 0; trial < list.trials[t]; ++trial) {
      // A trial whose clock did not advance writes no figures: preset them so
      // it fails instead of showing the previous trial's.
      trial_outputs out{0.0, 0.0, -1.0, -1.0, 0};
      linpack_(&n, a, &lda, b, x, pivots, &out.time, &out.gflops, &out.resid, &out.residn,
               &out.info);
      if (out.info != 0) zmt_serv_print(0, 1066, 1, out.info);
      const double threshold = ((100.0 * double(n)) * double(n)) * eps;
      const bool pass = threshold > out.resid && out.resid >= 0.0 && 1.0 > out.residn &&
                        out.residn >= 0.0;
      zmt_serv_print(0, pass ? 1240 : 1241, 7, n, lda, align, out.time, out.gflops, out.resid,
                     out.residn);
      if (!pass) failed = 1;
      std::fflush(nullptr);
      sum += out.gflops;
      if (!(best > out.gflops)) best = out.gflops;
      ++done;
    }
    average[t] = done > 1 ? sum / done : sum;
    maximum[t] = best;
  }
  std::free(buffer);

  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1068, 0);
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1069, 0);
  for (int t = 0; t < list.count; ++t) {
    if (list.n[t] > 0)
      zmt_serv_print(0, 1070, 5, list.n[t], list.lda[t], list.align[t], average[t], maximum[t]);
  }
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, failed ? 1239 : 1238, 0);
  zmt_serv_print(0, 0, 0);
  zmt_serv_print(0, 1071, 0);
  zmt_serv_print(0, 0, 0);
  return failed;
}
