/*
 * Bounded string, memory and formatting routines. In the checked string and memory functions a
 * violation goes through str_fail or mem_fail, which call the installed handler of that kind and
 * hand back the error code; the length and token functions return 0 or null instead. The two
 * handler pointers are the only state kept here, and they are atomic, so they can be replaced
 * while other threads work. The formatted-output functions report through their return value and
 * call no handler. The blank-padded pair at the end neither writes nor expects terminators.
 */
#include "service/base/safe_string.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Null until the first setter call; the setters turn null into the ignoring handler, so null is
// not stored again. While null, a violation calls nothing.
std::atomic<zmt_constraint_handler_fn> str_handler{nullptr};
std::atomic<zmt_constraint_handler_fn> mem_handler{nullptr};

// The handler runs before the code is returned and might not come back, so callers that clear
// their destination do it before calling this.
int str_fail(const char* message, int code) {
  zmt_serv_invoke_safe_str_constraint_handler(message, nullptr, code);
  return code;
}

int mem_fail(const char* message, int code) {
  zmt_serv_invoke_safe_mem_constraint_handler(message, nullptr, code);
  return code;
}

// True when [a, a + an) and [b, b + bn) share a byte.
bool ranges_overlap(const void* a, size_t an, const void* b, size_t bn) {
  // Compared as integers, because ordering pointers into different objects has no guaranteed
  // meaning. Using the distance avoids computing an end address that could wrap.
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb ? pb - pa < an : pa - pb < bn;
}

// Copies up to `slen` characters of src to dest (room: `room` bytes) and
// terminates. The copy stops with 404 when either cursor reaches the start
// of the other object, with 406 when the room runs out before the
// terminator is placed.
int bounded_copy(char* dest, size_t room, const char* src, size_t slen) {
  // Only the lower pointer can run into the other object, so that one is watched. With equal
  // pointers src is watched and the copy stops at once with 404.
  const char* bumper = dest < src ? src : dest;
  const bool dest_runs_into_src = dest < src;
  while (room > 0) {
    // Comes before the slen test, so the terminator is not written over the first byte of src.
    if ((dest_runs_into_src ? static_cast<const char*>(dest) : src) == bumper) return ZMT_ESOVRLP;
    // With room 4 and source "abcd", slen 3 stores "abc" and returns 0, while slen 4 spends all
    // the room on characters and ends in 406.
    if (slen == 0) {
      *dest = '\0';
      return 0;
    }
    *dest = *src;
    if (*dest == '\0') return 0;
    --room;
    --slen;
    ++dest;
    ++src;
  }
  return ZMT_ESNOSPC;
}

}  // namespace

extern "C" {

void zmt_serv_ignore_handler_s(const char*, void*, int) {}

zmt_constraint_handler_fn zmt_serv_set_str_constraint_handler_s(zmt_constraint_handler_fn handler) {
  // The exchange is one atomic step, so of two concurrent setters each gets back the handler it
  // really replaced.
  return str_handler.exchange(handler != nullptr ? handler : zmt_serv_ignore_handler_s);
}

zmt_constraint_handler_fn zmt_serv_set_mem_constraint_handler_s(zmt_constraint_handler_fn handler) {
  return mem_handler.exchange(handler != nullptr ? handler : zmt_serv_ignore_handler_s);
}

void zmt_serv_invoke_safe_str_constraint_handler(const char* message, void* ptr, int error) {
  // Loaded once, so the handler tested is the one called even if it is replaced meanwhile.
  if (auto h = str_handler.load()) h(message, ptr, error);
}

void zmt_serv_invoke_safe_mem_constraint_handler(const char* message, void* ptr, int error) {
  if (auto h = mem_handler.load()) h(message, ptr, error);
}

size_t zmt_serv_strnlen_s(const char* s, size_t dmax) {
  // A null string counts as empty and calls no handler, unlike the two size violations below,
  // which also return 0.
  if (s == nullptr) return 0;
  if (dmax == 0) return str_fail("strnlen_s: dmax is 0", ZMT_ESZEROL), 0;
  if (dmax > ZMT_SAFE_STR_MAX) return str_fail("strnlen_s: dmax exceeds max", ZMT_ESLEMAX), 0;
  // The bound is tested before each read, so text without a terminator gives dmax and nothing past
  // it is read.
  size_t n = 0;
  while (n < dmax && s[n] != '\0') ++n;
  return n;
}

int zmt_serv_strncpy_s(char* dest, size_t dmax, const char* src, size_t slen) {
  // The first three failures leave dest alone, since without a valid pointer and size nothing may
  // be written.
  if (dest == nullptr) return str_fail("strncpy_s: dest is null", ZMT_ESNULLP);
  if (dmax == 0) return str_fail("strncpy_s: dmax is 0", ZMT_ESZEROL);
  if (dmax > ZMT_SAFE_STR_MAX) return str_fail("strncpy_s: dmax exceeds max", ZMT_ESLEMAX);
  // From here on dest is usable, so each failure empties it before the handler is called.
  const char* why = nullptr;
  int code = 0;
  if (src == nullptr) {
    why = "strncpy_s: src is null", code = ZMT_ESNULLP;
  } else if (slen == 0) {
    // A zero slen is an error here, whereas strncat_s does not reject it.
    why = "strncpy_s: slen is zero", code = ZMT_ESZEROL;
  } else if (slen > ZMT_SAFE_STR_MAX) {
    why = "strncpy_s: slen exceeds max", code = ZMT_ESLEMAX;
  } else {
    // May have stored part of src before failing; the cleared first byte below keeps that part
    // from being read as a string.
    code = bounded_copy(dest, dmax, src, slen);
    if (code == 0) return 0;
    why = code == ZMT_ESOVRLP ? "strncpy_s: overlapping objects"
                              : "strncpy_s: not enough space for src";
  }
  *dest = '\0';
  return str_fail(why, code);
}

int zmt_serv_strncat_s(char* dest, size_t dmax, const char* src, size_t slen) {
  if (dest == nullptr) return str_fail("strncat_s: dest is null", ZMT_ESNULLP);
  if (src == nullptr) return str_fail("strncat_s: src is null", ZMT_ESNULLP);
  if (slen > ZMT_SAFE_STR_MAX) return str_fail("strncat_s: slen exceeds max", ZMT_ESLEMAX);
  if (dmax == 0) return str_fail("strncat_s: dmax is 0", ZMT_ESZEROL);
  if (dmax > ZMT_SAFE_STR_MAX) return str_fail("strncat_s: dmax exceeds max", ZMT_ESLEMAX);
  // The search stops at dmax, so an unterminated dest is detected without reading beyond it.
  const void* end = std::memchr(dest, '\0', dmax);
  const char* why;
  int code;
  if (end == nullptr) {
    why = "strncat_s: dest unterminated", code = ZMT_ESUNTERM;
  } else {
    size_t used = static_cast<const char*>(end) - dest;
    // The appended text must not run into src, nor src into the text dest
    // already holds.
    size_t src_len = 0;
    while (src_len < slen && src[src_len] != '\0') ++src_len;
    // Tests all dmax bytes of dest, not just the used ones. The source terminator is counted only
    // when it lies within slen, since otherwise the copy does not read it.
    if (ranges_overlap(dest, dmax, src, src_len < slen ? src_len + 1 : src_len)) {
      why = "strncat_s: overlapping objects", code = ZMT_ESOVRLP;
    } else {
      // The terminator was found inside dmax, so at least one byte of room remains. With dmax 8
      // and dest "abc" the room is 5: "defg" fits, "defgh" gives 406 and dest is emptied.
      code = bounded_copy(dest + used, dmax - used, src, slen);
      if (code == 0) return 0;
      why = code == ZMT_ESOVRLP ? "strncat_s: overlapping objects"
                                : "strncat_s: not enough space for src";
    }
  }
  *dest = '\0';
  return str_fail(why, code);
}

// The caller holds the scan state: *ptr is the next position and *dmax the size left, both updated
// after a token. The first call passes the text, later ones a null dest. With ",,ab,c", *dmax 7
// and delimiter ",", the first call returns "ab" and leaves *dmax 2, the second returns "c" and
// leaves 1, the third returns null. The text itself is modified.
char* zmt_serv_strtok_s(char* dest, size_t* dmax, const char* delim, char** ptr) {
  constexpr size_t kMaxDelimiters = 16;
  if (dmax == nullptr) return str_fail("strtok_s: dmax is NULL", ZMT_ESNULLP), nullptr;
  if (*dmax == 0) return str_fail("strtok_s: dmax is 0", ZMT_ESZEROL), nullptr;
  if (*dmax > ZMT_SAFE_STR_MAX) return str_fail("strtok_s: dmax exceeds max", ZMT_ESLEMAX), nullptr;
  if (delim == nullptr) return str_fail("strtok_s: src is null", ZMT_ESNULLP), nullptr;
  if (ptr == nullptr) return str_fail("strtok_s: ptr is null", ZMT_ESNULLP), nullptr;
  size_t ndelim = 0;
  while (delim[ndelim] != '\0') {
    // Sixteen delimiters pass; a seventeenth is reported as unterminated, which bounds this scan.
    if (++ndelim > kMaxDelimiters)
      return str_fail("strtok_s: src is unterminated", ZMT_ESUNTERM), nullptr;
  }
  if (dest == nullptr) dest = *ptr;
  // No text and no saved position: null without a handler call.
  if (dest == nullptr) return nullptr;
  // ndelim leaves out the terminator, so '\0' never matches, and an empty delim makes all the
  // remaining text one token.
  auto is_delim = [&](char c) { return std::memchr(delim, c, ndelim) != nullptr; };

  size_t left = *dmax;
  // The text may end exactly at the remaining size; only characters past it
  // are an overrun.
  while (*dest != '\0' && is_delim(*dest)) {
    ++dest;
    if (--left == 0 && *dest != '\0')
      return str_fail("strtok_s: dest is unterminated", ZMT_ESUNTERM), nullptr;
  }
  // Only delimiters were left. *ptr stays on the terminator, so a further call with a null dest
  // gives null again.
  if (*dest == '\0') {
    *ptr = dest;
    *dmax = left;
    return nullptr;
  }
  char* token = dest;
  while (*dest != '\0') {
    // The delimiter is overwritten to end the token, and the size left drops by one for it.
    if (is_delim(*dest)) {
      *dest = '\0';
      *ptr = dest + 1;
      *dmax = left - 1;
      return token;
    }
    ++dest;
    if (--left == 0 && *dest != '\0')
      return str_fail("strtok_s: dest is unterminated", ZMT_ESUNTERM), nullptr;
  }
  *ptr = dest;
  *dmax = left;
  return token;
}

void zmt_serv_mem_prim_set(void* dest, size_t length, uint8_t value) {
  std::memset(dest, value, length);
}

void zmt_serv_mem_prim_move(void* dest, const void* src, size_t length) {
  std::memmove(dest, src, length);
}

int zmt_serv_memcpy_s(void* dest, size_t dmax, const void* src, size_t n) {
  if (dest == nullptr) return mem_fail("memcpy_s: dest is NULL", ZMT_ESNULLP);
  if (dmax == 0) return mem_fail("memcpy_s: dmax is 0", ZMT_ESZEROL);
  if (dmax > ZMT_SAFE_MEM_MAX) return mem_fail("memcpy_s: dmax exceeds max", ZMT_ESLEMAX);
  const char* why = nullptr;
  int code = 0;
  auto d = reinterpret_cast<uintptr_t>(dest);
  auto s = reinterpret_cast<uintptr_t>(src);
  if (n == 0) {
    why = "memcpy_s: smax is 0", code = ZMT_ESZEROL;
  } else if (n > dmax) {
    why = "memcpy_s: smax exceeds dmax", code = ZMT_ESLEMAX;
  } else if (src == nullptr) {
    why = "memcpy_s: src is NULL", code = ZMT_ESNULLP;
  } else if ((s > d && s - d < dmax) || (d > s && d - s < n)) {
    // The first half measures against dmax, not n: with dmax 16, n 4 and src at dest + 8 the
    // copied bytes do not meet, yet this gives 404, because a failure may clear all of dest. Equal
    // pointers pass and copy onto themselves.
    why = "memcpy_s: overlap undefined", code = ZMT_ESOVRLP;
  } else {
    zmt_serv_mem_prim_move(dest, src, n);
    return 0;
  }
  // Clears all dmax bytes, not just n. After an overlap this also wipes the part of src that lies
  // inside dest.
  zmt_serv_mem_prim_set(dest, dmax, 0);
  return mem_fail(why, code);
}

// Has no upper size limit and leaves dest untouched on failure. Overlap is judged on the n copied
// bytes only, and equal pointers are rejected, both unlike memcpy_s.
int zmt_serv_memcpy_unbounded_s(void* dest, size_t dmax, const void* src, size_t n) {
  if (dest == nullptr) return mem_fail("memcpy_s: dest is NULL", ZMT_ESNULLP);
  if (dmax == 0) return mem_fail("memcpy_s: dmax is 0", ZMT_ESZEROL);
  if (n == 0) return mem_fail("memcpy_s: smax is 0", ZMT_ESZEROL);
  if (n > dmax) return mem_fail("memcpy_s: smax exceeds dmax", ZMT_ESLEMAX);
  if (src == nullptr) return mem_fail("memcpy_s: src is NULL", ZMT_ESNULLP);
  if (ranges_overlap(dest, n, src, n)) return mem_fail("memcpy_s: overlap undefined", ZMT_ESOVRLP);
  std::memcpy(dest, src, n);
  return 0;
}

// Overlap is allowed here, so no range test is made and the copy must remain a memmove.
int zmt_serv_memmove_unbounded_s(void* dest, size_t dmax, const void* src, size_t n) {
  if (dest == nullptr) return mem_fail("memmove_s: dest is null", ZMT_ESNULLP);
  if (dmax == 0) return mem_fail("memmove_s: dmax is 0", ZMT_ESZEROL);
  if (n == 0) return mem_fail("memmove_s: smax is 0", ZMT_ESZEROL);
  if (n > dmax) return mem_fail("memmove_s: smax exceeds max", ZMT_ESLEMAX);
  if (src == nullptr) return mem_fail("memmove_s: src is null", ZMT_ESNULLP);
  std::memmove(dest, src, n);
  return 0;
}

int zmt_serv_vsprintf_s(char* buf, size_t size, const char* format, va_list args) {
  if (buf == nullptr || format == nullptr || size == 0) return -1;
  // The largest int length, 2^31 - 1, is still below this cap, so capping size rejects no length
  // that vsnprintf can return.
  constexpr size_t kLargest = size_t{1} << 31;
  if (size > kLargest) size = kLargest;
  int n = std::vsnprintf(buf, size, format, args);
  // n is the length the whole text needs, not what was stored: with size 8, seven characters
  // return 7, while eight empty the buffer and return -1.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

int zmt_serv_sprintf_s(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = zmt_serv_vsprintf_s(buf, size, format, args);
  va_end(args);
  return n;
}

// Formats into at most min(size, count + 1) bytes. A text longer than count
// (count below size) keeps its cut form and gives -1; a text that does not
// fit the buffer at all (count not below size) empties it and gives -1,
// unless count is the largest size, which asks for the cut text.
int zmt_serv_vsnprintf_s(char* buf, size_t size, size_t count, const char* format, va_list args) {
  if (buf == nullptr || format == nullptr || size == 0) return -1;
  const bool count_limits = count < size;
  // count + 1 cannot wrap, because count is below size in that case.
  const size_t room = count_limits ? count + 1 : size;
  int n = std::vsnprintf(buf, room, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  // With "abcdef", size 10 and count 4 the buffer keeps "abcd" and the result is -1.
  if (count_limits) return static_cast<size_t>(n) > count ? -1 : n;
  if (static_cast<size_t>(n) >= size) {
    // With "abcdef" and size 5, count 5 empties the buffer, while count SIZE_MAX keeps "abcd";
    // both return -1.
    if (count != SIZE_MAX) buf[0] = '\0';
    return -1;
  }
  return n;
}

int zmt_serv_snprintf_s(char* buf, size_t size, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = zmt_serv_vsnprintf_s(buf, size, count, format, args);
  va_end(args);
  return n;
}

// This and the stdout and stderr variants pass on vfprintf's own result, negative on an error.
int zmt_serv_vfprintf_s(FILE* stream, const char* format, va_list args) {
  return std::vfprintf(stream, format, args);
}

int zmt_serv_vfprintf_stdout_s(const char* format, va_list args) {
  return std::vfprintf(stdout, format, args);
}

int zmt_serv_vfprintf_stderr_s(const char* format, va_list args) {
  return std::vfprintf(stderr, format, args);
}

int zmt_serv_printf_s(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stdout, format, args);
  va_end(args);
  return n;
}

int zmt_serv_fprintf_stdout_s(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stdout, format, args);
  va_end(args);
  return n;
}

int zmt_serv_fprintf_stderr_s(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stderr, format, args);
  va_end(args);
  return n;
}

int zmt_serv_fprintf_s(FILE* stream, const char* format, ...) {
  if (stream == nullptr) return 1;
  char local[512];
  local[0] = '\0';
  va_list args;
  va_start(args, format);
  // Up to 511 characters fit. A longer text leaves local empty, so nothing is written and the
  // result is -1.
  int n = zmt_serv_vsprintf_s(local, sizeof local, format, args);
  va_end(args);
  std::fputs(local, stream);
  return n;
}

int zmt_serv_sscanf_s(const char* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsscanf(s, format, args);
  va_end(args);
  return n;
}

int zmt_serv_fscanf_s(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfscanf(stream, format, args);
  va_end(args);
  return n;
}

int zmt_serv_strcpy(char* dest, const char* src, int dest_len, int src_len) {
  // With dest_len 6 and "abc" of length 3, dest becomes "abc" plus three blanks and 3 is returned.
  // Negative lengths count as 0.
  int n = dest_len < src_len ? dest_len : src_len;
  if (n < 0) n = 0;
  std::memmove(dest, src, static_cast<size_t>(n));
  for (int i = n; i < dest_len; ++i) dest[i] = ' ';
  return n;
}

void zmt_serv_strcat2(char* dest, const char* src1, const char* src2, int dest_len, int len1,
                      int len2) {
  if (dest_len <= 0) return;
  // With dest_len 5, "abc" and "defg", first is 3 and end is 5, giving "abcde".
  int first = len1 < dest_len ? (len1 > 0 ? len1 : 0) : dest_len;
  std::memmove(dest, src1, static_cast<size_t>(first));
  // Summed in a wider type, since two int lengths can exceed the int range.
  long long total = static_cast<long long>(first) + (len2 > 0 ? len2 : 0);
  int end = total < dest_len ? static_cast<int>(total) : dest_len;
  // Runs after the first part is stored, so src2 must not share those leading bytes of dest.
  std::memmove(dest + first, src2, static_cast<size_t>(end - first));
  for (int i = end; i < dest_len; ++i) dest[i] = ' ';
}
}
