/*
 * Finds dialogs by enumerating the top-level windows repeatedly until one fits or time runs out.
 * MessageBoxWatcher runs that search on its own thread, because the thread that shows a modal box
 * is held until the box closes. A box is read, recorded, dismissed with OK and waited for, in that
 * order; `seen_` is shared with the caller's thread under `mutex_`.
 */
#include "message_box_watcher.h"

namespace zqtest {

namespace {
struct FindState {
    const std::wstring* caption;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM lParam) {
    auto* state = reinterpret_cast<FindState*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != state->pid || !IsWindowVisible(hwnd)) return TRUE;
    wchar_t cls[64] = {}, text[256] = {};
    GetClassNameW(hwnd, cls, 64);
    GetWindowTextW(hwnd, text, 256);
    // #32770 is the window class of Windows dialogs, message boxes included.
    if (std::wstring(cls) == L"#32770" && *state->caption == text) {
        state->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CountButtons(HWND child, LPARAM lParam) {
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Button") == 0 && IsWindowVisible(child)) ++*reinterpret_cast<int*>(lParam);
    return TRUE;
}
} // namespace

// Searches at least once, even with a timeout of 0.
HWND WaitForDialog(const std::wstring& caption, DWORD timeoutMs, DWORD pid) {
    const DWORD start = GetTickCount();
    do {
        FindState state{&caption, pid != 0 ? pid : GetCurrentProcessId(), nullptr};
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&state));
        if (state.found != nullptr) return state.found;
        Sleep(5);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

bool WaitUntilGone(HWND window, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

std::string WindowTextA(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The thread starts in the initialiser list, so `thread_` has to stay the last member declared:
// Loop uses the others at once. The caption is widened char by char, which suits ASCII only.
MessageBoxWatcher::MessageBoxWatcher(const std::string& caption)
    : caption_(caption.begin(), caption.end()), thread_([this] { Loop(); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
    stop_ = true;
    thread_.join();
}

std::vector<SeenBox> MessageBoxWatcher::Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void MessageBoxWatcher::Loop() {
    while (!stop_) {
        const HWND box = WaitForDialog(caption_, 50);
        if (box == nullptr) continue;
        SeenBox seen;
        seen.text = WindowTextA(GetDlgItem(box, 0xFFFF)); // the message text's static control
        EnumChildWindows(box, CountButtons, reinterpret_cast<LPARAM>(&seen.buttons));
        seen.hasOk = GetDlgItem(box, IDOK) != nullptr;
        seen.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
        seen.hasOwner = GetWindow(box, GW_OWNER) != nullptr;
        const HWND icon = GetDlgItem(box, 0x0440); // the icon's static control
        seen.informationIcon =
            icon != nullptr && reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)) ==
                                   LoadIconW(nullptr, MAKEINTRESOURCEW(32516) /* IDI_INFORMATION */);
        {
            // Recorded before OK is pressed, so a caller whose message box has returned already
            // finds it in Seen().
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
        }
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        // Without this wait the next search could find the same box while it closes and record it
        // twice.
        WaitUntilGone(box);
    }
}

} // namespace zqtest
