/*
 * Reports errors and progress through two process-wide atomic pointers, in which null stands for
 * the built-in default. zmt_serv_xerbla and zmt_serv_progress load their pointer and call what it
 * selects; the set functions swap it, and their _interface forms fill it only while it is null. A
 * null work buffer enters the error path through zmt_serv_check_ptr. The cdecl_ entries start
 * forwarding chains that do not read these pointers, so they take effect in normal reporting only
 * once installed as handler or callback.
 */
#include "service/messages/error_handler.h"

#include <atomic>

#include "service/messages/messages.h"
#include "service/base/safe_string.h"

namespace {

std::atomic<zmt_xerbla_fn> zmt_xerbla_address{nullptr};
std::atomic<zmt_progress_fn> zmt_progress_address{nullptr};

constexpr int kNameShown = 20;  // reported routine names are cut to this

enum XerblaCode : int32_t {
  kInsufficientWorkspace = 1000,
  kIncompatibleOptions = 1001,
  kNotEnoughWorkMemory = 1089,
  kCoprocessorAccess = 1212,
};

// Message numbers are separate from the codes above: 1000 prints message 8 and 1001 message 9,
// while 1089 and 1212 keep their number.
enum Message : int {
  kMsgParameterIncorrect = 6,
  kMsgCondition = 7,
  kMsgWorkspace = 8,
  kMsgOptions = 9,
  kMsgWorkMemory = 1089,
  kMsgCoprocessor = 1212,
};

constexpr int kStdout = 0;

}  // namespace

extern "C" {

void zmt_serv_default_xerbla(const char* name, const int32_t* code, int name_len) {
  if (name == nullptr || code == nullptr) return;
  char shown[kNameShown + 2] = {};
  // Clamped to 0 through 20, so the terminator stays inside the buffer: a length of 25 gives 20,
  // and -3 gives 0, an empty name.
  const int n = name_len < kNameShown ? (name_len > 0 ? name_len : 0) : kNameShown;
  if (n > 0) zmt_serv_strncpy_s(shown, sizeof shown, name, static_cast<size_t>(n));
  shown[n] = '\0';

  zmt_serv_print(kStdout, 0, 0);
  const int32_t c = *code;
  switch (c) {
    case kInsufficientWorkspace: zmt_serv_print(kStdout, kMsgWorkspace, 1, shown); break;
    case kIncompatibleOptions: zmt_serv_print(kStdout, kMsgOptions, 1, shown); break;
    case kCoprocessorAccess: zmt_serv_print(kStdout, kMsgCoprocessor, 1, shown); break;
    case kNotEnoughWorkMemory: zmt_serv_print(kStdout, kMsgWorkMemory, 1, shown); break;
    default:
      if (c > 0) {
        zmt_serv_print(kStdout, kMsgParameterIncorrect, 2, static_cast<int>(c), shown);
      } else {
        // Negated without overflow: the most negative code has no positive
        // 32-bit counterpart and prints as itself.
        const int negated = static_cast<int>(0u - static_cast<uint32_t>(c));
        // Code -3 is shown as 3 and code 0 as 0.
        zmt_serv_print(kStdout, kMsgCondition, 2, negated, shown);
      }
  }
}

int zmt_serv_xerbla(const char* name, const int32_t* code, int name_len) {
  if (name == nullptr || code == nullptr) return 0;
  // Loaded once, so the pointer tested is the one called even if another thread swaps the handler
  // in between.
  zmt_xerbla_fn handler = zmt_xerbla_address.load(std::memory_order_acquire);
  (handler != nullptr ? handler : zmt_serv_default_xerbla)(name, code, name_len);
  return 0;
}

// Never returns null, so the result can be called directly. Passing back a returned default stores
// it as a real handler, after which zmt_serv_set_xerbla_interface no longer installs anything;
// pass null to clear the pointer.
zmt_xerbla_fn zmt_serv_set_xerbla(zmt_xerbla_fn handler) {
  zmt_xerbla_fn previous = zmt_xerbla_address.exchange(handler);
  return previous != nullptr ? previous : zmt_serv_default_xerbla;
}

void zmt_serv_set_xerbla_interface(zmt_xerbla_fn handler) {
  zmt_xerbla_fn none = nullptr;
  // Succeeds only while the pointer is null. A handler already present stays, and the caller is
  // not told.
  zmt_xerbla_address.compare_exchange_strong(none, handler);
}

int zmt_serv_default_progress(const int32_t*, const int32_t*, const char*, int) { return 0; }

int zmt_serv_progress(const int32_t* thread, const int32_t* step, const char* name, int name_len) {
  zmt_progress_fn callback = zmt_progress_address.load(std::memory_order_acquire);
  // The callback's result goes back unchanged; the default returns 0, which lets the work
  // continue.
  return (callback != nullptr ? callback : zmt_serv_default_progress)(thread, step, name, name_len);
}

zmt_progress_fn zmt_serv_set_progress(zmt_progress_fn callback) {
  zmt_progress_fn previous = zmt_progress_address.exchange(callback);
  return previous != nullptr ? previous : zmt_serv_default_progress;
}

void zmt_serv_set_progress_interface(zmt_progress_fn callback) {
  zmt_progress_fn none = nullptr;
  zmt_progress_address.compare_exchange_strong(none, callback);
}

int zmt_serv_check_ptr(const void* ptr, const char* name) {
  if (ptr != nullptr) return 0;
  // The handler receives the address of this local, so it must not keep the pointer after
  // returning.
  const int32_t code = kNotEnoughWorkMemory;
  zmt_serv_xerbla(name, &code, static_cast<int>(zmt_serv_strnlen_s(name, ZMT_SAFE_STR_MAX)));
  return 1;
}

int zmt_serv_check_ptr_and_warn(const void* ptr, const char*) { return ptr == nullptr ? 1 : 0; }

// The names under which an application supplies its own handler and
// callback. Each is a weak definition: a program that defines one of them
// links, its definition takes the place of the library's, and the chain
// before it reaches the program's routine. Without one, each forwards to the
// next and the chains end in the defaults. The two cdecl_ entries, which the
// front ends install, are the library's own and stay strong.
#define ZMT_APPLICATION_NAME __attribute__((weak))

ZMT_APPLICATION_NAME void XERBLA(const char* name, const int32_t* code, int name_len) {
  // Calls the default directly, not zmt_serv_xerbla: with cdecl_xerbla installed as the handler,
  // going through the pointer would lead back into this chain without end.
  zmt_serv_default_xerbla(name, code, name_len);
}
ZMT_APPLICATION_NAME void XERBLA_(const char* name, const int32_t* code, int name_len) {
  XERBLA(name, code, name_len);
}
ZMT_APPLICATION_NAME void xerbla_(const char* name, const int32_t* code, int name_len) {
  XERBLA_(name, code, name_len);
}
ZMT_APPLICATION_NAME void xerbla(const char* name, const int32_t* code, int name_len) {
  xerbla_(name, code, name_len);
}
void cdecl_xerbla(const char* name, const int32_t* code, int name_len) {
  xerbla(name, code, name_len);
}

ZMT_APPLICATION_NAME int ZMT_PROGRESS(const int32_t* thread, const int32_t* step, const char* name,
                                      int name_len) {
  return zmt_serv_default_progress(thread, step, name, name_len);
}
ZMT_APPLICATION_NAME int ZMT_PROGRESS_(const int32_t* thread, const int32_t* step, const char* name,
                                       int name_len) {
  return ZMT_PROGRESS(thread, step, name, name_len);
}
ZMT_APPLICATION_NAME int zmt_progress_(const int32_t* thread, const int32_t* step, const char* name,
                                       int name_len) {
  return ZMT_PROGRESS_(thread, step, name, name_len);
}
ZMT_APPLICATION_NAME int zmt_progress(const int32_t* thread, const int32_t* step, const char* name,
                                      int name_len) {
  return zmt_progress_(thread, step, name, name_len);
}
// A program that defines zmt_progress_ is reached through zmt_progress, and the two uppercase
// names behind it then run only if its routine calls them.
int cdecl_progress(const int32_t* thread, const int32_t* step, const char* name, int name_len) {
  return zmt_progress(thread, step, name, name_len);
}
}
