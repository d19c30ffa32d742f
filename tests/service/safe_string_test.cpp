/*
 * Checks the bounded string, memory and formatting functions by their return code, by what is left
 * in the destination and, in the fixture's tests, by what reached the constraint handler. The
 * fixture installs one handler for string and memory violations; it appends to a shared list,
 * which last() reads and clears. A test therefore calls last() after a failing call and before the
 * next one, or two reports pile up and the check inside last() fails. The formatting and
 * blank-padded tests run without the fixture and look at results only.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "service/base/safe_string.h"

namespace {

struct Violation {
  std::string message;
  int code;
};
// Shared with the handler, which is a plain function pointer and has no other way to reach the
// running test; SetUp empties it so that nothing carries over between tests.
std::vector<Violation> violations;

void record(const char* message, void* ptr, int code) {
  // The functions under test pass no object along with a violation, so a non-null pointer here is
  // a failure.
  EXPECT_EQ(ptr, nullptr);
  violations.push_back({message, code});
}

// Installs the recording handler for both kinds and restores what was there.
class SafeStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    violations.clear();
    saved_str_ = zmt_serv_set_str_constraint_handler_s(record);
    saved_mem_ = zmt_serv_set_mem_constraint_handler_s(record);
  }
  void TearDown() override {
    zmt_serv_set_str_constraint_handler_s(saved_str_);
    zmt_serv_set_mem_constraint_handler_s(saved_mem_);
  }
  // The one violation reported since the last call ("" and 0 for none).
  Violation last() {
    Violation v = violations.empty() ? Violation{"", 0} : violations.back();
    // One faulty call must report once; a second entry means either a double report or an earlier
    // call whose report was not collected, and the first message is printed to tell which.
    EXPECT_LE(violations.size(), 1u) << (violations.empty() ? "" : violations.front().message);
    violations.clear();
    return v;
  }
  zmt_constraint_handler_fn saved_str_ = nullptr, saved_mem_ = nullptr;
};

// A failure with a usable dmax leaves an empty string, while a dmax of 0 or above 4096 leaves dest
// alone, since it gives no size to write within. The terminator counts: "abcde" needs 6 bytes, so
// dmax 6 succeeds and dmax 5 returns 406. A slen of 3 cuts "abcdef" to "abc" and is no violation.
TEST_F(SafeStringTest, StrncpyCopiesWithinBoundsOrEmptiesDest) {
  struct Case {
    size_t dmax;
    const char* src;
    size_t slen;
    int rc;
    const char* dest;  // null: left as it was
    const char* message;
  } cases[] = {
      {6, "abcde", 4096, 0, "abcde", ""},
      {5, "abcde", 4096, 406, "", "strncpy_s: not enough space for src"},
      {10, "abcdef", 3, 0, "abc", ""},
      {10, "", 5, 0, "", ""},
      {10, nullptr, 5, 400, "", "strncpy_s: src is null"},
      {10, "abc", 0, 401, "", "strncpy_s: slen is zero"},
      {10, "abc", 4097, 403, "", "strncpy_s: slen exceeds max"},
      {0, "abc", 5, 401, nullptr, "strncpy_s: dmax is 0"},
      {4097, "abc", 5, 403, nullptr, "strncpy_s: dmax exceeds max"},
  };
  for (const Case& c : cases) {
    char dest[16] = "zzzz";
    EXPECT_EQ(zmt_serv_strncpy_s(dest, c.dmax, c.src, c.slen), c.rc) << c.dmax << c.message;
    EXPECT_STREQ(dest, c.dest ? c.dest : "zzzz") << c.message;
    Violation v = last();
    // The handler gets the same code that the call returns, and on success the list is empty,
    // which last() turns into 0 and "".
    EXPECT_EQ(v.code, c.rc);
    EXPECT_EQ(v.message, c.message);
  }
  EXPECT_EQ(zmt_serv_strncpy_s(nullptr, 5, "a", 1), 400);
  EXPECT_EQ(last().message, "strncpy_s: dest is null");

  // A copy that runs into its own source stops and empties dest.
  char buf[16] = "0123456789";
  // Source and destination are 3 bytes apart, so writing reaches the start of the source before
  // the terminator has been read.
  EXPECT_EQ(zmt_serv_strncpy_s(buf, 16, buf + 3, 16), 404);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(last().message, "strncpy_s: overlapping objects");
}

// The room needed is the old text, the appended part and one terminator: "ab" and "cd" take 5
// bytes, so dmax 4 returns 406 and empties dest. Unlike strncpy, a slen above 4096 keeps the old
// text.
TEST_F(SafeStringTest, StrncatAppendsOrEmptiesDest) {
  struct Case {
    const char* start;
    size_t dmax;
    const char* src;
    size_t slen;
    int rc;
    const char* result;
  } cases[] = {
      {"ab", 5, "cd", 4096, 0, "abcd"},
      {"ab", 4, "cd", 4096, 406, ""},
      {"ab", 8, "cdef", 1, 0, "abc"},
      {"", 3, "xy", 2, 0, "xy"},
      {"ab", 0, "cd", 2, 401, "ab"},
      {"ab", 4097, "cd", 2, 403, "ab"},
      {"ab", 8, "cd", 4097, 403, "ab"},
  };
  for (const Case& c : cases) {
    char dest[16] = {};
    std::strcpy(dest, c.start);
    EXPECT_EQ(zmt_serv_strncat_s(dest, c.dmax, c.src, c.slen), c.rc) << c.start << "+" << c.src;
    EXPECT_STREQ(dest, c.result);
    EXPECT_EQ(last().code, c.rc);
  }
  // No terminator lies within the 4 bytes, so there is no end to append at; the call returns 407
  // and still empties the array.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(zmt_serv_strncat_s(unterminated, 4, "x", 1), 407);
  EXPECT_EQ(unterminated[0], '\0');
  EXPECT_EQ(last().message, "strncat_s: dest unterminated");
  char self[16] = "abc";
  // Appending a string to itself overwrites the terminator that should end the source, so the copy
  // would have no end; it is stopped as an overlap.
  EXPECT_EQ(zmt_serv_strncat_s(self, 16, self, 16), 404);
  EXPECT_EQ(self[0], '\0');
  EXPECT_EQ(last().message, "strncat_s: overlapping objects");
}

// A dmax of 4096 is the largest accepted and caps the result for the 5000-character text; 4097 is
// a violation and yields 0 rather than a shortened length. Reaching dmax without a terminator is
// no violation: "abc" with dmax 2 gives 2.
TEST_F(SafeStringTest, StrnlenIsBoundedByDmaxAndTheLimit) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(zmt_serv_strnlen_s(long_text.c_str(), 4096), 4096u);
  EXPECT_EQ(last().code, 0);
  EXPECT_EQ(zmt_serv_strnlen_s(long_text.c_str(), 4097), 0u);
  Violation v = last();
  EXPECT_EQ(v.code, 403);
  EXPECT_EQ(v.message, "strnlen_s: dmax exceeds max");
  EXPECT_EQ(zmt_serv_strnlen_s("abc", 0), 0u);
  EXPECT_EQ(last().code, 401);
  EXPECT_EQ(zmt_serv_strnlen_s("abc", 2), 2u);
  EXPECT_EQ(zmt_serv_strnlen_s("abc", 10), 3u);
  EXPECT_EQ(zmt_serv_strnlen_s(nullptr, 10), 0u);
  EXPECT_EQ(last().code, 0) << "a null string is no violation";
}

// The caller keeps two pieces of state between calls, the save pointer and the remaining size, and
// both must be passed back unchanged with a null text to get the next token.
TEST_F(SafeStringTest, StrtokSplitsAndTracksTheRemainingSize) {
  char text[] = "  a,bc;;d ";
  size_t left = sizeof text;
  char* save = nullptr;
  std::vector<std::string> tokens;
  for (char* t = zmt_serv_strtok_s(text, &left, " ,;", &save); t != nullptr;
       t = zmt_serv_strtok_s(nullptr, &left, " ,;", &save)) {
    tokens.push_back(t);
    // The size left must match the distance from save to the end of the array after every token,
    // or a later call could search past the end.
    EXPECT_EQ(left, sizeof text - static_cast<size_t>(save - text));
  }
  // Leading, trailing and doubled delimiters produce no empty tokens.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(last().code, 0);

  // A text measured with strnlen ends exactly at its size: its last token counts.
  char line[] = "1000 2000 4000\n";
  // strlen leaves the terminator out of the size, so the last token ends by running out of bytes;
  // the newline is not a delimiter here and stays in "4000\n".
  size_t line_left = std::strlen(line);
  tokens.clear();
  tokens.push_back(zmt_serv_strtok_s(line, &line_left, " ", &save));
  for (int i = 0; i < 2; ++i) {
    const char* t = zmt_serv_strtok_s(nullptr, &line_left, " ", &save);
    // A missing token becomes a visible word, because a std::string must not be built from a null
    // pointer.
    tokens.push_back(t ? t : "(none)");
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"1000", "2000", "4000\n"}));
  EXPECT_EQ(line_left, 0u);
  EXPECT_EQ(last().code, 0);

  char more[] = "abc";
  size_t size = 2;  // the token runs past the size it was given
  EXPECT_EQ(zmt_serv_strtok_s(more, &size, ",", &save), nullptr);
  EXPECT_EQ(last().message, "strtok_s: dest is unterminated");
  size = 4;
  // The delimiter list is bounded too: these 17 characters are already refused as unterminated.
  EXPECT_EQ(zmt_serv_strtok_s(more, &size, "abcdefghijklmnopq", &save), nullptr);
  EXPECT_EQ(last().message, "strtok_s: src is unterminated");
  EXPECT_EQ(zmt_serv_strtok_s(more, nullptr, ",", &save), nullptr);
  EXPECT_EQ(last().message, "strtok_s: dmax is NULL");
  size = 0;
  EXPECT_EQ(zmt_serv_strtok_s(more, &size, ",", &save), nullptr);
  EXPECT_EQ(last().code, 401);
  size = 4;
  EXPECT_EQ(zmt_serv_strtok_s(more, &size, nullptr, &save), nullptr);
  EXPECT_EQ(last().message, "strtok_s: src is null");
  EXPECT_EQ(zmt_serv_strtok_s(more, &size, ",", nullptr), nullptr);
  EXPECT_EQ(last().message, "strtok_s: ptr is null");
}

// Once dmax has been accepted, a failure clears all dmax bytes of dest, so no stale or partial
// data is left to be used.
TEST_F(SafeStringTest, MemcpyZeroesDestOnEveryLateViolation) {
  unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char dest[8];
  struct Case {
    size_t dmax, n;
    bool null_src;
    int rc;
    const char* message;
  } cases[] = {
      {8, 8, false, 0, ""},
      {8, 9, false, 403, "memcpy_s: smax exceeds dmax"},
      {8, 0, false, 401, "memcpy_s: smax is 0"},
      {8, 4, true, 400, "memcpy_s: src is NULL"},
  };
  for (const Case& c : cases) {
    // The 0xee fill differs from zero and from the source bytes, so copied, cleared and untouched
    // bytes can be told apart.
    std::memset(dest, 0xee, sizeof dest);
    EXPECT_EQ(zmt_serv_memcpy_s(dest, c.dmax, c.null_src ? nullptr : src, c.n), c.rc) << c.message;
    for (size_t i = 0; i < sizeof dest; ++i) {
      EXPECT_EQ(dest[i], c.rc == 0 ? src[i] : 0) << c.message << " byte " << i;
    }
    EXPECT_EQ(last().message, c.message);
  }
  std::memset(dest, 0xee, sizeof dest);
  EXPECT_EQ(zmt_serv_memcpy_s(dest, ZMT_SAFE_MEM_MAX + 1, src, 4), 403);
  EXPECT_EQ(dest[0], 0xee) << "an oversized dmax is refused before anything is written";
  EXPECT_EQ(last().message, "memcpy_s: dmax exceeds max");

  unsigned char buf[16] = {};
  // Values start at 1, so a zero in buf[0] after the call can only come from clearing.
  for (int i = 0; i < 16; ++i) buf[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(zmt_serv_memcpy_s(buf, 8, buf + 4, 4), 404);  // src inside dest's dmax bytes
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(last().message, "memcpy_s: overlap undefined");
  for (int i = 0; i < 16; ++i) buf[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(zmt_serv_memcpy_s(buf + 4, 8, buf, 6), 404);  // dest inside src's n bytes
  EXPECT_EQ(last().code, 404);
  EXPECT_EQ(zmt_serv_memcpy_s(buf, 8, buf, 8), 0) << "src equal to dest is accepted";
}

TEST_F(SafeStringTest, UnboundedCopyAndMove) {
  std::vector<unsigned char> buf(64);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i);
  // Any dmax above n is fine without an upper limit.
  std::vector<unsigned char> dest(40, 0);
  // Only n bytes are written; the huge dmax is a bound and does not make the call touch anything
  // beyond the 40 bytes.
  EXPECT_EQ(zmt_serv_memcpy_unbounded_s(dest.data(), size_t{1} << 30, buf.data(), 40), 0);
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), buf.begin()));
  EXPECT_EQ(zmt_serv_memcpy_unbounded_s(buf.data(), 64, buf.data() + 8, 16), 404);
  EXPECT_EQ(buf[0], 0) << "never zeroed";
  // This is the byte that proves it, since buf[0] held 0 from the start while buf[1] would have
  // lost its 1.
  EXPECT_EQ(buf[1], 1);
  EXPECT_EQ(last().message, "memcpy_s: overlap undefined");
  EXPECT_EQ(zmt_serv_memcpy_unbounded_s(dest.data(), 4, buf.data(), 5), 403);
  EXPECT_EQ(last().message, "memcpy_s: smax exceeds dmax");

  // Moves in both directions over overlapping ranges.
  EXPECT_EQ(zmt_serv_memmove_unbounded_s(buf.data() + 4, 60, buf.data(), 10), 0);
  // A front-to-back copy would overwrite bytes 4 to 7 before reading them and put 0 instead of 4
  // into buf[8]; the move has to keep all ten values.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[4 + i], i);
  EXPECT_EQ(zmt_serv_memmove_unbounded_s(buf.data(), 64, buf.data() + 4, 10), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i);
  EXPECT_EQ(zmt_serv_memmove_unbounded_s(buf.data(), 4, buf.data() + 4, 10), 403);
  EXPECT_EQ(last().message, "memmove_s: smax exceeds max");
  EXPECT_EQ(zmt_serv_memmove_unbounded_s(buf.data(), 4, nullptr, 2), 400);
  EXPECT_EQ(last().message, "memmove_s: src is null");
}

// The size includes the terminator: seven characters fit into 8 bytes and return 7, eight return
// -1 and leave an empty string rather than a cut one.
TEST(SafeFormat, SprintfIsWholeTextOrNothing) {
  char buf[16];
  struct Case {
    size_t size;
    const char* text;
    int rc;
    const char* result;
  } cases[] = {
      {8, "1234567", 7, "1234567"},
      {8, "12345678", -1, ""},
      {1, "", 0, ""},
      {1, "x", -1, ""},
  };
  for (const Case& c : cases) {
    std::strcpy(buf, "old");
    EXPECT_EQ(zmt_serv_sprintf_s(buf, c.size, "%s", c.text), c.rc) << c.text;
    EXPECT_STREQ(buf, c.result);
  }
  std::strcpy(buf, "old");
  // With a zero size or a null format the buffer is not even emptied, so "old" survives both
  // calls.
  EXPECT_EQ(zmt_serv_sprintf_s(buf, 0, "%s", "x"), -1);
  EXPECT_EQ(zmt_serv_sprintf_s(buf, 8, nullptr), -1);
  EXPECT_STREQ(buf, "old");
  EXPECT_EQ(zmt_serv_sprintf_s(nullptr, 8, "x"), -1);
}

// The text is six characters long and two limits apply, count without the terminator and size with
// it. Size 7 therefore just holds the text, while size 4 with the largest count keeps three
// characters and a terminator, still returning -1.
TEST(SafeFormat, SnprintfCountRules) {
  struct Case {
    size_t size, count;
    int rc;
    const char* result;
  } cases[] = {
      {10, 3, -1, "abc"},        // longer than count: cut text stays
      {10, 6, 6, "abcdef"},
      {10, 9, 6, "abcdef"},
      {4, 10, -1, ""},           // does not fit the buffer: emptied
      {4, SIZE_MAX, -1, "abc"},  // except for the largest count
      {7, 7, 6, "abcdef"},
  };
  for (const Case& c : cases) {
    char buf[16] = "old";
    EXPECT_EQ(zmt_serv_snprintf_s(buf, c.size, c.count, "%s", "abcdef"), c.rc)
        << c.size << "/" << c.count;
    EXPECT_STREQ(buf, c.result) << c.size << "/" << c.count;
  }
  char buf[4] = "old";
  EXPECT_EQ(zmt_serv_snprintf_s(buf, 0, 3, "x"), -1);
  EXPECT_STREQ(buf, "old");
}

TEST(SafeFormat, StreamWrappers) {
  EXPECT_EQ(zmt_serv_fprintf_s(nullptr, "x"), 1);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zmt_serv_fprintf_s(f, "%d-%s", 12, "ab"), 5);
  const std::string huge(600, 'h');
  zmt_serv_fprintf_s(f, "%s", huge.c_str());  // beyond the 512-byte buffer: nothing written
  std::rewind(f);
  int n = 0;
  char word[8] = {};
  // Had the long text been written, it would follow "ab" directly and show up in word; the width 7
  // leaves room for the terminator in its 8 bytes.
  EXPECT_EQ(zmt_serv_fscanf_s(f, "%d-%7s", &n, word), 2);
  std::fclose(f);
  EXPECT_EQ(n, 12);
  EXPECT_STREQ(word, "ab");
  double d = 0;
  EXPECT_EQ(zmt_serv_sscanf_s("3.5 x", "%lf", &d), 1);
  EXPECT_EQ(d, 3.5);
}

// These functions fill a fixed width with blanks and write no terminator, so the tests build
// strings from exactly 8 bytes. The copy returns the number of characters taken from the source: 3
// for "abc", 8 when ten are offered.
TEST(BlankPadded, CopyAndConcatenate) {
  char dest[8];
  EXPECT_EQ(zmt_serv_strcpy(dest, "abc", 8, 3), 3);
  EXPECT_EQ(std::string(dest, 8), "abc     ");
  EXPECT_EQ(zmt_serv_strcpy(dest, "abcdefghij", 8, 10), 8);
  EXPECT_EQ(std::string(dest, 8), "abcdefgh");

  // The first text has priority and the second gets what room remains: lengths 5 and 5 leave three
  // places, giving "ABCDExyz", and a first length of 9 fills the field alone.
  struct Case {
    int len1, len2;
    const char* result;
  } cases[] = {
      {2, 3, "ABxyz   "},
      {5, 5, "ABCDExyz"},
      {9, 2, "ABCDEFGH"},
      {0, 2, "xy      "},
  };
  for (const Case& c : cases) {
    zmt_serv_strcat2(dest, "ABCDEFGHIJ", "xyzuvw", 8, c.len1, c.len2);
    EXPECT_EQ(std::string(dest, 8), c.result) << c.len1 << "," << c.len2;
  }
}

}  // namespace
