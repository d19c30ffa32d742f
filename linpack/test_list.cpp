#include "linpack/test_list.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/messages/messages.h"
#include "service/base/safe_string.h"

namespace {

constexpr int kLine = 256;
// The 32-bit program works on much smaller problems; its bound keeps every
// buffer need representable in 32 bits.
constexpr long long kMaxSize = ZMT_BITS == 32 ? 22000 : 1500000000;

// The earlier programs' reader:
// - sizes and leading dimensions have no upper bound (a need too large for
//   the program's word ends the run later, linpack_main.cpp);
constexpr bool kBoundSizes = !ZMT_PREV_RELEASE;
// - a warning shows the value taken where the current one shows the value read;
constexpr bool kWarningShowsValueTaken = ZMT_PREV_RELEASE;
// - the prompts take an alignment above 64 unchanged;
constexpr bool kPromptBoundsAlignment = !ZMT_PREV_RELEASE;
// - lines 1 and 2 share one buffer, the title is printed before line 3 is
//   read, and the number of tests is atoi's (a line without a number gives
//   0 tests, a number out of range is not caught);
constexpr bool kTitleBeforeCount = ZMT_PREV_RELEASE;
// - names of any length: argument 1 and the list file's name;
constexpr bool kBoundNameLength = !ZMT_PREV_RELEASE;
// - with no argument the streams decide by whether they can seek, so a pipe
//   on standard input counts like a terminal.
constexpr bool kSourceBySeeking = ZMT_PREV_RELEASE;

constexpr const char* kLabelSize = "Number of equations to solve (problem size)";
constexpr const char* kLabelLda = "Leading dimension of array";
constexpr const char* kLabelTrials = "Number of trials to run";
constexpr const char* kLabelAlign = "Data alignment value (in Kbytes)";
constexpr const char* kLabelTests = "Number of tests";
constexpr const char* kLabelProblem = "Problem size";

// Values beyond 32 bits are saturated before narrowing, so they meet the
// bound tests as the huge values they are instead of wrapping.
int saturate(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// A warning is three lines: the value read, the bound it broke, the value taken.
void warn(const char* label, int read, bool upper, int bound, int taken) {
  zmt_serv_print(0, 1078, 2, label, kWarningShowsValueTaken ? taken : read);
  zmt_serv_print(0, upper ? 1081 : 1079, 1, bound);
  zmt_serv_print(0, 1080, 1, taken);
}

[[noreturn]] void abort_input(const char* source) {
  zmt_serv_print(0, 1082, 1, source);
  std::exit(-1);
}

void print_help(const char* file) {
  // The help file stays open until the process ends.
  FILE* f = std::fopen(file, "r");
  if (!f) {
    zmt_serv_print(0, 1073, 1, file);
    return;
  }
  char buf[kLine];
  while (std::fgets(buf, sizeof buf, f)) std::printf("%s", buf);
  std::fflush(stdout);
}

// True when `arg` (two or more characters) is a leading part of `word`.
bool selects(const char* arg, const char* word) {
  const size_t length = kBoundNameLength ? zmt_serv_strnlen_s(arg, kLine) : std::strlen(arg);
  if (length < 2) return false;
  return std::strstr(word, arg) == word;
}

// Reads one line; a line that is not there reads as empty, so all its values
// count as missing.
void read_line(FILE* in, char* buf) {
  if (!std::fgets(buf, kLine, in)) buf[0] = '\0';
}

// Splits a value line into `count` values; missing or unconvertible values
// become 0 and are flagged.
void split_values(char* line, int count, int* values, bool* missing) {
  size_t remaining = zmt_serv_strnlen_s(line, kLine);
  char* ctx = nullptr;
  char* tok = remaining ? zmt_serv_strtok_s(line, &remaining, " ", &ctx) : nullptr;
  for (int i = 0; i < count; ++i) {
    long long v = 0;
    if (tok && zmt_serv_sscanf_s(tok, "%lli", &v) == 1) {
      values[i] = saturate(v);
      missing[i] = false;
    } else {
      values[i] = 0;
      missing[i] = true;
    }
    if (i < count - 1) tok = tok ? zmt_serv_strtok_s(nullptr, &remaining, " ", &ctx) : nullptr;
  }
}

void read_list(FILE* in, const char* source, test_list& list) {
  char line[kLine] = {};
  char title[kLine] = {};
  // A long, as strtol gives it: a count beyond its range (32 bits in the
  // 32-bit programs) ends the run like a line without a number.
  long count;
  if (kTitleBeforeCount) {
    // A missing line 2 leaves line 1 in the buffer as the title.
    if (!std::fgets(line, kLine, in)) {}
    if (!std::fgets(line, kLine, in)) {}
    zmt_serv_print(0, 1058, 1, line);
    if (!std::fgets(line, kLine, in)) abort_input(source);
    count = std::atoi(line);
  } else {
    if (!std::fgets(line, kLine, in)) line[0] = '\0';
    if (!std::fgets(title, kLine, in)) title[0] = '\0';
    if (!std::fgets(line, kLine, in)) abort_input(source);
    errno = 0;
    char* end = nullptr;
    count = std::strtol(line, &end, 10);
    if (end == line || errno == ERANGE) abort_input(source);
    zmt_serv_print(0, 1058, 1, title);
  }

  int tests = saturate(count);
  if (count < 0) {
    warn(kLabelTests, tests, false, 0, 0);
    tests = 0;
  } else if (count > kMaxTests) {
    warn(kLabelTests, tests, true, kMaxTests, kMaxTests);
    tests = kMaxTests;
  }
  list.count = tests;

  bool missing[kMaxTests];
  read_line(in, line);
  split_values(line, tests, list.n, missing);
  for (int i = 0; i < tests; ++i) {
    if (missing[i] || list.n[i] <= 0) {
      warn(kLabelSize, list.n[i], false, 1, 1);
      list.n[i] = 1;
    }
  }
  read_line(in, line);
  split_values(line, tests, list.lda, missing);
  for (int i = 0; i < tests; ++i) {
    if (missing[i] || list.lda[i] <= 0) {
      warn(kLabelLda, list.lda[i], false, 1, 1);
      list.lda[i] = 1;
    }
  }
  for (int i = 0; i < tests; ++i) {
    if (kBoundSizes && list.n[i] > kMaxSize) {
      warn(kLabelProblem, list.n[i], true, int(kMaxSize), 0);
      list.n[i] = 0;
    }
    if (list.lda[i] < list.n[i]) {
      warn(kLabelLda, list.lda[i], false, list.n[i], list.n[i]);
      list.lda[i] = list.n[i];
    }
    if (kBoundSizes && list.lda[i] > kMaxSize) {
      warn(kLabelLda, list.lda[i], true, int(kMaxSize), list.n[i]);
      list.lda[i] = list.n[i];
    }
  }
  read_line(in, line);
  split_values(line, tests, list.trials, missing);
  for (int i = 0; i < tests; ++i) {
    if (missing[i] || list.trials[i] <= 0) {
      warn(kLabelTrials, list.trials[i], false, 1, 1);
      list.trials[i] = 1;
    }
  }
  read_line(in, line);
  split_values(line, tests, list.align, missing);
  for (int i = 0; i < tests; ++i) {
    if (missing[i]) {
      list.align[i] = 0;
    } else if (list.align[i] < 0) {
      warn(kLabelAlign, list.align[i], false, 0, 0);
      list.align[i] = 0;
    }
  }
  for (int i = 0; i < tests; ++i) {
    if (list.align[i] > 64) {
      warn(kLabelAlign, list.align[i], true, 64, 64);
      list.align[i] = 64;
    }
  }
  std::fclose(in);
}

// One prompted value; no answer, or one that is not a number, counts as 0.
int prompt(const char* label) {
  std::printf("%s: ", label);
  std::fflush(stdout);
  long long v = 0;
  if (std::fscanf(stdin, "%lli", &v) != 1) v = 0;
  return saturate(v);
}

input_outcome ask_user(test_list& list) {
  zmt_serv_print(0, 1072, 0);
  char answer[kLine] = {};
  if (std::fgets(answer, kLine, stdin) &&
      std::strncmp(answer, "help", zmt_serv_strnlen_s("help", kLine)) == 0) {
    print_help("help.lpk");
    return input_outcome::help;
  }
  list.count = 1;
  int n = prompt(kLabelSize);
  if (n <= 0) {
    warn(kLabelSize, n, false, 1, 1000);
    n = 1000;
  }
  int lda = prompt(kLabelLda);
  if (lda < n) {
    warn(kLabelLda, lda, false, n, n);
    lda = n;
  }
  int trials = prompt(kLabelTrials);
  if (trials < 0) {
    warn(kLabelTrials, trials, false, 0, 1);
    trials = 1;
  }
  int align = prompt(kLabelAlign);
  if (align < 0) {
    warn(kLabelAlign, align, false, 0, 4);
    align = 4;
  } else if (kPromptBoundsAlignment && align > 64) {
    warn(kLabelAlign, align, true, 64, 64);
    align = 64;
  }
  list.n[0] = n;
  list.lda[0] = lda;
  list.trials[0] = trials;
  list.align[0] = align;
  return input_outcome::run;
}

void open_and_read(const char* name, test_list& list) {
  if (kBoundNameLength && zmt_serv_strnlen_s(name, kLine) == kLine) abort_input(name);
  FILE* f = std::fopen(name, "r");
  if (!f) abort_input(name);
  read_list(f, name, list);
}

}  // namespace

input_outcome read_test_list(int argc, char** argv, test_list& list) {
  list = test_list{};
  if (argc <= 1 && kSourceBySeeking) {
    if (std::ftell(stdin) != -1) {
      read_list(stdin, "stdin", list);
      return input_outcome::run;
    }
    if (std::ftell(stdout) != -1) {
      print_help("help.lpk");
      return input_outcome::help;
    }
    return ask_user(list);
  }
  if (argc <= 1) {
    const bool in_tty = isatty(fileno(stdin));
    const bool out_tty = isatty(fileno(stdout));
    if (!in_tty) {
      read_list(stdin, "stdin", list);
      return input_outcome::run;
    }
    if (!out_tty) {
      print_help("help.lpk");
      return input_outcome::help;
    }
    return ask_user(list);
  }
  const char* arg = argv[1];
  if (selects(arg, "-help")) {
    print_help("help.lpk");
    return input_outcome::help;
  }
  if (selects(arg, "-extended_help")) {
    print_help("xhelp.lpk");
    return input_outcome::help;
  }
  if (selects(arg, "-input_file")) {
    // With no name after the word there is nothing to open.
    open_and_read(argc > 2 && argv[2] ? argv[2] : "", list);
    return input_outcome::run;
  }
  open_and_read(arg, list);
  return input_outcome::run;
}
