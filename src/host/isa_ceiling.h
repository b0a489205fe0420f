// The widest instruction set the module's FilterProc may use. Linked in from a file of its own, so that test
// builds of the module can stop at a narrower set with every other object the same.
#pragma once

#include "mosaic/mosaic_kernel.h"

namespace zq {
extern const Isa kModuleIsaCeiling;
}
