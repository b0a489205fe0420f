// The data caches this processor reports, and what the kernel's strips and prefetches are sized from.
// Portable: on a processor (or a build) that reports nothing, every size is 0 and the callers assume
// typical sizes.
#pragma once

#include <cstdint>

namespace zq {

struct CacheSizes {
    std::uint32_t l1d; // bytes of level-1 data cache a core, 0 when unknown
    std::uint32_t l2;  // bytes of level-2 cache a core
    std::uint32_t l3;  // bytes of level-3 cache (shared)
};

// One deterministic cache parameters descriptor (CPUID leaf 4 on Intel, 0x8000001D on AMD, the same layout):
// its level (0 for "no more caches") and whether it holds data, and its size in bytes.
struct CacheDescriptor {
    std::int32_t level;
    bool data;
    std::uint32_t bytes;
};
CacheDescriptor DecodeCacheDescriptor(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx);

// Asks the processor (CPUID); zeros where it cannot tell.
CacheSizes ProcessorCaches();

} // namespace zq
