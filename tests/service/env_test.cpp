/*
 * Checks the environment reader: what it returns, what it leaves in the caller's buffer, and which
 * names it shows in restricted mode. Most cases go through read(), which supplies a marked buffer
 * and returns the result with the text found there. The mode is process-wide state, so the fixture
 * sets it back to 0 after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "service/base/env.h"

namespace {

// Sets variables for one test and restores the mode; variables are unset
// afterwards (the names are private to these tests or restored).
class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zmt_serv_set_envmode_variable(0);
    unsetenv("ZMT_TEST_VALUE");
    if (saved_lang_) setenv("LANG", saved_lang_->c_str(), 1);
    else unsetenv("LANG");
  }
  // Copies the text, because the pointer from getenv may not survive the setenv calls in a test.
  // An empty optional records that LANG was unset, which differs from an empty value.
  void SetUp() override {
    if (const char* l = std::getenv("LANG")) saved_lang_ = l;
  }
  std::optional<std::string> saved_lang_;
};

struct Read {
  int result;
  std::string buffer;
};

// len may be at most 4200, the size of the real buffer. The '#' fill makes a missing terminator
// visible, as the text would then run on with '#'.
Read read(const char* name, int len) {
  std::string buf(4200, '#');
  int r = zmt_serv_getenv(name, buf.data(), len);
  return {r, buf.substr(0, buf.find('\0'))};
}

TEST_F(EnvTest, LengthDecidesBetweenValueAndNegatedLength) {
  // The limit is 4096, so the current programs stop measuring there and a value of 5000 characters
  // reports -4096.
  constexpr int kLongValue = ZMT_PREV_RELEASE ? -5000 : -4096;
  struct Case {
    size_t value_length;
    int buffer;
    int result;
    bool copied;
  } cases[] = {
      {3, 4, 3, true},         // length-1 characters fit
      {4, 4, -4, false},       // exactly length characters do not
      {0, 8, 0, false},        // empty value reads like an unset one
      {29, 30, 29, true},
      {4095, 4096, 4095, true},
      {4096, 4096, -4096, false},
      // Measured up to the limit (the earlier programs measure in full).
      {5000, 4096, kLongValue, false},
      {5000, 256, kLongValue, false},
  };
  for (const Case& c : cases) {
    const std::string value(c.value_length, 'v');
    setenv("ZMT_TEST_VALUE", value.c_str(), 1);
    Read r = read("ZMT_TEST_VALUE", c.buffer);
    EXPECT_EQ(r.result, c.result) << c.value_length << " in " << c.buffer;
    // A value that does not fit must leave an empty string, not a shortened copy and not the '#'
    // fill.
    EXPECT_EQ(r.buffer, c.copied ? value : "") << c.value_length << " in " << c.buffer;
  }
  unsetenv("ZMT_TEST_VALUE");
  EXPECT_EQ(read("ZMT_TEST_VALUE", 16).result, 0);
  EXPECT_EQ(read("ZMT_TEST_VALUE", 16).buffer, "");
}

// With no room for even a terminator, the negated length is still returned, -3 for "abc", and the
// buffer keeps its old content.
TEST_F(EnvTest, NonPositiveLengthNeverWritesTheBuffer) {
  setenv("ZMT_TEST_VALUE", "abc", 1);
  char buf[4] = {'x', 'x', 'x', '\0'};
  EXPECT_EQ(zmt_serv_getenv("ZMT_TEST_VALUE", buf, 0), -3);
  EXPECT_EQ(zmt_serv_getenv("ZMT_TEST_VALUE", buf, -1), -3);
  EXPECT_EQ(zmt_serv_getenv("ZMT_TEST_UNSET_NAME", buf, 0), 0);
  EXPECT_STREQ(buf, "xxx");
}

TEST_F(EnvTest, BufferLargerThanTheLimitActsAsTheLimit) {
  const std::string value(4095, 'w');
  setenv("ZMT_TEST_VALUE", value.c_str(), 1);
  EXPECT_EQ(read("ZMT_TEST_VALUE", 4200).result, 4095);
  // 4100 characters would fit in the 4200 bytes offered, so the refusal comes from the limit and
  // not from the buffer.
  setenv("ZMT_TEST_VALUE", std::string(4100, 'w').c_str(), 1);
  Read r = read("ZMT_TEST_VALUE", 4200);
  EXPECT_EQ(r.result, ZMT_PREV_RELEASE ? -4100 : -4096);
  EXPECT_EQ(r.buffer, "");
}

TEST_F(EnvTest, RestrictedModeHidesAllButFourNames) {
  setenv("ZMT_TEST_VALUE", "7", 1);
  setenv("LANG", "de_DE", 1);
  // Neither 0 nor -1 restricts anything; of the modes tried here, 1 does.
  for (int mode : {0, -1}) {
    zmt_serv_set_envmode_variable(mode);
    EXPECT_EQ(zmt_serv_get_envmode_variable(), mode);
    EXPECT_EQ(read("ZMT_TEST_VALUE", 8).result, 1) << mode;
  }
  zmt_serv_set_envmode_variable(1);
  EXPECT_EQ(read("ZMT_TEST_VALUE", 8).result, 0);
  EXPECT_EQ(read("LANG", 64).buffer, "de_DE");
#if ZMT_PREV_RELEASE
  const char* library_path = "SINK_LD_LIBRARY_PATH";
#else
  const char* library_path = "LD_LIBRARY_PATH";
#endif
  for (const char* name : {"ZMTROOT", library_path, "HC_LD_LIBRARY_PATH"}) {
    // These names may be in real use by the test process, so the old value is copied before setenv
    // and put back afterwards.
    const char* before = std::getenv(name);
    std::string keep = before ? before : "";
    setenv(name, "/opt/x", 1);
    EXPECT_EQ(read(name, 64).result, 6) << name;
    if (before) setenv(name, keep.c_str(), 1);
    else unsetenv(name);
  }
  // Whole names only.
  setenv("ZMTROOTX", "1", 1);
  // One name extends a permitted name and the other is cut short, so a prefix comparison in either
  // direction would let one of them through.
  setenv("LAN", "1", 1);
  EXPECT_EQ(read("ZMTROOTX", 8).result, 0);
  EXPECT_EQ(read("LAN", 8).result, 0);
  unsetenv("ZMTROOTX");
  unsetenv("LAN");
}

}  // namespace
