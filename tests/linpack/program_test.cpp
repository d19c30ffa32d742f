// The benchmark program run as a user runs it: a test-list file, a pipe, the
// prompts under a pseudo-terminal, the command-line words and bad input.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "linpack/linpack.h"
#include "support/cpuid_table.h"

namespace {

struct run_result {
  int status = -1;
  std::string out;
};

std::string program() {
  std::string emu = ZMT_TEST_EMULATOR;
  return (emu.empty() ? "" : emu + " ") + ZMT_PROGRAM_PATH;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line in `dir`, feeding `input` on standard input.
run_result run_in(const std::string& dir, const std::string& command, const std::string& input) {
  char in_path[] = "/tmp/linbench_in_XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  if (write(fd, input.data(), input.size()) != ssize_t(input.size())) ADD_FAILURE();
  close(fd);
  const std::string line = "cd " + quote(dir) + " && " + command + " < " + in_path + " 2>&1";
  run_result r;
  FILE* p = popen(line.c_str(), "r");
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  unlink(in_path);
  return r;
}

run_result run(const std::string& args, const std::string& input = "") {
  return run_in(ZMT_PROGRAM_DIR, program() + " " + args, input);
}

// A temporary directory holding one test-list file.
struct list_file {
  std::string dir, path;
  explicit list_file(const std::string& text, const std::string& name = "list.txt") {
    char tmpl[] = "/tmp/linbench_dir_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/" + name;
    std::ofstream(path) << text;
  }
  ~list_file() { std::system(("rm -rf " + quote(dir)).c_str()); }
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

std::string list_of(const std::string& count, const std::string& sizes, const std::string& ldas,
                    const std::string& trials, const std::string& aligns) {
  return "comment\nTitle of the run\n" + count + "\n" + sizes + "\n" + ldas + "\n" + trials +
         "\n" + aligns + "\n";
}

// The earlier programs show the value taken in a warning's first line.
std::string warning(const std::string& label, long read, bool upper, long bound, long taken) {
  std::ostringstream s;
  s << "Warning: incorrect parameter " << label << " (" << (ZMT_PREV_RELEASE ? taken : read)
    << "),\n"
    << (upper ? "must be not bigger than (" : "must be not less than (") << bound << "),\n"
    << "set to default value (" << taken << ").\n";
  return s.str();
}

TEST(Program, RunsAListFileWithTheSpecifiedReport) {
  list_file f(list_of("2", "100 150", "100 160", "2 1", "4 0"));
  const run_result r = run(quote(f.path));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Title of the run\n\n"));
  EXPECT_TRUE(has(r.out, "Current date/time: "));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("CPU frequency: +[0-9]+\\.[0-9]{3} GHz\n")));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Number of CPUs: [0-9]+\nNumber of cores: [0-9]+\nNumber of threads: [0-9]+\n")));
  EXPECT_TRUE(has(r.out, "Parameters are set to:\n\nNumber of tests: 2\n"));
  EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : 100   150  \n"));
  EXPECT_TRUE(has(r.out, "Leading dimension of array                  : 100   160  \n"));
  EXPECT_TRUE(has(r.out, "Number of trials to run                     : 2     1    \n"));
  EXPECT_TRUE(has(r.out, "Data alignment value (in Kbytes)            : 4     0    \n"));
  EXPECT_TRUE(has(r.out, "=================== Timing linear equation system solver ===================\n\n"
                         "Size   LDA    Align. Time(s)    GFlops   Residual     Residual(norm) Check\n"));
  const std::regex line("(100    100    4  |150    160    0  )    [0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{4} +"
                        "[0-9]\\.[0-9]{6}e[-+][0-9]{2} [0-9]\\.[0-9]{6}e[-+][0-9]{2}   pass\n");
  const auto begin = std::sregex_iterator(r.out.begin(), r.out.end(), line);
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 3) << r.out;
  EXPECT_TRUE(has(r.out, "Performance Summary (GFlops)\n\nSize   LDA    Align.  Average  Maximal\n"));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n100    100    4       [0-9]+\\.[0-9]{4} +[0-9]+\\.[0-9]{4}")));
  EXPECT_TRUE(has(r.out, "\nResidual checks PASSED\n\nEnd of tests\n\n"));
}

TEST(Program, ReadsTheListFromAPipeAndThroughInputFile) {
  const std::string list = list_of("1", "50", "50", "1", "0");
  run_result r = run("", list);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Residual checks PASSED"));
  list_file f(list);
  // A real pipe: the current programs read it; the earlier ones take a
  // stream they cannot seek for a terminal and ask (the list's lines are no
  // answers: one test of 1000 with no trials).
  r = run_in(ZMT_PROGRAM_DIR, "(cat " + quote(f.path) + " | " + program() + ")", "");
  EXPECT_EQ(r.status, 0) << r.out;
  if (ZMT_PREV_RELEASE) {
    EXPECT_TRUE(has(r.out, "Input data or print help ? Type [data]/help :")) << r.out;
    EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : 1000 ")) << r.out;
    EXPECT_FALSE(has(r.out, "Title of the run"));
  } else {
    EXPECT_TRUE(has(r.out, "Title of the run\n")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n50 +50 +0 .* pass\n"))) << r.out;
  }
  for (const char* word : {"-input_file", "-i", "-inp"}) {
    r = run(std::string(word) + " " + quote(f.path));
    EXPECT_EQ(r.status, 0) << word << r.out;
    EXPECT_TRUE(has(r.out, "Title of the run")) << word;
  }
}

TEST(Program, HelpWords) {
  std::string help, xhelp;
  std::getline(std::ifstream(std::string(ZMT_PROGRAM_DIR) + "/help.lpk"), help);
  std::getline(std::ifstream(std::string(ZMT_PROGRAM_DIR) + "/xhelp.lpk"), xhelp);
  for (const char* word : {"-h", "-he", "-hel", "-help"}) {
    const run_result r = run(word);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out.rfind(help, 0), 0u) << word << ": " << r.out;
  }
  for (const char* word : {"-e", "-extended_help", "-ext"}) {
    const run_result r = run(word);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out.rfind(xhelp, 0), 0u) << word;
  }
  // Not a word: taken as file names.
  for (const char* name : {"-help2", "-", "-H"}) {
    const run_result r = run(name);
    EXPECT_EQ(r.status, 255) << name;
    EXPECT_EQ(r.out, std::string("Could not open file ") + name + ", aborted.\n");
  }
  // A missing help file is reported, and the run still ends well.
  list_file empty("x");
  const run_result r = run_in(empty.dir, program() + " -help", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Could not open file help.lpk\n");
}

TEST(Program, UnreadableListsEndWithStatus255) {
  const run_result last_word = run("-input_file");
  EXPECT_EQ(last_word.status, 255);
  EXPECT_TRUE(has(last_word.out, "Could not open file , aborted."));
  const run_result long_name = run(std::string(300, 'a'));
  EXPECT_EQ(long_name.status, 255);
  // The earlier programs print the title before line 3 is read, and a line 3
  // without a number gives them no tests, which they cannot run.
  const std::string title = ZMT_PREV_RELEASE ? "title\n\n" : "";
  for (const char* third : {"abc", ""}) {
    const run_result r = run("", std::string("c\ntitle\n") + third + "\n");
    EXPECT_EQ(r.status, 255);
    if (ZMT_PREV_RELEASE) {
      EXPECT_EQ(r.out.rfind(title, 0), 0u) << r.out;
      EXPECT_TRUE(has(r.out, "Number of tests: 0\n")) << r.out;
      EXPECT_TRUE(has(r.out, " - not enough memory\n")) << r.out;
    } else {
      EXPECT_EQ(r.out, "Could not open file stdin, aborted.\n");
    }
  }
  const run_result two_lines = run("", "c\ntitle\n");
  EXPECT_EQ(two_lines.status, 255);
  EXPECT_EQ(two_lines.out, title + "Could not open file stdin, aborted.\n");
  if (!ZMT_PREV_RELEASE) {  // the earlier programs do not test the range
    const run_result huge = run("", "c\ntitle\n99999999999999999999999\n");
    EXPECT_EQ(huge.status, 255);
  }
}

// A list file's name of 256 characters or more: the current programs refuse
// it, the earlier ones open it.
TEST(Program, LongListFileNames) {
  list_file f(list_of("1", "30", "30", "1", "0"));
  std::string path = f.dir;
  while (path.size() < 300) path += "/.";
  path += "/list.txt";
  const run_result r = run(quote(path));
  if (ZMT_PREV_RELEASE) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Residual checks PASSED")) << r.out;
  } else {
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Could not open file " + path + ", aborted.\n");
  }
}

TEST(Program, TestCountsAndTheirCorrections) {
  run_result r = run("", list_of("0", "", "", "", ""));
  EXPECT_TRUE(has(r.out, "Number of tests: 0\n"));
  EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) :\n"));
  if (ZMT_PREV_RELEASE) {
    // The earlier programs cannot run a list without tests.
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot run ")) << r.out;
    EXPECT_TRUE(has(r.out, " - not enough memory\n"));
    EXPECT_FALSE(has(r.out, "Maximum memory requested"));
    EXPECT_FALSE(has(r.out, "Residual checks"));
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Maximum memory requested that can be used=0, at the size=0\n"));
    EXPECT_TRUE(has(r.out, "Residual checks PASSED"));
  }

  r = run("", list_of("0x10", "", "", "", ""));
  EXPECT_TRUE(has(r.out, "Number of tests: 0\n")) << "base 10 stops at the x";

  r = run("", list_of("40", "1 2 3", "", "", ""));
  EXPECT_TRUE(has(r.out, warning("Number of tests", 40, true, 32, 32)));
  EXPECT_TRUE(has(r.out, "Number of tests: 32\n"));
  EXPECT_EQ(r.status, 0);

  if (!ZMT_PREV_RELEASE) {  // the earlier count is atoi's, unchecked
    // Line 3 is read as a long: beyond its range (32 bits in the 32-bit
    // program) the run ends as for a line without a number; within it a
    // count above the 32-bit range meets the bound as 2147483647.
    for (const char* big : {"2147483648", "4294967296"}) {
      r = run("", list_of(big, "1", "1", "1", "0"));
      if (ZMT_BITS == 32) {
        EXPECT_EQ(r.status, 255) << big;
        EXPECT_EQ(r.out, "Could not open file stdin, aborted.\n") << big;
      } else {
        EXPECT_TRUE(has(r.out, warning("Number of tests", 2147483647, true, 32, 32))) << r.out;
      }
    }
    if (ZMT_BITS == 32) {
      r = run("", list_of("2147483647", "1", "1", "1", "0"));
      EXPECT_TRUE(has(r.out, warning("Number of tests", 2147483647, true, 32, 32))) << r.out;
      EXPECT_EQ(r.status, 0);
    }
  }

  r = run("", list_of("-3", "", "", "", ""));
  EXPECT_TRUE(has(r.out, warning("Number of tests", -3, false, 0, 0)));
}

TEST(Program, ValueLinesAndTheirWarnings) {
  // Two blanks separate like one; a tab does not; hex and octal values.
  run_result r = run("", list_of("3", "20  30\t40", "0x20 30 0100", "1 1 1", "abc -4 100"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, warning("Number of equations to solve (problem size)", 0, false, 1, 1)));
  EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : 20    30    1    \n")) << r.out;
  EXPECT_TRUE(has(r.out, "Leading dimension of array                  : 32    30    64   \n"));
  EXPECT_TRUE(has(r.out, warning("Data alignment value (in Kbytes)", -4, false, 0, 0)));
  EXPECT_TRUE(has(r.out, warning("Data alignment value (in Kbytes)", 100, true, 64, 64)));
  EXPECT_TRUE(has(r.out, "Data alignment value (in Kbytes)            : 0     0     64   \n"));

  r = run("", list_of("1", "60", "50", "0", "0"));
  EXPECT_TRUE(has(r.out, warning("Leading dimension of array", 50, false, 60, 60)));
  EXPECT_TRUE(has(r.out, warning("Number of trials to run", 0, false, 1, 1)));
  if (ZMT_PREV_RELEASE) {
    EXPECT_FALSE(has(r.out, "(50),")) << "the first line shows the value taken";
  }
}

TEST(Program, ShortListsTakeDefaultsForMissingLines) {
  const run_result r = run("", "comment\ntitle\n2\n30 40\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, warning("Leading dimension of array", 0, false, 1, 1)));
  EXPECT_TRUE(has(r.out, warning("Leading dimension of array", 1, false, 30, 30)));
  EXPECT_TRUE(has(r.out, warning("Number of trials to run", 0, false, 1, 1)));
  EXPECT_TRUE(has(r.out, "Data alignment value (in Kbytes)            : 0     0    \n"));
}

TEST(Program, TestsThatCannotGetMemoryAreSkippedOrEndTheRun) {
  const std::string huge = ZMT_BITS == 32 ? "22000" : "1500000000";
  run_result r = run("", list_of("1", huge, huge, "1", "0"));
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(has(r.out, "Cannot run ")) << r.out;
  EXPECT_TRUE(has(r.out, " - not enough memory\n"));

  r = run("", list_of("3", "30 " + huge + " 40", "30 " + huge + " 40", "1 1 1", "0 0 0"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Maximum memory requested that can be used=13600, at the size=40\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n30     30     0   "));
  EXPECT_FALSE(has(r.out, "\n" + huge + " "));
}

// The thread maximum is lowered to the core count unless OMP_NUM_THREADS is
// a whole non-negative decimal number.
TEST(Program, ThreadLimitFollowsOmpNumThreads) {
  const std::string list = list_of("1", "20", "20", "1", "0");
  auto banner_value = [](const std::string& out, const std::string& label) {
    std::smatch m;
    const std::regex re(label + ": ([0-9]+)\n");
    return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
  };
  struct { const char* value; int threads; } cases[] = {{"3", 3}, {"16", 16}, {"+4", 4},
                                                        {"16 ", 0}, {"-1", 0}, {"abc", 0}};
  if (ZMT_PREV_RELEASE) {
    // The earlier programs never lower the maximum: what the runtime takes
    // from the variable stays (it allows a trailing blank), and without a
    // valid count it uses every processor.
    for (const char* value : {"16", "16 ", "abc", ""}) {
      const std::string set = *value ? "OMP_NUM_THREADS=" + quote(value) : "env -u OMP_NUM_THREADS";
      const run_result r = run_in(ZMT_PROGRAM_DIR, set + " " + program(), list);
      ASSERT_EQ(r.status, 0) << value << r.out;
      const int expected = std::string(value).rfind("16", 0) == 0 ? 16 : omp_get_num_procs();
      EXPECT_EQ(banner_value(r.out, "Number of threads"), expected) << "'" << value << "'";
    }
    return;
  }
  for (const auto& c : cases) {
    const run_result r =
        run_in(ZMT_PROGRAM_DIR, "OMP_NUM_THREADS=" + quote(c.value) + " " + program(), list);
    ASSERT_EQ(r.status, 0) << c.value << r.out;
    const int cores = banner_value(r.out, "Number of cores");
    const int threads = banner_value(r.out, "Number of threads");
    ASSERT_GT(cores, 0);
    if (c.threads > 0)
      EXPECT_EQ(threads, c.threads) << "OMP_NUM_THREADS=" << c.value;
    else
      EXPECT_LE(threads, cores) << "OMP_NUM_THREADS='" << c.value << "' is not a fixed count";
  }
}

// The prompts run when standard input and output are terminals.
run_result run_on_terminal(const std::string& args, const std::string& answers) {
  return run_in(ZMT_PROGRAM_DIR, "script -qec " + quote(program() + " " + args) + " /dev/null",
                answers);
}

TEST(Program, PromptsOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) here";
  run_result r = run_on_terminal("", "data\n0\n10\n0\n70\n");
  ASSERT_TRUE(has(r.out, "Input data or print help ? Type [data]/help :")) << r.out;
  EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size): ")) << r.out;
  EXPECT_TRUE(has(r.out, warning("Number of equations to solve (problem size)", 0, false, 1, 1000).substr(0, 40)));
  EXPECT_TRUE(has(r.out, "set to default value (1000)."));
  EXPECT_TRUE(has(r.out, "must be not less than (1000)")) << "lda below n";
  if (ZMT_PREV_RELEASE) {  // any alignment is taken at the prompts
    EXPECT_FALSE(has(r.out, "must be not bigger than (64)"));
    EXPECT_TRUE(has(r.out, "Data alignment value (in Kbytes)            : 70   "));
  } else {
    EXPECT_TRUE(has(r.out, "must be not bigger than (64)"));
  }
  EXPECT_TRUE(has(r.out, "Number of trials to run                     : 0    "));

  r = run_on_terminal("", "helpme\n");
  std::string help;
  std::getline(std::ifstream(std::string(ZMT_PROGRAM_DIR) + "/help.lpk"), help);
  EXPECT_TRUE(has(r.out, help)) << r.out;

  // Answers that are no numbers, or missing, count as 0 and are corrected.
  r = run_on_terminal("", "Help\nabc\n");
  EXPECT_TRUE(has(r.out, "set to default value (1000).")) << r.out;

  // A terminal on standard input with a file on standard output: help.
  list_file f("x");
  run_on_terminal("> " + quote(f.dir + "/out.txt"), "");
  std::ifstream out(f.dir + "/out.txt");
  std::string first;
  std::getline(out, first);
  EXPECT_EQ(first, help);
}

// The prompts bound neither the size nor the leading dimension, and the
// earlier programs' lists do not either: a need beyond the program's word
// (64 or 32 bits) ends the run like a test without memory, and nothing is
// probed. The current programs' lists bound both, so the other test runs.
TEST(Program, ANeedBeyondTheWordEndsTheRun) {
  const long bound = ZMT_BITS == 32 ? 22000 : 1500000000;
  const std::string huge = ZMT_BITS == 32 ? "30000" : "2000000000";
  run_result r = run("", list_of("2", huge + " 40", huge + " 40", "1 1", "0 0"));
  if (ZMT_PREV_RELEASE) {
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_FALSE(has(r.out, "Warning")) << r.out;
    EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : " + huge + " 40   \n"));
    EXPECT_TRUE(has(r.out, " - not enough memory")) << r.out;
    EXPECT_FALSE(has(r.out, "Maximum memory requested"));
  } else {
    EXPECT_TRUE(has(r.out, warning("Problem size", std::stol(huge), true, bound, 0))) << r.out;
    EXPECT_TRUE(has(r.out, warning("Leading dimension of array", std::stol(huge), true, bound, 0)));
    EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : 0     40   \n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "\n40     40     0   ")) << "the other test still runs";
  }

  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) here";
  r = run_on_terminal("", "data\n" + huge + "\n" + huge + "\n1\n0\n");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(has(r.out, "Number of equations to solve (problem size) : " + huge)) << r.out;
  EXPECT_TRUE(has(r.out, " - not enough memory")) << r.out;
  EXPECT_FALSE(has(r.out, "Maximum memory requested"));
}

// With reproducible results requested, one size gives the same residuals
// at every alignment and with a leading dimension that moves every other
// column by 8 bytes.
TEST(Program, ReproducibleModeGivesTheSameResidualsForEveryPlacement) {
  list_file f(list_of("4", "120 120 120 120", "120 121 120 121", "1 1 1 1", "4 1 1 4"));
  const run_result r = run_in(
      ZMT_PROGRAM_DIR, "OMP_NUM_THREADS=2 ZMT_CBWR=COMPATIBLE " + program() + " " + quote(f.path), "");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::regex line("\n120 +12[01] +[14] +[0-9.]+ +[0-9.]+ +([0-9.e+-]+) +([0-9.e+-]+) +pass");
  std::vector<std::string> residuals;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it)
    residuals.push_back((*it)[1].str() + " " + (*it)[2].str());
  ASSERT_EQ(residuals.size(), 4u) << r.out;
  for (const std::string& res : residuals) EXPECT_EQ(res, residuals[0]) << r.out;
}

#if ZMT_BITS == 32
// The 32-bit program on every processor type its emulator can present
// (qemu-i386 -cpu max with features taken away: types 7, 6, 5 and 4), n 100
// and 257 with lda n + 1, on 1 and 4 threads: chosen by the detection it
// passes its checks; with the AVX2 type forced on a processor below it, the
// first AVX2 instruction ends the run (SIGILL, status 132), in both
// releases (each binds its own avx2 set for that type).
TEST(Program, RunsOnEveryPresentedProcessorType) {
  const std::string emu = ZMT_TEST_EMULATOR;
  if (emu.empty()) GTEST_SKIP() << "no emulator here to present the processor types";
  const std::string qemu = emu.substr(0, emu.find(' '));
  const struct {
    const char* cpu;
    int type;
  } cpus[] = {{"max", 7},
              {"max,-avx2,-fma", 6},
              {"max,-avx,-avx2,-fma", 5},
              {"max,-sse4.1,-sse4.2,-avx,-avx2,-fma", 4}};
  list_file f(list_of("2", "100 257", "101 258", "1 1", "0 0"));
  for (const auto& c : cpus)
    for (int threads : {1, 4})
      for (bool forced : {false, true}) {
        const std::string command = std::string("OMP_NUM_THREADS=") + std::to_string(threads) +
                                    (forced ? " ZMT_DEBUG_CPU_TYPE=7 " : " ") + qemu + " -cpu " +
                                    c.cpu + " " + ZMT_PROGRAM_PATH + " " + quote(f.path);
        const run_result r = run_in(ZMT_PROGRAM_DIR, command, "");
        const std::string what = std::string(c.cpu) + (forced ? ", type 7 forced" : "") + ", " +
                                 std::to_string(threads) + " threads";
        if (forced && c.type < 7) {
          EXPECT_EQ(r.status, 132) << what << "\n" << r.out;
          continue;
        }
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "Residual checks PASSED")) << what << "\n" << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n257 +258 +0 .* pass\n"))) << what;
      }
  // The AVX type's set really runs (in both releases): forced on the
  // processor below it, its first AVX instruction ends the run.
  const run_result r = run_in(ZMT_PROGRAM_DIR,
                              "OMP_NUM_THREADS=1 ZMT_DEBUG_CPU_TYPE=6 " + qemu +
                                  " -cpu max,-avx,-avx2,-fma " + ZMT_PROGRAM_PATH + " " +
                                  quote(f.path),
                              "");
  EXPECT_EQ(r.status, 132) << "type 6 forced below AVX\n" << r.out;
}
#endif

// The vendor check runs before anything else is printed.
void run_as_another_maker() {
  zmt_test::ScopedVendor vendor("GenuineZoltA");  // differs only in case
  char name[] = "linbench", arg[] = "-help";
  char* argv[] = {name, arg, nullptr};
  std::fflush(stdout);
  dup2(2, 1);  // the message goes to standard output: show it to the matcher
  linbench_main(2, argv);
  std::exit(0);
}

TEST(Program, RefusesAnotherMakersProcessor) {
  EXPECT_EXIT(run_as_another_maker(), ::testing::ExitedWithCode(255),
              "^This binary version of the SMP LINPACK benchmark is optimized for and runs on "
              "only genuine Zolta processors\n$");
}

}  // namespace
