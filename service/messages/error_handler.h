// The replaceable error handler (routine name, code, name length) through
// which the library reports invalid arguments and internal conditions, the
// replaceable progress callback of long factorisations, and the two
// null-pointer checks used around work buffers.
#pragma once
#include <cstdint>

extern "C" {

// Error handler: routine name (not necessarily terminated), code, name length.
// Codes: 1000 insufficient workspace, 1001 incompatible optional parameters,
// 1089 not enough work memory, 1212 coprocessor access problem, other
// positive values the position of the invalid argument, zero or negative an
// internal condition.
typedef void (*zmt_xerbla_fn)(const char* name, const int32_t* code, int name_len);
// Progress callback: thread number, step, routine name, name length;
// nonzero asks the caller to stop.
typedef int (*zmt_progress_fn)(const int32_t* thread, const int32_t* step, const char* name,
                               int name_len);

// Reports through the installed handler (or the default one). Ignores a null
// name or code. Always returns 0.
int zmt_serv_xerbla(const char* name, const int32_t* code, int name_len);
// Installs a handler (null uninstalls); returns the previous one, or the
// default handler when none was installed.
zmt_xerbla_fn zmt_serv_set_xerbla(zmt_xerbla_fn handler);
// Installs the handler only when none is installed yet.
void zmt_serv_set_xerbla_interface(zmt_xerbla_fn handler);
// Prints an empty line and the message that matches the code.
void zmt_serv_default_xerbla(const char* name, const int32_t* code, int name_len);

int zmt_serv_progress(const int32_t* thread, const int32_t* step, const char* name, int name_len);
zmt_progress_fn zmt_serv_set_progress(zmt_progress_fn callback);
void zmt_serv_set_progress_interface(zmt_progress_fn callback);
int zmt_serv_default_progress(const int32_t* thread, const int32_t* step, const char* name,
                              int name_len);

// 0 for a non-null pointer; for a null one reports code 1089 for `name`
// through zmt_serv_xerbla and returns 1.
int zmt_serv_check_ptr(const void* ptr, const char* name);
// 1 for a null pointer, else 0; prints nothing.
int zmt_serv_check_ptr_and_warn(const void* ptr, const char* name);

// Alias chains under which the defaults are also reachable (each forwards
// to the next; the chains end in the default handler and callback). The
// names after the cdecl_ entries are weak: an application replaces any of
// them by defining it, and the chain then ends in its routine.
void cdecl_xerbla(const char* name, const int32_t* code, int name_len);
void xerbla(const char* name, const int32_t* code, int name_len);
void xerbla_(const char* name, const int32_t* code, int name_len);
void XERBLA_(const char* name, const int32_t* code, int name_len);
void XERBLA(const char* name, const int32_t* code, int name_len);
int cdecl_progress(const int32_t* thread, const int32_t* step, const char* name, int name_len);
int zmt_progress(const int32_t* thread, const int32_t* step, const char* name, int name_len);
int zmt_progress_(const int32_t* thread, const int32_t* step, const char* name, int name_len);
int ZMT_PROGRESS_(const int32_t* thread, const int32_t* step, const char* name, int name_len);
int ZMT_PROGRESS(const int32_t* thread, const int32_t* step, const char* name, int name_len);
}
