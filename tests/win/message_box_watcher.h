// Finds this process's top-level dialogs from a second thread, as a user would see them.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

// Polls (every few milliseconds, up to `timeoutMs`) for a visible top-level window of process `pid` (0: this
// process) with the dialog class and this caption; nullptr when none appears.
HWND WaitForDialog(const std::wstring& caption, DWORD timeoutMs = 10000, DWORD pid = 0);
// Polls until `window` is gone; false on timeout.
bool WaitUntilGone(HWND window, DWORD timeoutMs = 10000);
std::string WindowTextA(HWND window);

struct SeenBox {
    std::string text;
    int buttons = 0;
    bool hasOk = false;
    bool hasCancel = false;
    bool hasOwner = false;
    bool informationIcon = false;
};

// While alive, records every message box with the given caption and presses its OK button.
class MessageBoxWatcher {
  public:
    explicit MessageBoxWatcher(const std::string& caption);
    ~MessageBoxWatcher();
    std::vector<SeenBox> Seen();

  private:
    void Loop();
    std::wstring caption_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SeenBox> seen_;
    std::thread thread_;
};

} // namespace zqtest
