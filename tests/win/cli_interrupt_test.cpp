// Interrupts at moments the test chooses, not by racing the run: zqhost held after its rename by a full
// standard-error pipe, or inside a stand-in filter that waits; results read by the tests' own image code.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"
#include "module_under_test.h"
#include "mosaic_model.h"
#include "oracle_image.h"

namespace {

using zqtest::BinDirectory;
using zqtest::Now;
using zqtest::PrivateFolders;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Wide;

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

// A user's Ctrl-C to the console of `pid`, from a helper process.
bool SendCtrlC(DWORD pid) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = "\"" + BinDirectory() + "send_ctrl_c.exe\" " + std::to_string(pid);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

// A pipe whose buffer the test fills before the child gets its write end, so that the child's first write
// blocks until the test starts reading.
class FullPipe {
  public:
    FullPipe() {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        CreatePipe(&read_, &write_, &sa, 4096);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        filler_ = std::thread([this] {
            const char zero = '\0';
            DWORD put = 0;
            while (!stop_ && WriteFile(write_, &zero, 1, &put, nullptr))
                ++filled_;
        });
        // Full when the filler stops getting bytes in.
        long last = -1;
        for (int quiet = 0; quiet < 30 && filled_ < (64 << 20);) {
            Sleep(10);
            quiet = filled_ == last ? quiet + 1 : 0;
            last = filled_;
        }
        full_ = filled_ < (64 << 20);
    }
    ~FullPipe() {
        Drain();
        Finish();
        CloseHandle(read_);
    }
    bool full() const { return full_; }
    long filled() const { return filled_; }
    HANDLE writeEnd() const { return write_; }
    // Reads everything that comes, in the background; the child's text without the filler bytes.
    void Drain() {
        if (reader_.joinable()) return;
        reader_ = std::thread([this] {
            char buffer[4096];
            DWORD got;
            while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
                for (DWORD i = 0; i < got; ++i)
                    if (buffer[i] != '\0') text_ += buffer[i];
        });
    }
    std::string Finish() {
        stop_ = true;
        if (write_ != nullptr) CloseHandle(write_);
        write_ = nullptr;
        if (filler_.joinable()) filler_.join();
        if (reader_.joinable()) reader_.join();
        return text_;
    }

  private:
    HANDLE read_ = nullptr, write_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> filled_{0};
    bool full_ = false;
    std::thread filler_, reader_;
    std::string text_;
};

TEST(ZqhostInterrupt, AnInterruptAfterTheRenameKeepsTheFinishedOutput) {
    // zqhost's first word on standard error is "wrote OUT", after the rename; with that pipe full it waits
    // there, OUT finished, until the Ctrl-C has been handled.
    TempDir dir;
    const oracle::Picture input = oracle::Noise(120, 90, 3, 31);
    zqtest::WriteBytes(dir.File("in.bmp"), oracle::EncodeBmp(input));
    const std::string out = dir.File("out.png");
    const FILETIME start = Now();
    FullPipe err;
    ASSERT_TRUE(err.full()) << "the pipe never filled: " << err.filled() << " bytes";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = err.writeEnd();
    si.hStdError = err.writeEnd();
    PROCESS_INFORMATION pi = {};
    std::wstring line = L"\"" + Wide(BinDirectory()) + L"zqhost.exe\" " +
                        Wide("apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) + " --block 5x3");
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                               nullptr, &si, &pi));
    const bool renamed = WaitFor([&] { return zqtest::FileExists(out); }, 60000);
    const bool stillRunning = WaitForSingleObject(pi.hProcess, 500) == WAIT_TIMEOUT;
    const bool sent = stillRunning && SendCtrlC(pi.dwProcessId);
    err.Drain();
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const std::string text = err.Finish();
    ASSERT_TRUE(renamed) << "OUT never appeared: " << text;
    ASSERT_TRUE(stillRunning) << "zqhost did not wait at its first message: " << text;
    EXPECT_TRUE(sent);
    EXPECT_EQ(status, 130u) << text;
    EXPECT_NE(text.find("zqhost: interrupted"), std::string::npos) << text;
    EXPECT_EQ(zqtest::ReadPicture(out).Rgb(), zqtest::ModelMosaic(input.Rgb(), 120, 90, 5, 3));
    EXPECT_EQ(zqtest::OtherFiles(dir, {"in.bmp", "out.png"}), std::vector<std::string>{});
    EXPECT_EQ(PrivateFolders(pi.dwProcessId, start), std::vector<std::string>{});
}

TEST(ZqhostInterrupt, AnInterruptInTheSecondFileKeepsTheFirstAndLeavesNoTrace) {
    TempDir dir;
    std::vector<oracle::Picture> inputs;
    std::string args = "apply";
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(oracle::Noise(40, 30, 3, static_cast<std::uint32_t>(40 + i)));
        const std::string name = "in" + std::to_string(i) + ".bmp";
        zqtest::WriteBytes(dir.File(name.c_str()), oracle::EncodeBmp(inputs.back()));
        args += " " + Quote(dir.File(name.c_str()));
    }
    const std::string outDir = dir.File("out\\");
    args += " --out-dir " + Quote(outDir) + " --format png --block 4 -j 2 --plugin " +
            Quote(BinDirectory() + "holding_filter.dll");
    bool held = false, firstDone = false;
    const FILETIME start = Now();
    const zqtest::Outcome o = zqtest::Zqhost(
        args,
        [&](DWORD pid) {
            const std::string event = "zq_holding_filter_" + std::to_string(pid);
            held = WaitFor(
                [&] {
                    const HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, event.c_str());
                    if (e != nullptr) CloseHandle(e);
                    return e != nullptr;
                },
                60000);
            // The first file's write runs on a worker while the filter holds the second.
            firstDone = held && WaitFor([&] { return zqtest::FileExists(outDir + "in0.png"); }, 60000);
            EXPECT_TRUE(SendCtrlC(pid));
        },
        zqtest::RunOptions{CREATE_NEW_CONSOLE, {}});
    ASSERT_TRUE(held) << "the filter never got to the second file: " << o.err;
    ASSERT_TRUE(firstDone) << "the first file was never written: " << o.err;
    EXPECT_EQ(o.exitCode, 130u) << o.err;
    EXPECT_EQ(zqtest::ReadPicture(outDir + "in0.png").Rgb(), inputs[0].Rgb())
        << "the stand-in filter changes nothing";
    WIN32_FIND_DATAA found;
    std::vector<std::string> left;
    const HANDLE h = FindFirstFileA((outDir + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do
            // Only the folder entries themselves are skipped: temporary files begin with a dot too.
            if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
                left.push_back(found.cFileName);
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
    EXPECT_EQ(left, std::vector<std::string>{"in0.png"}) << "only the finished file stays";
    // Its line waits behind the held second file; the interrupt must still name it as written.
    EXPECT_NE(o.out.find(dir.File("in0.bmp") + " -> " + outDir + "in0.png"), std::string::npos) << o.out;
    EXPECT_EQ(PrivateFolders(o.pid, start), std::vector<std::string>{});
}

} // namespace
