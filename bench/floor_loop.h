// The floor loop of the native benchmark (floor_loop.cpp).
#pragma once

#include "mosaic/mosaic_kernel.h"

namespace zqbench {
void FloorPassAvx2(const zq::PixelView& image);
}
