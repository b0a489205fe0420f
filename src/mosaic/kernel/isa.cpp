// The instruction-set table's names and processor checks (ZQ_KERNEL_ISAS in mosaic_kernel.h).
#include "mosaic/mosaic_kernel.h"

// Asked on every call: no function-local static, whose guard the module's build leaves out. Only where the
// build has the x86 loops: elsewhere those rows are never usable.
#if defined(ZQ_KERNEL_X86)
#define ZQ_X86_CPU_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature) != 0)
#else
#define ZQ_X86_CPU_HAS(feature) false
#endif

namespace zq {

bool CpuHasIsa(Isa isa) {
#define ZQ_ISA_CHECK(id, name, check)                                                                        \
    case Isa::id:                                                                                            \
        return check;
    switch (isa) { ZQ_KERNEL_ISAS(ZQ_ISA_CHECK) }
#undef ZQ_ISA_CHECK
    return false;
}

const char* IsaName(Isa isa) {
#define ZQ_ISA_NAME(id, name, check)                                                                         \
    case Isa::id:                                                                                            \
        return name;
    switch (isa) { ZQ_KERNEL_ISAS(ZQ_ISA_NAME) }
#undef ZQ_ISA_NAME
    return "?";
}

Isa UsableIsa(Isa ceiling) {
    Isa isa = ceiling > kBestIsa ? kBestIsa : ceiling;
    while (isa > Isa::Scalar && !CpuHasIsa(isa))
        isa = static_cast<Isa>(static_cast<int>(isa) - 1);
    return isa;
}

} // namespace zq
