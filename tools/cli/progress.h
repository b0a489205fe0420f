// zqhost's progress line on a console: what is being done, a bar while the filter runs, the time so far.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zqhost {

// The text of the line for a console `width` columns wide: the label, a bar of up to 30 cells when `bar`
// (`percent` below 0: unknown, empty), the percentage and the seconds. It fits in width - 1 columns, so it
// never wraps: the label gives way first, then the bar's cells.
std::wstring ProgressLine(const std::string& label, bool bar, int percent, double seconds, int width);

// Callers only change the state (cheap: the filter reports every fifth row); a drawing thread shows it at
// most ten times a second and only when the shown text changes, as one write of one line.
class ProgressDisplay {
  public:
    explicit ProgressDisplay(bool visible);
    ~ProgressDisplay(); // clears the line
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // A new step, e.g. "reading café.png"; with a bar when `bar`. The percentage starts unknown.
    void Step(const std::string& label, bool bar = false);
    void Percent(int percent) { percent_.store(percent, std::memory_order_relaxed); }
    // Removes the line, so that the next message starts on a clean one.
    void Clear();

  private:
    void Loop();
    std::wstring Compose();
    void Draw(const std::wstring& text);

    const bool visible_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string label_;
    bool bar_ = false;
    std::atomic<int> percent_{-1};
    std::uint64_t start_ = 0;
    std::wstring shown_;
    int shownColumns_ = 0;
    int width_ = 80;
    std::thread thread_;
};

} // namespace zqhost
