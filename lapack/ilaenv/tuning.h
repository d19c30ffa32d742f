// Step lists of the tuning tables: "≤ 900: 24, ≤ 3100: 64, else 200" is
// mk({{900, 24}, {3100, 64}}, 200).
#pragma once

#include <initializer_list>

#include "blas/kernel/common/kset_interface.h"

namespace zmt_tuning {

struct step {
  zmt_int bound;  // the value applies while N does not exceed the bound
  zmt_int value;
};

struct steps {
  step list[12] = {};
  int count = 0;
  zmt_int last = 0;  // value above the last bound

  constexpr zmt_int at(zmt_int n) const {
    for (int i = 0; i < count; ++i)
      if (n <= list[i].bound) return list[i].value;
    return last;
  }
};

constexpr steps mk(std::initializer_list<step> bounds, zmt_int last) {
  steps s;
  for (const step& b : bounds) s.list[s.count++] = b;
  s.last = last;
  return s;
}

// Value of a step list at n, written inline where a table is used once.
constexpr zmt_int by(zmt_int n, std::initializer_list<step> bounds, zmt_int last) {
  for (const step& b : bounds)
    if (n <= b.bound) return b.value;
  return last;
}

}  // namespace zmt_tuning
