// Call tracing: one line per front-end call when ZMT_VERBOSE is 1.
#pragma once

extern "C" {

// Address of the tracing mode (0 off, 1 on), decided on first use.
int* zmt_serv_verbose_mode(void);
// Sets the mode (0 or 1) and returns it; any other value returns -1.
int zmt_serv_verbose(int mode);
// Output file name (empty: standard output), read from the environment on
// first use.
char* zmt_serv_verbose_output_file_mode(void);
// Sets the output file; 0 when it can be opened for appending, else 1.
int zmt_serv_verbose_output_file(const char* name);
// Writes the banner when due, then the call line. Interface codes: 1 "lp64",
// 2 "ilp64", -1 "cdecl", -2 "stdcall", 0 none.
void zmt_serv_print_verbose_info(int iface, const char* call_text, double seconds);

}  // extern "C"
