// Interrupts at moments the test chooses, not by racing the run: zqhost held after its rename by a full
// standard-error pipe, or inside a stand-in filter that waits; results read by the tests' own image code.
// Every wait is bounded and says what it waited for.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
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
using zqtest::SendCtrlC;
using zqtest::TempDir;
using zqtest::Wide;

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

// A pipe that is full before the child gets its write end, so that each write of the child waits until the
// test has read it: the test, not the scheduler, decides when the child goes on. Full means that a write
// which may not wait put nothing in, not that a filling thread seemed to stop; the buffer is as small as the
// system allows, so that a waiting write stays waiting until its own bytes are read, and PeekNamedPipe shows
// its text meanwhile. No read waits for the end of the pipe, which any process that inherited the write end
// would hold off: the child's end is its exit.
class HeldPipe {
  public:
    HeldPipe() {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!CreatePipe(&read_, &write_, &sa, 1)) {
            error_ = "CreatePipe: " + std::to_string(GetLastError());
            return;
        }
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        if (!SetNamedPipeHandleState(write_, &mode, nullptr, nullptr)) {
            error_ = "cannot make the write end not wait: " + std::to_string(GetLastError());
            return;
        }
        const char zero = '\0';
        DWORD put = 1;
        while (put == 1 && filler_ < (64u << 10)) {
            if (!WriteFile(write_, &zero, 1, &put, nullptr)) {
                error_ = "a write that may not wait failed: " + std::to_string(GetLastError());
                return;
            }
            filler_ += put;
        }
        if (put == 1) error_ = "64 KB went into a pipe of 1 byte";
        mode = PIPE_READMODE_BYTE | PIPE_WAIT;
        if (error_.empty() && !SetNamedPipeHandleState(write_, &mode, nullptr, nullptr))
            error_ = "cannot make the write end wait again: " + std::to_string(GetLastError());
    }
    ~HeldPipe() {
        CloseWriteEnd();
        if (read_ != nullptr) CloseHandle(read_);
    }
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

    // Empty when the pipe is full and ready.
    const std::string& error() const { return error_; }
    HANDLE writeEnd() const { return write_; }
    // Once the child has its copy.
    void CloseWriteEnd() {
        if (write_ != nullptr) CloseHandle(write_);
        write_ = nullptr;
    }
    // The child's text not read yet, waiting writes included, left in the pipe.
    std::string Peek() const {
        DWORD avail = 0;
        if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr) || avail <= filler_) return {};
        std::string bytes(avail, '\0');
        DWORD got = 0;
        if (!PeekNamedPipe(read_, &bytes[0], avail, &got, nullptr, nullptr) || got <= filler_) return {};
        return bytes.substr(filler_, got - filler_);
    }
    // Reads the filler and the next `count` bytes of the child's text, which Peek has shown, so that the
    // writes they came from end and any after them keep waiting.
    void Read(std::size_t count) { Take(filler_ + count); }
    // Reads what comes until `process` has ended and the pipe is empty; false after `timeoutMs`.
    bool ReadUntilExit(HANDLE process, DWORD timeoutMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (GetTickCount64() < deadline) {
            const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            DWORD avail = 0;
            if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr)) avail = 0;
            if (avail > 0)
                Take(avail);
            else if (ended)
                return true;
            else
                Sleep(5);
        }
        return false;
    }
    // What the child wrote that has been read.
    const std::string& text() const { return text_; }

  private:
    void Take(std::size_t count) {
        std::string bytes(count, '\0');
        std::size_t have = 0;
        DWORD got = 0;
        while (have < count &&
               ReadFile(read_, &bytes[have], static_cast<DWORD>(count - have), &got, nullptr) && got > 0)
            have += got;
        bytes.resize(have);
        const std::size_t zeros = std::min(filler_, have);
        text_.append(bytes, zeros, have - zeros);
        filler_ -= zeros;
    }

    HANDLE read_ = nullptr, write_ = nullptr;
    std::size_t filler_ = 0;
    std::string error_, text_;
};

// The child, ended on the way out of a failed case: a case fails, it never hangs on a child left waiting.
struct Child {
    PROCESS_INFORMATION pi = {};
    ~Child() {
        if (pi.hProcess == nullptr) return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    DWORD Status() const {
        DWORD status = 0;
        GetExitCodeProcess(pi.hProcess, &status);
        return status;
    }
};

// An interrupt that reaches zqhost after its work, while its message waits on a full pipe: after the rename
// of apply, or with the title written. The handler says so and ends the run with 130 even once zqhost's
// message is read and it goes on to exit: zqhost's exit waits for a handler that has begun. OUT stays,
// finished; nothing else does.
TEST(ZqhostInterrupt, AnInterruptAfterTheWorkKeepsTheFinishedOutput) {
    enum class Command { ApplyBlock, ApplySettings, Title };
    struct Case {
        const char* what;
        Command command;
    };
    for (const Case c : {Case{"apply --block: a private settings folder to remove", Command::ApplyBlock},
                         Case{"apply --settings: nothing of zqhost's left to remove", Command::ApplySettings},
                         Case{"title: nothing but the exit after its message", Command::Title}}) {
        SCOPED_TRACE(c.what);
        const bool apply = c.command != Command::Title;
        TempDir dir, settings;
        const oracle::Picture input = oracle::Noise(120, 90, 3, 31);
        zqtest::WriteBytes(dir.File("in.bmp"), oracle::EncodeBmp(input));
        zqtest::WriteBytes(settings.File("zq_mos.dat"), {5, 0, 0, 0, 3, 0, 0, 0});
        const std::string out = dir.File("out.png");
        std::string args = "title";
        if (apply)
            args =
                "apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) +
                (c.command == Command::ApplyBlock ? " --block 5x3" : " --settings " + Quote(settings.path()));
        const FILETIME start = Now();
        // Wine starts its desktop process for the first window; let that not be while the pipe exists.
        GetDesktopWindow();
        HeldPipe pipe;
        ASSERT_EQ(pipe.error(), "");
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = pipe.writeEnd();
        si.hStdError = pipe.writeEnd();
        Child child;
        std::wstring line = L"\"" + Wide(BinDirectory()) + L"zqhost.exe\" " + Wide(args);
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                                   nullptr, &si, &child.pi));
        pipe.CloseWriteEnd();
        const HANDLE process = child.pi.hProcess;

        // zqhost's first message ("wrote OUT" after the rename, or the title) waits in the pipe.
        const bool waiting = WaitFor(
            [&] {
                return (!apply || zqtest::FileExists(out)) && pipe.Peek().find('\n') != std::string::npos;
            },
            60000);
        ASSERT_TRUE(waiting) << "zqhost not waiting at its first message within 60 s; OUT "
                             << (zqtest::FileExists(out) ? "exists" : "missing")
                             << ", its text: " << pipe.Peek();
        ASSERT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT) << "ended with its message unread";
        ASSERT_TRUE(SendCtrlC(child.pi.dwProcessId));

        // The handler has removed what it had to and waits at its own message.
        const std::string said = "zqhost: interrupted\n";
        std::size_t at = std::string::npos;
        const bool handled =
            WaitFor([&] { return (at = pipe.Peek().find(said)) != std::string::npos; }, 60000);
        ASSERT_TRUE(handled) << "no interrupt message within 60 s: " << pipe.Peek();
        EXPECT_EQ(PrivateFolders(child.pi.dwProcessId, start), std::vector<std::string>{});
        // zqhost's own message read, the handler's not: zqhost goes on to its exit. Time for an exit that
        // does not wait for the handler to show itself (status 0 after the word "interrupted").
        pipe.Read(at);
        WaitForSingleObject(process, 2000);
        ASSERT_TRUE(pipe.ReadUntilExit(process, 60000)) << "did not end within 60 s: " << pipe.text();
        const std::string& text = pipe.text();
        EXPECT_EQ(child.Status(), 130u) << text;
        EXPECT_EQ(text.substr(at), said);
        if (apply) {
            EXPECT_EQ(text.substr(0, 6), "wrote ") << text;
            EXPECT_EQ(zqtest::ReadPicture(out).Rgb(), zqtest::ModelMosaic(input.Rgb(), 120, 90, 5, 3));
            EXPECT_EQ(zqtest::OtherFiles(dir, {"in.bmp", "out.png"}), std::vector<std::string>{});
        } else {
            EXPECT_EQ(text.substr(at - 4, 4), "1 1\n") << text;
            EXPECT_EQ(zqtest::OtherFiles(dir, {"in.bmp"}), std::vector<std::string>{});
        }
        EXPECT_EQ(zqtest::OtherFiles(settings, {"zq_mos.dat"}), std::vector<std::string>{});
        EXPECT_EQ(PrivateFolders(child.pi.dwProcessId, start), std::vector<std::string>{});
    }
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
