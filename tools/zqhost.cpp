// zqhost: runs a filter plug-in the way an image editor does, from the command line.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apply_files.h"
#include "host/exports.h"
#include "image_io.h"
#include "output_names.h"
#include "mosaic/dib.h"
#include "settings/settings_record.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zqhost <command> [options]\n"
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
    "               [--jpeg-quality 1..100] [--plugin DLL] [--quiet]\n"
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
    "  --settings DIR  the settings directory (default: %APPDATA%\\ZQ_MOS)\n"
    "  --block WxH     block width and height, 1..100 each, for this run only\n"
    "  --quiet         no progress bar\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 done, 1 the filter refused the image (every failing file was a refusal), 2 usage or\n"
    "file error\n";

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "zqhost: %s\n", message.c_str());
    return code;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "zqhost: %s\nTry 'zqhost --help'.\n", message.c_str());
    return kExitUsage;
}

std::string ModuleDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    const std::size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}

// The per-user settings folder, created when missing.
std::string DefaultSettingsDirectory() {
    char appData[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("APPDATA", appData, MAX_PATH);
    std::string dir = n > 0 && n < MAX_PATH ? WithSeparator(appData) : ModuleDirectory();
    dir += "ZQ_MOS\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

struct Plugin {
    HMODULE module = nullptr;
    FilterGetTitleFn getTitle = nullptr;
    FilterProcFn proc = nullptr;
    FilterOptionFn option = nullptr;
    ~Plugin() {
        if (module != nullptr) FreeLibrary(module);
    }
};

void* Export(HMODULE module, WORD ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error) {
    plugin.module = LoadLibraryA(path.c_str());
    if (plugin.module == nullptr) {
        error = "cannot load plug-in " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    plugin.getTitle = reinterpret_cast<FilterGetTitleFn>(Export(plugin.module, 1));
    plugin.proc = reinterpret_cast<FilterProcFn>(Export(plugin.module, 2));
    plugin.option = reinterpret_cast<FilterOptionFn>(Export(plugin.module, 3));
    if (plugin.getTitle == nullptr || plugin.proc == nullptr || plugin.option == nullptr) {
        error = path + " is not a filter plug-in (it lacks exports 1, 2 and 3)";
        return false;
    }
    return true;
}

// Text in the ANSI code page, written to stdout in the console's own way: wide to a console, UTF-8 elsewhere.
void PrintAnsi(const char* text) {
    const int wideCount = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideCount > 0 ? wideCount : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], wideCount);
    wide.resize(wcslen(wide.c_str()));
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    std::fflush(stdout);
    if (GetConsoleMode(out, &mode)) {
        DWORD written;
        WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    std::fputs(utf8.c_str(), stdout);
}

// ---- progress -------------------------------------------------------------------------------------------

struct ProgressBar {
    bool visible = false;
    DWORD start = 0;
    // With several files: which one is being filtered (1-based) of how many; the bar then stays on its line.
    std::size_t file = 0, files = 0;
    void Draw(int percent) {
        if (!visible) return;
        constexpr int kCells = 40;
        const int filled = percent * kCells / 100;
        const double seconds = (GetTickCount() - start) / 1000.0;
        char count[48] = "";
        if (files > 1) std::snprintf(count, sizeof count, "  file %zu of %zu", file, files);
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %.1f s%s", filled, "########################################",
                     kCells - filled, "........................................", percent, seconds, count);
        if (percent >= 100 && files <= 1) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // A whole line above the bar.
    void Line(const std::string& text) {
        std::fprintf(stderr, "%s%s\n", visible && files > 1 ? "\r\x1b[K" : "", text.c_str());
        std::fflush(stderr);
    }
};

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        auto* bar = reinterpret_cast<ProgressBar*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (bar != nullptr) bar->Draw(wParam == 3 ? static_cast<int>(lParam) : 100);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateHostWindow(ProgressBar* bar) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZqHostWindow";
    RegisterClassA(&wc);
    const HWND window = CreateWindowExA(0, wc.lpszClassName, "zqhost", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        wc.hInstance, nullptr);
    if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bar));
    return window;
}

// ---- settings directories -------------------------------------------------------------------------------

// A private directory holding only a settings file for one run; removed with the object.
class BlockSettingsDirectory {
  public:
    bool Create(zq::MosaicSettings settings) {
        char temp[MAX_PATH];
        if (GetTempPathA(MAX_PATH, temp) == 0) return false;
        for (unsigned i = 0; i < 1000 && path_.empty(); ++i) {
            const std::string candidate = std::string(temp) + "zqhost-" +
                                          std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i) +
                                          "\\";
            if (CreateDirectoryA(candidate.c_str(), nullptr)) path_ = candidate;
        }
        if (path_.empty()) return false;
        std::uint8_t bytes[zq::kSettingsFileBytes];
        zq::EncodeSettings(settings, bytes);
        FILE* f = std::fopen((path_ + zq::kSettingsFileName).c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
        return std::fclose(f) == 0 && ok;
    }
    ~BlockSettingsDirectory() {
        if (path_.empty()) return;
        DeleteFileA((path_ + zq::kSettingsFileName).c_str());
        RemoveDirectoryA(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool ParseBlock(const std::string& text, zq::MosaicSettings& block, std::string& error) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 ||
        text.find_first_not_of("0123456789x") != std::string::npos) {
        error = "--block takes WxH, e.g. 8x8 (got '" + text + "')";
        return false;
    }
    if (w < zq::kSettingMin || w > zq::kSettingMax || h < zq::kSettingMin || h > zq::kSettingMax) {
        error = "--block " + text + ": width and height must each be 1..100";
        return false;
    }
    block = {w, h};
    return true;
}

zq::MosaicSettings ReadSavedBlock(const std::string& dir) {
    std::uint8_t bytes[16] = {};
    std::size_t got = 0;
    if (FILE* f = std::fopen((dir + zq::kSettingsFileName).c_str(), "rb")) {
        got = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
        return zq::DecodeSettings(bytes, got);
    }
    return zq::DefaultSettings();
}

// ---- DIB conversion -------------------------------------------------------------------------------------

// A packed bottom-up 24-bit DIB of the image's colours.
std::vector<std::uint8_t> ToDib(const zqhost::Image& image) {
    const std::int64_t stride = zq::DibStride(image.width);
    std::vector<std::uint8_t> dib(zq::kDibHeaderBytes + static_cast<std::size_t>(stride * image.height), 0);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = image.width;
    header.biHeight = image.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(stride * image.height);
    std::memcpy(dib.data(), &header, sizeof header);
    const zq::PixelView view = zq::BottomUpView(dib.data(), image.width, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = view.top + static_cast<std::ptrdiff_t>(y) * view.pitch;
        const std::uint8_t* in =
            image.pixels.data() + static_cast<std::size_t>(y) * image.width * image.channels;
        for (std::int32_t x = 0; x < image.width; ++x, in += image.channels) {
            row[3 * x] = in[2];
            row[3 * x + 1] = in[1];
            row[3 * x + 2] = in[0];
        }
    }
    return dib;
}

// Takes the colours back from the DIB; alpha stays as it was.
void FromDib(const std::vector<std::uint8_t>& dib, zqhost::Image& image) {
    const zq::PixelView view = zq::BottomUpView(const_cast<std::uint8_t*>(dib.data()), image.width, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = view.top + static_cast<std::ptrdiff_t>(y) * view.pitch;
        std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * image.channels;
        for (std::int32_t x = 0; x < image.width; ++x, out += image.channels) {
            out[0] = row[3 * x + 2];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x];
        }
    }
}

// ---- commands -------------------------------------------------------------------------------------------

struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::string plugin;
    std::string settings;
    std::string block;
    std::string outDir, format, jobs, pngLevel, jpegQuality;
    std::vector<std::string> regions;
    bool quiet = false;
    bool times = false;
    bool help = false;
};

bool ParseArguments(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--times") {
            o.times = true;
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
            o.regions.emplace_back();
            if (!value(o.regions.back())) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.positional.push_back(a);
        }
    }
    return true;
}

int Title(const Options& o, Plugin& plugin) {
    if (!o.positional.empty()) return UsageError("title takes no file arguments");
    char title[256] = {};
    std::int32_t first = 0, second = 0;
    plugin.getTitle(nullptr, title, &first, &second);
    PrintAnsi(title);
    std::printf("\n%d %d\n", first, second);
    return kExitOk;
}

int OptionsCommand(const Options& o, Plugin& plugin) {
    if (!o.positional.empty()) return UsageError("options takes no file arguments");
    if (!o.block.empty()) return UsageError("--block goes with apply");
    const std::string dir = o.settings.empty() ? DefaultSettingsDirectory() : WithSeparator(o.settings);
    plugin.option(GetConsoleWindow(), dir.c_str());
    const zq::MosaicSettings saved = ReadSavedBlock(dir);
    std::printf("block %dx%d (settings in %s)\n", saved.blockWidth, saved.blockHeight, dir.c_str());
    return kExitOk;
}

// Creates or replaces `path` with `bytes` under a temporary name first: a failure never leaves half a file.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temp = path + ".zqhost-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    if (!zqhost::WriteFileBytes(temp, bytes, error)) {
        DeleteFileA(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string s = n > 0 && n < sizeof full ? std::string(full, n) : path;
    for (char& c : s)
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Checks the options of apply and fills the job; a usage error's text otherwise.
bool PlanApply(const Options& o, zqhost::ApplyJob& job, std::string& error) {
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
        zqhost::Format format = zqhost::Format::Unknown;
        if (!o.format.empty() && (format = zqhost::ParseFormatName(o.format)) == zqhost::Format::Unknown) {
            error = "--format takes png, jpg, bmp, tga or ppm (got '" + o.format + "')";
            return false;
        }
        job.inputs = o.positional;
        for (const std::string& in : job.inputs) {
            std::string out;
            if (!zqhost::OutputPathFor(in, o.outDir, format, out, error)) return false;
            if (FullPath(out) == FullPath(in)) {
                error = in + " would be replaced by its own result (choose another --out-dir)";
                return false;
            }
            job.outputs.push_back(out);
        }
        const auto same = zqhost::FindSameOutput(job.outputs);
        if (same.first >= 0) {
            error = job.inputs[same.first] + " and " + job.inputs[same.second] + " would both be written to " +
                    job.outputs[same.second];
            return false;
        }
    } else {
        job.inputs = {o.positional[0]};
        job.outputs = {o.positional[1]};
        if (zqhost::FormatOf(job.outputs[0]) == zqhost::Format::Unknown) {
            error = "cannot tell the format of " + job.outputs[0] + " (use .png, .bmp, .jpg, .tga or .ppm)";
            return false;
        }
    }
    for (const std::string& text : o.regions) {
        zqhost::Region region;
        if (!zqhost::ParseRegion(text, region, error)) return false;
        job.regions.push_back(region);
    }
    int n = 0;
    if (!o.jobs.empty()) {
        if (!zqhost::ParseNumberOption(o.jobs, 1, 256, n)) {
            error = "-j takes a number of threads, 1..256 (got '" + o.jobs + "')";
            return false;
        }
        job.workers = static_cast<unsigned>(n);
    } else {
        job.workers = std::max(1u, std::thread::hardware_concurrency());
    }
    if (!o.pngLevel.empty()) {
        if (!zqhost::ParseNumberOption(o.pngLevel, 0, 9, job.encode.pngLevel)) {
            error = "--png-level takes 0..9 (got '" + o.pngLevel + "')";
            return false;
        }
    }
    if (!o.jpegQuality.empty()) {
        if (!zqhost::ParseNumberOption(o.jpegQuality, 1, 100, job.encode.jpegQuality)) {
            error = "--jpeg-quality takes 1..100 (got '" + o.jpegQuality + "')";
            return false;
        }
    }
    return true;
}

int Apply(const Options& o, Plugin& plugin) {
    zqhost::ApplyJob job;
    std::string error;
    if (!PlanApply(o, job, error)) return UsageError(error);
    zq::MosaicSettings block{};
    if (!o.block.empty() && !ParseBlock(o.block, block, error)) return UsageError(error);
    const bool many = !o.outDir.empty();
    if (many && !CreateDirectoryA(o.outDir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(kExitUsage, "cannot create the directory " + o.outDir);

    BlockSettingsDirectory runSettings;
    std::string dir;
    if (!o.block.empty()) {
        if (!runSettings.Create(block)) return Fail(kExitUsage, "cannot make a temporary settings directory");
        dir = runSettings.path();
    } else {
        dir = o.settings.empty() ? DefaultSettingsDirectory() : WithSeparator(o.settings);
    }

    ProgressBar bar;
    bar.visible = !o.quiet && _isatty(_fileno(stderr));
    bar.files = job.inputs.size();
    const HWND window = CreateHostWindow(&bar);
    if (window == nullptr) return Fail(kExitUsage, "cannot create the host window");

    zqhost::ApplyHooks hooks;
    hooks.read = zqhost::ReadFileBytes;
    hooks.write = WriteWhole;
    hooks.pack = [](const zqhost::Image& picture, std::vector<std::uint8_t>& dib) { dib = ToDib(picture); };
    hooks.unpack = [](const std::vector<std::uint8_t>& dib, zqhost::Image& picture) { FromDib(dib, picture); };
    hooks.filter = [&](std::vector<std::uint8_t>& dib, std::string& why) {
        if (plugin.proc(window, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), nullptr, dir.c_str()) == 0) {
            why = "the filter refused the image";
            return zqhost::FileResult::Refused;
        }
        return zqhost::FileResult::Done;
    };
    hooks.filtering = [&](std::size_t i) {
        bar.file = i + 1;
        bar.start = GetTickCount();
    };
    std::size_t failed = 0;
    hooks.finished = [&](std::size_t i, const zqhost::FileOutcome& outcome) {
        const std::string& in = job.inputs[i];
        for (const std::string& note : outcome.notes)
            bar.Line("zqhost: " + in + ": " + note);
        if (outcome.result != zqhost::FileResult::Done) {
            ++failed;
            // Errors name their file, but for the filter's refusal.
            const bool named = outcome.result != zqhost::FileResult::Refused || !many;
            bar.Line("zqhost: " + (named ? std::string() : in + ": ") + outcome.error);
        } else if (!o.quiet) {
            bar.Line(many ? in + " -> " + job.outputs[i] : "wrote " + job.outputs[i]);
        }
    };
    const DWORD start = GetTickCount();
    const std::vector<zqhost::FileOutcome> outcomes = zqhost::ApplyFiles(job, hooks);
    const double wall = (GetTickCount() - start) / 1000.0;
    DestroyWindow(window);
    if (o.times) {
        double decode = 0, filter = 0, encode = 0;
        for (const zqhost::FileOutcome& outcome : outcomes) {
            decode += outcome.decodeSeconds;
            filter += outcome.filterSeconds;
            encode += outcome.encodeSeconds;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "zqhost: times: read %.2f s, filter %.2f s, write %.2f s (summed over files); %.2f s in all, "
                      "%u worker threads",
                      decode, filter, encode, wall, job.workers);
        bar.Line(line);
    }
    if (many && (!o.quiet || failed > 0))
        bar.Line("zqhost: " + std::to_string(outcomes.size() - failed) + " of " + std::to_string(outcomes.size()) +
                 " files done" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : ""));
    return zqhost::BatchExitCode(outcomes);
}

} // namespace

int main(int argc, char** argv) {
    // Plain "\n" line ends, as the shells this usually runs under (Wine on Linux) expect.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Options o;
    std::string error;
    if (!ParseArguments(argc, argv, o, error)) return UsageError(error);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (o.command.empty()) return UsageError("no command given");
    if (o.command != "title" && o.command != "options" && o.command != "apply")
        return UsageError("unknown command '" + o.command + "'");

    Plugin plugin;
    const std::string path = o.plugin.empty() ? ModuleDirectory() + "ZQ_MOS.dll" : o.plugin;
    if (!LoadPlugin(path, plugin, error)) return Fail(kExitUsage, error);
    if (o.command == "title") return Title(o, plugin);
    if (o.command == "options") return OptionsCommand(o, plugin);
    return Apply(o, plugin);
}
