#include "apply_steps.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "plugin_guard.h"

namespace zqhost {

namespace {
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        auto* percent =
            reinterpret_cast<const std::function<void(int)>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (percent != nullptr && *percent) (*percent)(wParam == 3 ? static_cast<int>(lParam) : 100);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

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
    const void* end = std::memchr(buffer, '\0', 256);
    if (end == nullptr) {
        error = std::string(kNot) + "its title export wrote no title of at most 255 bytes";
        return false;
    }
    title.assign(buffer, static_cast<const char*>(end) - buffer);
    return true;
}

// The picture where the plug-in gets it: its last byte against a page no one may touch (and one before the
// first), so that a filter running past the rows faults at once instead of overwriting zqhost's memory. Kept
// for the next file: committing fresh pages costs more than the copy.
class GuardedDib {
  public:
    GuardedDib() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
    }
    ~GuardedDib() { Release(); }
    GuardedDib(const GuardedDib&) = delete;
    GuardedDib& operator=(const GuardedDib&) = delete;

    // Room for `size` bytes ending at the guard page, 16-byte aligned; null when there is no memory.
    std::uint8_t* Place(std::size_t size) {
        const std::size_t body = (size + 15) / 16 * 16;
        const std::size_t pages = (body + page_ - 1) / page_;
        if (pages > pages_) {
            Release();
            base_ = static_cast<std::uint8_t*>(
                VirtualAlloc(nullptr, (pages + 2) * page_, MEM_RESERVE, PAGE_NOACCESS));
            if (base_ == nullptr) return nullptr;
            if (VirtualAlloc(base_ + page_, pages * page_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
                Release();
                return nullptr;
            }
            pages_ = pages;
        }
        return base_ + page_ + pages_ * page_ - body;
    }

  private:
    void Release() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
        pages_ = 0;
    }
    std::size_t page_ = 4096, pages_ = 0;
    std::uint8_t* base_ = nullptr;
};

FilterRunner::FilterRunner(std::function<void(int)> percent)
    : percent_(std::move(percent)), window_(CreateHostWindow(&percent_)) {}

FilterRunner::~FilterRunner() {
    if (window_ != nullptr) DestroyWindow(window_);
}

int FilterRunner::Run(FilterPlugin& plugin, std::vector<std::uint8_t>& dib, const std::string& directory,
                      std::string& error) {
    if (window_ == nullptr) {
        error = "cannot create the window that receives the filter's progress";
        return -1;
    }
    if (!crashed_.empty()) {
        error = crashed_;
        return -1;
    }
    if (!guard_) guard_ = std::make_unique<GuardedDib>();
    std::uint8_t* const guarded = guard_->Place(dib.size());
    if (guarded == nullptr) {
        error = "not enough memory";
        return -1;
    }
    std::memcpy(guarded, dib.data(), dib.size());
    ProcCall call{plugin.proc, window_, reinterpret_cast<BITMAPINFOHEADER*>(guarded), directory.c_str()};
    const GuardedCall outcome = CallGuarded(CallProc, &call);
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
    if (outcome.result != 0 && outcome.result != 1) {
        error = "the plug-in returned " + std::to_string(outcome.result) + " (1 is done, 0 refused)";
        return -1;
    }
    if (outcome.result == 1) std::memcpy(dib.data(), guarded, dib.size());
    return outcome.result;
}

} // namespace zqhost
