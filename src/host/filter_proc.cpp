// The filter export: checks the DIB, takes the work buffer from the global heap, runs the kernel and reports
// progress to the host window.
#include "host/exports.h"
#include "host/isa_ceiling.h"
#include "mosaic/dib.h"
#include "mosaic/mosaic_kernel.h"
#include "settings/settings_file.h"

namespace {

struct ProgressTarget {
    HWND window;
    std::int32_t height;
};

void SendRowProgress(void* context, std::int32_t y) {
    const auto* target = static_cast<const ProgressTarget*>(context);
    // In 64 bits: y * 100 overflows 32 bits for tall images.
    const std::int64_t percent = std::int64_t{y} * 100 / target->height;
    SendMessageA(target->window, WM_USER, 3, static_cast<LPARAM>(percent));
}

constexpr std::int32_t kProgressEveryRows = 5;

} // namespace

extern "C" std::int32_t WINAPI FilterProc(HWND hostWindow, BITMAPINFOHEADER* image, LPVOID,
                                          const char* directory) {
    const zq::MosaicSettings settings = zq::LoadSettings(directory);
    if (image == nullptr) return 0;
    const zq::DibHeaderFields dib = zq::ReadDibHeader(image);
    if (dib.bitCount != 24) return 0;
    // A negative width is no DIB, and past kMaxDibWidth the row size cannot be computed.
    if (dib.width < 0 || dib.width > zq::kMaxDibWidth) return 0;

    const HGLOBAL handle =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                    zq::MosaicWorkBytes(dib.width, {settings.blockWidth, settings.blockHeight}));
    if (handle == nullptr) return 0;
    void* work = GlobalLock(handle);
    if (work == nullptr) {
        GlobalFree(handle);
        return 0;
    }

    if (dib.height > 0) {
        ProgressTarget target{hostWindow, dib.height};
        zq::KernelRan(zq::MosaicApply(zq::BottomUpView(image, dib.width, dib.height),
                                      {settings.blockWidth, settings.blockHeight}, work,
                                      {SendRowProgress, &target, kProgressEveryRows}, zq::kModuleIsaCeiling));
    }

    const HGLOBAL owner = GlobalHandle(work);
    GlobalUnlock(owner);
    GlobalFree(owner);
    SendMessageA(hostWindow, WM_USER, 0, 0);
    return 1;
}
