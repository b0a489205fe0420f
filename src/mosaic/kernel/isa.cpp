// The instruction-set table's names and processor checks (ZQ_KERNEL_ISAS in mosaic_kernel.h).
#include "mosaic/mosaic_kernel.h"

// Only where the build has the x86 loops: elsewhere those rows are never usable.
#if defined(ZQ_KERNEL_X86)
#include <cpuid.h>

#include <atomic>
#include <string_view>

namespace zq {
namespace {

enum class X86Feature { Sse2, Avx2, Unknown };

constexpr X86Feature X86FeatureNamed(std::string_view name) {
    return name == "sse2" ? X86Feature::Sse2 : name == "avx2" ? X86Feature::Avx2 : X86Feature::Unknown;
}
constexpr unsigned int kFeaturesRead = 1;
constexpr unsigned int FeatureBit(X86Feature feature) {
    return 2u << static_cast<int>(feature);
}

// The features from CPUID directly, as __builtin_cpu_supports answers them (AVX2 only where the system saves
// the YMM registers), without libgcc's model table and its start-up constructor: 5.5 KB of the module.
unsigned int ReadX86Features() {
    unsigned int features = kFeaturesRead, a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
    if (d & bit_SSE2) features |= FeatureBit(X86Feature::Sse2);
    if ((c & (bit_OSXSAVE | bit_AVX)) != (bit_OSXSAVE | bit_AVX)) return features;
    unsigned int xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0)); // XCR0: the register state the system saves
    if ((xcr0 & 6) != 6) return features;                    // SSE and YMM
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2))
        features |= FeatureBit(X86Feature::Avx2);
    return features;
}

// Read once a process, as libgcc did: in a virtual machine each CPUID is a trip to the hypervisor (about a
// microsecond here). Constant-initialised, so no guard; threads that race store the same value.
std::atomic<unsigned int> x86Features{0};

template <X86Feature feature> bool X86CpuHas() {
    static_assert(feature != X86Feature::Unknown, "a feature this file does not check");
    unsigned int features = x86Features.load(std::memory_order_relaxed);
    if (features == 0) {
        features = ReadX86Features();
        x86Features.store(features, std::memory_order_relaxed);
    }
    return (features & FeatureBit(feature)) != 0;
}

} // namespace
} // namespace zq

#define ZQ_X86_CPU_HAS(feature) X86CpuHas<X86FeatureNamed(feature)>()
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
