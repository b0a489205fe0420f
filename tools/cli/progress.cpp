/*
 * Keeps one status line on standard error, redrawn in place by a thread of its own. Step hands
 * over a label and wakes the thread; Loop composes the line from label, percentage and time since
 * construction, and Draw writes it when the text has changed. The mutex guards the label, the bar
 * flag and the record of what is on screen, while the percentage is atomic. An invisible display
 * starts no thread, and its calls return at once.
 */
#include "progress.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace zqhost {

namespace {
constexpr DWORD kRedrawMs = 100;
constexpr int kCells = 30;

// Terminal columns of a text: East Asian wide characters and emoji take two.
int Columns(const std::wstring& text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) { // a surrogate pair: outside the basic plane, mostly emoji
            columns += 2;
            ++i;
        } else {
            columns += (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                               (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                               (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)
                           ? 2
                           : 1;
        }
    }
    return columns;
}
} // namespace

ProgressDisplay::ProgressDisplay(bool visible) : visible_(visible) {
    if (!visible_) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // A narrow console keeps its width (the line shrinks to fit); 80 only when it says nothing sensible.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        width_ = info.srWindow.Right - info.srWindow.Left + 1;
    if (width_ < 1) width_ = 80;
    start_ = GetTickCount64();
    // Started last, since Loop reads the width and start time set above.
    thread_ = std::thread([this] { Loop(); });
}

ProgressDisplay::~ProgressDisplay() {
    if (!visible_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // The thread must be joined before Clear, or it could draw the line again.
    wake_.notify_one();
    thread_.join();
    Clear();
}

void ProgressDisplay::Step(const std::string& label, bool bar) {
    if (!visible_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        bar_ = bar;
        // -1 means not known yet: no percentage is printed and a bar stays empty.
        percent_.store(-1, std::memory_order_relaxed);
    }
    wake_.notify_one();
}

void ProgressDisplay::Clear() {
    if (!visible_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shownColumns_ > 0) {
        Write(Stream::Err, "\r" + std::string(static_cast<std::size_t>(shownColumns_), ' ') + "\r");
    }
    // Forgetting the text makes Loop draw it again on its next pass, even if unchanged.
    shown_.clear();
    shownColumns_ = 0;
}

std::wstring ProgressLine(const std::string& label, bool bar, int percent, double seconds, int width) {
    wchar_t tail[64];
    if (percent >= 0)
        std::swprintf(tail, 64, L" %3d%%  %.1f s", percent, seconds);
    else
        std::swprintf(tail, 64, L"  %.1f s", seconds);
    std::wstring text = Widen(label);
    // The last column stays free. At width 80 the tail " " + " 45%  3.2 s" takes 12 columns,
    // leaving 67: 33 for a bar of 30 cells and 34 for the label. 45 percent fills 45 * 30 / 100 =
    // 13 cells.
    const int room = width - 1 - Columns(tail);
    int cells = 0;
    if (bar) cells = std::max(0, std::min(kCells, room - 3)); // " [" and "]" around the cells
    // The label gives way when the line would wrap: a wrapped line cannot be redrawn in place.
    while (!text.empty() && Columns(text) > room - (cells > 0 ? cells + 3 : 0))
        text.pop_back();
    if (cells > 0) {
        const int known = std::max(0, std::min(100, percent));
        const int filled = known * cells / 100;
        text += L" [" + std::wstring(static_cast<std::size_t>(filled), L'#') +
                std::wstring(static_cast<std::size_t>(cells - filled), L'.') + L"]";
    }
    text += tail;
    // On a very narrow console even the tail is cut.
    while (!text.empty() && Columns(text) > width - 1)
        text.pop_back();
    return text;
}

std::wstring ProgressDisplay::Compose() {
    const double seconds = static_cast<double>(GetTickCount64() - start_) / 1000.0;
    return ProgressLine(label_, bar_, percent_.load(std::memory_order_relaxed), seconds, width_);
}

void ProgressDisplay::Draw(const std::wstring& text) {
    const int columns = Columns(text);
    std::wstring line = L"\r" + text;
    // Spaces cover what a longer previous line would leave behind.
    if (columns < shownColumns_)
        line += std::wstring(static_cast<std::size_t>(shownColumns_ - columns), L' ');
    Write(Stream::Err, Narrow(line));
    shown_ = text;
    shownColumns_ = columns;
}

void ProgressDisplay::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!label_.empty()) {
            const std::wstring text = Compose();
            if (text != shown_) Draw(text);
        }
        // Waiting releases the mutex so Step and Clear can run; the timeout keeps the clock
        // moving. An early wake-up only composes the line once more.
        wake_.wait_for(lock, std::chrono::milliseconds(kRedrawMs));
    }
}

} // namespace zqhost
