#include "guarded_memory.h"

#include <windows.h>

#include <new>

namespace zqhost {

namespace {
std::size_t PageSize() {
    static const std::size_t page = [] {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return static_cast<std::size_t>(system.dwPageSize);
    }();
    return page;
}

// Bytes a block of `size` takes before its guard page: at least 16, so that even an empty one has an address
// of its own inside the committed pages.
std::size_t Body(std::size_t size) {
    return size == 0 ? 16 : (size + 15) / 16 * 16;
}

class GuardedResource : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t page = PageSize();
        if (alignment > 16 || bytes > SIZE_MAX - 3 * page) throw std::bad_alloc();
        const std::size_t body = Body(bytes);
        const std::size_t pages = (body + page - 1) / page;
        auto* base =
            static_cast<std::uint8_t*>(VirtualAlloc(nullptr, (pages + 2) * page, MEM_RESERVE, PAGE_NOACCESS));
        if (base == nullptr) throw std::bad_alloc();
        if (VirtualAlloc(base + page, pages * page, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            VirtualFree(base, 0, MEM_RELEASE);
            throw std::bad_alloc();
        }
        return base + page + pages * page - body;
    }
    void do_deallocate(void* p, std::size_t, std::size_t) override {
        // The block starts within the first committed page, the one after the reservation's first.
        const std::size_t page = PageSize();
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        VirtualFree(reinterpret_cast<void*>(at / page * page - page), 0, MEM_RELEASE);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return &other == this;
    }
};
} // namespace

std::pmr::memory_resource& GuardedMemory() {
    static GuardedResource resource;
    return resource;
}

bool InGuardedMemory(const PackedBytes& bytes) {
    if (bytes.get_allocator().resource() != &GuardedMemory() || bytes.capacity() == 0 ||
        bytes.capacity() != bytes.size())
        return false;
    const std::size_t page = PageSize();
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data()) + Body(bytes.size());
    return end % page == 0;
}

} // namespace zqhost
