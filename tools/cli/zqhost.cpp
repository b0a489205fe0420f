// zqhost: runs a filter plug-in the way an image editor does, from the command line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apply_command.h"
#include "apply_steps.h"
#include "interrupt.h"
#include "plugin_loader.h"
#include "settings_folder.h"
#include "text.h"
#include "wine_unix.h"
#include "zq_version.h"

namespace zqhost {
namespace {

// Converts by way of UTF-16. The first call only measures, and with length -1 its count includes
// the terminating null, which the resize cuts off again. If the conversion fails, n is 0, the
// buffer holds a single null and the result is empty.
std::string FromAnsi(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return Narrow(wide);
}

int Title(const CommandLine& o, const std::string& title, std::int32_t first, std::int32_t second) {
    if (!o.apply.files.empty()) return UsageError("title takes no file arguments");
    Write(Stream::Out,
          FromAnsi(title.c_str()) + "\n" + std::to_string(first) + " " + std::to_string(second) + "\n");
    return kExitOk;
}

// Under Wine a dialog needs the X display named by DISPLAY; without one, creating it can wait forever.
bool NoDisplayUnderWine() {
    // With no buffer the call returns the size needed including the null, so 0 means the variable
    // does not exist; one that is set but empty gives 1 and counts as a display.
    return UnderWine() && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0 &&
           GetEnvironmentVariableW(L"WAYLAND_DISPLAY", nullptr, 0) == 0;
}

// Whether the dialog came up and whether its OK was pressed, seen by hooks on this thread's messages:
// the plug-in returns 1 either way.
bool dialogShown = false;
// A hook procedure gets no context argument, so both flags are globals. They are never reset,
// which is enough because Run carries out one command per process.
bool okPressed = false;
void NoteOk(HWND target, UINT message, WPARAM wParam) {
    // The low word of a WM_COMMAND's wParam is the control's identifier; the high word, a
    // notification code, is ignored.
    if (message != WM_INITDIALOG && (message != WM_COMMAND || LOWORD(wParam) != IDOK)) return;
    // #32770 is the system's class for dialog boxes, so an IDOK command to another kind of window
    // does not count. A longer class name is cut to 15 characters and still cannot match.
    wchar_t className[16] = {};
    GetClassNameW(target, className, 16);
    if (std::wcscmp(className, L"#32770") != 0) return;
    if (message == WM_INITDIALOG)
        dialogShown = true;
    else
        okPressed = true;
}
// Sees messages sent straight to a window procedure, before that procedure gets them; PostedHook
// covers those that go through the thread's queue.
LRESULT CALLBACK SentHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
LRESULT CALLBACK PostedHook(int code, WPARAM wParam, LPARAM lParam) {
    // A message that is only peeked at stays in the queue and would come by again, so it counts
    // once it is removed.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// False when the file is missing or cannot be queried; `time` is then left as it was.
bool WriteTime(const std::string& file, FILETIME& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Widen(file).c_str(), GetFileExInfoStandard, &data)) return false;
    time = data.ftLastWriteTime;
    return true;
}

// Why the settings file `file` in `dir` cannot be written, in words; empty when it can.
std::string WhyUnwritable(const std::string& dir, const std::string& file) {
    const std::wstring wideFile = Widen(file);
    const DWORD attributes = GetFileAttributesW(wideFile.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return std::string(zq::kSettingsFileName) + " is a directory";
        if (attributes & FILE_ATTRIBUTE_READONLY) return std::string(zq::kSettingsFileName) + " is read-only";
        // OPEN_EXISTING neither truncates nor changes the file, so this tests access rights and
        // locks while the saved settings stay intact.
        const HANDLE h = CreateFileW(wideFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::string(zq::kSettingsFileName) + ": " + DescribeError(GetLastError());
        CloseHandle(h);
        return std::string();
    }
    // There is no settings file yet, so the question is whether one can be created in `dir`, which
    // must end with a separator. The process id keeps two running copies apart (process 4120 tries
    // zqhost-probe-4120.tmp), CREATE_NEW never overwrites a file, and closing the handle deletes
    // the probe.
    const std::wstring probe =
        Widen(dir) + L"zqhost-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    const HANDLE h =
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DescribeError(GetLastError());
    CloseHandle(h);
    return std::string();
}

// The plug-in's return value does not tell what happened, so the outcome is pieced together from
// outside: the hooks tell whether a dialog came up and OK was pressed, the settings file's write
// time whether anything was saved. A dialog closed without OK is still a success.
int OptionsCommand(const CommandLine& o, FilterPlugin& plugin) {
    if (!o.apply.files.empty()) return UsageError("options takes no file arguments");
    const std::string given = o.apply.settings.empty() ? DefaultSettingsDirectory() : o.apply.settings;
    const std::string dir = WithSeparator(given);
    std::string ansi, error;
    if (!PluginDirectory(given, ansi, error)) return Fail(kExitUsage, error);
    if (NoDisplayUnderWine())
        return Fail(kExitUsage, "options: the dialog could not be opened: no display (set DISPLAY)");
    const std::string file = dir + zq::kSettingsFileName;
    // Must be taken before the dialog opens, as it is what the later write time is compared with.
    FILETIME before = {};
    const bool existed = WriteTime(file, before);
    const HHOOK sent = SetWindowsHookExW(WH_CALLWNDPROC, SentHook, nullptr, GetCurrentThreadId());
    const HHOOK posted = SetWindowsHookExW(WH_GETMESSAGE, PostedHook, nullptr, GetCurrentThreadId());
    plugin.option(GetConsoleWindow(), ansi.c_str());
    if (sent != nullptr) UnhookWindowsHookEx(sent);
    if (posted != nullptr) UnhookWindowsHookEx(posted);
    if (!dialogShown)
        return Fail(kExitUsage, "options: the dialog could not be opened (is there a display?)");
    FILETIME after = {};
    // A file that did not exist before counts as saved by existing now; an older one must have a
    // different time, earlier or later.
    const bool saved = WriteTime(file, after) && (!existed || CompareFileTime(&before, &after) != 0);
    if (okPressed && !saved) {
        const std::string why = WhyUnwritable(dir, file);
        return Fail(kExitUsage, "options: OK was pressed but the block size was not saved in " + dir + ": " +
                                    (why.empty() ? std::string("the plug-in did not write it") : why));
    }
    // Read back from the file rather than taken from the dialog, so after a cancel this prints the
    // settings that still hold.
    const zq::MosaicSettings block = ReadSavedBlock(dir);
    Write(Stream::Out, "block " + std::to_string(block.blockWidth) + "x" + std::to_string(block.blockHeight) +
                           " (settings in " + dir + ")\n");
    return kExitOk;
}

// Help and version return before a command is asked for, and the arguments are checked before the
// plug-in is loaded, so a usage error never runs plug-in code.
int Run(const std::vector<std::string>& args) {
    CommandLine o;
    std::string error;
    if (!ParseCommandLine(args, o, error)) return UsageError(error);
    if (o.help) return Write(Stream::Out, HelpText()), kExitOk;
    if (o.version) return Write(Stream::Out, "zqhost " ZQ_VERSION "\n"), kExitOk;
    if (CheckCommand(o, error) == nullptr) return UsageError(error);
    // The returns above leave the handler uninstalled, while wmain calls EndInterrupts in either
    // case.
    InstallInterruptHandler();
    FilterPlugin plugin;
    const std::string path = o.plugin.empty() ? ModuleDirectory() + "ZQ_MOS.dll" : o.plugin;
    std::string title;
    std::int32_t first = 0, second = 0;
    // CheckFilter runs only on a module that loaded, and has to come before the commands: it also
    // redirects the module's process-ending calls, on which the later guarded calls rely.
    if (!plugin.Load(Widen(path), error) || !CheckFilter(plugin, title, first, second, error))
        return Fail(kExitUsage, "cannot load plug-in " + path + ": " + error);
    if (o.command == "title") return Title(o, title, first, second);
    if (o.command == "options") return OptionsCommand(o, plugin);
    return ApplyCommand(o.apply, plugin);
}

} // namespace
} // namespace zqhost

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(zqhost::Narrow(argv[i]));
    const int status = zqhost::Run(args);
    // Before the launcher's mark: a run that was interrupted ends as interrupted, without it.
    zqhost::EndInterrupts();
    // For a launcher (scripts/zqhost): only this line says the work was done; a plug-in that ended the
    // process with status 0 never reaches it.
    if (status == zqhost::kExitOk) {
        // Room for the longest value Windows allows, 32767 characters and a null. The call returns
        // 0 when the variable is missing or empty and the size needed when the buffer is too
        // small, hence both bounds below.
        wchar_t done[32768];
        const DWORD n = GetEnvironmentVariableW(L"ZQHOST_DONE_FILE", done, 32768);
        if (n > 0 && n < 32768) {
            // Failing to write the mark does not change the exit status.
            const HANDLE h = CreateFileW(done, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD wrote = 0;
            if (h != INVALID_HANDLE_VALUE) WriteFile(h, "done\n", 5, &wrote, nullptr), CloseHandle(h);
        }
    }
    return status;
}
