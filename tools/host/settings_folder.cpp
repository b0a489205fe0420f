/*
 * Prepares the directories a run takes its settings from and converts their names between the
 * UTF-8 used by callers, the UTF-16 of Win32 calls and the ANSI string a plug-in takes. A named or
 * default directory is passed on through PluginDirectory, which checks it and converts its name.
 * RunSettingsFolder instead makes a folder of its own, writes one encoded settings file there and
 * holds a leftover number until its destructor gives the folder up for removal. ReadSavedBlock
 * goes the other way, from a saved file back to settings.
 */
#include "settings_folder.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "interrupt.h"
#include "paths.h"
#include "text.h"

namespace zqhost {

namespace {

constexpr std::size_t kMaxPluginDirectory = zq::kMaxDirectoryBytes;
} // namespace

// An empty name stays empty: adding a separator would turn it into "\", the root of the current
// drive.
std::string WithSeparator(std::string dir) {
    if (!dir.empty() && !IsPathSeparator(dir.back())) dir += '\\';
    return dir;
}

bool PluginDirectory(const std::string& dir, std::string& ansi, std::string& error) {
    const std::wstring wide = Widen(WithSeparator(dir));
    // Asked without its separator: "file\" would be "not found" rather than "not a directory".
    std::wstring bare = wide;
    // Stops at three characters so that a drive root keeps its separator: "C:\out\" becomes
    // "C:\out", but "C:\" stays, because "C:" alone means the current directory on that drive.
    while (bare.size() > 3 && IsPathSeparator(bare.back()))
        bare.pop_back();
    const DWORD attributes = GetFileAttributesW(bare.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        error = "settings directory " + dir + ": " +
                (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? std::string("not found")
                                                                        : DescribeError(e));
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "settings directory " + dir + ": not a directory";
        return false;
    }
    // The plug-in takes an ANSI string: a name with other characters goes by its short form, if it has one.
    if (!ToAnsiExactly(wide, ansi)) {
        std::vector<wchar_t> shortName(32768);
        const DWORD n =
            GetShortPathNameW(wide.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
        // On success n leaves out the terminating null; when the buffer is too small it is the
        // size needed, hence the test against the buffer's size. The short form must convert
        // exactly as well, since a volume may hold no short names and give the long one back.
        if (n == 0 || n >= shortName.size() || !ToAnsiExactly(std::wstring(shortName.data(), n), ansi)) {
            error = "settings directory " + dir +
                    ": its name has characters the plug-in cannot take (outside the ANSI code page)";
            return false;
        }
    }
    // Measured last, on the ANSI bytes with the separator and after any change to the short form,
    // because that is the string handed over.
    if (ansi.size() > kMaxPluginDirectory) {
        error = "settings directory " + dir + ": longer than the plug-in takes (245 bytes)";
        return false;
    }
    return true;
}

std::string ModuleDirectory() {
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring s(path.data(), n);
    return Narrow(FolderPart(s));
}

std::string DefaultSettingsDirectory() {
    std::vector<wchar_t> appData(32768);
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", appData.data(), static_cast<DWORD>(appData.size()));
    // n is 0 when APPDATA is unset or empty and at least the buffer's size when the value does not
    // fit; both fall back to the program's own folder.
    std::wstring dir = n > 0 && n < appData.size()
                           ? Widen(WithSeparator(Narrow(std::wstring(appData.data(), n))))
                           : Widen(ModuleDirectory());
    dir += L"ZQ_MOS\\";
    // The result is not tested, as the call also fails when the folder already exists.
    CreateDirectoryW(dir.c_str(), nullptr);
    return Narrow(dir);
}

bool RunSettingsFolder::Create(zq::MosaicSettings settings, std::string& error) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        error = "no temporary directory for this run's settings";
        return false;
    }
    DWORD lastError = 0;
    // Names run from zqhost-<process id>-0 to -999. A name already taken moves on to the next;
    // another error ends the search, since a new number would not cure it. A folder made by an
    // earlier call on this object leaves wide_ set, so the loop is skipped and the file there is
    // rewritten.
    for (unsigned i = 0; i < 1000 && wide_.empty(); ++i) {
        const std::wstring candidate = std::wstring(temp, n) + L"zqhost-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(i) +
                                       L"\\";
        leftover_ = CreateLeftover(candidate, true, [&] {
            if (CreateDirectoryW(candidate.c_str(), nullptr)) return true;
            lastError = GetLastError();
            return false;
        });
        if (leftover_ != 0)
            wide_ = candidate;
        else if (lastError != ERROR_ALREADY_EXISTS)
            break;
    }
    if (wide_.empty()) {
        error = "cannot make a settings folder in " + Narrow(std::wstring(temp, n)) + ": " +
                DescribeError(lastError);
        return false;
    }
    path_ = Narrow(wide_);
    std::uint8_t bytes[zq::kSettingsFileBytes];
    zq::EncodeSettings(settings, bytes);
    const std::wstring file = wide_ + Widen(zq::kSettingsFileName);
    const HANDLE h =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, bytes, sizeof bytes, &written, nullptr) &&
                    written == sizeof bytes;
    // Taken before CloseHandle, which may replace the thread's last error.
    const DWORD e = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) error = "cannot write " + Narrow(file) + ": " + DescribeError(e);
    return ok;
}

// Also covers a Create that made the folder but could not write the file: leftover_ is set by
// then.
RunSettingsFolder::~RunSettingsFolder() {
    if (leftover_ != 0) RemoveLeftover(leftover_);
}

zq::MosaicSettings ReadSavedBlock(const std::string& dir) {
    const std::wstring file = Widen(WithSeparator(dir) + zq::kSettingsFileName);
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return zq::DefaultSettings();
    std::uint8_t bytes[16] = {};
    DWORD got = 0;
    ReadFile(h, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(h);
    // Passes the count actually read, so that a short file is not taken for one padded with the
    // buffer's zeros.
    return zq::DecodeSettings(bytes, got);
}

} // namespace zqhost
