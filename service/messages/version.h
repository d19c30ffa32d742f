// The library's version record and version sentence.
#pragma once

extern "C" {

struct version_record {
  int major;
  int minor;
  int update;
  const char* product_status;
  const char* build;
  const char* processor;
  const char* platform;
};

// Fills every field (null: nothing happens).
void zmt_serv_get_version(version_record* rec);
// Fortran style: exactly `len` characters, blank-padded, no terminator.
void zmt_serv_get_version_string(char* buf, int len);
// C style: at most len-1 characters and a terminator; nothing for len <= 0.
void zmt_serv_get_version_string_c(char* buf, int len);

}  // extern "C"
