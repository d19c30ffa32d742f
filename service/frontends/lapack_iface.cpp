/*
 * Serves LAPACK callers whose integers are 32 bits wide on top of a layer whose integers are 64
 * bits wide in 64-bit builds. There, factorisation and solve calls copy scalars into wide locals
 * and carry pivots through a scratch array, so they can fail for lack of memory; in 32-bit builds
 * the caller's pointers go straight through. A front end reads its own tracing mode, times only
 * the layer call, and then describes the call in one line if the mode was 1. The factorisation
 * also checks its arguments before the layer sees them. Small forwards at the end supply the
 * clock, scratch memory and tracing.
 */
#include "service/frontends/lapack_iface.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/base/safe_string.h"
#include "service/base/timer.h"
#if !ZMT_PREV_RELEASE
#include "service/messages/verbose.h"
#endif

namespace {

// Interface code of the call lines: the 64-bit programs widen 32-bit integers
// ("lp64"); the 32-bit programs pass them through and name no interface.
#if ZMT_BITS == 64
constexpr int kIface = 1;
constexpr bool kWiden = true;
#else
constexpr int kIface = 0;
constexpr bool kWiden = false;
#endif

// The earlier programs write no call lines; their 64-bit DGETRF and DGETRS
// always take the pivot scratch from the memory manager, DGETRF before it
// checks the arguments, and DGETRF offers large factorisations to the
// offload hook.
constexpr bool kPrev = ZMT_PREV_RELEASE;
constexpr zmt_lapack_int kOffloadSize = 8192;

constexpr int kFramePivots = 16;
// Goes to the error handler, while the caller's info receives kNoMemoryInfo instead.
constexpr int32_t kNotEnoughMemory = 1089;
constexpr int kNoMemoryInfo = -1023;

// Each front end reads the tracing mode through its own pointer, which
// starts at a private "not asked yet" value and is replaced by the real
// mode's address on first use.
const int kModeNotAsked = -1;

// Keeps the address of the mode rather than its value, so a later change of the mode is seen
// without asking for it again.
class TraceMode {
 public:
  int read() {
#if ZMT_PREV_RELEASE
    return 0;  // the earlier programs write no call lines
#else
    const int* p = mode_.load(std::memory_order_acquire);
    // The test is on the value, not the address: as long as the mode itself reads -1, the next
    // call asks again. Threads that race here each store the pointer they were given.
    if (*p == -1) {
      p = zmt_serv_iface_verbose_mode();
      mode_.store(p, std::memory_order_release);
    }
    return *p;
#endif
  }

 private:
  std::atomic<const int*> mode_{&kModeNotAsked};
};

TraceMode dgetrf_mode, dgetrs_mode, ilaenv_mode, dlamch_mode;

// Times one LAPACK call when tracing is on.
class CallTimer {
 public:
  explicit CallTimer(bool on) : on_(on) {}
  void start() {
    // Storing the start time negated lets stop() finish with one addition: start at 10.0 and stop
    // at 10.5 give -10.0 + 10.5 = 0.5.
    if (on_) elapsed_ = -zmt_serv_iface_dsecnd();
  }
  void stop() {
    // Zero means start() never ran, and the result then stays 0.
    if (on_ && elapsed_ != 0.0) elapsed_ += zmt_serv_iface_dsecnd();
  }
  double seconds() const { return elapsed_; }

 private:
  bool on_;
  double elapsed_ = 0.0;
};

// Used for the call text, where a null pointer prints as 0 and a null or empty string as a blank.
int value(const int* p) { return p ? *p : 0; }
char first(const char* p) { return p && *p ? *p : ' '; }

template <typename... Args>
void trace(double seconds, const char* format, Args... args) {
#if !ZMT_PREV_RELEASE
  // The text is cut at 199 characters. The terminators set before and after formatting keep the
  // line a valid string even if the formatter writes nothing or fills the buffer.
  char line[200];
  line[0] = '\0';
  zmt_serv_snprintf_s(line, sizeof line, sizeof line - 1, format, args...);
  line[199] = '\0';
  zmt_serv_iface_print_verbose_info(kIface, line, seconds);
#endif
}

// The 6 is the length of the name, which fits both "DGETRF" and "DGETRS"; a name of another length
// needs its own value.
void report(const char* name, int32_t code) { cdecl_xerbla(name, &code, 6); }

void trace_dgetrf(double seconds, const int* m, const int* n, const double* a, const int* lda,
                  const int* ipiv, const int* info) {
  trace(seconds, "DGETRF(%d,%d,%p,%d,%p,%d)", value(m), value(n), static_cast<const void*>(a),
        value(lda), static_cast<const void*>(ipiv), value(info));
}

// Pivot scratch of the widened calls: a frame array for up to 16 pivots,
// else a block of the memory manager.
class PivotScratch {
 public:
  // False when a block was needed and could not be obtained.
  bool get(zmt_lapack_int count) {
    // No block is needed here, and data() keeps answering the frame array because heap_ stays
    // null.
    if (count <= kFramePivots && !kPrev) return true;
    // A count of 0 would ask for zero bytes, which the memory manager answers with null, and a
    // negative one would turn into a huge size_t. With n = -5 the request becomes one element.
    count = std::max<zmt_lapack_int>(count, 1);
    heap_ = static_cast<zmt_lapack_int*>(
        zmt_serv_iface_allocate(size_t(count) * sizeof(zmt_lapack_int), 128));
    return heap_ != nullptr;
  }
  zmt_lapack_int* data() { return heap_ ? heap_ : frame_; }
  // Releases the block on every way out of the caller, including the early returns.
  ~PivotScratch() {
    if (heap_) zmt_serv_iface_deallocate(heap_);
  }

 private:
  zmt_lapack_int frame_[kFramePivots] = {};
  zmt_lapack_int* heap_ = nullptr;
};

}  // namespace

extern "C" {

// The first bad argument wins, numbered by its position in the call; position 3 is the matrix
// address, which is not checked. With m = 5, n = 3, lda = 4 the code is 4, info becomes -4 and the
// result is 1. An empty matrix still needs lda of at least 1.
int zmt_lapack_errchk_dgetrf(const int* m, const int* n, const double* a, const int* lda,
                             const int* ipiv, int* info) {
  int code = 0;
  if (*m < 0)
    code = 1;
  else if (*n < 0)
    code = 2;
  else if (*lda < std::max(1, *m))
    code = 4;
  *info = -code;
  if (code == 0) return 0;
  report("DGETRF", code);
  return 1;
}

void DGETRF(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info) {
  // The earlier programs leave the error handler as it is in this entry, unlike in the other
  // three.
  if (!kPrev) zmt_serv_set_xerbla_interface(cdecl_xerbla);
  zmt_serv_set_progress_interface(cdecl_progress);
  const bool tracing = !kPrev && dgetrf_mode.read() == 1;
  CallTimer timer(tracing);

  // Lives to the end of the function, because the earlier programs fill it before the argument
  // check and use it after.
  PivotScratch scratch;
  if (kPrev && kWiden && !scratch.get(std::min<zmt_lapack_int>(*m, *n))) {
    report("DGETRF", kNotEnoughMemory);
    *info = kNoMemoryInfo;
    return;
  }

  if (zmt_lapack_errchk_dgetrf(m, n, a, lda, ipiv, info)) {
    if (tracing) {
      // Nothing runs between the two readings, so a rejected call is traced in the usual form with
      // a time near zero and its negative info.
      timer.start();
      timer.stop();
      trace_dgetrf(timer.seconds(), m, n, a, lda, ipiv, info);
    }
    return;
  }

  if constexpr (kWiden) {
    zmt_lapack_int wm = *m, wn = *n, wlda = *lda, winfo = 0;
    // A 100 by 20 matrix has 20 pivots; that exceeds the 16 of the frame, so 160 bytes come from
    // the memory manager.
    const zmt_lapack_int pivots = std::min(wm, wn);
    if (!kPrev && !scratch.get(pivots)) {
      report("DGETRF", kNotEnoughMemory);
      *info = kNoMemoryInfo;
      return;
    }
    // Starts after the scratch is obtained and stops before the pivots are copied back, so neither
    // counts as factorisation time.
    timer.start();
#if ZMT_PREV_RELEASE
    // Both dimensions must reach the limit: 8192 by 8191 takes the ordinary path.
    if (wm >= kOffloadSize && wn >= kOffloadSize)
      zmt_lapack_ao_dgetrf(&wm, &wn, a, &wlda, scratch.data(), &winfo);
    else
#endif
      zmt_lapack_dgetrf(&wm, &wn, a, &wlda, scratch.data(), &winfo);
    timer.stop();
    *info = static_cast<int>(winfo);
    // Runs whatever info came back, since a factorisation with a zero on the diagonal still has
    // pivots. They are row numbers of at most m, so they fit in an int.
    for (zmt_lapack_int i = 0; i < pivots; ++i) ipiv[i] = static_cast<int>(scratch.data()[i]);
  } else {
    timer.start();
    // Here both integer types are 32 bits wide, so the layer writes the caller's ipiv and info
    // directly. The casts are needed because the 64-bit build still compiles this discarded
    // branch.
    zmt_lapack_dgetrf(reinterpret_cast<const zmt_lapack_int*>(m),
                      reinterpret_cast<const zmt_lapack_int*>(n), a,
                      reinterpret_cast<const zmt_lapack_int*>(lda),
                      reinterpret_cast<zmt_lapack_int*>(ipiv),
                      reinterpret_cast<zmt_lapack_int*>(info));
    timer.stop();
  }
  if (tracing) trace_dgetrf(timer.seconds(), m, n, a, lda, ipiv, info);
}

void DGETRS(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
            const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len) {
  zmt_serv_set_xerbla_interface(cdecl_xerbla);
  const bool tracing = !kPrev && dgetrs_mode.read() == 1;
  CallTimer timer(tracing);

  if constexpr (kWiden) {
    zmt_lapack_int wn = *n, wnrhs = *nrhs, wlda = *lda, wldb = *ldb, winfo = 0;
    PivotScratch scratch;
    // A zero or negative n asks for one element and copies no pivots; n itself reaches the layer
    // unchanged.
    if (!scratch.get(std::max<zmt_lapack_int>(wn, 1))) {
      report("DGETRS", kNotEnoughMemory);
      *info = kNoMemoryInfo;
      return;
    }
    // The pivots are input only, so nothing is copied back after the solve.
    for (zmt_lapack_int i = 0; i < wn; ++i) scratch.data()[i] = ipiv[i];
    timer.start();
    zmt_lapack_dgetrs(trans, &wn, &wnrhs, a, &wlda, scratch.data(), b, &wldb, &winfo, 1);
    timer.stop();
    *info = static_cast<int>(winfo);
  } else {
    timer.start();
    zmt_lapack_dgetrs(trans, reinterpret_cast<const zmt_lapack_int*>(n),
                      reinterpret_cast<const zmt_lapack_int*>(nrhs), a,
                      reinterpret_cast<const zmt_lapack_int*>(lda),
                      reinterpret_cast<const zmt_lapack_int*>(ipiv), b,
                      reinterpret_cast<const zmt_lapack_int*>(ldb),
                      reinterpret_cast<zmt_lapack_int*>(info), 1);
    timer.stop();
  }
  if (tracing)
    trace(timer.seconds(), "DGETRS(%c,%d,%d,%p,%d,%p,%p,%d,%d)", first(trans), value(n),
          value(nrhs), static_cast<const void*>(a), value(lda), static_cast<const void*>(ipiv),
          static_cast<const void*>(b), value(ldb), value(info));
}

int ILAENV(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
           const int* n3, const int* n4, size_t name_len, size_t opts_len) {
  zmt_serv_set_xerbla_interface(cdecl_xerbla);
  const bool tracing = !kPrev && ilaenv_mode.read() == 1;
  CallTimer timer(tracing);
  // Scalars are copied in both builds, so this entry needs neither scratch nor casts.
  const zmt_lapack_int w_ispec = *ispec, w1 = *n1, w2 = *n2, w3 = *n3, w4 = *n4;
  // The earlier programs pass the caller's lengths on.
  const size_t lengths[2] = {kPrev ? name_len : 1, kPrev ? opts_len : 1};
  timer.start();
  const int result = static_cast<int>(
      zmt_lapack_ilaenv(&w_ispec, name, opts, &w1, &w2, &w3, &w4, lengths[0], lengths[1]));
  timer.stop();
  if (tracing)
    trace(timer.seconds(), "ILAENV(%d,%c,%c,%d,%d,%d,%d)", value(ispec), first(name),
          first(opts), value(n1), value(n2), value(n3), value(n4));
  return result;
}

double DLAMCH(const char* cmach, size_t cmach_len) {
  zmt_serv_set_xerbla_interface(cdecl_xerbla);
  const bool tracing = !kPrev && dlamch_mode.read() == 1;
  CallTimer timer(tracing);
  timer.start();
  const double result = zmt_lapack_dlamch(cmach, 1);
  timer.stop();
  if (tracing) trace(timer.seconds(), "DLAMCH(%c)", first(cmach));
  return result;
}

// The other names of the four front ends.
void dgetrf(const int*, const int*, double*, const int*, int*, int*) __attribute__((alias("DGETRF")));
// An alias is the same function at the same address, so a change to the upper-case definition
// reaches its other names. The target must be defined in this source file, under its unmangled
// name.
void dgetrf_(const int*, const int*, double*, const int*, int*, int*) __attribute__((alias("DGETRF")));
void zmt_lapack__dgetrf_(const int*, const int*, double*, const int*, int*, int*)
    __attribute__((alias("DGETRF")));
void dgetrs(const char*, const int*, const int*, const double*, const int*, const int*, double*,
            const int*, int*, size_t) __attribute__((alias("DGETRS")));
void dgetrs_(const char*, const int*, const int*, const double*, const int*, const int*, double*,
             const int*, int*, size_t) __attribute__((alias("DGETRS")));
void zmt_lapack__dgetrs_(const char*, const int*, const int*, const double*, const int*,
                         const int*, double*, const int*, int*, size_t)
    __attribute__((alias("DGETRS")));
int ilaenv(const int*, const char*, const char*, const int*, const int*, const int*, const int*,
           size_t, size_t) __attribute__((alias("ILAENV")));
int ilaenv_(const int*, const char*, const char*, const int*, const int*, const int*, const int*,
            size_t, size_t) __attribute__((alias("ILAENV")));
int zmt_lapack__ilaenv_(const int*, const char*, const char*, const int*, const int*, const int*,
                        const int*, size_t, size_t) __attribute__((alias("ILAENV")));
double dlamch(const char*, size_t) __attribute__((alias("DLAMCH")));
double dlamch_(const char*, size_t) __attribute__((alias("DLAMCH")));
double zmt_lapack__dlamch_(const char*, size_t) __attribute__((alias("DLAMCH")));

#if !ZMT_PREV_RELEASE
// TraceMode keeps this address for good, so it must stay valid for the whole process.
int* zmt_serv_iface_verbose_mode(void) { return zmt_serv_verbose_mode(); }

void zmt_serv_iface_print_verbose_info(int iface, const char* call_text, double seconds) {
  zmt_serv_print_verbose_info(iface, call_text, seconds);
}
#endif

double zmt_serv_iface_dsecnd(void) { return zmt_serv_dsecnd(); }

void* zmt_serv_iface_allocate(size_t size, int alignment) {
  return zmt_serv_allocate(size, alignment);
}

void zmt_serv_iface_deallocate(void* ptr) { zmt_serv_deallocate(ptr); }

}  // extern "C"
