// Stand-in plug-ins for the host tool's tests: one whose filter refuses every image, and one that is no
// filter at all (built with ZQ_NOT_A_FILTER: it exports nothing by ordinals 1..3).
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
extern "C" std::int32_t WINAPI FilterProc(HWND, BITMAPINFOHEADER*, LPVOID, const char*) {
    return 0;
}
extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
#endif
