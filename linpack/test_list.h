// The benchmark's input stage: command line, test-list file, standard input
// or interactive prompts, and the help texts.
#pragma once
#include <cstdint>

constexpr int kMaxTests = 32;

struct test_list {
  int count = 0;
  int n[kMaxTests] = {};
  int lda[kMaxTests] = {};
  int trials[kMaxTests] = {};
  int align[kMaxTests] = {};
};

enum class input_outcome { run, help };

// Decides the source from the arguments and the terminals, reads and corrects
// the list (printing its title and warnings) or prints a help text. Fatal
// input errors print message 1082 and end the process with status 255.
input_outcome read_test_list(int argc, char** argv, test_list& list);
