// The LU's spinning waits use the library's one waiting policy.
#pragma once

#include "blas/threading/spin_wait.h"

namespace zmt_lu {

using spin_wait = zmt_spin_wait;

}  // namespace zmt_lu
