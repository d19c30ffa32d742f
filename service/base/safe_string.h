// Bounds-checked string, memory and formatted-output functions.
//
// Strings are limited to 4096 characters (largest destination size and
// source length), checked memory copies to 256 MiB. A violated constraint
// calls the replaceable handler of its kind with a message and one of the
// codes below, and the function returns that code. At the limits: a
// destination that is too small is emptied, a formatted text that does not
// fit leaves an empty buffer.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define ZMT_SAFE_STR_MAX 4096
#define ZMT_SAFE_MEM_MAX (256u * 1024u * 1024u)

#define ZMT_ESNULLP 400  // null pointer
#define ZMT_ESZEROL 401  // zero size
#define ZMT_ESLEMAX 403  // size above the limit, or source larger than destination
#define ZMT_ESOVRLP 404  // overlapping objects
#define ZMT_ESNOSPC 406  // not enough space
#define ZMT_ESUNTERM 407 // unterminated

extern "C" {

typedef void (*zmt_constraint_handler_fn)(const char* message, void* ptr, int error);

// Store a handler (null: the ignoring one) and return the previous (null if none).
zmt_constraint_handler_fn zmt_serv_set_str_constraint_handler_s(zmt_constraint_handler_fn handler);
zmt_constraint_handler_fn zmt_serv_set_mem_constraint_handler_s(zmt_constraint_handler_fn handler);
void zmt_serv_ignore_handler_s(const char* message, void* ptr, int error);
void zmt_serv_invoke_safe_str_constraint_handler(const char* message, void* ptr, int error);
void zmt_serv_invoke_safe_mem_constraint_handler(const char* message, void* ptr, int error);

size_t zmt_serv_strnlen_s(const char* s, size_t dmax);
int zmt_serv_strncpy_s(char* dest, size_t dmax, const char* src, size_t slen);
int zmt_serv_strncat_s(char* dest, size_t dmax, const char* src, size_t slen);
char* zmt_serv_strtok_s(char* dest, size_t* dmax, const char* delim, char** ptr);

int zmt_serv_memcpy_s(void* dest, size_t dmax, const void* src, size_t n);
int zmt_serv_memcpy_unbounded_s(void* dest, size_t dmax, const void* src, size_t n);
int zmt_serv_memmove_unbounded_s(void* dest, size_t dmax, const void* src, size_t n);
void zmt_serv_mem_prim_set(void* dest, size_t length, uint8_t value);
void zmt_serv_mem_prim_move(void* dest, const void* src, size_t length);

// Whole text or nothing: -1 and an empty buffer when it needs `size` bytes
// or more (or formatting fails); -1 and the buffer untouched for a null
// buffer or format or a size of 0; else the text's length.
int zmt_serv_vsprintf_s(char* buf, size_t size, const char* format, va_list args);
int zmt_serv_sprintf_s(char* buf, size_t size, const char* format, ...);
// At most min(size, count + 1) bytes; see the source for the cut-text rules.
int zmt_serv_vsnprintf_s(char* buf, size_t size, size_t count, const char* format, va_list args);
int zmt_serv_snprintf_s(char* buf, size_t size, size_t count, const char* format, ...);

int zmt_serv_printf_s(const char* format, ...);
int zmt_serv_fprintf_stdout_s(const char* format, ...);
int zmt_serv_vfprintf_stdout_s(const char* format, va_list args);
int zmt_serv_fprintf_stderr_s(const char* format, ...);
int zmt_serv_vfprintf_stderr_s(const char* format, va_list args);
int zmt_serv_vfprintf_s(FILE* stream, const char* format, va_list args);
// Formats into a 512-byte buffer and writes it; a null stream writes nothing
// and returns 1.
int zmt_serv_fprintf_s(FILE* stream, const char* format, ...);
int zmt_serv_sscanf_s(const char* s, const char* format, ...);
int zmt_serv_fscanf_s(FILE* stream, const char* format, ...);

// Blank-padded (Fortran) strings without terminators.
// Copies min(dest_len, src_len) characters, blank-fills the rest; returns the
// number copied.
int zmt_serv_strcpy(char* dest, const char* src, int dest_len, int src_len);
// dest := src1(1:len1) // src2(1:len2), cut or blank-padded to dest_len.
void zmt_serv_strcat2(char* dest, const char* src1, const char* src2, int dest_len, int len1,
                      int len2);
}
