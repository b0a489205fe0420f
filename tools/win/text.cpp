#include "text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "error_words.h"
#include "utf.h"
#include "wine_unix.h"

namespace zqhost {

// wchar_t is 16 bits on Windows: the portable converter's UTF-16, element for element.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

std::wstring Widen(const std::string& utf8) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::wstring FullPath(const std::string& path) {
    std::vector<wchar_t> full(32768);
    const DWORD n =
        GetFullPathNameW(Widen(path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return n > 0 && n < full.size() ? std::wstring(full.data(), n) : Widen(path);
}

std::wstring FoldCase(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

std::wstring PathKey(const std::string& path) {
    std::wstring s = FoldCase(FullPath(path));
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return s;
}

bool ToAnsiExactly(const std::wstring& wide, std::string& ansi) {
    ansi.clear();
    if (wide.empty()) return true;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    ansi.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &ansi[0], n,
                        nullptr, &lossy);
    // The round trip catches what the flag alone lets through.
    const int back = MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, nullptr, 0);
    std::wstring again(static_cast<std::size_t>(back), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, &again[0], back);
    return !lossy && again == wide;
}

namespace {
HANDLE HandleOf(Stream stream) {
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The Unix terminal that Wine's console stands for on this stream, or -1. Wine's console host keeps one
// UTF-16 unit per screen cell and converts each cell alone into the terminal's encoding, so both halves of a
// character outside the basic plane (an emoji in a file name) reach the terminal as U+FFFD, however the text
// was written (WriteConsoleW, or UTF-8 bytes with the output code page 65001: the host stores those as UTF-16
// too). A process that `wine` started from a shell gets that console on exactly those standard streams that
// were terminals, and keeps the terminal as its Unix descriptor of the same number: the UTF-8 written there
// is shown as it is. Both the fault and the way round it (a Unix descriptor) are Wine's, hence the test for
// Wine rather than for a code page: Windows' console holds such pairs, and Wine's other consoles (a window of
// their own, a console made for a child) have no terminal of this process behind them: WriteConsoleW there.
int TerminalBehindConsole(Stream stream) {
    static const bool fromShell = UnderWineOnLinux() && StartedByUnixProcess();
    static const int out = fromShell && UnixIsTerminal(1) ? 1 : -1;
    static const int err = fromShell && UnixIsTerminal(2) ? 2 : -1;
    return stream == Stream::Out ? out : err;
}
} // namespace

bool IsConsole(Stream stream) {
    DWORD mode;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

void Write(Stream stream, const std::string& utf8) {
    std::fflush(stream == Stream::Out ? stdout : stderr);
    const HANDLE handle = HandleOf(stream);
    DWORD written;
    if (IsConsole(stream)) {
        const int terminal = TerminalBehindConsole(stream);
        if (terminal >= 0 && UnixWrite(terminal, utf8)) return;
        // One call for the whole text: a console under Wine pays for every write.
        const std::wstring wide = Widen(utf8);
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::string DescribeError(DWORD error) {
    const std::string known = Win32ErrorWords(error);
    if (!known.empty()) return known;
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.' || words.back() == L' '))
        words.pop_back();
    if (words.empty()) return "Windows error " + std::to_string(error);
    return Narrow(words) + " (Windows error " + std::to_string(error) + ")";
}

int Fail(int code, const std::string& message) {
    Write(Stream::Err, "zqhost: " + message + "\n");
    return code;
}

int UsageError(const std::string& message) {
    Write(Stream::Err, "zqhost: " + message + "\nTry 'zqhost --help'.\n");
    return kExitUsage;
}

} // namespace zqhost
