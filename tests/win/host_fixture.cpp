/*
 * Supplies what a test hands to the filter: an image in guarded memory, a window that records the
 * filter's messages, and settings files. An image ends right at a no-access page, and the bytes
 * around its pixels are kept as a snapshot for comparison after a run. Filling the image with
 * Randomise renews that snapshot, so it has to come before the filter call. The window stores each
 * WM_USER message first and then calls the test's callback, which can inspect the image at that
 * moment.
 */
#include "host_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "module_under_test.h"

namespace zqtest {

namespace {
constexpr std::uint8_t kGuardByte = 0xE7;
std::size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
} // namespace

GuardedDib::GuardedDib(std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                       std::int64_t pixelBytes)
    : width_(width), height_(height) {
    // Rows are rounded up to 4 bytes: width 5 gives 151 / 32 = 4, times 4 = 16 bytes, one of them
    // padding. The sum is done in 64 bits and uses 24 bits a pixel whatever bitCount says.
    if (width >= 0) stride_ = ((std::int64_t{width} * 24 + 31) / 32) * 4;
    rowsBytes_ = pixelBytes >= 0 ? pixelBytes : stride_ * std::max<std::int32_t>(height, 0);
    const std::size_t page = PageSize();
    const std::size_t dibBytes = 40 + static_cast<std::size_t>(rowsBytes_);
    // Rounded up to whole pages with at least 64 bytes to spare, so there are guard bytes in front
    // of the header.
    const std::size_t inner = (dibBytes + 64 + page - 1) / page * page;
    regionBytes_ = inner + 2 * page;
    region_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, regionBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (region_ == nullptr) return;
    DWORD old;
    VirtualProtect(region_, page, PAGE_NOACCESS, &old);
    VirtualProtect(region_ + page + inner, page, PAGE_NOACCESS, &old);
    start_ = region_ + page;
    std::memset(start_, kGuardByte, inner - dibBytes);
    // Placed so that the last row byte touches the no-access page; reading one byte further faults
    // at once.
    header_ = reinterpret_cast<BITMAPINFOHEADER*>(start_ + inner - dibBytes);
    std::memset(header_, 0, sizeof *header_);
    header_->biSize = sizeof(BITMAPINFOHEADER);
    header_->biWidth = width;
    header_->biHeight = height;
    header_->biPlanes = 1;
    header_->biBitCount = bitCount;
    header_->biSizeImage = static_cast<DWORD>(rowsBytes_);
    std::uint8_t* rows = reinterpret_cast<std::uint8_t*>(header_) + 40;
    std::memset(rows, 0x3C, static_cast<std::size_t>(rowsBytes_));
    Snapshot();
}

GuardedDib::~GuardedDib() {
    if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
}

// Rows are stored bottom-up, so y = 0, the top row, is the last in memory. With height 3 and a
// stride of 12 it starts 24 bytes into the rows.
std::uint8_t* GuardedDib::Row(std::int32_t y) {
    return reinterpret_cast<std::uint8_t*>(header_) + 40 + (std::int64_t{height_} - 1 - y) * stride_;
}

void GuardedDib::Randomise(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uint8_t* rows = reinterpret_cast<std::uint8_t*>(header_) + 40;
    for (std::int64_t i = 0; i < rowsBytes_; ++i)
        rows[i] = static_cast<std::uint8_t>(rng());
    // The pad bytes were overwritten too, so the old snapshot no longer holds.
    Snapshot();
}

std::vector<std::uint8_t> GuardedDib::RowPixels(std::int32_t y) {
    const std::uint8_t* row = Row(y);
    return std::vector<std::uint8_t>(row, row + 3 * static_cast<std::size_t>(width_));
}

std::vector<std::uint8_t> GuardedDib::Pixels() {
    std::vector<std::uint8_t> all;
    for (std::int32_t y = 0; y < height_; ++y) {
        const std::vector<std::uint8_t> row = RowPixels(y);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

void GuardedDib::Snapshot() {
    // Everything before the pixels (guard bytes, header) and every row's pad bytes.
    outside_.assign(start_, reinterpret_cast<std::uint8_t*>(header_) + 40);
    // Pad bytes are included only if the real size matches the claimed one; otherwise walking the
    // rows could leave the allocated memory.
    if (height_ > 0 && width_ >= 0 && stride_ * height_ == rowsBytes_)
        for (std::int32_t y = 0; y < height_; ++y)
            outside_.insert(outside_.end(), Row(y) + 3 * width_, Row(y) + stride_);
}

bool GuardedDib::OutsidePixelsUntouched() {
    // Snapshot overwrites outside_, so the earlier state is kept aside and put back; repeated
    // calls all compare with the same starting point.
    const std::vector<std::uint8_t> before = outside_;
    Snapshot();
    const bool same = before == outside_;
    outside_ = before;
    return same;
}

HostWindow::HostWindow() {
    // A static initialiser, so the class is registered once, however many windows are made.
    static const char* kClass = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZqTestHost";
        RegisterClassA(&wc);
        return "ZqTestHost";
    }();
    hwnd_ = CreateWindowExA(0, kClass, "host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), this);
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostWindow::~HostWindow() {
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK HostWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        // The pointer is set after the window is created, so it is null for anything that arrives
        // earlier.
        if (self != nullptr) {
            self->messages.push_back({wParam, lParam});
            if (self->onMessage) self->onMessage(self->messages.back());
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// On Windows the low byte comes first: 12 and 34 become 0C 00 00 00 22 00 00 00.
std::vector<unsigned char> SettingsBytes(std::int32_t width, std::int32_t height) {
    std::vector<unsigned char> bytes(8);
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    return bytes;
}

// The name is appended directly, so directory must end with a separator.
void WriteSettingsFile(const std::string& directory, std::int32_t width, std::int32_t height) {
    WriteFileBytes(directory + "zq_mos.dat", SettingsBytes(width, height));
}

} // namespace zqtest
