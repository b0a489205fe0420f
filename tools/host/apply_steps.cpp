/*
 * Puts a loaded plug-in through its title and filter exports and turns their failures into error
 * texts. CheckFilter comes first: it looks at the exports, redirects the module's process-ending
 * calls and tries the title; FilterRunner then filters one DIB after another. Both hand
 * CallGuarded a plain function and a struct of arguments, because it takes just a function pointer
 * and a context. During a filter call, progress messages arrive at the runner's window, whose
 * procedure passes percentages to the callback.
 */
#include "apply_steps.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "plugin_guard.h"

namespace zqhost {

namespace {
// With wParam 3 the percentage is in lParam, so (3, 40) reports 40; any other wParam reports 100.
// A message sent from the thread that made the window is a direct call, so it needs no message
// loop.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        auto* percent =
            reinterpret_cast<const std::function<void(int)>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (percent != nullptr && *percent) (*percent)(wParam == 3 ? static_cast<int>(lParam) : 100);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered once, on the first call. The window is message-only and never visible;
// it keeps the pointer `percent`, which must outlive it.
HWND CreateHostWindow(const std::function<void(int)>* percent) {
    static const wchar_t* kClass = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZqHostWindow";
        RegisterClassW(&wc);
        return L"ZqHostWindow";
    }();
    const HWND window = CreateWindowExW(0, kClass, L"zqhost", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(percent));
    return window;
}

// `threw` is separate from the result because CallProc returns 0 after an exception, and 0 from
// the filter itself means refused.
struct ProcCall {
    FilterProcFn proc;
    HWND window;
    BITMAPINFOHEADER* dib;
    const char* directory;
    bool threw = false;
};
// A C++ exception out of a plug-in (none may leave its exports) would otherwise end zqhost in std::terminate.
int CallProc(void* context) {
    auto* c = static_cast<ProcCall*>(context);
    try {
        return c->proc(c->window, c->dib, nullptr, c->directory);
    } catch (...) {
        c->threw = true;
        return 0;
    }
}

// For an address in a loaded image, AllocationBase is the module's base, which is also its
// HMODULE. An export forwarded to another DLL fails that test, and one that points at data fails
// the protection test.
bool CodeOf(HMODULE module, const void* function) {
    MEMORY_BASIC_INFORMATION info;
    if (function == nullptr || VirtualQuery(function, &info, sizeof info) == 0) return false;
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.AllocationBase == module && (info.Protect & executable) != 0;
}

struct TitleCall {
    FilterGetTitleFn getTitle;
    char* title;
    std::int32_t* first;
    std::int32_t* second;
};
int CallTitle(void* context) {
    const auto* c = static_cast<const TitleCall*>(context);
    return c->getTitle(nullptr, c->title, c->first, c->second);
}

} // namespace

bool CheckFilter(FilterPlugin& plugin, std::string& title, std::int32_t& first, std::int32_t& second,
                 std::string& error) {
    const char* const kNot = "not a plug-in of this interface: ";
    if (!CodeOf(plugin.module, reinterpret_cast<const void*>(plugin.getTitle)) ||
        !CodeOf(plugin.module, reinterpret_cast<const void*>(plugin.proc)) ||
        !CodeOf(plugin.module, reinterpret_cast<const void*>(plugin.option))) {
        error = std::string(kNot) + "its exports 1, 2 and 3 are not all functions of its own";
        return false;
    }
    // Must precede the first call of an export, so that an exit inside the title export is
    // reported as a crash too.
    CatchProcessExits(plugin.module);
    // A buffer larger than any host's, filled with a mark, shows a title that does not end within 256 bytes.
    char buffer[4096];
    std::memset(buffer, 0x5A, sizeof buffer);
    first = second = 0;
    TitleCall call{plugin.getTitle, buffer, &first, &second};
    const GuardedCall outcome = CallGuarded(CallTitle, &call);
    if (outcome.crashed) {
        error = std::string(kNot) + "its title export crashed: " + outcome.fault;
        return false;
    }
    // A null at index 255 is the last one accepted, which makes 255 characters the longest title.
    // An export that writes nothing fails as well, since the mark is not zero.
    const void* end = std::memchr(buffer, '\0', 256);
    if (end == nullptr) {
        error = std::string(kNot) + "its title export wrote no title of at most 255 bytes";
        return false;
    }
    title.assign(buffer, static_cast<const char*>(end) - buffer);
    return true;
}

FilterRunner::FilterRunner(std::function<void(int)> percent)
    : percent_(std::move(percent)), window_(CreateHostWindow(&percent_)) {}

// Windows destroys a window only from the thread that created it, so the runner has to end on the
// thread it was made on.
FilterRunner::~FilterRunner() {
    if (window_ != nullptr) DestroyWindow(window_);
}

int FilterRunner::Run(FilterPlugin& plugin, PackedBytes& dib, const std::string& directory,
                      std::string& error) {
    if (window_ == nullptr) {
        error = "cannot create the window that receives the filter's progress";
        return -1;
    }
    if (!crashed_.empty()) {
        error = crashed_;
        return -1;
    }
    // Elsewhere an overrun would go unseen into zqhost's own memory.
    if (!InGuardedMemory(dib)) {
        error = "not filtered: the picture is not in guarded memory";
        return -1;
    }
    ProcCall call{plugin.proc, window_, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), directory.c_str()};
    const GuardedCall outcome = CallGuarded(CallProc, &call);
    // The jump out of a crash skips the plug-in's own cleanup, leaving its state unknown. This
    // file gets the fault itself as its error, later ones the text in crashed_.
    if (outcome.crashed) {
        error = "the plug-in crashed: " + outcome.fault;
        crashed_ = "not filtered: the plug-in crashed on an earlier file";
        return -1;
    }
    if (call.threw) {
        error = "the plug-in crashed: an exception came out of its filter";
        crashed_ = "not filtered: the plug-in crashed on an earlier file";
        return -1;
    }
    // An odd result, say 2, fails this file only: crashed_ stays empty and the next file is tried.
    if (outcome.result != 0 && outcome.result != 1) {
        error = "the plug-in returned " + std::to_string(outcome.result) + " (1 is done, 0 refused)";
        return -1;
    }
    return outcome.result;
}

} // namespace zqhost
