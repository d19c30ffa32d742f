/*
 * Checks the two bounded cleanup lists, the replaceable exit handler that a full list goes
 * through, and the check made at program start. The lists and the handler are shared by the whole
 * process, so tests empty a list before filling it and clear the handler afterwards; cases that
 * end the process run in a child.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/base/cleanup.h"

#include "build_paths.h"

namespace {

std::vector<int> ran;

// Reads arg when the list runs, not when the entry is added, so the registered integers are
// static.
int record(void* arg) {
  ran.push_back(*static_cast<int*>(arg));
  return 0;
}

struct List {
  const char* name;
  int (*add)(zmt_cleanup_fn, void*);
  void (*run)();
  int capacity;
};
const List kLists[] = {
    {"core", zmt_serv_core_register_cleanup, zmt_serv_core_cleanup, 32},
    {"thread", zmt_serv_thr_register_cleanup, zmt_serv_thr_cleanup, 8},
};

TEST(CleanupLists, RunNewestFirstAndEmpty) {
  static int a = 1, b = 2, c = 3;
  for (const List& l : kLists) {
    l.run();
    ran.clear();
    EXPECT_EQ(l.add(record, &a), 0);
    EXPECT_EQ(l.add(record, &b), 0);
    EXPECT_EQ(l.add(record, &c), 0);
    l.run();
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1})) << l.name;
    ran.clear();
    l.run();
    EXPECT_TRUE(ran.empty()) << l.name << ": a second run calls nothing";
  }
}

TEST(CleanupLists, FullListEndsTheProcessWithStatus3) {
  static int token = 0;
  for (const List& l : kLists) {
    // The child's ending tells the outcomes apart: 100 means an entry was refused early, 0 that
    // the extra call returned, and 3 with "filled" on stderr that the list took its full capacity
    // first.
    EXPECT_EXIT(
        {
          l.run();
          for (int i = 0; i < l.capacity; ++i) {
            if (l.add(record, &token) != 0) std::_Exit(100);
          }
          std::fprintf(stderr, "filled");
          l.add(record, &token);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "filled")
        << l.name;
  }
}

std::vector<int> exit_codes;
void keep_running(int code) { exit_codes.push_back(code); }

TEST(ExitHandler, ReplacesExitUntilCleared) {
  static int token = 7;
  exit_codes.clear();
  zmt_serv_set_exit_handler(keep_running);
  zmt_serv_exit(2);
  EXPECT_EQ(exit_codes, std::vector<int>{2}) << "the process goes on when the handler returns";

  // A full list with a returning handler: the entry is refused, not stored.
  zmt_serv_thr_cleanup();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(zmt_serv_thr_register_cleanup(record, &token), 0);
  // The ninth entry calls the handler with 3; since that returns, the caller gets -1, and the
  // later run finds eight entries.
  EXPECT_EQ(zmt_serv_thr_register_cleanup(record, &token), -1);
  EXPECT_EQ(exit_codes, (std::vector<int>{2, 3}));
  ran.clear();
  zmt_serv_thr_cleanup();
  EXPECT_EQ(ran.size(), 8u);

  zmt_serv_set_exit_handler(nullptr);
  EXPECT_EXIT(zmt_serv_exit(5), ::testing::ExitedWithCode(5), "");
}

#if !ZMT_PREV_RELEASE  // the earlier release has no start-up check ahead of the other initialisers
// The start-up check runs before main: start this very program in a
// working directory that no longer exists.
TEST(StartupCheck, RemovedWorkingDirectoryExitsWith2) {
  namespace fs = std::filesystem;
  // The process id keeps the paths of parallel runs apart.
  const fs::path gone = fs::temp_directory_path() / ("zmt_gone_" + std::to_string(getpid()));
  const fs::path err = fs::temp_directory_path() / ("zmt_gone_err_" + std::to_string(getpid()));
  fs::create_directories(gone);
  const std::string self = std::string(ZMT_BUILD_DIR) + "/tests/service_cleanup_test";
  // The shell enters the directory, removes it and then execs the program, so the status is the
  // program's own. Listing tests keeps a program that does start from running this test again.
  const std::string cmd = "cd '" + gone.string() + "' && rmdir '" + gone.string() + "' && exec " +
                          ZMT_TEST_EMULATOR + " '" + self + "' --gtest_list_tests >/dev/null 2>'" +
                          err.string() + "'";
  const int status = std::system(cmd.c_str());
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(err);
  ASSERT_TRUE(WIFEXITED(status)) << cmd;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string message = text.str();
  // Searching backwards from position 0 can match only at the start, so the message has to begin
  // with this text.
  EXPECT_EQ(message.rfind("Zolta ZMT FATAL ERROR: Cannot load ", 0), 0u) << message;
  EXPECT_NE(message.find("service_cleanup_test.\n"), std::string::npos) << message;

  // The same program in an existing directory starts normally.
  const std::string ok = "cd / && exec " + std::string(ZMT_TEST_EMULATOR) + " '" + self +
                         "' --gtest_list_tests >/dev/null 2>&1";
  EXPECT_EQ(std::system(ok.c_str()), 0);
}
#endif

}  // namespace
