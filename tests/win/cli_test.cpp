// zqhost through its command line, as a user runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "cli_helpers.h"
#include "host_fixture.h"
#include "image_io.h"
#include "message_box_watcher.h"
#include "module_under_test.h"
#include "resource_ids.h"

namespace {

using zqtest::BinDirectory;
using zqtest::TempDir;

using zqtest::Colours;
using zqtest::Load;
using zqtest::OtherFiles;
using zqtest::Outcome;
using zqtest::Quote;
using zqtest::RandomImage;
using zqtest::RunOptions;
using zqtest::Save;
using zqtest::Utf8;
using zqtest::Wide;
using zqtest::Zqhost;

TEST(HostTool, HelpAndUsageErrors) {
    const Outcome help = Zqhost("--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.out.find("usage: zqhost"), std::string::npos);
    for (const char* args :
         {"", "frobnicate", "apply onlyone.png", "title --nope", "apply a.png b.png --block"}) {
        const Outcome o = Zqhost(args);
        EXPECT_EQ(o.exitCode, 2u) << args;
        EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << args << ": " << o.err;
    }
}

TEST(HostTool, TitleIsPrintedInUtf8WithTheTwoIntegers) {
    const Outcome o = Zqhost("title");
    EXPECT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(o.out, "\xE3\x83\xA2\xE3\x82\xB6\xE3\x82\xA4\xE3\x82\xAF\n1 1\n");
}

TEST(HostTool, AppliesTheBlockToPngAndBmpAsTheModelSays) {
    struct Case {
        const char* in;
        const char* out;
        int channels;
        std::int32_t w, h, bw, bh;
        bool viaSettings;
    };
    const Case cases[] = {
        {"in.png", "out.png", 3, 23, 17, 3, 2, false}, {"in.bmp", "out.bmp", 3, 30, 11, 7, 5, true},
        {"in.png", "out.bmp", 4, 9, 14, 2, 3, false},  {"in.ppm", "out.tga", 3, 12, 12, 5, 5, false},
        {"in.tga", "out.ppm", 3, 1, 40, 1, 100, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const zqhost::Image input = RandomImage(c.w, c.h, c.channels, static_cast<std::uint32_t>(c.w * c.h));
        Save(dir.File(c.in), input);
        std::string args = "apply \"" + dir.File(c.in) + "\" \"" + dir.File(c.out) + "\" --quiet ";
        if (c.viaSettings) {
            zqtest::WriteSettingsFile(dir.path(), c.bw, c.bh);
            args += "--settings " + Quote(dir.path());
        } else {
            args += "--block " + std::to_string(c.bw) + "x" + std::to_string(c.bh);
        }
        const Outcome o = Zqhost(args);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        const zqhost::Image output = Load(dir.File(c.out));
        ASSERT_EQ(output.width, c.w);
        ASSERT_EQ(output.height, c.h);
        EXPECT_EQ(Colours(output), zqtest::ModelMosaic(Colours(input), c.w, c.h, c.bw, c.bh))
            << c.in << " -> " << c.out;
        if (c.channels == 4 && output.channels == 4) {
            for (std::size_t i = 3; i < input.pixels.size(); i += 4)
                ASSERT_EQ(output.pixels[i], input.pixels[i]) << "alpha must be kept";
        }
    }
}

TEST(HostTool, AlphaChannelIsKept) {
    TempDir dir;
    const zqhost::Image input = RandomImage(16, 9, 4, 3);
    Save(dir.File("in.png"), input);
    const Outcome o =
        Zqhost("apply \"" + dir.File("in.png") + "\" \"" + dir.File("out.png") + "\" --block 4x4 --quiet");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    const zqhost::Image output = Load(dir.File("out.png"));
    ASSERT_EQ(output.channels, 4);
    for (std::size_t i = 3; i < input.pixels.size(); i += 4)
        ASSERT_EQ(output.pixels[i], input.pixels[i]);
}

TEST(HostTool, LargeImageInAndOut) {
    TempDir dir;
    zqhost::Image input = RandomImage(6000, 4000, 3, 8);
    Save(dir.File("big.bmp"), input);
    const Outcome o = Zqhost("apply \"" + dir.File("big.bmp") + "\" \"" + dir.File("big-out.bmp") +
                             "\" --block 16x16 --quiet");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    const zqhost::Image output = Load(dir.File("big-out.bmp"));
    ASSERT_EQ(output.width, 6000);
    ASSERT_EQ(output.height, 4000);
    // Blocks spread over the image, including the last row and column of blocks (4000 = 250 * 16, 6000 = 375
    // * 16).
    for (std::int32_t by : {0, 1600, 3984})
        for (std::int32_t bx : {0, 2992, 5984})
            for (int c = 0; c < 3; ++c) {
                long sum = 0;
                for (int dy = 0; dy < 16; ++dy)
                    for (int dx = 0; dx < 16; ++dx)
                        sum += input.pixels[((std::size_t(by) + dy) * 6000 + bx + dx) * 3 + c];
                for (int dy = 0; dy < 16; ++dy)
                    for (int dx = 0; dx < 16; ++dx)
                        ASSERT_EQ(output.pixels[((std::size_t(by) + dy) * 6000 + bx + dx) * 3 + c], sum / 256)
                            << bx << "," << by;
            }
}

TEST(HostTool, BadInputsGetAClearMessageAndNoOutput) {
    struct Case {
        const char* name;
        std::string args; // {IN}, {OUT} and {DIR} are replaced
        DWORD exitCode;
        std::string message; // {DIR} replaced too
    };
    const std::string bin = BinDirectory();
    const std::string jpegAsPng = "\xE5\x86\x99\xE7\x9C\x9F.png"; // 写真.png
    const Case cases[] = {
        {"missing file", "apply \"{DIR}missing.png\" \"{OUT}\"", 2, "cannot open {DIR}missing.png: not found"},
        {"missing, a name outside cp932", "apply \"{DIR}\xF0\x9F\x93\xB7.png\" \"{OUT}\"", 2,
         "cannot open {DIR}\xF0\x9F\x93\xB7.png: not found"},
        {"a directory as IN", "apply \"{DIR}folder.png\" \"{OUT}\"", 2, "cannot open {DIR}folder.png: is a directory"},
        {"empty file", "apply \"{DIR}empty.png\" \"{OUT}\"", 2, "empty file"},
        {"text, no image", "apply \"{DIR}notes.png\" \"{OUT}\"", 2, "{DIR}notes.png: not an image of a known format"},
        {"truncated PNG", "apply \"{DIR}corrupt.png\" \"{OUT}\"", 2, "{DIR}corrupt.png: a truncated PNG file"},
        {"truncated JPEG named .png", "apply \"{DIR}" + jpegAsPng + "\" \"{OUT}\"", 2,
         "{DIR}" + jpegAsPng + ": a truncated JPEG file"},
        {"unknown extension", "apply \"{IN}\" \"{DIR}out.xyz\"", 2, "cannot tell the format"},
        {"block 0x5", "apply \"{IN}\" \"{OUT}\" --block 0x5", 2, "must each be 1..100"},
        {"block 101", "apply \"{IN}\" \"{OUT}\" --block 101", 2, "must each be 1..100"},
        {"block words", "apply \"{IN}\" \"{OUT}\" --block big", 2, "--block takes WxH or N"},
        {"block empty", "apply \"{IN}\" \"{OUT}\" --block \"\"", 2, "--block needs a value"},
        {"block 8x", "apply \"{IN}\" \"{OUT}\" --block 8x", 2, "--block takes WxH or N"},
        {"block and settings", "apply \"{IN}\" \"{OUT}\" --block 2x2 --settings {DIR}", 2,
         "exclude each other"},
        {"block with title", "title --block 8x8", 2, "--block does not go with title"},
        {"quiet with options", "options --quiet", 2, "--quiet does not go with options"},
        {"settings missing", "apply \"{IN}\" \"{OUT}\" --settings \"{DIR}missing\"", 2,
         "settings directory {DIR}missing: not found"},
        {"settings a file", "apply \"{IN}\" \"{OUT}\" --settings \"{DIR}notes.png\"", 2,
         "settings directory {DIR}notes.png: not a directory"},
        {"options, settings missing", "options --settings \"{DIR}missing\\\\\"", 2,
         "settings directory {DIR}missing\\: not found"},
        {"missing plug-in", "apply \"{IN}\" \"{OUT}\" --plugin \"{DIR}nothing.dll\"", 2,
         "cannot load plug-in {DIR}nothing.dll: not found"},
        {"plug-in a directory", "apply \"{IN}\" \"{OUT}\" --plugin \"{DIR}folder.png\"", 2,
         "cannot load plug-in {DIR}folder.png: is a directory"},
        {"plug-in not a DLL", "apply \"{IN}\" \"{OUT}\" --plugin \"{DIR}notes.png\"", 2,
         "cannot load plug-in {DIR}notes.png: not a 64-bit Windows DLL"},
        {"not a filter", "apply \"{IN}\" \"{OUT}\" --plugin \"" + bin + "not_a_filter.dll\"", 2,
         "not_a_filter.dll: not a plug-in of this interface"},
        {"refused image", "apply \"{IN}\" \"{OUT}\" --plugin \"" + bin + "refusing_filter.dll\"", 1,
         "the filter refused"},
        {"output folder missing", "apply \"{IN}\" \"{DIR}no\\such\\out.png\"", 2,
         "cannot write {DIR}no\\such\\out.png: its folder does not exist"},
        {"OUT a directory", "apply \"{IN}\" \"{DIR}folder.png\"", 2, "cannot write {DIR}folder.png: is a directory"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), RandomImage(8, 8, 3, 1));
        zqtest::WriteFileBytes(dir.File("corrupt.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
        zqtest::WriteFileBytes(dir.File("empty.png"), {});
        zqtest::WriteFileBytes(dir.File("notes.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
        zqtest::WriteFileBytes(dir.File("sub"), {}); // keeps the list of names the same in every case
        CreateDirectoryA(dir.File("folder.png").c_str(), nullptr);
        {
            // The start of a real JPEG, cut off.
            Save(dir.File("whole.jpg"), RandomImage(32, 32, 3, 2));
            std::vector<unsigned char> jpeg = zqtest::ReadFileBytes(dir.File("whole.jpg"));
            jpeg.resize(jpeg.size() / 2);
            const HANDLE h = CreateFileW(Wide(dir.path() + jpegAsPng).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, 0, nullptr);
            DWORD written;
            WriteFile(h, jpeg.data(), static_cast<DWORD>(jpeg.size()), &written, nullptr);
            CloseHandle(h);
        }
        auto expand = [&](std::string text) {
            const std::pair<const char*, std::string> keys[] = {
                {"{IN}", dir.File("in.png")}, {"{OUT}", dir.File("out.png")}, {"{DIR}", dir.path()}};
            for (const auto& [key, value] : keys)
                for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, std::strlen(key), value);
            return text;
        };
        const Outcome o = Zqhost(expand(c.args));
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find(expand(c.message)), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << c.name << ": " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'),
                  1 + (o.err.find("Try 'zqhost") != std::string::npos))
            << c.name << ": one line (and the hint for usage errors): " << o.err;
        EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << c.name;
        EXPECT_EQ(OtherFiles(dir, {"in.png", "corrupt.png", "empty.png", "notes.png", "sub", "folder.png",
                                   "whole.jpg", jpegAsPng}),
                  std::vector<std::string>{})
            << c.name << ": leftovers";
    }
}

TEST(HostTool, ARefusalKeepsAnExistingOutput) {
    TempDir dir;
    Save(dir.File("in.png"), RandomImage(8, 8, 3, 1));
    zqtest::WriteFileBytes(dir.File("out.png"), {1, 2, 3});
    const Outcome o = Zqhost("apply \"" + dir.File("in.png") + "\" \"" + dir.File("out.png") +
                             "\" --plugin \"" + BinDirectory() + "refusing_filter.dll\"");
    EXPECT_EQ(o.exitCode, 1u);
    EXPECT_EQ(zqtest::ReadFileBytes(dir.File("out.png")), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(HostTool, OptionsOpensTheDialogAndPrintsTheSavedSize) {
    TempDir dir;
    const Outcome o = Zqhost("options --settings " + Quote(dir.path()), [](DWORD pid) {
        const HWND d = zqtest::WaitForDialog(L"\u30E2\u30B6\u30A4\u30AF", 20000, pid);
        if (d == nullptr) return;
        SendMessageA(GetDlgItem(d, IDC_BLOCK_WIDTH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("5"));
        SendMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(o.out.rfind("block 5x8", 0), 0u) << o.out;
}

} // namespace

namespace {

// A name in UTF-8 from the test's own table (the source is UTF-8).
const char kCafe[] = "caf\xC3\xA9";               // café
const char kResume[] = "r\xC3\xA9sum\xC3\xA9";     // résumé
const char kPhoto[] = "\xE5\x86\x99\xE7\x9C\x9F";  // 写真
const char kKorean[] = "\xEC\x82\xAC\xEC\xA7\x84"; // 사진
const char kCamera[] = "\xF0\x9F\x93\xB7";         // 📷

// The model's output for `input` with blocks bw x bh, as an image.
void ExpectModelOutput(const std::string& outPath, const zqhost::Image& input, int bw, int bh,
                       const std::string& what) {
    const zqhost::Image output = Load(outPath);
    ASSERT_EQ(output.width, input.width) << what;
    ASSERT_EQ(output.height, input.height) << what;
    EXPECT_EQ(Colours(output), zqtest::ModelMosaic(Colours(input), input.width, input.height, bw, bh)) << what;
}

TEST(HostTool, NamesInAnyScriptReachTheFileNamed) {
    struct Case {
        std::string in, out, decoy; // the decoy is what a best-fit mapping of IN's name would open
    };
    const Case cases[] = {
        {std::string(kCafe) + ".png", std::string(kResume) + ".png", "cafe.png"},
        {std::string(kPhoto) + " 2.png", std::string(kPhoto) + " out.bmp", "?? 2.png"},
        {std::string(kKorean) + ".png", std::string(kKorean) + " " + kCamera + ".png", "__.png"},
        {std::string(kCamera) + ".png", std::string(kCafe) + " " + kPhoto + " " + kCamera + ".png", "_.png"},
        {"with  two spaces .png", "out with spaces.tga", "with.png"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const zqhost::Image input = RandomImage(19, 13, 3, static_cast<std::uint32_t>(c.in.size()));
        Save(dir.File(c.in.c_str()), input);
        const bool decoyAllowed = c.decoy.find('?') == std::string::npos;
        const zqhost::Image decoy = RandomImage(19, 13, 3, 99);
        if (decoyAllowed) Save(dir.File(c.decoy.c_str()), decoy);
        const Outcome o = Zqhost("apply " + Quote(dir.File(c.in.c_str())) + " " + Quote(dir.File(c.out.c_str())) +
                                 " --block 3x2");
        ASSERT_EQ(o.exitCode, 0u) << c.in << ": " << o.err;
        ExpectModelOutput(dir.File(c.out.c_str()), input, 3, 2, c.in + " -> " + c.out);
        EXPECT_NE(o.err.find("wrote " + dir.File(c.out.c_str())), std::string::npos)
            << "the message names OUT as given: " << o.err;
        std::vector<std::string> known = {c.in, c.out};
        if (decoyAllowed) known.push_back(c.decoy);
        EXPECT_EQ(OtherFiles(dir, {}).size(), known.size()) << c.in << ": no file under a look-alike name";
        if (decoyAllowed) {
            EXPECT_EQ(Colours(Load(dir.File(c.decoy.c_str()))), Colours(decoy)) << c.decoy;
        }
    }
}

TEST(HostTool, SmallConventions) {
    TempDir dir;
    const zqhost::Image input = RandomImage(10, 7, 3, 5);
    Save(dir.File("-dash.png"), input);
    struct Case {
        std::string args;
        int bw, bh;
    };
    const Case cases[] = {
        {"apply --block 4 -- " + Quote(dir.File("-dash.png")) + " " + Quote(dir.File("out.png")), 4, 4},
        {"apply --block 3\xC3\x97" "5 --quiet -- " + Quote(dir.File("-dash.png")) + " " + Quote(dir.File("out.png")), 3,
         5},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost(c.args);
        ASSERT_EQ(o.exitCode, 0u) << c.args << ": " << o.err;
        ExpectModelOutput(dir.File("out.png"), input, c.bw, c.bh, c.args);
    }
    const Outcome version = Zqhost("--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out, "zqhost 1.0.0\n");
}

// A user's Ctrl-C to a child started with a console of its own, from a helper process; false when it could
// not be delivered (e.g. the child had ended).
bool Interrupt(DWORD pid) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = "\"" + BinDirectory() + "send_ctrl_c.exe\" " + std::to_string(pid);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start send_ctrl_c: " << GetLastError();
        return false;
    }
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 5) {
        if (condition()) return true;
        Sleep(5);
    }
    return condition();
}

// This run's private settings folders in the temporary directory.
std::vector<std::string> PrivateFolders(DWORD pid) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    const HANDLE h =
        FindFirstFileW((std::wstring(temp) + L"zqhost-" + std::to_wstring(pid) + L"-*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do
        found.push_back(Utf8(data.cFileName));
    while (FindNextFileW(h, &data));
    FindClose(h);
    return found;
}

TEST(HostTool, AnInterruptLeavesNoOutputAndNoTemporaries) {
    enum class When { Filtering, Writing };
    struct Case {
        const char* name;
        When when;
    };
    for (const Case& c : {Case{"while writing", When::Writing}, Case{"while filtering", When::Filtering}}) {
        TempDir dir;
        const std::string in = dir.File((std::string(kPhoto) + ".bmp").c_str());
        const std::string out = dir.File((std::string(kCafe) + " out.png").c_str());
        std::string args = "apply " + Quote(in) + " " + Quote(out) + " --block 8";
        if (c.when == When::Filtering) {
            Save(in, RandomImage(64, 64, 3, 1));
            args += " --plugin " + Quote(BinDirectory() + "slow_filter.dll");
        } else {
            Save(in, RandomImage(6000, 4000, 3, 2)); // seconds of PNG encoding
        }
        bool sawIt = false;
        const Outcome o = Zqhost(
            args,
            [&](DWORD pid) {
                if (c.when == When::Filtering) {
                    const std::string event = "zq_slow_filter_" + std::to_string(pid);
                    sawIt = WaitFor(
                        [&] {
                            const HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, event.c_str());
                            if (e != nullptr) CloseHandle(e);
                            return e != nullptr;
                        },
                        30000);
                } else {
                    const std::wstring temp = Wide(out) + L".zqhost-" + std::to_wstring(pid) + L".tmp";
                    sawIt = WaitFor([&] { return GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES; },
                                    30000);
                }
                EXPECT_TRUE(Interrupt(pid)) << c.name;
            },
            RunOptions{CREATE_NEW_CONSOLE, {}});
        ASSERT_TRUE(sawIt) << c.name << ": the run never got there: " << o.err;
        EXPECT_EQ(o.exitCode, 130u) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find("interrupted"), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(OtherFiles(dir, {std::string(kPhoto) + ".bmp"}), std::vector<std::string>{})
            << c.name << ": no OUT and no temporary file";
        EXPECT_EQ(PrivateFolders(o.pid), std::vector<std::string>{}) << c.name << ": private settings folder";
    }
}

TEST(HostTool, AnInterruptAfterTheRenameLeavesTheFinishedOutput) {
    TempDir dir;
    const zqhost::Image input = RandomImage(1200, 900, 3, 4);
    Save(dir.File("in.bmp"), input);
    const std::string out = dir.File("out.png");
    bool sawIt = false;
    const Outcome o = Zqhost(
        "apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) + " --block 5x3",
        [&](DWORD pid) {
            sawIt = WaitFor([&] { return zqtest::FileExists(out); }, 30000);
            Interrupt(pid);
        },
        RunOptions{CREATE_NEW_CONSOLE, {}});
    ASSERT_TRUE(sawIt) << o.err;
    // Either the interrupt came before the end or the run had ended: OUT is the finished image either way.
    EXPECT_TRUE(o.exitCode == 0u || o.exitCode == 130u) << o.exitCode << ": " << o.err;
    ExpectModelOutput(out, input, 5, 3, "after the rename");
    EXPECT_EQ(OtherFiles(dir, {"in.bmp", "out.png"}), std::vector<std::string>{});
}

TEST(HostTool, OptionsWithoutADisplayFailsAtOnce) {
    TempDir dir;
    const DWORD start = GetTickCount();
    const Outcome o = Zqhost("options --settings " + Quote(dir.path()), nullptr, RunOptions{0, {L"DISPLAY"}});
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    EXPECT_NE(o.err.find("the dialog could not be opened"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

} // namespace
