/*
 * Checks how messages are chosen, formatted and written: from the built-in table, from a catalog
 * that may replace its texts, or from a format given by the caller. Most output is observed in a
 * forked child whose standard output and error go to files, so state changed by a call there stays
 * in the child. The catalog is looked up once per process, at the first message that needs it, and
 * the outcome is kept. NLSPATH and LANG must therefore be set before that message, and the fixture
 * resets the module around each of its tests. Tests that inspect the lookup state or LANG
 * afterwards make the call in the parent process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/messages/messages.h"
#include "service/messages/messages_internal.h"

namespace {

namespace fs = std::filesystem;

struct ChildOutput {
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `body` in a child process whose standard output and error go to
// files, and ends the child with _exit, which flushes no stdio buffer:
// whatever reaches the files was flushed by the code under test.
ChildOutput in_child(const std::function<void()>& body) {
  // mkstemp overwrites the X's in place, so these must be writable arrays; the resulting names are
  // used again below to read and delete the files.
  char out_name[] = "/tmp/zmt_msg_outXXXXXX";
  char err_name[] = "/tmp/zmt_msg_errXXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  // Text still buffered at the fork would be copied into the child, and a flush there would write
  // it into the captured output.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  // The files are read only after waitpid, when the child has finished writing, and by name, so
  // reading starts at the beginning.
  ChildOutput r{slurp(out_name), slurp(err_name)};
  unlink(out_name);
  unlink(err_name);
  // A child that crashes, for instance on a bad format, fails the test here even if its output
  // looked right.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

// Saves and restores the variables a catalog test changes, and starts the
// message module afresh.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"NLSPATH", "LANG"}) {
      const char* value = std::getenv(v);
      // The value is copied because the pointer from getenv may not survive the unsetenv below.
      // nullopt keeps "not set" apart from "set to an empty string".
      saved_.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
    }
    unsetenv("NLSPATH");
    unsetenv("LANG");
    zmt_serv_messages_reset_for_tests();
    // The process id keeps test programs that run at the same time out of each other's catalogs.
    dir_ = fs::temp_directory_path() / ("zmt_cat_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    zmt_serv_messages_reset_for_tests();
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }

  // Builds <dir>/<sub>/zmt_msg.cat (set 1) from "number text" lines with gencat.
  void make_catalog(const std::string& sub, const std::vector<std::string>& lines) {
    // An empty sub puts the catalog directly into dir_, where a plain "%N" in NLSPATH finds it.
    fs::path where = dir_ / sub;
    fs::create_directories(where);
    std::ofstream src(where / "zmt_msg.msg");
    src << "$set 1\n";
    for (const auto& l : lines) src << l << "\n";
    // gencat is a separate process, so the source must be flushed to the file before it starts.
    src.close();
    std::string cmd = "gencat '" + (where / "zmt_msg.cat").string() + "' '" +
                      (where / "zmt_msg.msg").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The call runs in a child, so a catalog lookup it causes leaves the parent's state as it was.
std::string printed(int destination, int number, int value) {
  return in_child([&] { zmt_serv_print(destination, number, 1, value); }).out;
}

TEST(MessageTable, NumbersMatchIndicesAndKindsAreValid) {
  for (int i = 0; i < ZMT_MSGTAB_SIZE; ++i) {
    // The table is indexed by message number, as in the loop over known below; a shifted entry
    // would give another message's text.
    ASSERT_EQ(zmt_msgtab[i].number, i);
    ASSERT_NE(zmt_msgtab[i].text, nullptr);
    const int k = zmt_msgtab[i].kind;
    ASSERT_TRUE(k == 1 || k == 2 || k == 4) << i;
  }
  struct Known {
    int number, kind;
    const char* text;
  } known[] = {
      {1, 4, "Zolta ZMT FATAL ERROR: Cannot load %s."},
      {4, 2, ""},
      {1065, 1, ""},
      {1069, 1, "Size   LDA    Align.  Average  Maximal"},
      {1070, 1, "%-6i %-6i %-3i     %-8.4f %-8.4f"},
      {1213, 4, "Zolta ZMT ERROR: CPU %d is not supported."},
      {1240, 1, "%-6i %-6i %-3i    %-10.3f %-8.4f %-10e %-10e   pass"},
      {1242, 1, "Size   LDA    Align. Time(s)    GFlops   Residual     Residual(norm) Check"},
#if !ZMT_PREV_RELEASE
      {1062, 1, "Maximum memory requested that can be used=%llu, at the size=%u"},
      {1400, 1, "[ZMT] [HC --]   [AO Function] %s"},
      {1414, 2, ""},
#endif
  };
  for (const Known& k : known) {
    EXPECT_EQ(zmt_msgtab[k.number].kind, k.kind) << k.number;
    EXPECT_STREQ(zmt_msgtab[k.number].text, k.text) << k.number;
  }
}

TEST_F(MessagesTest, PrintsOneFlushedLinePerCall) {
  EXPECT_EQ(printed(0, 1213, 12), "Zolta ZMT ERROR: CPU 12 is not supported.\n");
  auto both = in_child([] {
    zmt_serv_print(1, 1213, 1, 7);
    // Message 0 has an empty text, so this call adds only a newline, the second one in the
    // expected error output.
    zmt_serv_print(1, 0, 0);
  });
  EXPECT_EQ(both.err, "Zolta ZMT ERROR: CPU 7 is not supported.\n\n");
  EXPECT_EQ(both.out, "");
  // Destination 1 is standard error; the other values tried here, even a negative one, go to
  // standard output.
  for (int destination : {0, 2, -1}) {
    auto r = in_child([&] { zmt_serv_print(destination, 1060, 1, 3); });
    EXPECT_EQ(r.out, "Number of tests: 3\n") << destination;
    EXPECT_EQ(r.err, "") << destination;
  }
}

TEST_F(MessagesTest, NumberZeroPrintsEmptyLineWithoutTryingTheCatalog) {
  // A usable catalog is in place, so the flag that stays 1 below means that no lookup took place,
  // not that one failed.
  make_catalog("", {"1213 never used %d"});
  setenv("NLSPATH", (dir_ / "%N").c_str(), 1);
  ::testing::internal::CaptureStdout();
  zmt_serv_print(0, 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
  EXPECT_EQ(zmt_serv_messages_catalog_untried_for_tests(), 1);
  EXPECT_STREQ(zmt_serv_get_msg(0, 0), "");
  EXPECT_EQ(zmt_serv_messages_catalog_untried_for_tests(), 1);
}

TEST_F(MessagesTest, OverlongMessageIsCutAtTheBuffer) {
  const std::string name(600, 'n');
  auto r = in_child([&] { zmt_serv_print(0, 1073, 1, name.c_str()); });
  const std::string full = "Could not open file " + name;
  // The prefix has 20 characters, so the full text has 620. The first 511 remain, prefix and 491
  // n's, and the newline is added after the cut, so even a cut message ends its line.
  EXPECT_EQ(r.out, full.substr(0, 511) + "\n");
}

TEST_F(MessagesTest, GetMsgFormatsOnlyWithArguments) {
  // The second parameter is the argument count. With 0 the text comes back unformatted, its %d
  // intact.
  EXPECT_STREQ(zmt_serv_get_msg(1213, 0), "Zolta ZMT ERROR: CPU %d is not supported.");
  EXPECT_STREQ(zmt_serv_get_msg(1213, 1, 42), "Zolta ZMT ERROR: CPU 42 is not supported.");
  EXPECT_STREQ(zmt_serv_get_msg(0, 1, 42), "");
}

TEST_F(MessagesTest, FormatPrintWritesCallersFormatWithoutNewline) {
  auto r = in_child([] {
    // A count of 0 prints nothing here, whereas zmt_serv_get_msg still returns its text. The next
    // call passes 1 without an argument, which works because its format has no directive that
    // would read one.
    zmt_serv_format_print(0, "skipped\n", 0);
    zmt_serv_format_print(0, "plain\n", 1);
    zmt_serv_format_print(0, "[%d|%s]", 2, 5, "x");
    zmt_serv_format_print(1, "to err %d", 1, 9);
  });
  EXPECT_EQ(r.out, "plain\n[5|x]");
  EXPECT_EQ(r.err, "to err 9");
  EXPECT_EQ(zmt_serv_messages_catalog_untried_for_tests(), 1);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  zmt_serv_file_format_print(f, "none", 0);
  zmt_serv_file_format_print(f, "v=%d;", 1, 4);
  // A null stream is accepted, and the file still holds just one "v=4;".
  zmt_serv_file_format_print(nullptr, "v=%d;", 1, 4);
  std::rewind(f);
  // The zeroed buffer is read one byte short of its size, so got stays terminated.
  char got[64] = {};
  std::fread(got, 1, sizeof got - 1, f);
  std::fclose(f);
  EXPECT_STREQ(got, "v=4;");
}

TEST_F(MessagesTest, CatalogFoundThroughNlspathReplacesMatchingTexts) {
  make_catalog("", {
                       "1213 Ersetzt: CPU %d fehlt.",
                       "6 Falsch: %s und %d",      // arguments swapped: would crash as a format
                       "1073 Datei %n kaputt",     // writes through an argument
                       "1061 Kein Speicher fuer %s",
                   });
  // In NLSPATH, %N stands for the catalog's name and %L for the language taken from the locale
  // settings.
  setenv("NLSPATH", (dir_ / "%N").c_str(), 1);
  // Each text is judged on its own: 1213 and 1061 are replaced, 6 and 1073 keep the table text
  // because their directives differ, and 1238 falls back because the catalog lacks it.
  auto r = in_child([] {
    zmt_serv_print(0, 1213, 1, 12);
    zmt_serv_print(0, 6, 2, 3, "DGETRS");
    zmt_serv_print(0, 1073, 1, "f.txt");
    zmt_serv_print(0, 1061, 1, "n=5");
    zmt_serv_print(0, 1238, 0);  // not in the catalog
  });
  EXPECT_EQ(r.out,
            "Ersetzt: CPU 12 fehlt.\n"
            "Zolta ZMT ERROR: Parameter 3 was incorrect on entry to DGETRS.\n"
            "Could not open file f.txt\n"
            "Kein Speicher fuer n=5\n"
            "Residual checks PASSED\n");
}

TEST_F(MessagesTest, CatalogWithOtherDirectiveIsIgnored) {
  // Used as a format, this text would make printf take the integer 12 for a string pointer.
  make_catalog("", {"1213 CPU %s nicht unterstuetzt."});
  setenv("NLSPATH", (dir_ / "%N").c_str(), 1);
  EXPECT_EQ(printed(0, 1213, 12), "Zolta ZMT ERROR: CPU 12 is not supported.\n");
}

TEST_F(MessagesTest, LanguageWithCodeSetFallsBackToPlainLanguage) {
  // The catalog exists only under xx_YY, so the lookup with xx_YY.UTF-8 fails first and succeeds
  // once the part from the dot on is dropped.
  make_catalog("xx_YY", {"1213 Ersetzt: CPU %d fehlt."});
  setenv("NLSPATH", (dir_ / "%L" / "%N").c_str(), 1);
  setenv("LANG", "xx_YY.UTF-8", 1);
  ::testing::internal::CaptureStdout();
  zmt_serv_print(0, 1213, 1, 12);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ersetzt: CPU 12 fehlt.\n");
  // The shortened name stays in the environment of the process. The call is made in the parent so
  // that this can be seen, and TearDown restores the old value.
  EXPECT_STREQ(std::getenv("LANG"), "xx_YY");
  EXPECT_EQ(zmt_serv_messages_use_table_for_tests(), 0);
}

TEST_F(MessagesTest, FailedCatalogIsNeverRetried) {
  setenv("NLSPATH", (dir_ / "%L" / "%N").c_str(), 1);
  setenv("LANG", "xx_YY.UTF-8", 1);
  // This lookup fails in the child only, so the parent has still tried nothing.
  EXPECT_EQ(printed(0, 1213, 1), "Zolta ZMT ERROR: CPU 1 is not supported.\n");
  zmt_serv_print(0, 1213, 1, 2);  // in this process: the first lookup
  EXPECT_EQ(zmt_serv_messages_catalog_untried_for_tests(), 0);
  EXPECT_EQ(zmt_serv_messages_use_table_for_tests(), 1);
  make_catalog("xx_YY", {"1213 Ersetzt: CPU %d fehlt."});
  // The child inherits the parent's failed lookup, so it keeps to the table although a matching
  // catalog now exists.
  EXPECT_EQ(printed(0, 1213, 3), "Zolta ZMT ERROR: CPU 3 is not supported.\n");
}

TEST_F(MessagesTest, ConcurrentMessagesNeverMix) {
  constexpr int kThreads = 4, kLines = 200;
  auto r = in_child([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread repeats its own letter, so a line put together from two threads matches no
        // allowed text. The longest message has 320 characters and is not cut.
        const std::string name(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          // Alternating the two functions shows that they exclude each other as well, not just
          // calls of the same one.
          if (i % 2) zmt_serv_print(0, 1073, 1, name.c_str());
          else zmt_serv_format_print(0, "%s\n", 1, name.c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  std::set<std::string> allowed;
  for (int t = 0; t < kThreads; ++t) {
    const std::string name(300, static_cast<char>('a' + t));
    allowed.insert(name);
    allowed.insert("Could not open file " + name);
  }
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(allowed.count(line)) << "mixed line: " << line.substr(0, 80);
  }
  // 4 threads with 200 lines each give 800; a lost line or an extra break would change the count.
  EXPECT_EQ(count, kThreads * kLines);
}

// Two texts match when they take the same argument types in the same order. Flags, width and
// precision may differ, %i equals %d, and %% takes no argument. A length modifier counts, so %llu
// and %lu differ even where both types have 64 bits. A * takes an int of its own, so %*d matches
// only another %*d. The %n, the positional %1$s and the lone trailing % tried here are refused.
TEST(CatalogDirectives, SameArgumentsRequired) {
  struct Case {
    const char* table;
    const char* catalog;
    bool same;
  } cases[] = {
      {"CPU %d is bad", "CPU %i ist schlecht", true},
      {"CPU %d is bad", "%5d: CPU", true},
      {"%-6i %-8.4f", "%i|%f", true},
      {"%s at %d", "%d at %s", false},
      {"%d", "%s", false},
      {"%d", "%ld", false},
      {"%llu bytes", "%lu bytes", false},
      {"%d", "%d %d", false},
      {"%s", "100%% %s", true},
      {"%s", "%n%s", false},
      {"%s", "%1$s", false},
      {"%d", "%*d", false},
      {"%*d", "%*d", true},
      {"plain", "schlicht", true},
      {"plain", "%s", false},
      {"%s", "trailing %", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zmt_serv_same_conversions(c.table, c.catalog), c.same)
        << c.table << " / " << c.catalog;
  }
}

}  // namespace
