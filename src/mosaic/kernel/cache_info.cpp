// The cache sizes from CPUID's deterministic cache parameters, which Intel and AMD lay out alike; the older
// AMD leaves 0x80000005/6 where the processor lacks the topology extensions.
#include "mosaic/kernel/cache_info.h"

#if defined(ZQ_KERNEL_X86)
#include <cpuid.h>
#endif

namespace zq {

CacheDescriptor DecodeCacheDescriptor(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx) {
    const std::uint32_t type = eax & 0x1F; // 1 data, 2 instruction, 3 unified
    CacheDescriptor d{static_cast<std::int32_t>((eax >> 5) & 7), type == 1 || type == 3, 0};
    if (type == 0) return CacheDescriptor{0, false, 0};
    // ways x partitions x line size x sets, each field stored less one; capped at 4 GB, since a hypervisor
    // may report anything and all four at their largest overflow even 64 bits.
    const std::uint64_t ways = ((ebx >> 22) & 0x3FF) + 1, partitions = ((ebx >> 12) & 0x3FF) + 1,
                        line = (ebx & 0xFFF) + 1, sets = std::uint64_t{ecx} + 1;
    const std::uint64_t perSet = ways * partitions * line; // at most 2^32
    d.bytes = sets > 0xFFFFFFFFu / perSet ? 0xFFFFFFFFu : static_cast<std::uint32_t>(perSet * sets);
    return d;
}

CacheSizes ProcessorCaches() {
    CacheSizes sizes{0, 0, 0};
#if defined(ZQ_KERNEL_X86)
    unsigned int a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return sizes;
    const unsigned int maxLeaf = a;
    const bool amd = b == 0x68747541u; // "Auth" of AuthenticAMD
    const unsigned int maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    bool topology = false; // AMD's descriptors exist only with the topology extensions
    if (maxExtended >= 0x80000001u) {
        __get_cpuid(0x80000001u, &a, &b, &c, &d);
        topology = (c >> 22) & 1;
    }
    const unsigned int leaf = amd ? (topology ? 0x8000001Du : 0) : (maxLeaf >= 4 ? 4u : 0);
    if (leaf != 0) {
        for (unsigned int i = 0; i < 16; ++i) {
            __cpuid_count(leaf, i, a, b, c, d);
            const CacheDescriptor cache = DecodeCacheDescriptor(a, b, c);
            if (cache.level == 0) break;
            if (!cache.data) continue;
            if (cache.level == 1) sizes.l1d = cache.bytes;
            if (cache.level == 2) sizes.l2 = cache.bytes;
            if (cache.level == 3) sizes.l3 = cache.bytes;
        }
    } else if (amd && maxExtended >= 0x80000006u) {
        __get_cpuid(0x80000005u, &a, &b, &c, &d);
        sizes.l1d = (c >> 24) * 1024;
        __get_cpuid(0x80000006u, &a, &b, &c, &d);
        sizes.l2 = (c >> 16) * 1024;
        sizes.l3 = (d >> 18) * 512 * 1024;
    }
#endif
    return sizes;
}

} // namespace zq
