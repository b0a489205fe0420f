/*
 * Takes one picture through reading, a plug-in's filter and atomic writing, and shows each stage
 * on the caller's ProgressDisplay. The filter works in place on a DIB made from the image, while a
 * message-only window turns the plug-in's WM_USER messages into percentages. That window finds the
 * display through its user data, so the display must outlive the filter call.
 */
#include "apply_steps.h"

#include <windows.h>

#include <vector>

#include "dib_image.h"
#include "output_file.h"

namespace zqhost {

namespace {
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        auto* progress = reinterpret_cast<ProgressDisplay*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Only wParam 3 carries a percentage: (3, 40) shows 40, while (5, 40) shows 100.
        if (progress != nullptr) progress->Percent(wParam == 3 ? static_cast<int>(lParam) : 100);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateHostWindow(ProgressDisplay* progress) {
    // The static's initializer runs on the first call only, so the class is registered once.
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
    // Messages sent during creation arrive before this is set, which is why HostWindowProc tests
    // for null.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
    return window;
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

bool ReadInput(const std::string& in, Image& image, ProgressDisplay& progress, std::string& error) {
    progress.Step("reading " + NameOf(in));
    return ReadImage(in, image, error, [&](int percent) { progress.Percent(percent); });
}

int FilterImage(FilterPlugin& plugin, Image& image, const std::string& directory, ProgressDisplay& progress,
                std::string& error) {
    std::vector<std::uint8_t> dib = ToDib(image);
    const HWND window = CreateHostWindow(&progress);
    if (window == nullptr) {
        error = "cannot create the window that receives the filter's progress";
        return -1;
    }
    progress.Step("filtering", true);
    const std::int32_t result =
        plugin.proc(window, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), nullptr, directory.c_str());
    DestroyWindow(window);
    // On 0 the image keeps its unfiltered pixels, whatever the plug-in did to the DIB.
    if (result != 0) FromDib(dib, image);
    return result;
}

bool WriteOutput(const std::string& out, Format format, const Image& image, ProgressDisplay& progress,
                 std::string& error) {
    progress.Step("writing " + NameOf(out));
    return WriteImageAtomically(out, format, image, error);
}

} // namespace zqhost
