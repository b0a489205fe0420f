// zqhost through its command line, as a user runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "cli_helpers.h"
#include "host_fixture.h"
#include "image_codec.h"
#include "image_io.h"
#include "image_metadata.h"
#include "photo.h"
#include "photo_fixtures.h"
#include "region.h"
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
using zqtest::PrivateFolders;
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
    // In order: no command at all, an unknown command, apply with only one name, an unknown
    // option, and an option whose value is missing.
    for (const char* args :
         {"", "frobnicate", "apply onlyone.png", "title --nope", "apply a.png b.png --block"}) {
        const Outcome o = Zqhost(args);
        EXPECT_EQ(o.exitCode, 2u) << args;
        // Calling rfind with position 0 can match only at the very start, so this is a prefix
        // test. The same idiom is used throughout the file.
        EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << args << ": " << o.err;
    }
}

TEST(HostTool, TitleIsPrintedInUtf8WithTheTwoIntegers) {
    const Outcome o = Zqhost("title");
    EXPECT_EQ(o.exitCode, 0u) << o.err;
    // The title is spelled as UTF-8 bytes, so the comparison does not depend on the console's code
    // page. It is the same title by which the options test below finds the dialog.
    EXPECT_EQ(o.out, "\xE3\x83\xA2\xE3\x82\xB6\xE3\x82\xA4\xE3\x82\xAF\n1 1\n");
}

// Runs pairs of formats and block sizes and compares every colour with the model, so reading,
// filtering and writing are checked together. The block size reaches zqhost either through --block
// or through a settings file.
TEST(HostTool, AppliesTheBlockToPngAndBmpAsTheModelSays) {
    struct Case {
        const char* in;
        const char* out;
        int channels;
        std::int32_t w, h, bw, bh;
        // True writes the block size to a settings file in the temporary folder and passes that
        // folder; false gives it with --block. The two options exclude each other, so a case uses
        // one of them.
        bool viaSettings;
    };
    // Most sizes are not multiples of the block: 23 wide in blocks of 3 leaves 2 columns over. The
    // last case has a block 100 high, the largest allowed, on a picture of 40 rows, so the block
    // is taller than the picture.
    const Case cases[] = {
        {"in.png", "out.png", 3, 23, 17, 3, 2, false}, {"in.bmp", "out.bmp", 3, 30, 11, 7, 5, true},
        {"in.png", "out.bmp", 4, 9, 14, 2, 3, false},  {"in.ppm", "out.tga", 3, 12, 12, 5, 5, false},
        {"in.tga", "out.ppm", 3, 1, 40, 1, 100, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The seed comes from the size, so a failing case gives the same picture again on the next
        // run.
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
        // The size is asserted first, because a comparison of pixels says little once the
        // dimensions differ.
        ASSERT_EQ(output.width, c.w);
        ASSERT_EQ(output.height, c.h);
        EXPECT_EQ(Colours(output), zqtest::ModelMosaic(Colours(input), c.w, c.h, c.bw, c.bh))
            << c.in << " -> " << c.out;
        // Alpha is compared only when the result was read back with four channels, as the output
        // format decides whether it is still there. It must equal the input and not be averaged
        // over the block.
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
    // From PNG to PNG the fourth channel has to survive, so here its absence is a failure, whereas
    // the test above passes over it.
    ASSERT_EQ(output.channels, 4);
    for (std::size_t i = 3; i < input.pixels.size(); i += 4)
        ASSERT_EQ(output.pixels[i], input.pixels[i]);
}

TEST(HostTool, LargeImageInAndOut) {
    TempDir dir;
    // 6000 * 4000 * 3 is 72,000,000 bytes of pixels. Instead of running the model over all of
    // them, the test averages nine blocks itself, for each of the three colours.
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
                // Adds up one channel of one 16x16 block, 256 samples. The largest possible sum is
                // 256 * 255 = 65280, far within a long.
                long sum = 0;
                for (int dy = 0; dy < 16; ++dy)
                    for (int dx = 0; dx < 16; ++dx)
                        sum += input.pixels[((std::size_t(by) + dy) * 6000 + bx + dx) * 3 + c];
                // The average is rounded down: a sum of 1000 over 256 pixels is 3.9 and must come
                // out as 3. Every pixel of the block has to hold that value, not just one of them.
                for (int dy = 0; dy < 16; ++dy)
                    for (int dx = 0; dx < 16; ++dx)
                        ASSERT_EQ(output.pixels[((std::size_t(by) + dy) * 6000 + bx + dx) * 3 + c], sum / 256)
                            << bx << "," << by;
            }
}

// A table of failing command lines, each run in a fresh folder with the same set of files. For
// every case the status, the message, the number of lines and the absence of leftovers are
// checked.
TEST(HostTool, BadInputsGetAClearMessageAndNoOutput) {
    struct Case {
        const char* name;
        std::string args; // {IN}, {OUT} and {DIR} are replaced
        // 1 is kept for a picture that the filter refused; every other case in the table expects
        // 2.
        DWORD exitCode;
        std::string message; // {DIR} replaced too
    };
    const std::string bin = BinDirectory();
    const std::string jpegAsPng = "\xE5\x86\x99\xE7\x9C\x9F.png"; // 写真.png
    // In the case "options, settings missing" the command line ends in two backslashes and a
    // quote. Windows argument rules read that as one backslash and the closing quote, so the
    // message shows the folder with a single backslash at its end.
    const Case cases[] = {
        {"missing file", "apply \"{DIR}missing.png\" \"{OUT}\"", 2,
         "cannot open {DIR}missing.png: not found"},
        {"missing, a name outside cp932", "apply \"{DIR}\xF0\x9F\x93\xB7.png\" \"{OUT}\"", 2,
         "cannot open {DIR}\xF0\x9F\x93\xB7.png: not found"},
        {"a directory as IN", "apply \"{DIR}folder.png\" \"{OUT}\"", 2,
         "cannot open {DIR}folder.png: is a directory"},
        {"empty file", "apply \"{DIR}empty.png\" \"{OUT}\"", 2, "empty file"},
        {"text, no image", "apply \"{DIR}notes.png\" \"{OUT}\"", 2,
         "{DIR}notes.png: not an image of a known format"},
        {"truncated PNG", "apply \"{DIR}corrupt.png\" \"{OUT}\"", 2,
         "{DIR}corrupt.png: a truncated PNG file"},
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
        {"OUT a directory", "apply \"{IN}\" \"{DIR}folder.png\"", 2, "{DIR}folder.png is a folder"},
    };
    for (const Case& c : cases) {
        // The whole set of files is made again for each case, so what one case leaves behind
        // cannot hide or cause a failure in the next.
        TempDir dir;
        Save(dir.File("in.png"), RandomImage(8, 8, 3, 1));
        // The eight bytes of the PNG signature and the length of the first chunk, then nothing.
        // That is enough to be known as a PNG, so the message has to be about a cut-off file and
        // not an unknown format.
        zqtest::WriteFileBytes(dir.File("corrupt.png"),
                               {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
        zqtest::WriteFileBytes(dir.File("empty.png"), {});
        zqtest::WriteFileBytes(dir.File("notes.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
        zqtest::WriteFileBytes(dir.File("sub"), {}); // keeps the list of names the same in every case
        CreateDirectoryA(dir.File("folder.png").c_str(), nullptr);
        {
            // The start of a real JPEG, cut off.
            Save(dir.File("whole.jpg"), RandomImage(32, 32, 3, 2));
            std::vector<unsigned char> jpeg = zqtest::ReadFileBytes(dir.File("whole.jpg"));
            // The first half keeps the JPEG's opening bytes, so the format is recognised by
            // content although the name ends in .png, and decoding then runs out of data.
            jpeg.resize(jpeg.size() / 2);
            // The wide call is needed because the name holds characters that the ANSI code page
            // may lack. The folder's path ends in a separator, so the name can be added directly.
            const HANDLE h = CreateFileW(Wide(dir.path() + jpegAsPng).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, 0, nullptr);
            DWORD written;
            WriteFile(h, jpeg.data(), static_cast<DWORD>(jpeg.size()), &written, nullptr);
            CloseHandle(h);
        }
        // Fills in the placeholders in both the arguments and the expected message. Each key is
        // searched from the start until none is left, which ends only because no value contains
        // its own key.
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
        // An ordinary error is exactly one line. When the text holds the "Try 'zqhost" hint the
        // comparison adds one, so a usage error has to be two lines.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'),
                  1 + (o.err.find("Try 'zqhost") != std::string::npos))
            << c.name << ": one line (and the hint for usage errors): " << o.err;
        EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << c.name;
        // The list names every file that the set-up made, whole.jpg included. Anything beyond it
        // came from zqhost.
        EXPECT_EQ(OtherFiles(dir, {"in.png", "corrupt.png", "empty.png", "notes.png", "sub", "folder.png",
                                   "whole.jpg", jpegAsPng}),
                  std::vector<std::string>{})
            << c.name << ": leftovers";
    }
}

TEST(HostTool, ARefusalKeepsAnExistingOutput) {
    TempDir dir;
    Save(dir.File("in.png"), RandomImage(8, 8, 3, 1));
    // Three bytes that are no picture. They have to be there unchanged after the refusal, which
    // shows that OUT is not opened for writing or emptied before the filter has accepted the
    // picture.
    zqtest::WriteFileBytes(dir.File("out.png"), {1, 2, 3});
    const Outcome o = Zqhost("apply \"" + dir.File("in.png") + "\" \"" + dir.File("out.png") +
                             "\" --plugin \"" + BinDirectory() + "refusing_filter.dll\"");
    EXPECT_EQ(o.exitCode, 1u);
    EXPECT_EQ(zqtest::ReadFileBytes(dir.File("out.png")), (std::vector<unsigned char>{1, 2, 3}));
}

// The second argument is called with the process id while zqhost is running. It drives the dialog
// from outside, and the size printed on stdout shows what was saved.
TEST(HostTool, OptionsOpensTheDialogAndPrintsTheSavedSize) {
    TempDir dir;
    const Outcome o = Zqhost("options --settings " + Quote(dir.path()), [](DWORD pid) {
        // The process id limits the search to this run's dialog, and 20000 ms is the limit for it
        // to appear. Without a dialog there is nothing to press, and the checks after the run
        // report the failure.
        const HWND d = zqtest::WaitForDialog(L"\u30E2\u30B6\u30A4\u30AF", 20000, pid);
        if (d == nullptr) return;
        // SendMessage returns only after the dialog has handled the message, so the new width is
        // in place before OK is clicked.
        SendMessageA(GetDlgItem(d, IDC_BLOCK_WIDTH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("5"));
        SendMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(o.exitCode, 0u) << o.err;
    // Only the width was changed, to 5. The folder held no settings, so the 8 is the height that
    // the dialog started with.
    EXPECT_EQ(o.out.rfind("block 5x8", 0), 0u) << o.out;
}

// ---- many files, regions, orientation and metadata, output options -------------------------------------

std::string Q(const std::string& path) {
    return Quote(path);
}

// The picture with only the regions filtered, each on its own grid: the model of a region is the model
// mosaic of its pixels alone; regions are applied in order.
std::vector<std::uint8_t> ModelWithRegions(const zqhost::Image& image,
                                           const std::vector<zqhost::Region>& regions, std::int32_t bw,
                                           std::int32_t bh) {
    // One buffer is both source and target, so a later region works on what an earlier one left.
    // This is what makes the order matter where regions overlap.
    std::vector<std::uint8_t> rgb = Colours(image);
    for (const zqhost::Region& r : regions) {
        // Clips the region to the picture before any block is laid out. For {-2, -3, 9, 9} the
        // corners become 0,0 and 7,6, so the grid starts at 0,0 and the region is 7x6.
        const std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
        const std::int64_t x1 = std::min<std::int64_t>(r.x + r.width, image.width);
        const std::int64_t y1 = std::min<std::int64_t>(r.y + r.height, image.height);
        // Without this a region wholly outside would give a zero or negative size to the copies
        // below.
        if (x1 <= x0 || y1 <= y0) continue;
        const auto w = static_cast<std::int32_t>(x1 - x0), h = static_cast<std::int32_t>(y1 - y0);
        std::vector<std::uint8_t> part;
        // Gathers the region's rows into a tight picture of its own, with no gaps between them,
        // since the model takes only a width and a height.
        for (std::int64_t y = y0; y < y1; ++y)
            part.insert(part.end(), rgb.begin() + (y * image.width + x0) * 3,
                        rgb.begin() + (y * image.width + x1) * 3);
        const std::vector<std::uint8_t> mosaic = zqtest::ModelMosaic(part, w, h, bw, bh);
        // Rows of the mosaic are w * 3 bytes long while rows of the picture are image.width * 3,
        // so the two offsets advance at different rates.
        for (std::int64_t y = y0; y < y1; ++y)
            std::copy(mosaic.begin() + (y - y0) * w * 3, mosaic.begin() + (y - y0 + 1) * w * 3,
                      rgb.begin() + (y * image.width + x0) * 3);
    }
    return rgb;
}

// Only text that ends in a newline counts as a line: "a\nb" gives just "a". An output whose last
// newline is missing therefore comes up one line short in the tests that count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// Five inputs, one of them corrupt, are run with one worker and with four. The four good results
// have to match the model, keep their channels and be reported in the order of the arguments both
// times.
TEST(HostToolBatch, ManyFormatsIntoADirectoryACorruptOneReportedTheRestLikeTheModel) {
    struct Input {
        const char* name;
        int channels;
        std::int32_t w, h;
    };
    const Input inputs[] = {
        {"a.png", 3, 23, 17}, {"b.bmp", 4, 9, 14}, {"c.tga", 3, 31, 5}, {"d.ppm", 3, 12, 12}};
    for (const char* jobs : {"1", "4"}) {
        TempDir dir;
        std::string args = "apply";
        std::vector<zqhost::Image> originals;
        for (const Input& in : inputs) {
            originals.push_back(
                RandomImage(in.w, in.h, in.channels, static_cast<std::uint32_t>(in.w * 7 + in.h)));
            Save(dir.path() + (in.name), originals.back());
            args += " " + Q(dir.path() + (in.name));
            // Puts the corrupt file third of five, so good files stand both before and after it.
            if (in.name[0] == 'b') args += " " + Q(dir.File("corrupt.png"));
        }
        // Only the first four bytes agree with a PNG signature. The file is therefore no known
        // format at all, unlike the cut-off PNG in BadInputsGetAClearMessageAndNoOutput.
        zqtest::WriteFileBytes(dir.File("corrupt.png"), {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5});
        const Outcome o = Zqhost(args + " --out-dir " + Q(dir.File("out")) + " --block 3x2 -j " + jobs);
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        // A line per file done on stdout; the failure and the count on stderr.
        const std::vector<std::string> lines = Lines(o.out), errors = Lines(o.err);
        // Asserted and not merely expected, because the lines are indexed below.
        ASSERT_EQ(lines.size(), 4u) << o.out;
        ASSERT_EQ(errors.size(), 2u) << o.err;
        EXPECT_NE(errors[0].find("corrupt.png: not an image of a known format"), std::string::npos)
            << errors[0];
        EXPECT_EQ(errors[1], "zqhost: 4 of 5 files done, 1 failed");
        EXPECT_FALSE(zqtest::FileExists(dir.File("out\\corrupt.png")));
        for (std::size_t i = 0; i < 4; ++i) {
            const Input& in = inputs[i];
            // Line i has to belong to input i, so with four workers the results are still printed
            // in the order in which the files were named.
            EXPECT_NE(lines[i].find(std::string(in.name) + " -> "), std::string::npos) << o.out;
            const zqhost::Image out = Load(dir.path() + (std::string("out\\") + in.name));
            ASSERT_EQ(out.width, in.w) << in.name;
            EXPECT_EQ(Colours(out), zqtest::ModelMosaic(Colours(originals[i]), in.w, in.h, 3, 2)) << in.name;
            // b.bmp goes in with four channels and has to come back with four; the other three
            // stay at three.
            EXPECT_EQ(out.channels, in.channels) << in.name;
        }
        TempDir& d = dir;
        EXPECT_EQ(OtherFiles(d, {"a.png", "b.bmp", "c.tga", "d.ppm", "corrupt.png", "out"}),
                  std::vector<std::string>{});
    }
}

// The counting plug-in logs a line for each call with a running number, a thread id and an overlap
// flag. Twelve files with six workers have to give twelve calls numbered without a break, on one
// thread, with no two at once.
TEST(HostToolBatch, ThePluginIsLoadedOnceAndCalledOnOneThreadOneFileAtATime) {
    TempDir dir;
    std::string args = "apply";
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + (i % 2 ? ".png" : ".bmp");
        Save(dir.path() + (name), RandomImage(20 + i, 10, 3, static_cast<std::uint32_t>(i)));
        args += " " + Q(dir.path() + (name));
    }
    const Outcome o =
        Zqhost(args + " --out-dir " + Q(dir.File("out")) + " --format tga -j 6 --quiet --settings " +
               Q(dir.path()) + " --plugin " + Q(BinDirectory() + "counting_filter.dll"));
    EXPECT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(o.err, "");
    // The bytes live in a temporary vector that lasts until the end of this statement, long enough
    // for the string to copy them. The log is looked for in the folder that was passed as
    // --settings.
    const std::string calls(
        reinterpret_cast<const char*>(zqtest::ReadFileBytes(dir.File("calls.txt")).data()),
        zqtest::ReadFileBytes(dir.File("calls.txt")).size());
    const std::vector<std::string> lines = Lines(calls);
    ASSERT_EQ(lines.size(), 12u) << calls;
    std::string thread;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char tid[32] = {};
        // The flag starts at 1, the failing value, so only a 0 that was really read from the log
        // can pass.
        int call = 0, overlapped = 1;
        // All three fields have to be read. The width 31 leaves room in the 32 characters of tid
        // for the closing null.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d %31s %d", &call, tid, &overlapped), 3) << lines[i];
        EXPECT_EQ(call, static_cast<int>(i + 1)) << "the count goes on: loaded once";
        EXPECT_EQ(overlapped, 0);
        // The first line fixes the thread id that the other lines are compared with.
        if (i == 0) thread = tid;
        EXPECT_EQ(thread, tid) << "one thread";
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(zqtest::FileExists(dir.path() + "out\\p" + std::to_string(i) + ".tga")) << i;
}

// The first run has only a refusal among its failures and ends with 1. The second adds a file that
// does not exist, and that error outweighs the refusal and gives 2.
TEST(HostToolBatch, ExitStatusIs1WhenTheOnlyFailuresAreRefusals) {
    TempDir dir;
    Save(dir.File("ok.png"), RandomImage(12, 4, 3, 1));
    Save(dir.File("refused.png"), RandomImage(13, 4, 3, 2)); // the counting filter refuses width 13
    const std::string plugin =
        " --plugin " + Q(BinDirectory() + "counting_filter.dll") + " --settings " + Q(dir.path());
    const Outcome refusal = Zqhost("apply " + Q(dir.File("ok.png")) + " " + Q(dir.File("refused.png")) +
                                   " --out-dir " + Q(dir.File("out")) + " --times" + plugin);
    EXPECT_EQ(refusal.exitCode, 1u) << refusal.err;
    const std::vector<std::string> lines = Lines(refusal.err);
    ASSERT_FALSE(lines.empty());
    // The times have to be the last line on stderr, after the refusal and the count.
    EXPECT_EQ(lines.back().rfind("zqhost: times: read ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("in all, 2 worker threads"), std::string::npos)
        << "no more threads than files";
    EXPECT_NE(refusal.err.find("the filter refused " + dir.path() + "refused.png"), std::string::npos)
        << refusal.err;
    EXPECT_TRUE(zqtest::FileExists(dir.File("out\\ok.png")));
    EXPECT_FALSE(zqtest::FileExists(dir.File("out\\refused.png")));
    const Outcome both = Zqhost("apply " + Q(dir.File("refused.png")) + " " + Q(dir.File("missing.png")) +
                                " --out-dir " + Q(dir.File("out2")) + plugin);
    EXPECT_EQ(both.exitCode, 2u) << both.err;
}

// Each case is compared with ModelWithRegions over the whole picture, so a pixel changed outside
// the regions fails just as a wrong block inside them does.
TEST(HostToolRegions, OnlyTheRegionsAreFilteredEachOnItsOwnGrid) {
    struct Case {
        const char* name;
        std::vector<zqhost::Region> regions;
    };
    // The edge cases touch the border of the 40x30 picture exactly: 33 + 7 = 40 and 25 + 5 = 30.
    // The overlapping pair shares columns 10 to 16 and rows 8 to 14, which are filtered twice, so
    // swapping the two regions could change the result.
    const Case cases[] = {
        {"inside", {{5, 6, 10, 9}}},
        {"touching the left edge", {{0, 10, 7, 5}}},
        {"touching the top edge", {{10, 0, 7, 5}}},
        {"touching the right edge", {{33, 10, 7, 5}}},
        {"touching the bottom edge", {{10, 25, 7, 5}}},
        {"clipped right and bottom", {{30, 20, 50, 50}}},
        {"clipped left and top", {{-2, -3, 9, 9}}},
        {"1 x 1", {{17, 13, 1, 1}}},
        {"overlapping, in order", {{5, 5, 12, 10}, {10, 8, 12, 10}}},
        {"the whole picture", {{0, 0, 40, 30}}},
    };
    const zqhost::Image input = RandomImage(40, 30, 3, 77);
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), input);
        std::string args =
            "apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) + " --block 4x3 --quiet";
        // Regions go on the command line in the order of the table, the same order in which the
        // model applies them.
        for (const zqhost::Region& r : c.regions)
            args += " --region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                    std::to_string(r.width) + "," + std::to_string(r.height);
        const Outcome o = Zqhost(args);
        ASSERT_EQ(o.exitCode, 0u) << c.name << ": " << o.err;
        EXPECT_EQ(Colours(Load(dir.File("out.png"))), ModelWithRegions(input, c.regions, 4, 3)) << c.name;
    }
}

TEST(HostToolRegions, EmptyNegativeOrMalformedRegionsAreUsageErrors) {
    TempDir dir;
    Save(dir.File("in.png"), RandomImage(8, 8, 3, 1));
    // Zero and negative sizes, too few and too many numbers, words, and a number beyond 32 bits. A
    // negative x or y alone is not an error, as the case "clipped left and top" above shows.
    for (const char* region :
         {"5,5,0,3", "5,5,3,0", "1,1,-2,3", "1,2,3", "1,2,3,4,5", "a,b,c,d", "1,2,3,99999999999"}) {
        const Outcome o =
            Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) + " --region " + region);
        EXPECT_EQ(o.exitCode, 2u) << region;
        // The message has to start with the option's name, so the refusal comes from reading the
        // region and not from the picture.
        EXPECT_EQ(o.err.rfind("zqhost: --region", 0), 0u) << region << ": " << o.err;
        EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << region;
    }
}

// A smooth picture, so JPEG's losses stay small against the model.
zqhost::Image SmoothImage(std::int32_t w, std::int32_t h) {
    zqhost::Image image;
    image.width = w;
    image.height = h;
    image.channels = 3;
    // Red grows to the right, green grows downwards and blue is high only in the top left ninth.
    // No turn or mirroring leaves such a picture unchanged, so a wrong orientation shows in the
    // comparison.
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            image.pixels.insert(image.pixels.end(),
                                {static_cast<std::uint8_t>(x * 255 / w),
                                 static_cast<std::uint8_t>(y * 255 / h),
                                 static_cast<std::uint8_t>(x < w / 3 && y < h / 3 ? 240 : 40)});
    return image;
}

// Buffers of different size return a value above any limit used here instead of reading past the
// shorter one. Two empty buffers give 0 / 0, which is not a number and fails an EXPECT_LT as well.
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 1e9;
    double sum = 0;
    // Both bytes are promoted to int before the subtraction, so 3 - 5 is -2 and not a wrapped 254.
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

std::vector<std::uint8_t> Encoded(const zqhost::Image& image, zqhost::Format format) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // A failed encode is recorded, but the helper still returns: ASSERT cannot be used in a
    // function that returns a value. The caller then goes on with whatever bytes there are.
    EXPECT_TRUE(zqhost::EncodeImage(image, format, {6, 100}, bytes, error)) << error;
    return bytes;
}

// Meant for JPEG and PNG results only: any path whose format is not Jpeg goes to the PNG reader. A
// failed read marks the test as failed and still returns the metadata object.
zqhost::ImageMetadata MetadataOf(const std::string& path) {
    const std::vector<unsigned char> bytes = zqtest::ReadFileBytes(path);
    zqhost::ImageMetadata m;
    std::string error;
    const bool ok = zqhost::FormatOf(path) == zqhost::Format::Jpeg
                        ? zqhost::ReadJpegMetadata(bytes.data(), bytes.size(), m, error)
                        : zqhost::ReadPngMetadata(bytes.data(), bytes.size(), m, nullptr, error);
    EXPECT_TRUE(ok) << path << ": " << error;
    return m;
}

// The same upright picture is stored in all eight ways that an EXIF orientation can describe. Each
// result has to be upright in its pixels, say orientation 1, and keep the rest of its EXIF data
// and its colour profile.
TEST(HostToolPhotos, JpegOrientations1To8ComeOutUprightWithTheirMetadata) {
    TempDir dir;
    const zqhost::Image upright = SmoothImage(48, 32);
    // 5000 bytes with a pattern that changes from byte to byte, so a profile that was cut short or
    // put together wrongly differs from the original.
    std::vector<std::uint8_t> icc(5000);
    for (std::size_t i = 0; i < icc.size(); ++i)
        icc[i] = static_cast<std::uint8_t>(i * 13);
    std::copy_n("RGB ", 4, icc.begin() + 16); // an RGB profile's colour space: it fits the result
    std::string args = "apply";
    for (int o = 1; o <= 8; ++o) {
        // The pixels are stored turned and encoded first. The orientation that undoes the turn
        // goes into the finished JPEG afterwards as metadata.
        std::vector<std::uint8_t> jpeg =
            Encoded(zqtest::StoredForOrientation(upright, o), zqhost::Format::Jpeg);
        zqhost::ImageMetadata m;
        // The second argument alternates with the orientation. The check on the results repeats
        // the same alternation, so the two have to be changed together.
        m.exif = zqtest::MakeExif(o, o % 2 == 1);
        m.icc = icc;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(zqhost::InsertJpegMetadata(jpeg, m, warnings, error));
        const std::string name = "o" + std::to_string(o) + ".jpg";
        zqtest::WriteFileBytes(dir.path() + (name), jpeg);
        args += " " + Q(dir.path() + (name));
    }
    const Outcome o = Zqhost(args + " --out-dir " + Q(dir.File("out")) + " --block 4x4 --quiet");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    // The model: the upright picture the camera stored turned, as a mosaic (within JPEG's loss).
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "o" + std::to_string(orientation) + ".jpg";
        const zqhost::Image& seen = upright;
        const zqhost::Image out = Load(dir.path() + "out\\" + name);
        // Orientations 5 to 8 swap the sides, so those files are stored as 32x48. A width of 48
        // shows that the pixels were turned and not just passed on.
        ASSERT_EQ(out.width, 48) << name;
        ASSERT_EQ(out.height, 32) << name;
        // JPEG is lossy on the way in and on the way out, so the mean difference may reach almost
        // 3 levels out of 255 instead of having to be zero.
        EXPECT_LT(MeanDifference(Colours(out), zqtest::ModelMosaic(Colours(seen), 48, 32, 4, 4)), 3.0)
            << name;
        const zqhost::ImageMetadata m = MetadataOf(dir.path() + "out\\" + name);
        // The pixels are already upright. If the old value stayed in the file, a viewer would turn
        // the picture a second time.
        EXPECT_EQ(m.orientation, 1) << name;
        // The whole block has to equal the one made with orientation 1, so nothing but the
        // orientation may differ from the input's.
        EXPECT_EQ(m.exif, zqtest::MakeExif(1, orientation % 2 == 1)) << name;
        EXPECT_EQ(m.icc, icc) << name;
    }
}

// Two runs: a 16-bit PNG, whose chunks have to survive while the loss of depth is reported, and a
// PNG with alpha written as JPEG, whose lost channel is reported even under --quiet.
TEST(HostToolPhotos, PngKeepsItsChunksNarrowInputsAndDroppedAlphaAreSaidOnce) {
    TempDir dir;
    const std::vector<std::uint8_t> exif = zqtest::MakeExif(1, false);
    // 6 x 4 pixels with three samples of two bytes each, 144 bytes in all.
    std::vector<std::uint8_t> samples16(6 * 4 * 2 * 3);
    for (std::size_t i = 0; i < samples16.size(); ++i)
        samples16[i] = static_cast<std::uint8_t>(i * 5);
    const std::vector<std::uint8_t> iccp = zqhost::IccpFromProfile(zqtest::MakeIccProfile("RGB "));
    zqtest::WriteFileBytes(dir.File("deep.png"),
                           zqtest::MakePng(6, 4, 16, 2, samples16, {{"iCCP", iccp}, {"eXIf", exif}}));
    Save(dir.File("alpha.png"), RandomImage(5, 5, 4, 9));
    const Outcome png =
        Zqhost("apply " + Q(dir.File("deep.png")) + " " + Q(dir.File("out.png")) + " --block 2x2");
    ASSERT_EQ(png.exitCode, 0u) << png.err;
    const std::vector<std::string> lines = Lines(png.err), results = Lines(png.out);
    // Exactly one line on stderr: the note about the depth appears once and brings nothing else
    // with it.
    ASSERT_EQ(lines.size(), 1u) << png.err;
    ASSERT_EQ(results.size(), 1u) << png.out;
    EXPECT_EQ(lines[0],
              "zqhost: " + dir.File("deep.png") + ": 16-bit PNG: filtered and written at 8 bits per channel");
    // Only the beginning is compared, up to the comma after the size; what follows in the
    // parentheses is left open.
    EXPECT_EQ(results[0].rfind("wrote " + dir.File("out.png") + " (6x4, ", 0), 0u) << results[0];
    const zqhost::ImageMetadata m = MetadataOf(dir.File("out.png"));
    EXPECT_EQ(m.exif, exif);
    EXPECT_EQ(m.iccp, iccp);
    const Outcome jpg =
        Zqhost("apply " + Q(dir.File("alpha.png")) + " " + Q(dir.File("out.jpg")) + " --quiet");
    ASSERT_EQ(jpg.exitCode, 0u) << jpg.err;
    // --quiet holds back the result line but not a note that something of the picture was lost.
    // The comparison is exact, so the note may appear only once.
    EXPECT_EQ(jpg.err, "zqhost: " + dir.File("alpha.png") + ": alpha channel dropped: JPEG holds none\n");
}

// Writes one picture with different encoder settings and compares the sizes of the files. It
// checks that the options reach the encoders and that the PNG level leaves the pixels alone.
TEST(HostToolPhotos, PngLevelAndJpegQualityChangeTheOutput) {
    TempDir dir;
    Save(dir.File("in.bmp"), SmoothImage(200, 120));
    // Blocks of 1x1 leave each pixel as it is, so differences in file size come from the options
    // and not from the filter.
    auto size = [&](const std::string& out, const std::string& options) {
        const Outcome o = Zqhost("apply " + Q(dir.File("in.bmp")) + " " + Q(dir.path() + (out)) +
                                 " --block 1x1 --quiet " + options);
        EXPECT_EQ(o.exitCode, 0u) << options << ": " << o.err;
        return zqtest::ReadFileBytes(dir.path() + (out)).size();
    };
    const std::size_t stored = size("l0.png", "--png-level 0"), level9 = size("l9.png", "--png-level 9");
    // 200 * 120 * 3 is 72,000 bytes. Level 0 stores the rows uncompressed, and with the file's own
    // headers the result has to be larger than that.
    EXPECT_GT(stored, 200u * 120 * 3);
    EXPECT_LT(level9, stored / 4);
    EXPECT_EQ(Colours(Load(dir.File("l0.png"))), Colours(Load(dir.File("l9.png"))));
    // The second run gives no quality, so this compares 20 with the default, which has to produce
    // the larger file.
    EXPECT_LT(size("q20.jpg", "--jpeg-quality 20"), size("q95.jpg", ""));
}

// Each command line contradicts itself or would lose a file: values out of range, options that do
// not go together, two inputs with one output, or an output on top of its input.
TEST(HostToolBatch, OptionsThatCannotWorkAreUsageErrors) {
    TempDir dir;
    Save(dir.File("a.png"), RandomImage(4, 4, 3, 1));
    CreateDirectoryA(dir.File("sub").c_str(), nullptr);
    Save(dir.File("sub\\a.png"), RandomImage(4, 4, 3, 1));
    // \u00C9 and \u00E9: one name to Windows, so one output.
    Save(dir.File("\xC3\x89.png"), RandomImage(4, 4, 3, 1));
    Save(dir.File("sub\\\xC3\xA9.png"), RandomImage(4, 4, 3, 1));
    const std::string a = Q(dir.File("a.png")), out = Q(dir.File("o.png")),
                      outDir = " --out-dir " + Q(dir.File("out"));
    struct Case {
        std::string args;
        const char* message;
    };
    // In the case with the input "a" there is neither an extension nor such a file. The expected
    // message is about the format, so that question is settled from the name before any file is
    // opened.
    const Case cases[] = {
        {"apply " + a + " " + out + " --png-level 10", "--png-level takes 0..9"},
        {"apply " + a + " " + out + " --png-level -1", "--png-level takes 0..9"},
        {"apply " + a + " " + out + " --jpeg-quality 0", "--jpeg-quality takes 1..100"},
        {"apply " + a + " " + out + " --jpeg-quality 101", "--jpeg-quality takes 1..100"},
        {"apply " + a + " " + out + " -j 0", "-j takes"},
        {"apply " + a + " " + out + " -j many", "-j takes"},
        {"apply " + a + " " + out + " --format png", "--format goes with --out-dir"},
        {"apply " + a + outDir + " --format gif", "--format takes png"},
        {"apply" + outDir, "at least one IN"},
        {"apply " + a + " " + Q(dir.File("sub\\a.png")) + outDir, "would both be written to"},
        {"apply " + Q(dir.File("\xC3\x89.png")) + " " + Q(dir.File("sub\\\xC3\xA9.png")) + outDir,
         "would both be written to"},
        {"apply " + a + " --out-dir " + Q(dir.path()), "would be replaced by its own result"},
        {"apply " + Q(dir.File("a")) + outDir, "cannot tell the format to write"},
        {"apply " + a + " --out-dir " + Q(dir.File("sub\\a.png")), "is a file, not a directory"},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost(c.args);
        EXPECT_EQ(o.exitCode, 2u) << c.args;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << ": " << o.err;
        EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << o.err;
    }
    // Most cases name this folder and none may have created it: the command line is checked as a
    // whole before anything is written.
    EXPECT_FALSE(zqtest::FileExists(dir.File("out")));
    EXPECT_FALSE(zqtest::FileExists(dir.File("o.png")));
}

} // namespace

namespace {

// A name in UTF-8 from the test's own table (the source is UTF-8).
const char kCafe[] = "caf\xC3\xA9";                // café
const char kResume[] = "r\xC3\xA9sum\xC3\xA9";     // résumé
const char kPhoto[] = "\xE5\x86\x99\xE7\x9C\x9F";  // 写真
const char kKorean[] = "\xEC\x82\xAC\xEC\xA7\x84"; // 사진
const char kCamera[] = "\xF0\x9F\x93\xB7";         // 📷

// The model's output for `input` with blocks bw x bh, as an image.
void ExpectModelOutput(const std::string& outPath, const zqhost::Image& input, int bw, int bh,
                       const std::string& what) {
    const zqhost::Image output = Load(outPath);
    // ASSERT leaves only this helper, so the calling test goes on after a mismatch. Returning here
    // avoids comparing pixels of pictures that differ in size.
    ASSERT_EQ(output.width, input.width) << what;
    ASSERT_EQ(output.height, input.height) << what;
    EXPECT_EQ(Colours(output), zqtest::ModelMosaic(Colours(input), input.width, input.height, bw, bh))
        << what;
}

// Names from several scripts have to be used exactly, for reading and for writing. A decoy under
// the look-alike name holds another picture, so opening the wrong file would give a wrong result
// instead of an error.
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
        // The seed is the name's length in bytes. All the names here are far shorter than 99, the
        // decoy's seed, so the two pictures are never made from the same seed.
        const zqhost::Image input = RandomImage(19, 13, 3, static_cast<std::uint32_t>(c.in.size()));
        Save(dir.File(c.in.c_str()), input);
        // A question mark cannot stand in a Windows file name, so that decoy cannot be created.
        // Its case still checks the result and the number of files.
        const bool decoyAllowed = c.decoy.find('?') == std::string::npos;
        const zqhost::Image decoy = RandomImage(19, 13, 3, 99);
        if (decoyAllowed) Save(dir.File(c.decoy.c_str()), decoy);
        const Outcome o = Zqhost("apply " + Quote(dir.File(c.in.c_str())) + " " +
                                 Quote(dir.File(c.out.c_str())) + " --block 3x2");
        ASSERT_EQ(o.exitCode, 0u) << c.in << ": " << o.err;
        ExpectModelOutput(dir.File(c.out.c_str()), input, 3, 2, c.in + " -> " + c.out);
        EXPECT_NE(o.out.find("wrote " + dir.File(c.out.c_str())), std::string::npos)
            << "the message names OUT as given: " << o.out;
        std::vector<std::string> known = {c.in, c.out};
        if (decoyAllowed) known.push_back(c.decoy);
        // Nothing is excluded from the listing, so this counts every file: IN, OUT and, where
        // there is one, the decoy. One more would be a file written under an altered name.
        EXPECT_EQ(OtherFiles(dir, {}).size(), known.size()) << c.in << ": no file under a look-alike name";
        if (decoyAllowed) {
            // The decoy also has to keep its own picture, in case it was taken for the output.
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
    // The second case has the multiplication sign in place of the letter x. Its literal is split
    // before the 5 because a hex escape takes every hex digit that follows, and \x97 and 5 would
    // run together. In both cases the two names follow --, which must not be counted as a name
    // itself.
    const Case cases[] = {
        {"apply --block 4 -- " + Quote(dir.File("-dash.png")) + " " + Quote(dir.File("out.png")), 4, 4},
        {"apply --block 3\xC3\x97"
         "5 --quiet -- " +
             Quote(dir.File("-dash.png")) + " " + Quote(dir.File("out.png")),
         3, 5},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost(c.args);
        ASSERT_EQ(o.exitCode, 0u) << c.args << ": " << o.err;
        // Both cases write the same out.png, so the second also shows that an existing output is
        // replaced.
        ExpectModelOutput(dir.File("out.png"), input, c.bw, c.bh, c.args);
    }
    const Outcome version = Zqhost("--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out, "zqhost 1.0.0\n");
}

// Tests the condition about every 5 ms. Only the sleeps are counted, so a slow condition makes the
// real wait longer than timeoutMs. The last test after the loop catches a change during the final
// sleep, and it is the only one made when the timeout is 0.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 5) {
        if (condition()) return true;
        Sleep(5);
    }
    return condition();
}

// Ctrl+C is sent at a known moment, once while a finished temporary file waits for its rename and
// once while the plug-in is at work. Both have to end with status 130 and leave only the input.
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
        // Each case has its own way to stretch the moment of interest: a slow plug-in for
        // filtering, an environment variable for writing. The test can then see the moment from
        // outside before it interrupts.
        if (c.when == When::Filtering) {
            Save(in, RandomImage(64, 64, 3, 1));
            args += " --plugin " + Quote(BinDirectory() + "slow_filter.dll");
        } else {
            // The finished temporary file is held before its rename, so the interrupt lands while it stands
            // (not a race with how long an encoder takes).
            Save(in, RandomImage(64, 64, 3, 2));
            SetEnvironmentVariableW(L"ZQHOST_TEST_HOLD_TEMPORARY_MS", L"30000");
        }
        // Remembers whether the wait succeeded. Without it an interrupt that came too early could
        // leave no files and look like a pass.
        bool sawIt = false;
        // Process ids come again: a folder that an earlier process of this id was killed away from is older.
        const FILETIME start = zqtest::Now();
        // The child gets a new console because a Ctrl+C event goes to the processes that share a
        // console, and the test process must not be among them.
        const Outcome o = Zqhost(
            args,
            [&](DWORD pid) {
                if (c.when == When::Filtering) {
                    // The process id is part of the event's name, so an event from another run
                    // cannot be mistaken for this one.
                    const std::string event = "zq_slow_filter_" + std::to_string(pid);
                    sawIt = WaitFor(
                        [&] {
                            // Opening succeeds only once the event exists, which is the sign that
                            // the filter is running. The handle is closed at once, as the wait may
                            // try many times.
                            const HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, event.c_str());
                            if (e != nullptr) CloseHandle(e);
                            return e != nullptr;
                        },
                        30000);
                } else {
                    // Matches the temporary files of this process only, beside OUT, by the process
                    // id in their name.
                    const std::wstring temp =
                        Wide(dir.path()) + L".zqhost-" + std::to_wstring(pid) + L"-*.tmp";
                    sawIt = WaitFor(
                        [&] {
                            WIN32_FIND_DATAW found;
                            const HANDLE h = FindFirstFileW(temp.c_str(), &found);
                            if (h != INVALID_HANDLE_VALUE) FindClose(h);
                            return h != INVALID_HANDLE_VALUE;
                        },
                        30000);
                }
                // Sent even when the wait timed out, so the child is told to stop and the test can
                // go on to report that the moment was never reached.
                EXPECT_TRUE(zqtest::SendCtrlC(pid)) << c.name;
            },
            RunOptions{CREATE_NEW_CONSOLE, {}});
        // Cleared before any assertion can leave the test. The filtering case comes next in the
        // loop and must not inherit the hold.
        SetEnvironmentVariableW(L"ZQHOST_TEST_HOLD_TEMPORARY_MS", nullptr);
        ASSERT_TRUE(sawIt) << c.name << ": the run never got there: " << o.err;
        // 130 is 128 + 2, the usual shell status for a program stopped by an interrupt (SIGINT is
        // 2).
        EXPECT_EQ(o.exitCode, 130u) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find("interrupted"), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(OtherFiles(dir, {std::string(kPhoto) + ".bmp"}), std::vector<std::string>{})
            << c.name << ": no OUT and no temporary file";
        EXPECT_EQ(PrivateFolders(o.pid, start), std::vector<std::string>{})
            << c.name << ": private settings folder";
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
            // OUT gets its name by a rename of the finished temporary file, so as soon as it can
            // be seen it has to be complete.
            sawIt = WaitFor([&] { return zqtest::FileExists(out); }, 30000);
            // The result is not checked here, because the run may already have ended and then
            // there is no process left to interrupt.
            zqtest::SendCtrlC(pid);
        },
        RunOptions{CREATE_NEW_CONSOLE, {}});
    ASSERT_TRUE(sawIt) << o.err;
    // Either the interrupt came before the end or the run had ended: OUT is the finished image either way.
    EXPECT_TRUE(o.exitCode == 0u || o.exitCode == 130u) << o.exitCode << ": " << o.err;
    ExpectModelOutput(out, input, 5, 3, "after the rename");
    EXPECT_EQ(OtherFiles(dir, {"in.bmp", "out.png"}), std::vector<std::string>{});
}

// Interrupts a batch in the middle. Files that have reached their final name have to be complete
// and right, the others have to be absent, and no temporary file may remain.
TEST(HostToolBatch, AnInterruptLeavesFinishedFilesAndNoTemporaries) {
    TempDir dir;
    std::string args = "apply";
    std::vector<zqhost::Image> inputs;
    for (int i = 0; i < 8; ++i) {
        // Each picture is 2000 * 1500 * 3 = 9,000,000 bytes, large enough for the encoding to take
        // time, and the originals stay in memory for the comparison after the interrupt.
        inputs.push_back(RandomImage(2000, 1500, 3, static_cast<std::uint32_t>(i + 10)));
        const std::string name = "in" + std::to_string(i) + ".bmp";
        Save(dir.File(name.c_str()), inputs.back());
        args += " " + Quote(dir.File(name.c_str()));
    }
    // Ends in a backslash, so the search patterns and the result names below are made by simply
    // adding to it.
    const std::string out = dir.File("out\\");
    bool sawIt = false;
    const Outcome o = Zqhost(
        args + " --out-dir " + Quote(out) + " --format png --block 4 -j 3",
        [&](DWORD pid) {
            // Some file written and others still being encoded: what an interrupt in the middle finds.
            sawIt = WaitFor(
                [&] {
                    // Both signs have to be seen in the same listing: a PNG that is finished and a
                    // temporary file that is still being worked on.
                    bool temporary = false, finished = false;
                    WIN32_FIND_DATAA found;
                    const HANDLE h = FindFirstFileA((out + "*").c_str(), &found);
                    // The folder does not exist until the run creates it. Until then the search
                    // fails and the wait goes on.
                    if (h == INVALID_HANDLE_VALUE) return false;
                    do {
                        const std::string name = found.cFileName;
                        temporary |= name.find(".tmp") != std::string::npos;
                        // The length is tested first because the listing also holds "." and "..".
                        // For those, size() - 4 would wrap to a huge position and compare would
                        // throw.
                        finished |= name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
                    } while (FindNextFileA(h, &found));
                    FindClose(h);
                    return temporary && finished;
                },
                60000);
            EXPECT_TRUE(zqtest::SendCtrlC(pid));
        },
        RunOptions{CREATE_NEW_CONSOLE, {}});
    ASSERT_TRUE(sawIt) << "the run never got there: " << o.err;
    EXPECT_EQ(o.exitCode, 130u) << o.err;
    int finished = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string result = out + "in" + std::to_string(i) + ".png";
        // A missing result is allowed here, since the interrupt decides how far the batch got. A
        // result that exists gets no such leniency.
        if (!zqtest::FileExists(result)) continue;
        ++finished;
        ExpectModelOutput(result, inputs[static_cast<std::size_t>(i)], 4, 4, result);
    }
    EXPECT_GT(finished, 0);
    // If all eight were finished the interrupt came too late and the test has shown nothing, so
    // that fails as well.
    EXPECT_LT(finished, 8);
    WIN32_FIND_DATAA found;
    // The search has to fail. The folder itself exists by now, since finished files were found in
    // it.
    const HANDLE h = FindFirstFileA((out + "*.tmp").c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a temporary file is left: " << found.cFileName;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

// No callback is given, so nobody would press a button. A run that waited for a dialog would go on
// until something else ended it, which is why the time is checked along with the message.
TEST(HostTool, OptionsWithoutADisplayFailsAtOnce) {
    TempDir dir;
    const DWORD start = GetTickCount();
    const Outcome o = Zqhost("options --settings " + Quote(dir.path()), nullptr, RunOptions{0, {L"DISPLAY"}});
    // The subtraction is unsigned, so the elapsed time stays right even if the tick count wraps to
    // 0 in between.
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    EXPECT_NE(o.err.find("the dialog could not be opened"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

} // namespace
