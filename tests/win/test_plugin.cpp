// Stand-in plug-ins for the host tool's tests: one whose filter refuses every image, one that is no filter
// at all (built with ZQ_NOT_A_FILTER: it exports nothing by ordinals 1..3), and one whose filter takes its
// time (ZQ_SLOW_FILTER: it signals the event "zq_slow_filter_<pid>" when it starts, then reports progress
// for up to 30 s), so that a test can interrupt a host while it filters.
#include <windows.h>

#include <cstdint>
#include <cstring>

#ifdef ZQ_NOT_A_FILTER
extern "C" __declspec(dllexport) int SomethingElse() {
    return 0;
}
#else
extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    std::strcpy(title, "refuser");
    *first = 1;
    *second = 1;
    return 1;
}
#ifdef ZQ_SLOW_FILTER
extern "C" std::int32_t WINAPI FilterProc(HWND host, BITMAPINFOHEADER*, LPVOID, const char*) {
    char name[64];
    wsprintfA(name, "zq_slow_filter_%lu", GetCurrentProcessId());
    const HANDLE started = CreateEventA(nullptr, TRUE, TRUE, name);
    for (int percent = 0; percent < 100; ++percent) {
        SendMessageA(host, WM_USER, 3, percent);
        Sleep(300);
    }
    SendMessageA(host, WM_USER, 0, 0);
    CloseHandle(started);
    return 1;
}
#else
extern "C" std::int32_t WINAPI FilterProc(HWND, BITMAPINFOHEADER*, LPVOID, const char*) {
    return 0;
}
#endif
extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
#endif
