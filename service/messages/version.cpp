/*
 * Reports the library's version as a record or as one sentence. The numbers, build and platform
 * are compile-time constants, while the processor text is chosen on each call from the detected
 * CPU type. Both builds share one description table, so 32-bit type codes are first mapped to the
 * 64-bit numbering. The record's text fields point at constant strings, which callers must neither
 * free nor change.
 */
#include "service/messages/version.h"

#include <cstdio>
#include <cstring>

#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/base/safe_string.h"

namespace {

constexpr int kMajor = 2018;
constexpr int kMinor = 0;
constexpr int kUpdate = 3;
constexpr const char* kProductStatus = "Product";
constexpr const char* kBuild = "20180406";
#if ZMT_BITS == 64
constexpr const char* kPlatform = "Zolta(R) 64 architecture";
#else
constexpr const char* kPlatform = "32-bit";
#endif

// Descriptions by the CPU type of the 64-bit programs (8 and 9 are the E1
// generations of 6 and 7).
constexpr const char* kDescriptions[10] = {
    "Zolta(R) Streaming SIMD Extensions 2 (Zolta(R) SSE2) enabled processors",
    nullptr,
    "Zolta(R) Supplemental Streaming SIMD Extensions 3 (Zolta(R) SSSE3) enabled processors",
    "Zolta(R) Streaming SIMD Extensions 4.2 (Zolta(R) SSE4.2) enabled processors",
    "Zolta(R) Advanced Vector Extensions (Zolta(R) AVX) enabled processors",
    "Zolta(R) Advanced Vector Extensions 2 (Zolta(R) AVX2) enabled processors",
    "Zolta(R) Advanced Vector Extensions 512 (Zolta(R) AVX-512) for Zolta(R) Halcyne "
    "Architecture (Zolta(R) HC Architecture) enabled processors",
    "Zolta(R) Advanced Vector Extensions 512 (Zolta(R) AVX-512) enabled processors",
    "Zolta(R) Advanced Vector Extensions 512 (Zolta(R) AVX-512) for Zolta(R) Halcyne "
    "Architecture (Zolta(R) HC Architecture) with support of AVX512_4FMAPS and "
    "AVX512_4VNNIW instruction groups enabled processors",
    "Zolta(R) Advanced Vector Extensions 512 (Zolta(R) AVX-512) with support of Vector "
    "Neural Network Instructions enabled processors",
};
// Used when the CPU check fails, the type is out of range or its table entry is null.
constexpr const char* kGenericDescription = "Zolta(R) Architecture processors";

// The processor's class in the 64-bit programs' numbering.
int class_of_type(int type) {
#if ZMT_BITS == 64
  // The detected type alone does not tell the E1 generations apart, so types 6 and 7 need a
  // further check.
  if (type == 6 && zmt_serv_cpuiswqz()) return 8;
  if (type == 7 && zmt_serv_cpuisqzj()) return 9;
  return type;
#else
  // 32-bit codes: 2 def, 4 sx, 5 sx3, 6 avx, 7 avx2, 8 avx512_hc, 9 avx512,
  // 10 and 11 their E1 generations.
  if (type == 8 && zmt_serv_cpuiswqz()) type = 10;
  if (type == 9 && zmt_serv_cpuisqzj()) type = 11;
  // For example, 7 becomes 5, and an 8 raised to 10 above comes back as 8. Codes not listed, such
  // as 3, give -1, which selects the generic description.
  switch (type) {
    case 2: return 0;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    case 9: return 7;
    case 10: return 8;
    case 11: return 9;
    default: return -1;
  }
#endif
}

const char* processor_description() {
  if (!zmt_serv_zolta_cpu()) return kGenericDescription;
  const int c = class_of_type(zmt_serv_cpu_detect());
  // The range is tested before the table is indexed; entry 1 is null and also ends here.
  if (c < 0 || c > 9 || kDescriptions[c] == nullptr) return kGenericDescription;
  return kDescriptions[c];
}

// The version sentence in `out` (512 bytes); returns its length.
size_t version_sentence(char out[512]) {
  // The parts are appended to what the buffer holds, so it must start as an empty string.
  out[0] = '\0';
  char number[16];
  std::snprintf(number, sizeof number, "%d", kMajor);
  // Adding to '0' gives a digit only for 0 to 9: update 3 becomes "3", but 10 would give ':'. The
  // major number is formatted with snprintf and has no such limit.
  const char minor[2] = {char('0' + kMinor), '\0'};
  const char update[2] = {char('0' + kUpdate), '\0'};
  const char* parts[] = {"Zolta(R) Zemtrix Version ", number, ".", minor, ".", update, " ",
                         kProductStatus, " Build ", kBuild, " for ", kPlatform, " applications"};
  for (const char* p : parts) zmt_serv_strncat_s(out, 512, p, 512);
  return zmt_serv_strnlen_s(out, 512);
}

}  // namespace

extern "C" {

void zmt_serv_get_version(version_record* rec) {
  if (!rec) return;
  rec->major = kMajor;
  rec->minor = kMinor;
  rec->update = kUpdate;
  rec->product_status = kProductStatus;
  rec->build = kBuild;
  rec->processor = processor_description();
  rec->platform = kPlatform;
}

void zmt_serv_get_version_string(char* buf, int len) {
  if (!buf || len <= 0) return;
  char sentence[512];
  const size_t n = version_sentence(sentence);
  // The 64-bit sentence has 98 characters: a len of 100 adds two blanks, and a len of 50 keeps the
  // first 50 characters.
  const size_t copied = n < size_t(len) ? n : size_t(len);
  std::memcpy(buf, sentence, copied);
  std::memset(buf + copied, ' ', size_t(len) - copied);
}

void zmt_serv_get_version_string_c(char* buf, int len) {
  // A length of 0 or below leaves no room for anything, not even the
  // terminator.
  if (!buf || len <= 0) return;
  char sentence[512];
  const size_t n = version_sentence(sentence);
  // The comparison is strict to leave room for the terminator. With 98 characters, a len of 99
  // fits the whole sentence, while 98 keeps 97.
  const size_t copied = n < size_t(len) ? n : size_t(len) - 1;
  std::memcpy(buf, sentence, copied);
  buf[copied] = '\0';
}

}  // extern "C"
