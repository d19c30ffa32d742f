/*
 * Exercises the registry for error and progress callbacks by capturing stdout and comparing it
 * with the exact expected text. A report goes from zmt_serv_xerbla to the installed handler, or to
 * the default printer while the slot is empty. The slot outlives a single test, so the tests that
 * install a handler pass null at the end; a leftover handler would break later ones that expect
 * the default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/messages/error_handler.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string report(const char* name, int32_t code, int len) {
  CaptureStdout();
  zmt_serv_default_xerbla(name, &code, len);
  return GetCapturedStdout();
}

// Codes without a text of their own split by sign: 3 names parameter 3, while -5 and 0 become
// conditions 5 and 0. INT32_MIN has no positive 32-bit counterpart and keeps its minus sign.
TEST(DefaultErrorHandler, PrintsEmptyLineThenMessageByCode) {
  struct Case {
    int32_t code;
    const char* expected;
  } cases[] = {
      {3, "\nZolta ZMT ERROR: Parameter 3 was incorrect on entry to DGETRS.\n"},
      {-5, "\nZolta ZMT INTERNAL ERROR: Condition 5 detected in function DGETRS.\n"},
      {0, "\nZolta ZMT INTERNAL ERROR: Condition 0 detected in function DGETRS.\n"},
      {1000, "\nZolta ZMT INTERNAL ERROR: Insufficient workspace available in function DGETRS.\n"},
      {1001, "\nZolta ZMT ERROR: Incompatible optional parameters on entry to DGETRS.\n"},
      {1089, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRS\n"},
      {1212, "\nZolta ZMT INTERNAL ERROR: Issue accessing coprocessor DGETRS.\n"},
      {1002, "\nZolta ZMT ERROR: Parameter 1002 was incorrect on entry to DGETRS.\n"},
      {INT32_MIN,
       "\nZolta ZMT INTERNAL ERROR: Condition -2147483648 detected in function DGETRS.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(report("DGETRS", c.code, 6), c.expected) << c.code;
}

TEST(DefaultErrorHandler, NamesAreCutToTwentyCharactersAndLength) {
  const char* thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  EXPECT_EQ(report(thirty, 2, 30),
            "\nZolta ZMT ERROR: Parameter 2 was incorrect on entry to ABCDEFGHIJKLMNOPQRST.\n");
  // The length counts, not a terminator: a Fortran name is blank-padded or unterminated.
  const char unterminated[6] = {'D', 'L', 'A', 'S', 'W', 'P'};
  // Six characters are read from an array of exactly six, so a handler that looked for a
  // terminator would run past its end.
  EXPECT_EQ(report(unterminated, 6, 6),
            "\nZolta ZMT ERROR: Parameter 6 was incorrect on entry to DLASWP.\n");
  EXPECT_EQ(report("DGETRFXYZ", 1, 6),
            "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to DGETRF.\n");
  // Length zero leaves the name empty but still prints the message, whereas a null name or a null
  // code prints nothing.
  EXPECT_EQ(report("DGETRF", 1, 0), "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to .\n");
  EXPECT_EQ(report(nullptr, 1, 6), "");
  CaptureStdout();
  zmt_serv_default_xerbla("DGETRF", nullptr, 6);
  EXPECT_EQ(GetCapturedStdout(), "");
}

// Holds copies, because the pointers a handler receives refer to the caller's variables, such as
// the loop variable in the registry test.
struct Seen {
  std::string name;
  int32_t code;
  int len;
};
std::vector<Seen> seen;

void recording_handler(const char* name, const int32_t* code, int len) {
  seen.push_back({std::string(name, static_cast<size_t>(len)), *code, len});
}
void other_handler(const char*, const int32_t*, int) {}

TEST(ErrorHandlerRegistry, InstalledHandlerReceivesEveryReport) {
  seen.clear();
  EXPECT_EQ(zmt_serv_set_xerbla(recording_handler), &zmt_serv_default_xerbla);
  EXPECT_EQ(zmt_serv_set_xerbla(recording_handler), &recording_handler);
  CaptureStdout();
  for (int32_t code : {3, -1, 1089}) zmt_serv_xerbla("DLASWP", &code, 6);
  // A null name or a null code is dropped before it reaches the handler, so the next two calls add
  // nothing to seen.
  int32_t code = 4;
  zmt_serv_xerbla(nullptr, &code, 6);
  zmt_serv_xerbla("DLASWP", nullptr, 6);
  EXPECT_EQ(zmt_serv_check_ptr(nullptr, "xdgemm"), 1);
  EXPECT_EQ(zmt_serv_check_ptr(&code, "xdgemm"), 0);
  EXPECT_EQ(GetCapturedStdout(), "") << "the installed handler replaces the default";
  // Three direct reports plus one from the failed pointer check, which reports code 1089 with the
  // length of its name, 6.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, 3);
  EXPECT_EQ(seen[1].code, -1);
  EXPECT_EQ(seen[2].code, 1089);
  EXPECT_EQ(seen[3].name, "xdgemm");
  EXPECT_EQ(seen[3].code, 1089);
  EXPECT_EQ(seen[3].len, 6);

  // An interface installation leaves the application's handler in place.
  zmt_serv_set_xerbla_interface(cdecl_xerbla);
  EXPECT_EQ(zmt_serv_set_xerbla(nullptr), &recording_handler);
  // Cleared: the default reports again, and the interface fills the empty slot.
  CaptureStdout();
  code = 2;
  zmt_serv_xerbla("DGETRS", &code, 6);
  EXPECT_EQ(GetCapturedStdout(), "\nZolta ZMT ERROR: Parameter 2 was incorrect on entry to DGETRS.\n");
  // The first interface installation finds the slot empty and takes it; the second finds it taken
  // and changes nothing. Reading back with null also clears the slot.
  zmt_serv_set_xerbla_interface(other_handler);
  zmt_serv_set_xerbla_interface(recording_handler);
  EXPECT_EQ(zmt_serv_set_xerbla(nullptr), &other_handler);
}

TEST(ErrorHandlerRegistry, AliasChainEndsInTheDefault) {
  zmt_serv_set_xerbla(other_handler);
  CaptureStdout();
  int32_t code = 4;
  // Prints the default text although other_handler, which prints nothing, is installed.
  cdecl_xerbla("DGETRF", &code, 6);
  EXPECT_EQ(GetCapturedStdout(), "\nZolta ZMT ERROR: Parameter 4 was incorrect on entry to DGETRF.\n");
  zmt_serv_set_xerbla(nullptr);
}

TEST(PointerChecks, WarnVariantIsSilent) {
  int x = 0;
  CaptureStdout();
  EXPECT_EQ(zmt_serv_check_ptr_and_warn(nullptr, "DGEMM"), 1);
  EXPECT_EQ(zmt_serv_check_ptr_and_warn(&x, "DGEMM"), 0);
  EXPECT_EQ(zmt_serv_check_ptr(&x, "gemm"), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStdout();
  EXPECT_EQ(zmt_serv_check_ptr(nullptr, "gemm"), 1);
  EXPECT_EQ(GetCapturedStdout(), "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function gemm\n");
}

// Returns 1 from step 3 on and 0 before it: step 5 gives 1, step 2 gives 0.
int stop_at_step_3(const int32_t*, const int32_t* step, const char*, int) { return *step >= 3; }

TEST(ProgressRegistry, CallbackDecidesAndDefaultContinues) {
  int32_t thread = 0, step = 5;
  EXPECT_EQ(zmt_serv_progress(&thread, &step, "DGETRF", 6), 0);
  EXPECT_EQ(cdecl_progress(&thread, &step, "DGETRF", 6), 0);
  EXPECT_EQ(zmt_serv_set_progress(stop_at_step_3), &zmt_serv_default_progress);
  zmt_serv_set_progress_interface(cdecl_progress);
  EXPECT_EQ(zmt_serv_progress(&thread, &step, "DGETRF", 6), 1);
  step = 2;
  EXPECT_EQ(zmt_serv_progress(&thread, &step, "DGETRF", 6), 0);
  EXPECT_EQ(zmt_serv_set_progress(nullptr), &stop_at_step_3);
  step = 5;
  EXPECT_EQ(zmt_serv_progress(&thread, &step, "DGETRF", 6), 0);
}

}  // namespace
