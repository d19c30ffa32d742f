// Shared by the tuning tables of the routine families other than the LU:
// how a routine name is read, and the two large questions each in its own
// unit.
#pragma once

#include <initializer_list>

#include "lapack/ilaenv/ilaenv_internal.h"
#include "lapack/ilaenv/tuning.h"

namespace zmt_ilaenv::tables {

// Characters 2 and 3 of a name (the matrix kind) as one number, so that the
// tables can switch on the kind.
constexpr int kind(char a, char b) { return (int(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b); }
inline int kind_of(const char* name) { return kind(name[1], name[2]); }

// Characters 4 to 6 (the operation) equal text.
inline bool op(const char* name, const char* text) { return name_has(name, 3, text); }
inline bool op_in(const char* name, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (op(name, t)) return true;
  return false;
}

inline bool is_real(char p) { return p == 'S' || p == 'D'; }
// An option letter with bit 5 cleared, so "u" and "U" are the same.
inline char folded(char c) { return char(c & ~0x20); }

bool reproducibility_off();
int cores_per_package();

// A step list of the form "N < bound: value", the last value above the last
// bound.
zmt_int below(zmt_int n, std::initializer_list<zmt_tuning::step> bounds, zmt_int last);

// Ceiling of a / b for b > 0; 0 for a ≤ 0.
inline zmt_int ceil_div(long long a, long long b) { return a <= 0 ? 0 : zmt_int((a - 1) / b + 1); }

// Question 1 (block size) and question 3 (crossover) of every name but the
// LU's; names without an entry get 1 and 0.
zmt_int block_size(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                   zmt_int n4, const facts& f);
zmt_int crossover(const char* name, const char* opts, zmt_int n1, zmt_int n2, zmt_int n3,
                  zmt_int n4, const facts& f);

}  // namespace zmt_ilaenv::tables
