// A stand-in filter for interrupt tests: it leaves every picture as it is; its second call signals the event
// "zq_holding_filter_<pid>" and then holds (up to 60 s) so that a test interrupts the host at that point,
// with the first file finished and renamed, and not by a race.
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    std::strcpy(title, "holding");
    *first = 1;
    *second = 1;
    return 1;
}

extern "C" std::int32_t WINAPI FilterProc(HWND host, BITMAPINFOHEADER*, LPVOID, const char*) {
    static int calls = 0;
    if (++calls == 2) {
        char name[64];
        wsprintfA(name, "zq_holding_filter_%lu", GetCurrentProcessId());
        const HANDLE holding = CreateEventA(nullptr, TRUE, TRUE, name);
        for (int i = 0; i < 600; ++i) {
            SendMessageA(host, WM_USER, 3, 50);
            Sleep(100);
        }
        CloseHandle(holding);
    }
    SendMessageA(host, WM_USER, 0, 0);
    return 1;
}

extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
