#include "service/messages/messages.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nl_types.h>
#include <string>

#include "service/base/env.h"
#include "service/messages/messages_internal.h"
#include "service/base/safe_string.h"

namespace {

constexpr size_t kBufSize = 512;
constexpr const char* kCatalogName = "zmt_msg.cat";
constexpr int kCatalogSet = 1;

// All printing is serialised: the shared buffers and the catalog state are
// used under this lock, so concurrent messages never mix.
std::mutex print_lock;
char print_buf[kBufSize];
char get_msg_buf[kBufSize];

int first_msg = 1;
int use_internal_msg = 1;
nl_catd message_catalog = reinterpret_cast<nl_catd>(-1);

bool catalog_open() { return message_catalog != reinterpret_cast<nl_catd>(-1); }

// First lookup of the process: open the catalog, and when that fails retry
// once with LANG cut at its first '.' (a code-set suffix).
void try_catalog() {
  first_msg = 0;
  message_catalog = catopen(kCatalogName, 0);
  if (!catalog_open()) {
    char lang[64] = {};
    if (zmt_serv_getenv("LANG", lang, sizeof lang) > 0) {
      char cut[64] = {};
      zmt_serv_strncpy_s(cut, sizeof cut, lang, sizeof cut - 1);
      cut[63] = '\0';
      if (char* dot = std::strchr(cut, '.')) {
        *dot = '\0';
        setenv("LANG", cut, 1);
        message_catalog = catopen(kCatalogName, 0);
      }
    }
  }
  if (catalog_open()) use_internal_msg = 0;
}

// Text of a nonzero message number; print_lock held. A catalog text is used
// only when it asks for the same arguments as the table's text: the text
// becomes a printf format, and the catalog that opens depends on NLSPATH
// and LANG, which come from outside the program.
const char* lookup(int number) {
  const char* table_text =
      number >= 0 && number < ZMT_MSGTAB_SIZE ? zmt_msgtab[number].text : "";
  if (first_msg) try_catalog();
  if (use_internal_msg || number < 0 || number >= ZMT_MSGTAB_SIZE) return table_text;
  const char* text = catgets(message_catalog, kCatalogSet, number, table_text);
  if (text == nullptr || !zmt_serv_same_conversions(table_text, text)) return table_text;
  return text;
}

// Formats into a shared buffer. A text that does not fit is cut at the
// buffer's end (a long file or program name shortens the line instead of
// losing it).
void format_into(char* buf, const char* format, va_list args) {
  buf[0] = '\0';
  zmt_serv_vsnprintf_s(buf, kBufSize, SIZE_MAX, format, args);
}

FILE* stream_for(int destination) {
  return destination == 1 && stderr != nullptr ? stderr : stdout;
}

// Signature of the arguments a printf format consumes: one token per
// argument (conversion class plus length modifier, '*' for a width or
// precision taken from the arguments). False for a format that writes
// through an argument (%n), addresses arguments by position, or is not
// understood.
bool argument_signature(const char* format, std::string& sig) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) ++p;
    for (int field = 0; field < 2; ++field) {  // width, then precision
      if (field == 1) {
        if (*p != '.') break;
        ++p;
      }
      if (*p == '*') {
        sig += "*;";
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
      if (*p == '$') return false;
    }
    std::string length;
    while (*p != '\0' && std::strchr("hlLqjzZt", *p) != nullptr) length += *p++;
    if (length == "q" || length == "L") length = "ll";  // the same 64-bit argument for integers
    if (length == "Z") length = "z";
    char cls;
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        cls = 'i';
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        cls = 'f';
        if (length == "l") length.clear();  // %lf is %f
        break;
      case 's': cls = 's'; break;
      case 'p': cls = 'p'; break;
      case 'm':
        if (!length.empty()) return false;
        continue;  // consumes nothing
      default:
        return false;  // %n, positional or unknown conversions
    }
    sig += cls;
    sig += length;
    sig += ';';
  }
  return true;
}

}  // namespace

bool zmt_serv_same_conversions(const char* table_text, const char* catalog_text) {
  std::string want, have;
  return table_text != nullptr && catalog_text != nullptr &&
         argument_signature(table_text, want) && argument_signature(catalog_text, have) &&
         want == have;
}

extern "C" {

int zmt_serv_print(int destination, int number, int count, ...) {
  std::lock_guard<std::mutex> guard(print_lock);
  FILE* out = stream_for(destination);
  if (number != 0) {
    const char* text = lookup(number);
    va_list args;
    va_start(args, count);
    format_into(print_buf, text, args);
    va_end(args);
    std::fprintf(out, "%s", print_buf);
    std::fflush(nullptr);
  }
  std::fprintf(out, "%s", "\n");
  std::fflush(nullptr);
  return 0;
}

const char* zmt_serv_get_msg(int number, int count, ...) {
  if (number == 0) return "";
  std::lock_guard<std::mutex> guard(print_lock);
  const char* text = lookup(number);
  if (count < 1) return text;
  va_list args;
  va_start(args, count);
  format_into(get_msg_buf, text, args);
  va_end(args);
  return get_msg_buf;
}

int zmt_serv_format_print(int destination, const char* format, int count, ...) {
  if (count < 1) return 0;
  std::lock_guard<std::mutex> guard(print_lock);
  va_list args;
  va_start(args, count);
  format_into(print_buf, format, args);
  va_end(args);
  std::fprintf(stream_for(destination), "%s", print_buf);
  std::fflush(nullptr);
  return 0;
}

int zmt_serv_file_format_print(FILE* file, const char* format, int count, ...) {
  if (count < 1 || file == nullptr) return 0;
  std::lock_guard<std::mutex> guard(print_lock);
  va_list args;
  va_start(args, count);
  format_into(print_buf, format, args);
  va_end(args);
  std::fputs(print_buf, file);
  return 0;
}

void zmt_serv_messages_reset_for_tests(void) {
  std::lock_guard<std::mutex> guard(print_lock);
  if (catalog_open()) catclose(message_catalog);
  message_catalog = reinterpret_cast<nl_catd>(-1);
  first_msg = 1;
  use_internal_msg = 1;
}

int zmt_serv_messages_catalog_untried_for_tests(void) { return first_msg; }
int zmt_serv_messages_use_table_for_tests(void) { return use_internal_msg; }
}
