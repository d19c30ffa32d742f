// Numbered messages: every text the library prints is a printf format kept
// in zmt_msgtab, optionally replaced by the same number in the message
// catalog "zmt_msg.cat" (set 1). Each printing call writes whole lines and
// flushes before it returns; concurrent calls never mix their output.
//
// Room service/messages: may include system headers and service/ only; never
// blas/ or lapack/.
#pragma once
#include <cstdint>
#include <cstdio>

extern "C" {

// One record of the message table; number equals the record's index.
struct msg_entry {
  int32_t number;
  int32_t kind;  // 1 plain report text, 2 warning, 4 error
  const char* text;
};

#if ZMT_PREV_RELEASE
#define ZMT_MSGTAB_SIZE 1406
#else
#define ZMT_MSGTAB_SIZE 1415
#endif
extern const msg_entry zmt_msgtab[ZMT_MSGTAB_SIZE];

// Prints message `number` formatted with the variadic arguments, then a
// newline, to standard error for destination 1 and standard output
// otherwise. Number 0 prints an empty line. `count` is the number of
// arguments by convention and is not read.
int zmt_serv_print(int destination, int number, int count, ...);

// Message text: with count below 1 the unformatted text, else the text
// formatted with the arguments (into a buffer shared by all callers).
// Number 0 yields the empty text.
const char* zmt_serv_get_msg(int number, int count, ...);

// Prints a caller's format (no newline added) to standard error for
// destination 1 or standard output, then flushes. Count below 1 prints nothing.
int zmt_serv_format_print(int destination, const char* format, int count, ...);

// Writes a caller's format to an open stream (no newline, no flush). Count
// below 1 or a null stream writes nothing.
int zmt_serv_file_format_print(FILE* file, const char* format, int count, ...);
}
