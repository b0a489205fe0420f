#include "cli_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "oracle_image.h"

namespace zqtest {

namespace {
// What `process` writes to `pipe`, read until it has ended: not until the pipe's end, which any process that
// inherited the write end holds off (under Wine the console host of a child started with a console of its
// own inherits every inheritable handle of that child). False when it was still running at `deadline`.
bool ReadAll(HANDLE pipe, HANDLE process, ULONGLONG deadline, std::string& all) {
    char buffer[4096];
    for (;;) {
        const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        DWORD avail = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return true; // every write end closed
        if (avail > 0) {
            DWORD got = 0;
            if (!ReadFile(pipe, buffer, avail < sizeof buffer ? avail : sizeof buffer, &got, nullptr))
                return true;
            all.append(buffer, got);
        } else if (ended) {
            return true;
        } else if (GetTickCount64() > deadline) {
            return false;
        } else {
            WaitForSingleObject(process, 2);
        }
    }
}
} // namespace

std::string Quote(const std::string& arg) {
    std::string q = "\"" + arg;
    for (std::size_t i = arg.size(); i > 0 && arg[i - 1] == '\\'; --i)
        q += '\\';
    return q + "\"";
}

Outcome Zqhost(const std::string& args, const std::function<void(DWORD)>& whileRunning,
               const RunOptions& run) {
    // Wine starts its desktop process for the first window; started while our inheritable pipe ends exist,
    // it would keep them open for as long as it runs. Have it started before they exist.
    GetDesktopWindow();
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &sa, 0);
    CreatePipe(&errRead, &errWrite, &sa, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi = {};
    const std::wstring command = L"\"" + Wide(BinDirectory()) + L"zqhost.exe\" " + Wide(args);
    std::wstring environment;
    if (!run.dropEnvironment.empty()) {
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* v = block; *v != L'\0'; v += wcslen(v) + 1) {
            bool keep = true;
            for (const std::wstring& drop : run.dropEnvironment)
                keep = keep && _wcsnicmp(v, (drop + L"=").c_str(), drop.size() + 1) != 0;
            if (keep) environment.append(v, wcslen(v) + 1);
        }
        FreeEnvironmentStringsW(block);
        environment += L'\0';
    }
    Outcome o;
    // Wine now and then fails to start a process (about once in a few hundred starts here); the tool never
    // ran, so that is no result of its: try again, a few times.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        std::wstring line = command; // CreateProcessW may write into its command line
        started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                 run.creationFlags | CREATE_UNICODE_ENVIRONMENT,
                                 environment.empty() ? nullptr : &environment[0], nullptr, &si, &pi);
        if (!started) error = GetLastError();
    }
    if (!started) {
        o.err = "CreateProcess failed three times, last error " + std::to_string(error);
        for (HANDLE h : {outRead, outWrite, errRead, errWrite})
            CloseHandle(h);
        return o;
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    o.pid = pi.dwProcessId;
    // A run that hangs fails its case with a word, rather than the whole entry at ctest's limit.
    const ULONGLONG deadline = GetTickCount64() + 300000;
    bool errDone = true;
    std::thread errReader([&] { errDone = ReadAll(errRead, pi.hProcess, deadline, o.err); });
    std::thread driver;
    if (whileRunning) driver = std::thread([&] { whileRunning(pi.dwProcessId); });
    const bool outDone = ReadAll(outRead, pi.hProcess, deadline, o.out);
    errReader.join();
    if (!outDone || !errDone) {
        TerminateProcess(pi.hProcess, 1);
        o.err += "\n(zqhost was still running after 300 s: ended by the test)";
    }
    if (driver.joinable()) driver.join();
    WaitForSingleObject(pi.hProcess, 120000);
    GetExitCodeProcess(pi.hProcess, &o.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return o;
}

bool SendCtrlC(DWORD pid) {
    const std::string command = "\"" + BinDirectory() + "send_ctrl_c.exe\" " + std::to_string(pid);
    PROCESS_INFORMATION pi = {};
    bool started = false;
    DWORD error = 0;
    // As for zqhost: a start that Wine fails now and then is no result of the interrupt's.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = command;
        started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        if (!started) error = GetLastError();
    }
    if (!started) {
        ADD_FAILURE() << "cannot start send_ctrl_c: " << error;
        return false;
    }
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "send_ctrl_c did not end within 30 s";
        TerminateProcess(pi.hProcess, 1);
    } else {
        GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

zqhost::Image RandomImage(std::int32_t w, std::int32_t h, int channels, std::uint32_t seed) {
    zqhost::Image image;
    image.width = w;
    image.height = h;
    image.channels = channels;
    image.pixels.resize(static_cast<std::size_t>(w) * h * channels);
    std::mt19937 rng(seed);
    for (auto& p : image.pixels)
        p = static_cast<std::uint8_t>(rng());
    return image;
}

std::vector<std::uint8_t> EncodeFor(const std::string& name, const oracle::Picture& p) {
    std::string extension = name.substr(name.find_last_of('.') + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return oracle::EncodePng(p);
    if (extension == "bmp") return oracle::EncodeBmp(p);
    if (extension == "ppm") return oracle::EncodePpm(p);
    if (extension == "tga") return oracle::EncodeTga(p);
    if (extension == "jpg" || extension == "jpeg") return oracle::EncodeJpeg(p);
    return {};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* file = _wfopen(Wide(path).c_str(), L"wb");
    ASSERT_NE(file, nullptr) << path;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ASSERT_TRUE(std::fclose(file) == 0 && written) << path;
}

oracle::Picture ReadPicture(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    FILE* file = _wfopen(Wide(path).c_str(), L"rb");
    EXPECT_NE(file, nullptr) << path << " was not written";
    oracle::Picture p;
    if (file == nullptr) return p;
    std::uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    std::string why;
    EXPECT_TRUE(oracle::Decode(bytes, p, why)) << path << ": " << why;
    return p;
}

// Written and read by the tests' own codec (oracle_image), not zqhost's: a fault in zqhost's decoder or
// encoder cannot cancel itself out between a test's input and its result.
void Save(const std::string& path, const zqhost::Image& image) {
    const std::vector<std::uint8_t> bytes =
        EncodeFor(path, oracle::Picture{image.width, image.height, image.channels, image.pixels});
    ASSERT_FALSE(bytes.empty()) << path << ": no test encoder for this extension";
    WriteBytes(path, bytes);
}

zqhost::Image Load(const std::string& path) {
    oracle::Picture p = ReadPicture(path);
    zqhost::Image image;
    image.width = p.width;
    image.height = p.height;
    image.channels = p.channels;
    image.pixels = std::move(p.pixels);
    return image;
}

std::vector<std::uint8_t> Colours(const zqhost::Image& image) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < image.pixels.size(); i += image.channels)
        rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
    return rgb;
}

FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t = {{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 10000000;
    return {t.LowPart, t.HighPart};
}

std::vector<std::string> PrivateFolders(DWORD pid, const FILETIME& since) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    const HANDLE h =
        FindFirstFileW((std::wstring(temp) + L"zqhost-" + std::to_wstring(pid) + L"-*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do
        if (CompareFileTime(&data.ftCreationTime, &since) >= 0) found.push_back(Utf8(data.cFileName));
    while (FindNextFileW(h, &data));
    FindClose(h);
    return found;
}

std::vector<std::string> OtherFiles(const TempDir& dir, std::initializer_list<std::string> known) {
    std::vector<std::string> extra;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(Wide(dir.path() + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return extra;
    do {
        const std::string name = Utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        if (std::find(known.begin(), known.end(), name) == known.end()) extra.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return extra;
}

} // namespace zqtest
