// The avx512_hc set's packed-panel geometry for the sources shared by the
// kernel-API-2 sets (blas/kernel/common/api2/): the level-3 framework's tile
// and packers.
#pragma once

#include "blas/kernel/avx512_hc/level3_config.h"

namespace ZMT_KSET_NS {
using panel_config = level3::set_config;
}  // namespace ZMT_KSET_NS
