// Memory for the picture a plug-in filters: each block lies between two pages no one may touch, its last
// byte as near the page after it as 16-byte alignment allows, so that a filter running past the rows (or
// before them) faults at once instead of overwriting zqhost's memory. The picture is packed straight into it:
// no copy in or out around the call.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace zqhost {

// A packed picture; in guarded memory when made with GuardedMemory().
using PackedBytes = std::pmr::vector<std::uint8_t>;

// Thread-safe (no state of its own: a reservation per block, released when the block is). Throws
// std::bad_alloc when there is no memory.
std::pmr::memory_resource& GuardedMemory();

// Whether `bytes` is a whole block of GuardedMemory(), i.e. ends where the guard page begins.
bool InGuardedMemory(const PackedBytes& bytes);

} // namespace zqhost
