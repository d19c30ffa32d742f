// Environment access. Every configuration read of the library goes through
// zmt_serv_getenv, which copies a variable's value into a fixed-size buffer.
// A process-wide restricted mode hides every variable except the few that
// locate libraries, the installation and the language.
#pragma once

extern "C" {

// Copies the value of `name` into buf (size len bytes, at most 4096).
// Returns the value's length L when L < len; 0 (empty buffer) when the
// variable is unset, empty or hidden; -L (empty buffer) when the value does
// not fit. A len of 0 or below never writes the buffer.
int zmt_serv_getenv(const char* name, char* buf, int len);

// Restricted mode when above 0.
void zmt_serv_set_envmode_variable(int mode);
int zmt_serv_get_envmode_variable(void);
}
