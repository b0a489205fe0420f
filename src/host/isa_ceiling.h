// The widest instruction set the module's FilterProc may use, and a hook told the set each run used. Linked
// in from a file of their own, so that test builds of the module can stop at a narrower set, and report what
// ran, with every other object the same.
#pragma once

#include "mosaic/mosaic_kernel.h"

namespace zq {
extern const Isa kModuleIsaCeiling;
void KernelRan(Isa isa);
} // namespace zq
