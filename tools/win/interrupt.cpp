#include "interrupt.h"

#include <windows.h>

#include <map>
#include <exception>
#include <mutex>

#include "text.h"

namespace zqhost {

namespace {
struct Leftover {
    std::wstring path;
    bool isFolder;
};

std::mutex& Lock() {
    static std::mutex mutex;
    return mutex;
}
std::map<int, Leftover>& Leftovers() {
    static std::map<int, Leftover> leftovers;
    return leftovers;
}
std::function<void()>& Notice() {
    static std::function<void()> notice;
    return notice;
}
int nextId = 1;

// The plug-in may hold the settings file open for a moment: try a little longer before giving up.
void Remove(const Leftover& l) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (l.isFolder) {
            WIN32_FIND_DATAW found;
            const HANDLE h = FindFirstFileW((l.path + L"*").c_str(), &found);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        DeleteFileW((l.path + found.cFileName).c_str());
                } while (FindNextFileW(h, &found));
                FindClose(h);
            }
            if (RemoveDirectoryW(l.path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                GetLastError() == ERROR_PATH_NOT_FOUND)
                return;
        } else if (DeleteFileW(l.path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) {
            return;
        }
        Sleep(10);
    }
}

// Files first: a folder goes only when empty.
void RemoveAll() {
    for (const auto& [id, l] : Leftovers())
        if (!l.isFolder) Remove(l);
    for (const auto& [id, l] : Leftovers())
        if (l.isFolder) Remove(l);
}

// An exception nothing caught, or a broken invariant of the C++ runtime: zqhost cannot go on, but what it
// made in the temporary folder and beside OUT still goes.
[[noreturn]] void OnTerminate() {
    // The thread that ended here may hold the lock: wait a moment for it, then go on regardless.
    bool locked = false;
    for (int attempt = 0; attempt < 100 && !(locked = Lock().try_lock()); ++attempt)
        Sleep(10);
    if (Notice()) Notice()();
    RemoveAll();
    Write(Stream::Err, "zqhost: stopped by an internal error; its temporary files are removed\n");
    TerminateProcess(GetCurrentProcess(), kExitUsage);
    for (;;)
        Sleep(INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // Held until the process is gone: no commit can start after this point.
    Lock().lock();
    if (Notice()) Notice()();
    RemoveAll();
    Write(Stream::Err, "zqhost: interrupted\n");
    // Not ExitProcess: the main thread may be inside the plug-in or the C runtime, holding their locks.
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    return TRUE;
}
} // namespace

void InstallInterruptHandler() {
    // A process started in a new process group has Ctrl-C disabled; a user's Ctrl-C should still count.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::set_terminate(OnTerminate);
}

void EndInterrupts() {
    // Never released: the process ends holding it. A handler that got it first keeps it until it has ended
    // the process with its own status, so the caller waits here; one that comes later waits until the end.
    Lock().lock();
}

int CreateLeftover(const std::wstring& path, bool isFolder, const std::function<bool()>& create) {
    std::lock_guard<std::mutex> lock(Lock());
    if (!create()) return 0;
    Leftovers()[nextId] = {path, isFolder};
    return nextId++;
}

void ForgetLeftover(int id) {
    std::lock_guard<std::mutex> lock(Lock());
    Leftovers().erase(id);
}

void RemoveLeftover(int id) {
    std::lock_guard<std::mutex> lock(Lock());
    const auto found = Leftovers().find(id);
    if (found == Leftovers().end()) return;
    Remove(found->second);
    Leftovers().erase(found);
}

bool CommitLeftover(int id, const std::function<bool()>& commit) {
    std::lock_guard<std::mutex> lock(Lock());
    const bool done = commit();
    if (done) Leftovers().erase(id);
    return done;
}

void SetInterruptNotice(std::function<void()> notice) {
    std::lock_guard<std::mutex> lock(Lock());
    Notice() = std::move(notice);
}

} // namespace zqhost
