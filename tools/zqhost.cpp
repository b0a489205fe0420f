// zqhost: runs a filter plug-in the way an image editor does, from the command line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apply_files.h"
#include "apply_steps.h"
#include "dib_image.h"
#include "interrupt.h"
#include "output_file.h"
#include "output_names.h"
#include "plugin_loader.h"
#include "progress.h"
#include "settings/number_text.h"
#include "settings_folder.h"
#include "text.h"

#ifndef ZQ_VERSION
// Must be a string literal: Run joins it to its neighbours by literal concatenation.
#define ZQ_VERSION "unknown"
#endif

namespace zqhost {
namespace {

constexpr int kExitOk = 0;
// Reserved for the filter's refusals, so that a script can tell them from usage and file errors,
// which share 2.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// The option names and ranges in this text are repeated in ParseArguments, ParseBlock, PlanApply
// and the lists in Run; a change to one needs the others. The percent signs are harmless because
// Write takes plain text, not a format.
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
    "                                         and the others go on\n"
    "\n"
    "apply options: [--block WxH | --settings DIR] [--region X,Y,W,H]... [-j N] [--png-level 0..9]\n"
    "               [--jpeg-quality 1..100] [--plugin DLL] [--quiet] [--times]\n"
    "  --region X,Y,W,H  filter only this rectangle (pixels from the top-left; repeatable, applied in\n"
    "                  order, clipped to the picture); each is handed to the filter as a picture of its own\n"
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
    "  --quiet         no progress line\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "  --              the end of the options: what follows are file names\n"
    "\n"
    "exit status: 0 done, 1 the filter refused the image (every failing file was a refusal), 2 usage or\n"
    "file error, 130 interrupted\n";

int Fail(int code, const std::string& message) {
    Write(Stream::Err, "zqhost: " + message + "\n");
    return code;
}

int UsageError(const std::string& message) {
    Write(Stream::Err, "zqhost: " + message + "\nTry 'zqhost --help'.\n");
    return kExitUsage;
}

// The arguments as typed, not yet checked for range or sense. An empty string means "not given",
// which is unambiguous because ParseArguments refuses an empty value.
struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::vector<std::string> given; // the options named, for the check of what each command takes
    std::string plugin, settings, block;
    std::string outDir, format, jobs, pngLevel, jpegQuality;
    std::vector<std::string> regions;
    bool quiet = false, help = false, version = false, times = false;
};

// Splits the arguments in one pass: the first that is not an option becomes the command, later
// ones are positional, and options may stand anywhere among them. `--quiet apply a.png b.png`
// gives command apply, two positionals and quiet set. It stops at the first mistake, with `o`
// partly filled.
bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short to be an option and counts as a name; after "--" so does
        // everything, such as a file called -x.png.
        const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
        // emplace_back returns the new element, so one assignment serves both targets.
        if (!isOption) {
            (o.command.empty() ? o.command : o.positional.emplace_back()) = a;
            continue;
        }
        // Takes the next argument whatever it looks like: `--plugin --quiet` makes "--quiet" the
        // plug-in's name. Moving `i` on keeps the loop from reading the value again as an option
        // or a file.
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
            o.quiet = true;
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "--settings") {
            if (!value(o.settings)) return false;
        } else if (a == "--block") {
            if (!value(o.block)) return false;
        } else if (a == "--out-dir") {
            if (!value(o.outDir)) return false;
        } else if (a == "--format") {
            if (!value(o.format)) return false;
        } else if (a == "-j" || a == "--jobs") {
            if (!value(o.jobs)) return false;
        } else if (a == "--png-level") {
            if (!value(o.pngLevel)) return false;
        } else if (a == "--jpeg-quality") {
            if (!value(o.jpegQuality)) return false;
        } else if (a == "--region") {
            // The element is added before its value is known; if the value is missing, parsing
            // ends in an error, so the empty entry is not used.
            if (!value(o.regions.emplace_back())) return false;
        } else if (a == "--times") {
            o.times = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
        // Aliases are recorded under one spelling so that the lists in Run need just that one.
        // "--" does not get here, as it is no option of a command.
        o.given.push_back(a == "-q" ? "--quiet" : a == "--jobs" ? "-j" : a);
    }
    return true;
}

// Options a command does not use are mistakes, not something to ignore.
bool CheckOptionsFor(const Options& o, std::initializer_list<const char*> allowed, std::string& error) {
    for (const std::string& given : o.given) {
        // These two pass with every command, although Run has already answered them before it
        // calls this check.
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

// WxH, W×H or N (N x N), each 1..100.
bool ParseBlock(const std::string& text, zq::MosaicSettings& block, std::string& error) {
    // Works on a copy, so that the messages can quote what was typed. The multiplication sign is
    // the two UTF-8 bytes C3 97; it and "X" become "x", so 8×16 is read as 8x16.
    std::string t = text;
    for (const char* sep : {"\xC3\x97", "X"})
        for (std::size_t at; (at = t.find(sep)) != std::string::npos;)
            t.replace(at, std::strlen(sep), "x");
    const std::size_t x = t.find('x');
    // Without an "x" the first substr takes the whole text and the height repeats it: "8" gives 8
    // and 8. Only the first "x" splits, so "8x8x8" leaves "8x8" as the height, which the digit
    // test refuses.
    const std::string w = t.substr(0, x), h = x == std::string::npos ? w : t.substr(x + 1);
    auto digits = [](const std::string& s) {
        // At most nine digits: 999999999 still fits an int, so std::stoi below cannot throw for
        // range. Signs and spaces are refused as well.
        return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(w) || !digits(h)) {
        error = "--block takes WxH or N, e.g. 8x8 or 8 (got '" + text + "')";
        return false;
    }
    const int bw = std::stoi(w), bh = std::stoi(h);
    // The message spells the range out as 1..100, so it has to change along with kSettingMin and
    // kSettingMax.
    if (bw < zq::kSettingMin || bw > zq::kSettingMax || bh < zq::kSettingMin || bh > zq::kSettingMax) {
        error = "--block " + text + ": width and height must each be 1..100";
        return false;
    }
    // Set only once both numbers have passed; on failure the caller's block stays as it was.
    block = {bw, bh};
    return true;
}

std::string ModuleDirectory() {
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring s(path.data(), n);
    // The separator is kept, so a file name can be appended directly. With no separator at all,
    // npos + 1 wraps to 0 and the result is empty.
    return Narrow(s.substr(0, s.find_last_of(L"\\/") + 1));
}

std::string FromAnsi(const char* text) {
    // A length of -1 makes the count include the terminating zero, which the resize below cuts off
    // again. If the conversion fails, n is 0, the buffer holds a single zero and the result is an
    // empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return Narrow(wide);
}

int Title(const Options& o, FilterPlugin& plugin) {
    if (!o.positional.empty()) return UsageError("title takes no file arguments");
    // Zeroed, so that it reads as an empty title should the plug-in write nothing.
    char title[256] = {};
    std::int32_t first = 0, second = 0;
    plugin.getTitle(nullptr, title, &first, &second);
    // Two lines: the title, converted from the ANSI code page to UTF-8, then the two numbers
    // separated by a space.
    Write(Stream::Out, FromAnsi(title) + "\n" + std::to_string(first) + " " + std::to_string(second) + "\n");
    return kExitOk;
}

// Under Wine a dialog needs the X display named by DISPLAY; without one, creating it can wait forever.
bool NoDisplayUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    // With no buffer the call returns the size needed, or 0 for a variable that is not set. A
    // Wayland display is accepted in place of an X one.
    return wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0 &&
           GetEnvironmentVariableW(L"WAYLAND_DISPLAY", nullptr, 0) == 0;
}

// Whether the dialog came up and whether its OK was pressed, seen by hooks on this thread's messages:
// the plug-in returns 1 either way.
bool dialogShown = false;
// Both flags are globals because a hook procedure has no parameter for the caller's data. Nothing
// resets them, which suits one dialog per run.
bool okPressed = false;
void NoteOk(HWND target, UINT message, WPARAM wParam) {
    // The low word of wParam is the control's id; IDOK also arrives when Enter triggers the
    // default OK button. Other messages leave here at once, since the hooks see all of the
    // thread's traffic.
    if (message != WM_INITDIALOG && (message != WM_COMMAND || LOWORD(wParam) != IDOK)) return;
    wchar_t className[16] = {};
    GetClassNameW(target, className, 16);
    // #32770 is the window class of the system's standard dialogs; commands to other windows must
    // not count as OK.
    if (std::wcscmp(className, L"#32770") != 0) return;
    if (message == WM_INITDIALOG) dialogShown = true;
    else okPressed = true;
}
// Sees messages sent straight to a window procedure, the way WM_INITDIALOG and a button's click
// normally arrive.
LRESULT CALLBACK SentHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
// Sees messages taken from the queue, for a WM_COMMAND that is posted instead of sent.
LRESULT CALLBACK PostedHook(int code, WPARAM wParam, LPARAM lParam) {
    // A peek that leaves the message in the queue is skipped; the message is noted when it is
    // really removed.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        NoteOk(m->hwnd, m->message, m->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// False when the attributes cannot be read, as for a missing file; `time` is then unchanged.
bool WriteTime(const std::string& file, FILETIME& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Widen(file).c_str(), GetFileExInfoStandard, &data)) return false;
    time = data.ftLastWriteTime;
    return true;
}

// Why a file cannot be made in `dir`, in words; empty when it can.
std::string WhyUnwritable(const std::string& dir) {
    // The name is appended as it is, so `dir` has to end in a separator; OptionsCommand passes the
    // result of WithSeparator. The process id keeps two runs from probing under one name.
    const std::wstring probe = Widen(dir) + L"zqhost-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // CREATE_NEW fails rather than touch an existing file, and the probe vanishes when its handle
    // is closed.
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DescribeError(GetLastError());
    CloseHandle(h);
    return std::string();
}

// The plug-in's return value does not tell OK from Cancel, so the outcome is pieced together from
// two sources: the hooks tell whether a dialog appeared and OK was pressed, and the settings
// file's write time before and after the call tells whether anything was saved.
int OptionsCommand(const Options& o, FilterPlugin& plugin) {
    if (!o.positional.empty()) return UsageError("options takes no file arguments");
    const std::string given = o.settings.empty() ? DefaultSettingsDirectory() : o.settings;
    const std::string dir = WithSeparator(given);
    std::string ansi, error;
    // `ansi` is the directory in the form handed to the plug-in, while `dir` serves this program's
    // own file access and messages. A directory that cannot be handed over ends the command before
    // a dialog opens.
    if (!PluginDirectory(given, ansi, error)) return Fail(kExitUsage, error);
    if (NoDisplayUnderWine())
        return Fail(kExitUsage, "options: the dialog could not be opened: no display (set DISPLAY)");
    const std::string file = dir + zq::kSettingsFileName;
    FILETIME before = {};
    // Has to be read before the dialog runs, or there would be nothing to compare with.
    const bool existed = WriteTime(file, before);
    // The hooks cover this thread alone, the one that calls the plug-in, and are in place just for
    // the length of that call.
    const HHOOK sent = SetWindowsHookExW(WH_CALLWNDPROC, SentHook, nullptr, GetCurrentThreadId());
    const HHOOK posted = SetWindowsHookExW(WH_GETMESSAGE, PostedHook, nullptr, GetCurrentThreadId());
    plugin.option(GetConsoleWindow(), ansi.c_str());
    if (sent != nullptr) UnhookWindowsHookEx(sent);
    if (posted != nullptr) UnhookWindowsHookEx(posted);
    if (!dialogShown)
        return Fail(kExitUsage, "options: the dialog could not be opened (is there a display?)");
    FILETIME after = {};
    // Saved means that the file is new or its write time has moved. If it existed before and the
    // time is the same, nothing was written.
    const bool saved = WriteTime(file, after) && (!existed || CompareFileTime(&before, &after) != 0);
    // Cancel is no error: the command goes on and prints the block size already stored. For an OK
    // without a save, the probe is made only now, to find a reason worth reporting.
    if (okPressed && !saved) {
        const std::string why = WhyUnwritable(dir);
        return Fail(kExitUsage, "options: OK was pressed but the block size was not saved in " + dir + ": " +
                                    (why.empty() ? std::string("the plug-in did not write it") : why));
    }
    // Read back through the settings directory rather than taken from the dialog, so that the line
    // shows what later runs will use.
    const zq::MosaicSettings block = ReadSavedBlock(dir);
    Write(Stream::Out, "block " + std::to_string(block.blockWidth) + "x" + std::to_string(block.blockHeight) +
                           " (settings in " + dir + ")\n");
    return kExitOk;
}

// The full path of a file, for telling whether two names are one file (Windows compares without case).
std::wstring FullPath(const std::string& path) {
    std::vector<wchar_t> full(32768);
    // On success n is the length without the terminating zero; 0 means failure, and a value not
    // below the buffer's size means it was too small. In both of those cases the name is used as
    // given.
    const DWORD n = GetFullPathNameW(Widen(path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    std::wstring s = n > 0 && n < full.size() ? std::wstring(full.data(), n) : Widen(path);
    CharLowerBuffW(&s[0], static_cast<DWORD>(s.size()));
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return s;
}

// Checks the options of apply and fills the job; a usage error's text otherwise.
bool PlanApply(const Options& o, ApplyJob& job, std::string& error) {
    // --out-dir alone chooses between the two forms of apply; the number of files does not. A
    // single IN with --out-dir is still a batch.
    const bool many = !o.outDir.empty();
    if (!many && o.positional.size() != 2) {
        error = "apply takes IN and OUT, or IN... --out-dir DIR";
        return false;
    }
    if (many && o.positional.empty()) {
        error = "apply --out-dir DIR takes at least one IN";
        return false;
    }
    if (!many && !o.format.empty()) {
        error = "--format goes with --out-dir";
        return false;
    }
    if (!o.block.empty() && !o.settings.empty()) {
        error = "--block and --settings exclude each other";
        return false;
    }
    if (many) {
        // Unknown doubles as "no --format given", in which case each output keeps its input's
        // extension. A name that was given but not recognised is caught right below.
        Format format = Format::Unknown;
        if (!o.format.empty() && (format = ParseFormatName(o.format)) == Format::Unknown) {
            error = "--format takes png, jpg, bmp, tga or ppm (got '" + o.format + "')";
            return false;
        }
        job.inputs = o.positional;
        // Outputs are added in the order of the inputs, so one index finds both halves of a pair
        // here and in Apply's hooks.
        for (const std::string& in : job.inputs) {
            std::string out;
            if (!OutputPathFor(in, o.outDir, format, out, error)) return false;
            // Compares full paths, so different spellings of one place are caught: pics\a.png with
            // --out-dir pics is refused. This happens while planning, before a file is read or
            // written.
            if (FullPath(out) == FullPath(in)) {
                error = in + " would be replaced by its own result (choose another --out-dir)";
                return false;
            }
            job.outputs.push_back(out);
        }
        // Names are kept, so a\x.png and b\x.png would meet in one DIR. A negative first index
        // means that no two outputs collide.
        const auto same = FindSameOutput(job.outputs);
        if (same.first >= 0) {
            error = job.inputs[same.first] + " and " + job.inputs[same.second] + " would both be written to " +
                    job.outputs[same.second];
            return false;
        }
    } else {
        job.inputs = {o.positional[0]};
        job.outputs = {o.positional[1]};
        // Checked here, so that an extension it cannot use is reported before the picture is read
        // and filtered.
        if (FormatOf(job.outputs[0]) == Format::Unknown) {
            error = "cannot tell the format of " + job.outputs[0] + " (use .png, .bmp, .jpg, .tga or .ppm)";
            return false;
        }
    }
    for (const std::string& text : o.regions) {
        Region region;
        if (!ParseRegion(text, region, error)) return false;
        // The order typed is kept, because a later region works on the result of an earlier one
        // where they overlap.
        job.regions.push_back(region);
    }
    // 0 stands for "no -j", which is clear because the option itself starts at 1.
    int n = 0;
    if (!o.jobs.empty() && !ParseNumberOption(o.jobs, 1, 256, n)) {
        error = "-j takes a number of threads, 1..256 (got '" + o.jobs + "')";
        return false;
    }
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
    job.workers = n > 0 ? static_cast<unsigned>(n) : std::max(1u, std::thread::hardware_concurrency());
    // With 8 cores and 3 files this gives 3. It cannot fall to 0, since both forms have at least
    // one input by now.
    job.workers = std::min<unsigned>(job.workers, static_cast<unsigned>(job.inputs.size())); // no idle threads
    // When the option is absent the parser is not called, and the default already in job.encode
    // stays.
    if (!o.pngLevel.empty() && !ParseNumberOption(o.pngLevel, 0, 9, job.encode.pngLevel)) {
        error = "--png-level takes 0..9 (got '" + o.pngLevel + "')";
        return false;
    }
    if (!o.jpegQuality.empty() && !ParseNumberOption(o.jpegQuality, 1, 100, job.encode.jpegQuality)) {
        error = "--jpeg-quality takes 1..100 (got '" + o.jpegQuality + "')";
        return false;
    }
    return true;
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Usage errors are found first, then the folders are prepared, then ApplyFiles does the work
// through the hooks set up here. The hooks capture this function's locals by reference, so those
// must outlive the ApplyFiles call.
int Apply(const Options& o, FilterPlugin& plugin) {
    ApplyJob job;
    std::string error;
    if (!PlanApply(o, job, error)) return UsageError(error);
    zq::MosaicSettings block{};
    if (!o.block.empty() && !ParseBlock(o.block, block, error)) return UsageError(error);
    std::string directory;
    // With --block the settings directory is not looked at, so a run with its own block size works
    // even where none exists; `directory` is then filled further down.
    if (o.block.empty() &&
        !PluginDirectory(o.settings.empty() ? DefaultSettingsDirectory() : o.settings, directory, error))
        return Fail(kExitUsage, error);
    const bool many = !o.outDir.empty();
    // Makes one level only, so the parent of DIR must exist. A directory that is already there is
    // fine: the call fails with ERROR_ALREADY_EXISTS and the attributes show a folder.
    if (many && !CreateDirectoryW(Widen(o.outDir).c_str(), nullptr)) {
        // Saved at once, because GetFileAttributesW below may overwrite the last error.
        const DWORD why = GetLastError();
        const DWORD attributes = GetFileAttributesW(Widen(o.outDir).c_str());
        if (why != ERROR_ALREADY_EXISTS)
            return Fail(kExitUsage, "cannot create the directory " + o.outDir + ": " + DescribeError(why));
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Fail(kExitUsage, "--out-dir " + o.outDir + " is a file, not a directory");
    }
    // Declared outside the `if` so that it lives until the end of the function: the filter is
    // given its path for every file.
    RunSettingsFolder runSettings;
    if (!o.block.empty()) {
        // The plug-in takes its block size from a settings directory, so --block becomes a
        // directory for this run that holds it, and `directory` points there.
        if (!runSettings.Create(block, error) || !PluginDirectory(runSettings.path(), directory, error))
            return Fail(kExitUsage, error);
    }

    // Drawn only when stderr is a console; in a pipe or a log file the redrawn line would be
    // clutter.
    ProgressDisplay progress(!o.quiet && IsConsole(Stream::Err));
    SetInterruptNotice([&progress] { progress.Clear(); });
    const std::size_t count = job.inputs.size();
    // Messages and the progress line share stderr, so the progress line is cleared first or the
    // two would run together.
    auto line = [&](const std::string& text) {
        progress.Clear();
        Write(Stream::Err, text + "\n");
    };
    ApplyHooks hooks;
    hooks.read = ReadFileBytes;
    hooks.write = WriteFileAtomically;
    hooks.pack = [](const Image& picture, std::vector<std::uint8_t>& dib) { dib = ToDib(picture); };
    hooks.unpack = [](const std::vector<std::uint8_t>& dib, Image& picture) { FromDib(dib, picture); };
    FilterRunner runner(progress);
    hooks.filter = [&](std::size_t i, std::vector<std::uint8_t>& dib, std::string& why) {
        // Above 0 is done, 0 a refusal and below 0 a failure. The refusal's text is written here,
        // where the input's name is known; for a failure `why` stays as Run left it. The
        // difference matters for the exit status.
        const int result = runner.Run(plugin, dib, directory, why);
        if (result == 0) why = "the filter refused " + job.inputs[i];
        return result > 0 ? FileResult::Done : result == 0 ? FileResult::Refused : FileResult::Failed;
    };
    if (many) {
        hooks.filtering = [&](std::size_t i) {
            // The index counts from 0 and the display from 1: i = 0 of 3 files shows as "file 1 of
            // 3".
            progress.Step("file " + std::to_string(i + 1) + " of " + std::to_string(count) + ": filtering " +
                              NameOf(job.inputs[i]),
                          true);
        };
    } else {
        // One file: its reading and writing are what the user waits for.
        hooks.reading = [&](std::size_t i, int percent) {
            // A negative percentage marks the start of reading and sets the text; later values
            // move only the number.
            if (percent < 0) progress.Step("reading " + NameOf(job.inputs[i]));
            else progress.Percent(percent);
        };
        hooks.filtering = [&](std::size_t) { progress.Step("filtering", true); };
        hooks.writing = [&](std::size_t i) { progress.Step("writing " + NameOf(job.outputs[i])); };
    }
    std::size_t failed = 0;
    hooks.finished = [&](std::size_t i, const FileOutcome& outcome) {
        // Notes are shown for files that succeeded as well, and neither they nor errors are
        // silenced by --quiet.
        for (const std::string& note : outcome.notes)
            line("zqhost: " + job.inputs[i] + ": " + note);
        if (outcome.result != FileResult::Done) {
            ++failed;
            line("zqhost: " + outcome.error);
        } else if (many && !o.quiet) {
            line(job.inputs[i] + " -> " + job.outputs[i] + " (" + outcome.detail + ")");
        }
    };
    const DWORD start = GetTickCount();
    const std::vector<FileOutcome> outcomes = ApplyFiles(job, hooks);
    // Unsigned subtraction stays right when the tick counter wraps, after about 49.7 days: from
    // 4294967000 to 704 is 1000 ms, so 1.0 s.
    const double seconds = (GetTickCount() - start) / 1000.0;
    progress.Clear();
    char text[200];
    // A failed single file has already been reported by the `finished` hook, so nothing is added
    // here.
    if (!many && failed == 0 && !o.quiet) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        line("wrote " + job.outputs[0] + " (" + outcomes[0].detail + ", " + text + ")");
    }
    // With --quiet the summary still appears when something failed.
    if (many && (!o.quiet || failed > 0))
        line("zqhost: " + std::to_string(count - failed) + " of " + std::to_string(count) + " files done" +
             (failed > 0 ? ", " + std::to_string(failed) + " failed" : ""));
    if (o.times) {
        // Summed over files that overlap on several threads, so the sums can exceed the elapsed
        // time: four files read at once for 1 s each count as 4 s of reading.
        double read = 0, filter = 0, write = 0;
        for (const FileOutcome& outcome : outcomes) {
            read += outcome.decodeSeconds;
            filter += outcome.filterSeconds;
            write += outcome.encodeSeconds;
        }
        std::snprintf(text, sizeof text,
                      "zqhost: times: read %.2f s, filter %.2f s, write %.2f s (summed over files); %.2f s in all, "
                      "%u worker threads",
                      read, filter, write, seconds, job.workers);
        line(text);
    }
    return BatchExitCode(outcomes);
}

int Run(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseArguments(args, o, error)) return UsageError(error);
    // Answered before the command is looked at, so both work without one and without loading a
    // plug-in. The comma operator is there because Write returns nothing.
    if (o.help) return Write(Stream::Out, kUsage), kExitOk;
    if (o.version) return Write(Stream::Out, "zqhost " ZQ_VERSION "\n"), kExitOk;
    if (o.command.empty()) return UsageError("no command given");
    // Each list names what its command accepts, in the spelling ParseArguments records (-j, not
    // --jobs). A new option has to be added there and here, or the command refuses it.
    if (o.command == "title") {
        if (!CheckOptionsFor(o, {"--plugin"}, error)) return UsageError(error);
    } else if (o.command == "options") {
        if (!CheckOptionsFor(o, {"--plugin", "--settings"}, error)) return UsageError(error);
    } else if (o.command == "apply") {
        if (!CheckOptionsFor(o,
                             {"--plugin", "--settings", "--block", "--quiet", "--out-dir", "--format", "-j",
                              "--region", "--png-level", "--jpeg-quality", "--times"},
                             error))
            return UsageError(error);
    } else {
        return UsageError("unknown command '" + o.command + "'");
    }
    // Comes after the usage checks and before the plug-in is loaded, so that the handler is in
    // place for everything that takes time.
    InstallInterruptHandler();
    FilterPlugin plugin;
    // The default is looked for beside the program, not in the current directory.
    const std::string path = o.plugin.empty() ? ModuleDirectory() + "ZQ_MOS.dll" : o.plugin;
    if (!plugin.Load(Widen(path), error)) return Fail(kExitUsage, "cannot load plug-in " + path + ": " + error);
    if (o.command == "title") return Title(o, plugin);
    if (o.command == "options") return OptionsCommand(o, plugin);
    return Apply(o, plugin);
}

} // namespace
} // namespace zqhost

int wmain(int argc, wchar_t** argv) {
    // wmain delivers UTF-16, while the rest works in UTF-8. argv[0] is skipped, so a bare call
    // gives an empty list, which Run reports as "no command given".
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(zqhost::Narrow(argv[i]));
    return zqhost::Run(args);
}
