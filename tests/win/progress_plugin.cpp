// A stand-in filter for the progress line on a real console: it reports 0 %, 10 % and 100 % and, after each,
// waits until it is drawn (up to 10 s; with no way to tell, 600 ms), so every fill is drawn whatever the
// machine's load. It leaves the pixels alone. Drawn means: the file "drawn-<percent>" is in the folder that
// ZQ_STEPS_DRAWN names (a test that watches a terminal's text says so: zqhost writes to a terminal behind
// Wine's console itself, and the console's cells stay empty), or else the console's cursor row shows it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {
bool RowShows(HANDLE console, const wchar_t* text) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return false;
    wchar_t row[512] = {};
    DWORD got = 0;
    const COORD start = {0, info.dwCursorPosition.Y};
    const DWORD width = static_cast<DWORD>(info.dwSize.X) < 511 ? info.dwSize.X : 511;
    return ReadConsoleOutputCharacterW(console, row, width, start, &got) && std::wcsstr(row, text) != nullptr;
}
} // namespace

extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    std::strcpy(title, "steps");
    *first = 1;
    *second = 1;
    return 1;
}

extern "C" std::int32_t WINAPI FilterProc(HWND host, BITMAPINFOHEADER*, LPVOID, const char*) {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool readable = GetConsoleScreenBufferInfo(console, &info) != 0;
    wchar_t told[MAX_PATH];
    const DWORD toldLength = GetEnvironmentVariableW(L"ZQ_STEPS_DRAWN", told, MAX_PATH - 16);
    for (int percent : {0, 10, 100}) {
        SendMessageA(host, WM_USER, 3, percent);
        wchar_t shown[8];
        std::swprintf(shown, 8, L"%3d%%", percent);
        if (toldLength > 0 && toldLength < MAX_PATH - 16) {
            wchar_t marker[MAX_PATH];
            std::swprintf(marker, MAX_PATH, L"%ls\\drawn-%d", told, percent);
            for (int waited = 0; waited < 10000 && GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES;
                 waited += 20)
                Sleep(20);
            continue;
        }
        if (!readable) {
            Sleep(600);
            continue;
        }
        for (int waited = 0; waited < 10000 && !RowShows(console, shown); waited += 20)
            Sleep(20);
    }
    SendMessageA(host, WM_USER, 0, 0);
    return 1;
}

extern "C" std::int32_t WINAPI FilterOption(HWND, const char*) {
    return 1;
}
