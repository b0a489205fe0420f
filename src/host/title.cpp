#include "host/exports.h"
#include "host/module.h"
#include "resource_ids.h"

#include <cstring>

namespace {

// In the ANSI code page; kept from call to call, so a failed load still delivers the previous title.
char titleText[256];
constexpr int kTitleChars = 250; // with its NUL

const char* LoadTitle(UINT id) {
    char loaded[kTitleChars];
    if (LoadStringA(zq::ModuleInstance(), id, loaded, kTitleChars) == 0) {
        char text[256];
        wsprintfA(text, "id[%d]LoadString error", static_cast<int>(id));
        MessageBoxA(nullptr, text, "error", MB_ICONINFORMATION | MB_OK);
    } else {
        std::memcpy(titleText, loaded, std::strlen(loaded) + 1);
    }
    return titleText;
}

} // namespace

extern "C" std::int32_t WINAPI FilterGetTitle(LPVOID, char* title, std::int32_t* first,
                                              std::int32_t* second) {
    const char* text = LoadTitle(IDS_FILTER_TITLE);
    if (title != nullptr) std::memcpy(title, text, std::strlen(text) + 1);
    if (first != nullptr) *first = 1;
    if (second != nullptr) *second = 1;
    return 1;
}
