// zqhost: runs a filter plug-in the way an image editor does, from the command line.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/exports.h"
#include "image_io.h"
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
    "  apply IN OUT [--block WxH | --settings DIR] [--plugin DLL] [--quiet]\n"
    "                                         filter IN (PNG, BMP, JPEG, TGA, PPM) into OUT, whose\n"
    "                                         extension picks the format\n"
    "\n"
    "options:\n"
    "  --plugin DLL    the plug-in (default: ZQ_MOS.dll beside zqhost.exe)\n"
    "  --settings DIR  the settings directory (default: %APPDATA%\\ZQ_MOS)\n"
    "  --block WxH     block width and height, 1..100 each, for this run only\n"
    "  --quiet         no progress bar\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 done, 1 the filter refused the image, 2 usage or file error\n";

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
    void Draw(int percent) {
        if (!visible) return;
        constexpr int kCells = 40;
        const int filled = percent * kCells / 100;
        const double seconds = (GetTickCount() - start) / 1000.0;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %.1f s", filled, "########################################",
                     kCells - filled, "........................................", percent, seconds);
        if (percent >= 100) std::fputc('\n', stderr);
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
void FromDib(std::vector<std::uint8_t>& dib, zqhost::Image& image) {
    const zq::PixelView view = zq::BottomUpView(dib.data(), image.width, image.height);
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
    bool quiet = false;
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
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "--settings") {
            if (!value(o.settings)) return false;
        } else if (a == "--block") {
            if (!value(o.block)) return false;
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

int Apply(const Options& o, Plugin& plugin) {
    if (o.positional.size() != 2) return UsageError("apply takes IN and OUT");
    if (!o.block.empty() && !o.settings.empty())
        return UsageError("--block and --settings exclude each other");
    const std::string& in = o.positional[0];
    const std::string& out = o.positional[1];
    const zqhost::Format format = zqhost::FormatOf(out);
    if (format == zqhost::Format::Unknown)
        return UsageError("cannot tell the format of " + out + " (use .png, .bmp, .jpg, .tga or .ppm)");

    zq::MosaicSettings block{};
    std::string error;
    if (!o.block.empty() && !ParseBlock(o.block, block, error)) return UsageError(error);

    zqhost::Image image;
    if (!zqhost::ReadImage(in, image, error)) return Fail(kExitUsage, error);

    BlockSettingsDirectory runSettings;
    std::string dir;
    if (!o.block.empty()) {
        if (!runSettings.Create(block)) return Fail(kExitUsage, "cannot make a temporary settings directory");
        dir = runSettings.path();
    } else {
        dir = o.settings.empty() ? DefaultSettingsDirectory() : WithSeparator(o.settings);
    }

    std::vector<std::uint8_t> dib = ToDib(image);
    ProgressBar bar;
    bar.visible = !o.quiet && _isatty(_fileno(stderr));
    const HWND window = CreateHostWindow(&bar);
    if (window == nullptr) return Fail(kExitUsage, "cannot create the host window");
    bar.start = GetTickCount();
    const std::int32_t result =
        plugin.proc(window, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), nullptr, dir.c_str());
    DestroyWindow(window);
    if (result == 0) return Fail(kExitRefused, "the filter refused the image");

    FromDib(dib, image);
    // Written beside OUT under a temporary name, then renamed: a failure never leaves a half-written OUT.
    const std::string temp = out + ".zqhost-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    if (!zqhost::WriteImage(temp, format, image, error)) {
        DeleteFileA(temp.c_str());
        return Fail(kExitUsage, "cannot write " + out);
    }
    if (!MoveFileExA(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temp.c_str());
        return Fail(kExitUsage, "cannot write " + out + " (error " + std::to_string(GetLastError()) + ")");
    }
    if (!o.quiet) std::fprintf(stderr, "wrote %s (%dx%d)\n", out.c_str(), image.width, image.height);
    return kExitOk;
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
