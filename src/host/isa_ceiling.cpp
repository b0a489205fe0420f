// The shipped module: the best instruction set this processor has; nothing to report.
#include "host/isa_ceiling.h"

const zq::Isa zq::kModuleIsaCeiling = zq::kBestIsa;

void zq::KernelRan(Isa) {}
