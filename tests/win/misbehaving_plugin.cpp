// Stand-in plug-ins that misbehave in the ways a host must survive, one per build definition:
// ZQ_NULL_POINTER writes through a null pointer, ZQ_HEAP_OVERRUN writes on past the end of the picture it is
// given, ZQ_STACK_OVERFLOW recurses without end, ZQ_RETURNS_MINUS_5 returns -5, ZQ_EXIT_PROCESS calls
// ExitProcess(0), ZQ_TERMINATE_PROCESS calls TerminateProcess on itself with 0 (found by name, so that no
// import patch sees it), ZQ_DATA_EXPORTS exports data, not functions, by ordinals 1..3, ZQ_THROWS throws a
// C++ exception out of FilterProc. Each filters nothing.
#include <windows.h>

#include <cstdint>
#include <cstring>

#ifdef ZQ_DATA_EXPORTS
extern "C" __declspec(dllexport) const char FilterGetTitle[64] = "data";
extern "C" __declspec(dllexport) const char FilterProc[64] = "data";
extern "C" __declspec(dllexport) const char FilterOption[64] = "data";
#else
extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    std::strcpy(title, "misbehaving");
    *first = 1;
    *second = 1;
    return 1;
}

#ifdef ZQ_STACK_OVERFLOW
// Not a tail call: every level keeps a page of its own. Endless on purpose.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Deeper(volatile char* above, int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    page[4095] = above != nullptr ? above[0] : 0;
    return Deeper(page, depth + 1) + page[4095];
}
#endif

extern "C" std::int32_t WINAPI FilterProc(HWND host, BITMAPINFOHEADER* image, LPVOID, const char*) {
    SendMessageA(host, WM_USER, 3, 0);
#if defined(ZQ_NULL_POINTER)
    *static_cast<volatile int*>(nullptr) = 1;
#elif defined(ZQ_HEAP_OVERRUN)
    // Rows as if the picture were far taller than it is.
    auto* p = reinterpret_cast<volatile std::uint8_t*>(image);
    for (std::size_t i = 0; i < (std::size_t{1} << 34); ++i)
        p[i] = 0xEE;
#elif defined(ZQ_STACK_OVERFLOW)
    return Deeper(nullptr, 0);
#elif defined(ZQ_RETURNS_MINUS_5)
    return -5;
#elif defined(ZQ_EXIT_PROCESS)
    ExitProcess(0);
#elif defined(ZQ_THROWS)
    throw 42;
#elif defined(ZQ_TERMINATE_PROCESS)
    // Looked up, not imported: no patch of the import table sees it.
    using TerminateFn = BOOL(WINAPI*)(HANDLE, UINT);
    reinterpret_cast<TerminateFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "TerminateProcess")))(GetCurrentProcess(), 0);
#endif
    (void)image;
    return 1;
}

extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
#endif
