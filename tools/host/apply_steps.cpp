#include "apply_steps.h"

#include <windows.h>

#include <utility>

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

} // namespace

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
    return plugin.proc(window_, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), nullptr, directory.c_str());
}

} // namespace zqhost
