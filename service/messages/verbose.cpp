/*
 * Turns a finished call's text and duration into a trace line, adds the current thread and memory
 * settings, and sends it to a file or standard output. The tracing mode and the file name are each
 * read from the environment on first use, and a setter can replace them later. First use is
 * double-checked: a flag is tested without a lock, then again under one. Some builds map every
 * lock word to one lock, so the mode and the file name are looked up before another lock is taken.
 * The first traced call also writes a banner.
 */
#include "service/messages/verbose.h"

#include <omp.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/cpu/cbwr.h"
#include "service/base/env.h"
#include "service/memory/memory.h"
#include "service/messages/messages.h"
#include "service/base/safe_string.h"
#include "service/threads/service_lock.h"
#include "service/threads/threads.h"
#include "service/base/timer.h"
#include "service/messages/verbose_internal.h"
#include "service/messages/version.h"

// -1 means the environment has not been read yet; afterwards it is 0 or 1. Its address is handed
// to callers, so it stays a plain int and is accessed here through atomic_ref.
static int zmt_verbose_val = -1;
// Empty stands for standard output, but also for "not read yet"; file_read_done tells the two
// apart.
static char verbose_file_val[4096];

namespace {

constexpr int kStderr = 1;
constexpr int kStdout = 0;
constexpr size_t kFileNameMax = 4096;

// Read-once guards.
std::atomic<int> mode_read_done{0};
int verbose_lock = 0;
std::atomic<int> file_read_done{0};
int verbose_file_lock = 0;
std::atomic<int> printed{0};
int print_lock = 0;
// Setter locks.
int verbose_val_lock = 0;
int verbose_file_set_lock = 0;
// Serialises call lines: they share the printing buffer.
int line_lock = 0;

// Shared by all callers, so a returned name holds only until the next unknown value is formatted.
// Eight hexadecimal digits are the longest case, and 32 bytes hold them with either prefix.
char unknown_branch_text[32];
char unknown_iface_text[32];

void warn(const char* text) { zmt_serv_format_print(kStderr, "ZMT_VERBOSE WARNING: %s\n", 1, text); }

// Opens the file for appending to check that it can be written.
bool can_append(const char* name) {
  FILE* f = std::fopen(name, "a");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Appends formatted pieces to a fixed buffer; a piece that does not fit is
// cut, and every later piece adds nothing.
class Line {
 public:
  // One byte is kept back for the terminator, so a 400-byte buffer takes 399 characters. The size
  // must be at least 1.
  Line(char* buf, size_t size) : buf_(buf), free_(size - 1) { buf_[0] = '\0'; }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (free_ == 0) return;
    va_list args;
    va_start(args, format);
    char* end = buf_ + std::strlen(buf_);
    const int r = zmt_serv_vsnprintf_s(end, free_ + 1, free_, format, args);
    va_end(args);
    // A negative result counts as a full line, which makes later calls return at once. Otherwise
    // the room shrinks by what was written: "0.50ms" takes 399 down to 393.
    free_ = r < 0 ? 0 : free_ - size_t(r);
  }

 private:
  char* buf_;
  size_t free_;
};

// Code 5 has no name and gives "?5"; 20 gives "?14", since the number is hexadecimal.
const char* branch_name(int branch) {
  switch (branch) {
    case 1: return "OFF";
    case 2: return "AUTO";
    case 3: return "COMPATIBLE";
    case 4: return "SSE2";
    case 6: return "SSSE3";
    case 7: return "SSE4_1";
    case 8: return "SSE4_2";
    case 9: return "AVX";
    case 10: return "AVX2";
    case 11: return "AVX512_HC";
    case 12: return "AVX512";
    case 13: return "AVX512_HC_E1";
    default:
      std::snprintf(unknown_branch_text, sizeof unknown_branch_text, "?%x", unsigned(branch));
      return unknown_branch_text;
  }
}

const char* iface_name(int iface) {
  switch (iface) {
    case 1: return "lp64";
    case 2: return "ilp64";
    case -1: return "cdecl";
    case -2: return "stdcall";
    default:
      std::snprintf(unknown_iface_text, sizeof unknown_iface_text, "iface%x", unsigned(iface));
      return unknown_iface_text;
  }
}

// Picks the largest unit in which the value is above 1. The test is strict, so exactly 1 second
// prints as "1000.00ms"; 0.0005 s fails as 0.5 ms and prints as "500.00us". Nanoseconds take
// whatever is left, without decimals, and zero or negative times print "0.00s".
void add_elapsed(Line& line, double seconds) {
  if (seconds <= 0.0) return line.add("%.2fs", 0.0);
  if (seconds > 1.0) return line.add("%.2fs", seconds);
  double v = seconds * 1000.0;
  if (v > 1.0) return line.add("%.2fms", v);
  v *= 1000.0;
  if (v > 1.0) return line.add("%.2fus", v);
  v *= 1000.0;
  line.add("%.0fns", v);
}

// The interface name comes from the call that triggers the banner, and code 0 leaves it out. An
// update number of 0 is left out as well.
void build_banner(char* buf, size_t size, int iface) {
  version_record v;
  zmt_serv_get_version(&v);
  Line line(buf, size);
  line.add("ZMT_VERBOSE Zolta(R) ZMT %d.%d", v.major, v.minor);
  if (v.update > 0) line.add(" Update %d", v.update);
  line.add(" %s build %s for %s %s", v.product_status, v.build, v.platform, v.processor);
  line.add(", %s", "Lnx");
  line.add(" %.2fGHz", zmt_serv_get_max_cpu_frequency());
  if (iface != 0) line.add(" %s", iface_name(iface));
  line.add(" %s", "zolta_thread");
}

// Writes one formatted text of two strings to the output file (named by
// the caller, which looks it up before taking a lock), or to standard output
// when there is none or it cannot be opened.
void write_out(const char* file, const char* format, const char* a, const char* b) {
  if (file[0] != '\0') {
    // The file is opened and closed for every text. Closing also flushes it, which
    // zmt_serv_file_format_print does not do.
    if (FILE* f = std::fopen(file, "a")) {
      zmt_serv_file_format_print(f, format, 2, a, b);
      std::fclose(f);
      return;
    }
    // A file that could be opened earlier may fail now; the text then still appears on standard
    // output, after a warning on standard error.
    warn("unable to open output file. Print to STDOUT");
  }
  zmt_serv_format_print(kStdout, format, 2, a, b);
}

}  // namespace

extern "C" {

int* zmt_serv_verbose_mode(void) {
  if (std::atomic_ref<int>(zmt_verbose_val).load(std::memory_order_acquire) != -1)
    return &zmt_verbose_val;
  if (!mode_read_done.load(std::memory_order_acquire)) {
    zmt_service::lock(&verbose_lock);
    if (!mode_read_done.load(std::memory_order_relaxed)) {
      char buf[128] = {};
      int mode = 0;
      if (zmt_serv_getenv("ZMT_VERBOSE", buf, sizeof buf) > 0) {
        char* end = nullptr;
        // Base 0 also accepts "0x1" and "01". The whole value must be a number, so "1x" or "yes"
        // leaves tracing off.
        const long v = std::strtol(buf, &end, 0);
        if (end != buf && *end == '\0' && int(v) == 1) mode = 1;
      }
      // The mode is stored before the flag, so a thread that sees the flag set never finds -1 in
      // the mode.
      std::atomic_ref<int>(zmt_verbose_val).store(mode, std::memory_order_release);
      mode_read_done.store(1, std::memory_order_release);
    }
    zmt_service::unlock(&verbose_lock);
  }
  return &zmt_verbose_val;
}

// Returns the new mode, not the previous one; an invalid value changes nothing. The first read is
// finished before the store, so another thread's environment read cannot overwrite the value set
// here.
int zmt_serv_verbose(int mode) {
  if (mode != 0 && mode != 1) return -1;
  zmt_serv_verbose_mode();  // read before the lock: it takes one of its own
  zmt_service::lock(&verbose_val_lock);
  std::atomic_ref<int>(zmt_verbose_val).store(mode, std::memory_order_release);
  zmt_service::unlock(&verbose_val_lock);
  return mode;
}

// A name already set by zmt_serv_verbose_output_file wins, since a non-empty name skips the
// environment.
char* zmt_serv_verbose_output_file_mode(void) {
  if (verbose_file_val[0] != '\0' || file_read_done.load(std::memory_order_acquire))
    return verbose_file_val;
  zmt_service::lock(&verbose_file_lock);
  if (verbose_file_val[0] == '\0' && !file_read_done.load(std::memory_order_relaxed)) {
    // Static to keep 4096 bytes off the stack; only the holder of verbose_file_lock uses it.
    static char buf[kFileNameMax];
    if (zmt_serv_getenv("ZMT_VERBOSE_OUTPUT_FILE", buf, int(kFileNameMax)) > 0) {
      zmt_serv_strncpy_s(verbose_file_val, kFileNameMax, buf, kFileNameMax);
      if (!can_append(verbose_file_val)) {
        verbose_file_val[0] = '\0';
        warn("Unable to open verbose output file.");
      }
    }
    // Set even when there was no name or it could not be opened, so the environment is not read
    // again and the warning is not repeated.
    file_read_done.store(1, std::memory_order_release);
  }
  zmt_service::unlock(&verbose_file_lock);
  return verbose_file_val;
}

int zmt_serv_verbose_output_file(const char* name) {
  const size_t len = zmt_serv_strnlen_s(name, kFileNameMax);
  int result = 0;
  zmt_service::lock(&verbose_file_set_lock);
  // A length of 4096 means no terminator was found within the limit, so the longest accepted name
  // has 4095 characters. A refused name also clears the one in use: output then goes to standard
  // output, or to the environment's file if that has not been read yet.
  if (len == 0 || len == kFileNameMax) {
    verbose_file_val[0] = '\0';
    warn("incorrect output filename: too long or empty");
    result = 1;
  } else {
    zmt_serv_strncpy_s(verbose_file_val, kFileNameMax, name, kFileNameMax);
    if (!can_append(verbose_file_val)) {
      verbose_file_val[0] = '\0';
      warn("Unable to open verbose output file.");
      result = 1;
    }
  }
  zmt_service::unlock(&verbose_file_set_lock);
  return result;
}

void zmt_serv_print_verbose_info(int iface, const char* call_text, double seconds) {
  char tail[400];
  Line line(tail, sizeof tail);
  add_elapsed(line, seconds);
  line.add(" CNR:%s", branch_name(zmt_serv_cbwr_get(1)));
  line.add(" Dyn:%d", zmt_serv_get_dynamic());
  // The sense is inverted: status 0 prints 1, and any other status prints 0.
  line.add(" FastMM:%d", zmt_serv_get_fast_mm_status() == 0 ? 1 : 0);
  line.add(" TID:%-2d", omp_get_thread_num());
  const int total = zmt_serv_get_max_threads();
  line.add(" NThr:%d", total);
  static constexpr const char* kDomainFormats[] = {",BLAS:%d", ",FFT:%d", ",VMATH:%d",
                                                   ",SPARSE:%d"};
  // A domain is listed only when its limit differs from the total. With 8 threads in all and 4 for
  // the first domain the line reads "NThr:8,BLAS:4".
  for (int domain = 1; domain <= 4; ++domain) {
    const int count = zmt_serv_domain_get_max_threads(domain);
    if (count != total) line.add(kDomainFormats[domain - 1], count);
  }

  const char* file = zmt_serv_verbose_output_file_mode();
  if (!printed.load(std::memory_order_acquire)) {
    // Built before the lock is taken, so nothing build_banner calls runs while it is held. Racing
    // threads may each build a banner, but the second test lets only one write it.
    char banner[400];
    build_banner(banner, sizeof banner, iface);
    zmt_service::lock(&print_lock);
    if (!printed.load(std::memory_order_relaxed)) {
      write_out(file, "%s%s\n", banner, "");
      // Set after the write, so a thread that skips this block knows the banner is already out and
      // its call line cannot come first.
      printed.store(1, std::memory_order_release);
    }
    zmt_service::unlock(&print_lock);
  }

  zmt_service::lock(&line_lock);
  write_out(file, "ZMT_VERBOSE %s %s\n", call_text ? call_text : "", tail);
  zmt_service::unlock(&line_lock);
}

const char* zmt_verbose_branch_name(int branch) { return branch_name(branch); }

// Takes no lock, so no other thread may be tracing meanwhile. A file name given through the setter
// is forgotten too.
void zmt_verbose_reset_for_tests(void) {
  std::atomic_ref<int>(zmt_verbose_val).store(-1, std::memory_order_release);
  mode_read_done.store(0);
  verbose_file_val[0] = '\0';
  file_read_done.store(0);
  printed.store(0);
}

}  // extern "C"
