// What a host provides to FilterProc: a DIB between guard pages and a window that records the progress
// messages and checks the image at each of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mosaic_model.h" // ModelMosaic: the one model of the mosaic, shared with the native tests

namespace zqtest {

// A packed DIB whose last byte sits just before a no-access page, with another such page before the header
// and guard bytes in between; rows are bottom-up with their pad bytes.
class GuardedDib {
  public:
    GuardedDib(std::int32_t width, std::int32_t height, std::uint16_t bitCount = 24,
               std::int64_t pixelBytes = -1);
    ~GuardedDib();
    GuardedDib(const GuardedDib&) = delete;
    GuardedDib& operator=(const GuardedDib&) = delete;

    BITMAPINFOHEADER* header() { return header_; }
    std::uint8_t* Row(std::int32_t y); // from the top
    std::int64_t stride() const { return stride_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    void Randomise(std::uint32_t seed);
    // The pixel bytes of every row, top first, 3 * width bytes each.
    std::vector<std::uint8_t> Pixels();
    std::vector<std::uint8_t> RowPixels(std::int32_t y);
    // Header, pads and leading guard bytes as they were after construction or the last Randomise.
    bool OutsidePixelsUntouched();

  private:
    void Snapshot();
    std::int32_t width_, height_;
    std::int64_t stride_ = 0, rowsBytes_ = 0;
    std::uint8_t* region_ = nullptr;
    std::size_t regionBytes_ = 0;
    std::uint8_t* start_ = nullptr; // first byte after the leading guard page
    BITMAPINFOHEADER* header_ = nullptr;
    std::vector<std::uint8_t> outside_; // snapshot of every byte that is not a pixel
};

struct ProgressMessage {
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const ProgressMessage& o) const { return wParam == o.wParam && lParam == o.lParam; }
};

// A message-only window that records every WM_USER and runs `onMessage` inside each.
class HostWindow {
  public:
    HostWindow();
    ~HostWindow();
    HWND hwnd() const { return hwnd_; }
    std::vector<ProgressMessage> messages;
    std::function<void(const ProgressMessage&)> onMessage;

  private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_;
};

// The 8 bytes of a settings file: width, then height, little-endian.
std::vector<unsigned char> SettingsBytes(std::int32_t width, std::int32_t height);
void WriteSettingsFile(const std::string& directory, std::int32_t width, std::int32_t height);

} // namespace zqtest
