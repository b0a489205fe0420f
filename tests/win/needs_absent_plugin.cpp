// A plug-in whose dependency is missing at run time. Built with ZQ_ABSENT_DEPENDENCY it is that dependency,
// which the build puts where no loader looks; without, the plug-in, which imports from it.
#include <windows.h>

#include <cstdint>
#include <cstring>

#ifdef ZQ_ABSENT_DEPENDENCY
extern "C" __declspec(dllexport) int ZqAbsentDependency() {
    return 1;
}
#else
extern "C" __declspec(dllimport) int ZqAbsentDependency();

extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    std::strcpy(title, "needs absent");
    *first = 1;
    *second = 1;
    return 1;
}
extern "C" std::int32_t WINAPI FilterProc(HWND, BITMAPINFOHEADER*, LPVOID, const char*) {
    return ZqAbsentDependency();
}
extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
#endif
