/*
 * Hands over the arguments; the run's result becomes the exit status.
 */
#include "linpack/linpack.h"

int main(int argc, char** argv) { return linbench_main(argc, argv); }
