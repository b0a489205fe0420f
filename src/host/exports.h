// The three functions a host calls, by ordinal (see res/zq_mos.def). Each returns a 32-bit result.
#pragma once

#include <windows.h>
#include <cstdint>

extern "C" {
std::int32_t WINAPI FilterGetTitle(LPVOID ignored, char* title, std::int32_t* first, std::int32_t* second);
std::int32_t WINAPI FilterProc(HWND hostWindow, BITMAPINFOHEADER* image, LPVOID ignored,
                               const char* directory);
std::int32_t WINAPI FilterOption(HWND owner, const char* directory);
}

// Function types a host uses with GetProcAddress.
using FilterGetTitleFn = std::int32_t(WINAPI*)(LPVOID, char*, std::int32_t*, std::int32_t*);
using FilterProcFn = std::int32_t(WINAPI*)(HWND, BITMAPINFOHEADER*, LPVOID, const char*);
using FilterOptionFn = std::int32_t(WINAPI*)(HWND, const char*);
