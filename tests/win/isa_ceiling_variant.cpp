// The ceiling of a test build of the module that stops at one instruction set, named by ZQ_TEST_ISA (a name
// of the kernel's table), and an extra export that says which set its last FilterProc run used.
#include <windows.h>

#include "host/isa_ceiling.h"

namespace {

constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

constexpr zq::Isa kNoSuchIsa = static_cast<zq::Isa>(-1);
#define ZQ_ISA_BY_NAME(id, name, check) SameText(name, ZQ_TEST_ISA) ? zq::Isa::id:
constexpr zq::Isa kCeiling = ZQ_KERNEL_ISAS(ZQ_ISA_BY_NAME) kNoSuchIsa;
#undef ZQ_ISA_BY_NAME
static_assert(kCeiling != kNoSuchIsa, "ZQ_TEST_ISA names no row of ZQ_KERNEL_ISAS");

} // namespace

const zq::Isa zq::kModuleIsaCeiling = kCeiling;

namespace {
const char* lastRun = "none";
}

void zq::KernelRan(Isa isa) {
    lastRun = IsaName(isa);
}

// The set the last FilterProc run used, "none" before the first.
extern "C" const char* WINAPI KernelIsaInUse() {
    return lastRun;
}
