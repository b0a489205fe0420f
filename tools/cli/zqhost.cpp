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

const char kUsage[] =
    "usage: zqhost <command> [options] [--] [files]\n"
    "\n"
    "Runs a filter plug-in as an image editor does.\n"
    "\n"
    "commands:\n"
    "  title   [--plugin DLL]                 print the filter's title and its two flags\n"
    "  options [--settings DIR] [--plugin DLL] open the options dialog; print the saved block size\n"
    "  apply IN OUT [apply options]          filter IN (PNG, BMP, JPEG, TGA, PPM) into OUT, whose\n"
    "                                         extension picks the format\n"
    "  apply IN... --out-dir DIR [--format png|jpg|bmp|tga|ppm] [apply options]\n"
    "                                         filter every IN into DIR, names kept (the extension\n"
    "                                         too, unless --format); a file that fails is reported\n"
    "                                         and the others go on; DIR and its parents are made\n"
    "                                         when missing\n"
    "\n"
    "apply options: [--block WxH | --settings DIR] [--region X,Y,W,H]... [-j N] [--png-level 0..9]\n"
    "               [--jpeg-quality 1..100] [--plugin DLL] [--quiet] [--times] [--files-from LIST]\n"
    "  --region X,Y,W,H  filter only this rectangle (pixels from the top-left; repeatable, applied in\n"
    "                  order, clipped to the picture); each is handed to the filter as a picture of its "
    "own;\n"
    "                  one that misses the picture fails that file\n"
    "  --files-from LIST  more INs, one a line (UTF-8; - reads standard input): for any number of files\n"
    "  -j N            worker threads that read and write files (default: the number of cores); the\n"
    "                  filter itself runs one file at a time\n"
    "  --png-level N   zlib level of PNG output, 0 (none) to 9 (smallest); default 6\n"
    "  --jpeg-quality N  quality of JPEG output, 1..100; default 95\n"
    "  --times         at the end, the time spent reading, filtering and writing, summed over the files\n"
    "  A JPEG's or PNG's EXIF orientation is applied before the filter and the result is written upright;\n"
    "  EXIF and ICC profile are kept where OUT's format holds them.\n"
    "\n"
    "options:\n"
    "  --plugin DLL    the plug-in (default: ZQ_MOS.dll beside zqhost.exe)\n"
    "  --settings DIR  the settings directory, which must exist (default: %APPDATA%\\ZQ_MOS)\n"
    "  --block WxH     block width and height, 1..100 each, for this run only; --block N is N x N\n"
    "  --quiet, -q     no progress line and no line per file done (notes and errors stay)\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "  --              the end of the options: what follows are file names\n"
    "\n"
    "A line per file done goes to stdout; notes, errors and the progress line to stderr.\n"
    "exit status: 0 done, 1 the filter refused the image (every failing file was a refusal), 2 usage or\n"
    "file error, a plug-in that crashed or misbehaved, 130 interrupted\n";

struct Options {
    std::string command;
    std::vector<std::string> given; // the options named, for the check of what each command takes
    std::string plugin;
    bool help = false, version = false;
    ApplyOptions apply; // the files, the settings and what apply takes
};

bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
        if (!isOption) {
            (o.command.empty() ? o.command : o.apply.files.emplace_back()) = a;
            continue;
        }
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--quiet" || a == "-q") {
            o.apply.quiet = true;
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "--settings") {
            if (!value(o.apply.settings)) return false;
        } else if (a == "--block") {
            if (!value(o.apply.block)) return false;
        } else if (a == "--out-dir") {
            if (!value(o.apply.outDir)) return false;
        } else if (a == "--format") {
            if (!value(o.apply.format)) return false;
        } else if (a == "-j" || a == "--jobs") {
            if (!value(o.apply.jobs)) return false;
        } else if (a == "--png-level") {
            if (!value(o.apply.pngLevel)) return false;
        } else if (a == "--jpeg-quality") {
            if (!value(o.apply.jpegQuality)) return false;
        } else if (a == "--files-from") {
            if (!value(o.apply.filesFrom)) return false;
        } else if (a == "--region") {
            if (!value(o.apply.regions.emplace_back())) return false;
        } else if (a == "--times") {
            o.apply.times = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
        o.given.push_back(a == "-q" ? "--quiet" : a == "--jobs" ? "-j" : a);
    }
    return true;
}

// Options a command does not use are mistakes, not something to ignore.
bool CheckOptionsFor(const Options& o, std::initializer_list<const char*> allowed, std::string& error) {
    for (const std::string& given : o.given) {
        bool ok = given == "--help" || given == "--version";
        for (const char* a : allowed)
            ok = ok || given == a;
        if (!ok) {
            error = given + " does not go with " + o.command;
            return false;
        }
    }
    return true;
}

std::string FromAnsi(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return Narrow(wide);
}

int Title(const Options& o, const std::string& title, std::int32_t first, std::int32_t second) {
    if (!o.apply.files.empty()) return UsageError("title takes no file arguments");
    Write(Stream::Out,
          FromAnsi(title.c_str()) + "\n" + std::to_string(first) + " " + std::to_string(second) + "\n");
    return kExitOk;
}

// Under Wine a dialog needs the X display named by DISPLAY; without one, creating it can wait forever.
bool NoDisplayUnderWine() {
    return UnderWine() && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0 &&
           GetEnvironmentVariableW(L"WAYLAND_DISPLAY", nullptr, 0) == 0;
}

// Whether the dialog came up and whether its OK was pressed, seen by hooks on this thread's messages:
// the plug-in returns 1 either way.
bool dialogShown = false;
bool okPressed = false;
void NoteOk(HWND target, UINT message, WPARAM wParam) {
    if (message != WM_INITDIALOG && (message != WM_COMMAND || LOWORD(wParam) != IDOK)) return;
    wchar_t className[16] = {};
    GetClassNameW(target, className, 16);
    if (std::wcscmp(className, L"#32770") != 0) return;
    if (message == WM_INITDIALOG)
        dialogShown = true;
    else
        okPressed = true;
}
LRESULT CALLBACK SentHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
LRESULT CALLBACK PostedHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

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
        const HANDLE h = CreateFileW(wideFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::string(zq::kSettingsFileName) + ": " + DescribeError(GetLastError());
        CloseHandle(h);
        return std::string();
    }
    const std::wstring probe =
        Widen(dir) + L"zqhost-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    const HANDLE h =
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DescribeError(GetLastError());
    CloseHandle(h);
    return std::string();
}

int OptionsCommand(const Options& o, FilterPlugin& plugin) {
    if (!o.apply.files.empty()) return UsageError("options takes no file arguments");
    const std::string given = o.apply.settings.empty() ? DefaultSettingsDirectory() : o.apply.settings;
    const std::string dir = WithSeparator(given);
    std::string ansi, error;
    if (!PluginDirectory(given, ansi, error)) return Fail(kExitUsage, error);
    if (NoDisplayUnderWine())
        return Fail(kExitUsage, "options: the dialog could not be opened: no display (set DISPLAY)");
    const std::string file = dir + zq::kSettingsFileName;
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
    const bool saved = WriteTime(file, after) && (!existed || CompareFileTime(&before, &after) != 0);
    if (okPressed && !saved) {
        const std::string why = WhyUnwritable(dir, file);
        return Fail(kExitUsage, "options: OK was pressed but the block size was not saved in " + dir + ": " +
                                    (why.empty() ? std::string("the plug-in did not write it") : why));
    }
    const zq::MosaicSettings block = ReadSavedBlock(dir);
    Write(Stream::Out, "block " + std::to_string(block.blockWidth) + "x" + std::to_string(block.blockHeight) +
                           " (settings in " + dir + ")\n");
    return kExitOk;
}

int Run(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseArguments(args, o, error)) return UsageError(error);
    if (o.help) return Write(Stream::Out, kUsage), kExitOk;
    if (o.version) return Write(Stream::Out, "zqhost " ZQ_VERSION "\n"), kExitOk;
    if (o.command.empty()) return UsageError("no command given");
    if (o.command == "title") {
        if (!CheckOptionsFor(o, {"--plugin"}, error)) return UsageError(error);
    } else if (o.command == "options") {
        if (!CheckOptionsFor(o, {"--plugin", "--settings"}, error)) return UsageError(error);
    } else if (o.command == "apply") {
        if (!CheckOptionsFor(o,
                             {"--plugin", "--settings", "--block", "--quiet", "--out-dir", "--format", "-j",
                              "--region", "--png-level", "--jpeg-quality", "--times", "--files-from"},
                             error))
            return UsageError(error);
    } else {
        return UsageError("unknown command '" + o.command + "'");
    }
    InstallInterruptHandler();
    FilterPlugin plugin;
    const std::string path = o.plugin.empty() ? ModuleDirectory() + "ZQ_MOS.dll" : o.plugin;
    std::string title;
    std::int32_t first = 0, second = 0;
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
    // For a launcher (scripts/zqhost): only this line says the work was done; a plug-in that ended the
    // process with status 0 never reaches it.
    if (status == zqhost::kExitOk) {
        wchar_t done[32768];
        const DWORD n = GetEnvironmentVariableW(L"ZQHOST_DONE_FILE", done, 32768);
        if (n > 0 && n < 32768) {
            const HANDLE h = CreateFileW(done, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD wrote = 0;
            if (h != INVALID_HANDLE_VALUE) WriteFile(h, "done\n", 5, &wrote, nullptr), CloseHandle(h);
        }
    }
    return status;
}
