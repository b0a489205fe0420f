// The shipped module: the best instruction set this processor has.
#include "host/isa_ceiling.h"

const zq::Isa zq::kModuleIsaCeiling = zq::kBestIsa;
