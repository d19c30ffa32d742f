// Shared between the tuning enquiry's frame and its tables of the other
// routine families.
//
// Room lapack/ilaenv (ILAENV, its tables, IPARMQ): may include
// lapack/lapack.h, blas/kernel/common and service/ only.
#pragma once

#include "blas/kernel/common/kset_interface.h"

namespace zmt_ilaenv {

// Process-wide facts the tables read.
struct facts {
  int raw_type = 0;  // CPU type as this program reports it
  int type = 0;      // the same on the 64-bit codes the tables are written on
};

facts read_facts();
// Characters from..from+len(text)-1 of the name equal text (as stored).
bool name_has(const char* name, int from, const char* text);
bool precision_letter(char c);

// Answers for every routine name other than xGETRF (questions 1, 2, 3, 7,
// 12 for "QRF" names, and 20); names without an entry get the defaults
// 1, 2, 0, 1 (and 1 for question 20).
zmt_int other_routine(zmt_int ispec, const char* name, const char* opts, zmt_int n1, zmt_int n2,
                      zmt_int n3, zmt_int n4, const facts& f);

}  // namespace zmt_ilaenv
