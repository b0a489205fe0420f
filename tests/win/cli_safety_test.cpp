// zqhost writes only what the user named and never reports a job that is not done as done: plug-ins that
// crash or misbehave, names Windows cannot hold, names that differ only in case, regions that miss, many
// files, deep output folders. The Linux side (links, bind mounts, the launcher) is cli_safety_test.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "mosaic_model.h"
#include "text.h"
#include "wine_unix.h"

namespace {

using zqtest::Colours;
using zqtest::Load;
using zqtest::Now;
using zqtest::OtherFiles;
using zqtest::Outcome;
using zqtest::PrivateFolders;
using zqtest::RandomImage;
using zqtest::Save;
using zqtest::TempDir;
using zqtest::Zqhost;

std::string Q(const std::string& path) {
    return zqtest::Quote(path);
}
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Plugin(const char* name) {
    return zqtest::BinDirectory() + name;
}

// Expected pixels come from the test's own model, run on the colours read from the input, so
// zqhost is never judged against its own output.
std::vector<std::uint8_t> Mosaic(const zqhost::Image& input, int bw, int bh) {
    return zqtest::ModelMosaic(Colours(input), input.width, input.height, bw, bh);
}

// Three ways to crash, each in a run and a folder of its own. A crash has to end in exit status 2,
// a message that names the input and the fault, an empty stdout, and a folder that holds nothing
// but the input.
TEST(ZqhostSafety, APluginThatCrashesIsReportedAndNothingIsLeftBehind) {
    struct Case {
        const char* plugin;
        // The start of the text expected after "the plug-in crashed: ". It stops at "0x" because
        // the digits that follow depend on how the plug-in was built and where memory was mapped.
        const char* fault;
    };
    const Case cases[] = {
        {"misbehaving_null_pointer.dll", "access violation writing 0x0 at misbehaving_null_pointer.dll+0x"},
        // Past the picture's end: the page after it is no one's, so the fault comes before anything of
        // zqhost's is overwritten.
        {"misbehaving_heap_overrun.dll", "access violation writing 0x"},
        {"misbehaving_stack_overflow.dll", "stack overflow at misbehaving_stack_overflow.dll+0x"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), RandomImage(30, 20, 3, 5));
        // Taken before the launch and passed on with the process id: Windows reuses ids, so a
        // folder left by an older process with the same id must not be counted against this run.
        const FILETIME start = Now();
        const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) +
                                 " --block 4 --plugin " + Q(Plugin(c.plugin)));
        EXPECT_EQ(o.exitCode, 2u) << c.plugin << ": " << o.err;
        // The message has to carry the input's full path as it was given, followed directly by the
        // fault.
        EXPECT_TRUE(Has(o.err, "zqhost: " + dir.File("in.png") + ": the plug-in crashed: " + c.fault))
            << c.plugin << ": " << o.err;
        // Everything in the folder except in.png is listed, so a leftover shows whatever name it
        // has.
        EXPECT_EQ(OtherFiles(dir, {"in.png"}), std::vector<std::string>{})
            << c.plugin << ": no OUT, no temporary";
        EXPECT_EQ(PrivateFolders(o.pid, start), std::vector<std::string>{})
            << c.plugin << ": private settings folder";
        EXPECT_EQ(o.out, "") << c.plugin;
    }
}

// One crash settles the whole batch. The file that crashed and the files after it all count as
// failed, which gives 0 done and 3 failed for three inputs, and a later file gets its own line
// saying why it was not filtered.
TEST(ZqhostSafety, AfterACrashInABatchNoOtherFileIsFilteredOrCountedDone) {
    TempDir dir;
    std::string args = "apply";
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        Save(dir.File(name), RandomImage(12, 9, 3, 7));
        args += " " + Q(dir.File(name));
    }
    // Two workers are asked for, yet the checks below expect a.png to be the one that crashes.
    // They therefore rely on the plug-in being given the files in the order of the arguments.
    const Outcome o = Zqhost(args + " --out-dir " + Q(dir.File("out")) + " --block 3 -j 2 --plugin " +
                             Q(Plugin("misbehaving_null_pointer.dll")));
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    EXPECT_TRUE(Has(o.err, "a.png: the plug-in crashed: access violation")) << o.err;
    EXPECT_TRUE(Has(o.err, "b.png: not filtered: the plug-in crashed on an earlier file")) << o.err;
    EXPECT_TRUE(Has(o.err, "0 of 3 files done, 3 failed")) << o.err;
    WIN32_FIND_DATAW found;
    // The search fails both when the folder out was never made and when it holds no PNG. Either is
    // a pass.
    const HANDLE h = FindFirstFileW(zqtest::Wide(dir.File("out\\*.png")).c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a file was written";
    // EXPECT_EQ does not leave the test, so a search that did find a file still has to be closed.
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

// Here the plug-in does not fault on memory but gives a wrong answer, tries to end the process, or
// throws. Each has to come out as a failure of in.png with status 2 and no output.
TEST(ZqhostSafety, APluginThatMisbehavesCannotLookDone) {
    struct Case {
        const char* plugin;
        const char* message;
    };
    // The value -5 is not zero, so a plain truth test of the result would take it for success. The
    // message shows that only 1 counts as done and only 0 as refused.
    const Case cases[] = {
        {"misbehaving_returns_minus_5.dll", "in.png: the plug-in returned -5 (1 is done, 0 refused)"},
        {"misbehaving_exit_process.dll", "in.png: the plug-in crashed: it called ExitProcess, which would "
                                         "end zqhost before its work is done"},
        {"misbehaving_throws.dll", "in.png: the plug-in crashed: an exception came out of its filter"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), RandomImage(10, 10, 3, 9));
        const FILETIME start = Now();
        const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) +
                                 " --block 4 --plugin " + Q(Plugin(c.plugin)));
        EXPECT_EQ(o.exitCode, 2u) << c.plugin << ": " << o.err;
        EXPECT_TRUE(Has(o.err, c.message)) << c.plugin << ": " << o.err;
        // The same cleanliness is asked as after a crash: no OUT, no temporary file and, on the
        // next line, no private folder.
        EXPECT_EQ(OtherFiles(dir, {"in.png"}), std::vector<std::string>{}) << c.plugin;
        EXPECT_EQ(PrivateFolders(o.pid, start), std::vector<std::string>{}) << c.plugin;
    }
}

// The failure is raised inside zqhost's own process through an environment variable rather than by
// a plug-in, so no --plugin is given. The message promises that the temporary files are removed,
// and the last two checks hold it to that.
TEST(ZqhostSafety, AnExceptionNothingCatchesLeavesNoTemporaries) {
    TempDir dir;
    Save(dir.File("in.png"), RandomImage(10, 10, 3, 9));
    // The variable is set in the test process because a child inherits its parent's environment.
    // Without it the run would simply succeed, so a failure to set it ends the test here.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZQHOST_TEST_TERMINATE_IN_FILTER", L"1"));
    const FILETIME start = Now();
    const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) + " --block 4");
    // Passing null deletes the variable. This comes before the checks so that every later run
    // started from this test process is unaffected, whatever they find.
    SetEnvironmentVariableW(L"ZQHOST_TEST_TERMINATE_IN_FILTER", nullptr);
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    EXPECT_TRUE(Has(o.err, "zqhost: stopped by an internal error; its temporary files are removed")) << o.err;
    EXPECT_EQ(OtherFiles(dir, {"in.png"}), std::vector<std::string>{});
    EXPECT_EQ(PrivateFolders(o.pid, start), std::vector<std::string>{}) << "private settings folder";
}

// Each DLL is tried with two commands. The title command needs no picture, so a refusal there
// shows that the check belongs to loading the plug-in and not to filtering.
TEST(ZqhostSafety, ADllThatIsNoFilterIsRefusedBeforeItIsCalledForAPicture) {
    wchar_t system[MAX_PATH];
    // Zero means the call failed and the buffer is not to be used. The folder comes back without a
    // trailing backslash, which is why one is added in front of version.dll below.
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    struct Case {
        std::string plugin;
        const char* reason;
    };
    const Case cases[] = {
        {Plugin("misbehaving_data_exports.dll"), "its exports 1, 2 and 3 are not all functions of its own"},
        {Plugin("not_a_filter.dll"), "not a plug-in of this interface"},
        // A system DLL whose ordinals 1..3 are functions of another kind.
        {zqtest::Utf8(system) + "\\version.dll", "not a plug-in of this interface"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"title", "apply"}) {
            TempDir dir;
            Save(dir.File("in.png"), RandomImage(10, 10, 3, 9));
            // Only apply takes IN and OUT; for title the file part stays empty and the plug-in is
            // the only argument.
            const std::string files = std::string(command) == "apply"
                                          ? " " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png"))
                                          : "";
            const Outcome o = Zqhost(std::string(command) + files + " --plugin " + Q(c.plugin));
            EXPECT_EQ(o.exitCode, 2u) << c.plugin << " " << command << ": " << o.err;
            EXPECT_TRUE(Has(o.err, "cannot load plug-in " + c.plugin + ": ")) << c.plugin << ": " << o.err;
            EXPECT_TRUE(Has(o.err, c.reason)) << c.plugin << ": " << o.err;
            // This check carries weight for apply only, since a title run is never told about
            // out.png.
            EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << c.plugin;
        }
    }
}

// A region with no pixel inside the picture fails the file instead of being skipped, because a
// picture left unfiltered there would look like a finished job. A region that is partly inside is
// cut down to the picture and the cut is reported.
TEST(ZqhostSafety, ARegionThatMissesThePictureFailsTheFile) {
    const zqhost::Image input = RandomImage(40, 30, 3, 77);
    struct Case {
        const char* name;
        // The region that misses has to come last, because the expected message is built from
        // regions.back().
        std::vector<std::string> regions;
        // True uses --out-dir, so the result to look for is out\in.png instead of out.png.
        bool many;
    };
    // Columns of the 40x30 picture run from 0 to 39 and rows from 0 to 29. The regions 40,0,3,3
    // and 0,30,5,5 begin exactly one past the edge, which catches a bounds test that is off by
    // one.
    const Case cases[] = {
        {"alone", {"50,50,5,5"}, false},
        {"after one inside", {"1,1,6,6", "40,0,3,3"}, false},
        {"in a batch", {"0,30,5,5"}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), input);
        std::string args = "apply " + Q(dir.File("in.png")) + " " +
                           (c.many ? "--out-dir " + Q(dir.File("out")) : Q(dir.File("out.png"))) +
                           " --block 4x3";
        for (const std::string& r : c.regions)
            args += " --region " + r;
        const Outcome o = Zqhost(args);
        EXPECT_EQ(o.exitCode, 2u) << c.name << ": " << o.err;
        EXPECT_TRUE(Has(o.err, "zqhost: " + dir.File("in.png") + ": region " + c.regions.back() +
                                   " lies outside the picture (40x30), so nothing of it was filtered"))
            << c.name << ": " << o.err;
        // In the case "after one inside" the first region is valid, and still no file may appear:
        // one bad region withholds the whole result.
        EXPECT_FALSE(zqtest::FileExists(dir.File(c.many ? "out\\in.png" : "out.png"))) << c.name;
    }
    // Partly outside: clipped, filtered, and said.
    TempDir dir;
    Save(dir.File("in.png"), input);
    // Asked for as 50x50 from 30,20, the region would end at 80,70. The picture ends at 40,30,
    // which leaves 10x10.
    const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out.png")) +
                             " --block 4x3 --region 30,20,50,50");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_TRUE(
        Has(o.err, "region 30,20,50,50 lies partly outside the picture (40x30): filtered as 30,20,10,10"))
        << o.err;
    // The expected picture starts as the untouched input, and only the clipped square is replaced.
    // The final comparison therefore also proves that the pixels outside the region did not
    // change.
    std::vector<std::uint8_t> expected = Colours(input), part;
    // Cuts the square out row by row at three bytes a pixel. For y = 20 the range is (20 * 40 +
    // 30) * 3 = 2490 up to 2520, which is 30 bytes or 10 pixels.
    for (int y = 20; y < 30; ++y)
        part.insert(part.end(), expected.begin() + (y * 40 + 30) * 3, expected.begin() + (y * 40 + 40) * 3);
    // The square goes through the model alone, so its blocks are counted from its own corner and
    // not from the picture's. Ten is a multiple of neither 4 nor 3, so partial blocks at the right
    // and bottom are covered too.
    part = zqtest::ModelMosaic(part, 10, 10, 4, 3);
    // Writes the rows back where they came from; a row of the square is 30 bytes, hence the steps
    // of 30 in part.
    for (int y = 20; y < 30; ++y)
        std::copy(part.begin() + (y - 20) * 30, part.begin() + (y - 19) * 30,
                  expected.begin() + (y * 40 + 30) * 3);
    EXPECT_EQ(Colours(Load(dir.File("out.png"))), expected);
}

// The inputs' folder named another way on the Windows side: by its 8.3 short name, or by .. through a folder
// beside it. Both reach the same files, so the batch would replace its own inputs.
TEST(ZqhostSafety, AnOutDirThatIsTheInputsFolderByAnotherNameIsRefused) {
    TempDir dir;
    // The name is longer than eight characters, so it cannot be its own 8.3 name and the short
    // form has to differ.
    const std::string folder = dir.File("longdirectoryname");
    CreateDirectoryW(zqtest::Wide(folder).c_str(), nullptr);
    CreateDirectoryW(zqtest::Wide(dir.File("beside")).c_str(), nullptr);
    const zqhost::Image input = RandomImage(8, 8, 3, 4);
    Save(folder + "\\a.png", input);
    // Kept as file bytes and not as pixels, so that even rewriting the same picture with another
    // encoding would be noticed.
    const std::vector<unsigned char> original = zqtest::ReadFileBytes(folder + "\\a.png");
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(zqtest::Wide(folder).c_str(), shortName, MAX_PATH), 0u);
    const std::string shortFolder = zqtest::Utf8(shortName);
    // On a volume that keeps no short names the long path comes back, and the loop would then only
    // test the plain name. The comparison folds case because a change of case alone would not
    // count as another name.
    ASSERT_NE(zqhost::FoldCase(zqtest::Wide(shortFolder)), zqhost::FoldCase(zqtest::Wide(folder)))
        << "the folder has no short name of its own here";
    // The second spelling changes the case as well as going through beside\.., so both have to be
    // undone before the folders can be seen to be one.
    for (const std::string& outDir : {shortFolder, dir.File("beside\\..\\LongDirectoryName")}) {
        const Outcome o = Zqhost("apply " + Q(folder + "\\a.png") + " --out-dir " + Q(outDir) + " --block 2");
        EXPECT_EQ(o.exitCode, 2u) << outDir << ": " << o.err;
        EXPECT_TRUE(Has(o.err, "a.png would be replaced by its own result")) << outDir << ": " << o.err;
        EXPECT_EQ(zqtest::ReadFileBytes(folder + "\\a.png"), original) << outDir;
    }
}

// The bad name is only the last part of an otherwise valid path, and the refusal has to give the
// reason for that name and write nothing.
TEST(ZqhostSafety, NamesWindowsCannotHoldGetTheirReasonAndNothingIsWritten) {
    struct Case {
        const char* out;
        const char* reason;
    };
    // Device names are reserved in any case and with any extension. The message shows the device
    // in capitals without the extension, so aux.jpg is reported as AUX.
    const Case cases[] = {
        {"CON.png", "CON is the name of a device on Windows, not of a file"},
        {"aux.jpg", "AUX is the name of a device on Windows, not of a file"},
        {"lpt3.bmp", "LPT3 is the name of a device on Windows, not of a file"},
        {"a?b.png", "'?' is not allowed in a Windows file name"},
        {"dot.png.", "Windows drops a file name's trailing dots and spaces"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Save(dir.File("in.png"), RandomImage(8, 8, 3, 2));
        const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File(c.out)) + " --block 2");
        EXPECT_EQ(o.exitCode, 2u) << c.out << ": " << o.err;
        EXPECT_TRUE(Has(o.err, "cannot write " + dir.File(c.out) + ": " + c.reason))
            << c.out << ": " << o.err;
        // Windows would create "dot.png." as dot.png, so the folder is searched for any new file
        // and not just for the name that was asked for.
        EXPECT_EQ(OtherFiles(dir, {"in.png"}), std::vector<std::string>{}) << c.out;
    }
}

// Windows opens "a.png." as a.png: reading it would filter a picture the user did not name.
TEST(ZqhostSafety, AnInNameWithATrailingDotOrSpaceIsNotReadAsAnotherFile) {
    for (const char* in : {"a.png.", "a.png "}) {
        TempDir dir;
        // Only a.png exists. A run that did not look at the name would read it, end with status 0
        // and write out.png, and the checks below would fail.
        Save(dir.File("a.png"), RandomImage(8, 8, 3, 2));
        const Outcome o = Zqhost("apply " + Q(dir.File(in)) + " " + Q(dir.File("out.png")) + " --block 2");
        EXPECT_EQ(o.exitCode, 2u) << in << ": " << o.err;
        EXPECT_TRUE(Has(o.err, "cannot read " + dir.File(in) +
                                   ": Windows drops a file name's trailing dots and spaces"))
            << in << ": " << o.err;
        EXPECT_EQ(OtherFiles(dir, {"a.png"}), std::vector<std::string>{}) << in;
    }
}

TEST(ZqhostSafety, AnOutNameOf255BytesIsWritten) {
    TempDir dir;
    const zqhost::Image input = RandomImage(9, 7, 3, 3);
    Save(dir.File("in.png"), input);
    // 251 letters and the four of ".png" make 255, the longest single name that common file
    // systems take. A temporary name made by adding to OUT's name would not fit, and with its
    // folder in front the path can pass the 260 characters of MAX_PATH.
    const std::string name = std::string(251, 'n') + ".png";
    const Outcome o =
        Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File(name.c_str())) + " --block 2");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(Colours(Load(dir.File(name.c_str()))), Mosaic(input, 2, 2));
    EXPECT_EQ(OtherFiles(dir, {"in.png", name}), std::vector<std::string>{});
}

TEST(ZqhostSafety, AnOutThatIsAFolderIsCalledOne) {
    TempDir dir;
    Save(dir.File("in.png"), RandomImage(8, 8, 3, 2));
    // The folder's name has no extension, so the folder has to be recognised before anything is
    // said about an output format that cannot be told.
    CreateDirectoryW(zqtest::Wide(dir.File("out")).c_str(), nullptr);
    const Outcome o = Zqhost("apply " + Q(dir.File("in.png")) + " " + Q(dir.File("out")) + " --block 2");
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    EXPECT_TRUE(
        Has(o.err, dir.File("out") + " is a folder (to write into a folder, use IN... --out-dir DIR)"))
        << o.err;
}

// Wine finds a file under any case of its name; on a case-sensitive file system the two are different files.
TEST(ZqhostSafety, ANameThatDiffersOnlyInCaseFromAnotherFileIsRefused) {
    if (!zqhost::UnderWineOnLinux()) GTEST_SKIP() << "names differing in case are one file here";
    // These bytes are no picture, so any write by zqhost would change them.
    const std::vector<unsigned char> unrelated = {'k', 'e', 'e', 'p'};
    {
        TempDir dir;
        Save(dir.File("a.png"), RandomImage(8, 8, 3, 2));
        zqtest::WriteFileBytes(dir.File("photo.jpg"), unrelated);
        const Outcome o =
            Zqhost("apply " + Q(dir.File("a.png")) + " " + Q(dir.File("photo.JPG")) + " --block 2");
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_TRUE(Has(o.err, "cannot write " + dir.File("photo.JPG") +
                                   ": no file has this exact name, but " + "photo.jpg does"))
            << o.err;
        EXPECT_EQ(zqtest::ReadFileBytes(dir.File("photo.jpg")), unrelated);
        EXPECT_EQ(OtherFiles(dir, {"a.png", "photo.jpg"}), std::vector<std::string>{});
    }
    {
        // The same clash inside a batch: only the file concerned fails. IMG_2.JPG has no rival in
        // the output folder and must still be written, while the exit status reports the failure.
        TempDir dir;
        CreateDirectoryW(zqtest::Wide(dir.File("in")).c_str(), nullptr);
        CreateDirectoryW(zqtest::Wide(dir.File("out")).c_str(), nullptr);
        const zqhost::Image input = RandomImage(8, 8, 3, 2);
        Save(dir.File("in\\IMG_1.JPG"), input);
        Save(dir.File("in\\IMG_2.JPG"), input);
        zqtest::WriteFileBytes(dir.File("out\\img_1.jpg"), unrelated);
        const Outcome o =
            Zqhost("apply " + Q(dir.File("in\\IMG_1.JPG")) + " " + Q(dir.File("in\\IMG_2.JPG")) +
                   " --out-dir " + Q(dir.File("out")) + " --block 2");
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_TRUE(Has(o.err, "IMG_1.JPG: no file has this exact name, but img_1.jpg does")) << o.err;
        EXPECT_EQ(zqtest::ReadFileBytes(dir.File("out\\img_1.jpg")), unrelated);
        EXPECT_TRUE(zqtest::FileExists(dir.File("out\\IMG_2.JPG"))) << "the other file goes on";
    }
}

// Covers what a short batch does not: names read from a file, mixed line endings, output folders
// that do not exist yet, and a count that stays right over many files and four workers.
TEST(ZqhostSafety, TwoThousandFilesThroughFilesFromIntoAThreeLevelFolder) {
    TempDir dir;
    CreateDirectoryW(zqtest::Wide(dir.File("in")).c_str(), nullptr);
    std::string list;
    std::vector<zqhost::Image> inputs;
    for (int i = 0; i < 2000; ++i) {
        // Widths cycle through 3 to 7 and heights through 2 to 4, so many pictures have partial
        // 2x2 blocks. The index is the seed, which makes contents differ and lets a mix-up between
        // files show.
        inputs.push_back(RandomImage(3 + i % 5, 2 + i % 3, 3, static_cast<std::uint32_t>(i)));
        // Long full names: 2,000 of them are far past the 32,767 characters of a Windows command line.
        const std::string name = dir.File("in\\") + "picture-with-a-long-name-" + std::to_string(i) + ".bmp";
        Save(name, inputs.back());
        // Odd entries end in CR LF and even ones in LF alone. A reader that kept the CR as part of
        // the name would not find half of the files.
        list += name + (i % 2 ? "\r\n" : "\n");
    }
    zqtest::WriteFileBytes(dir.File("list.txt"), std::vector<unsigned char>(list.begin(), list.end()));
    // None of the three folders exists, so the run has to create all the levels.
    const std::string out = dir.File("a\\b\\c");
    const Outcome o = Zqhost("apply --files-from " + Q(dir.File("list.txt")) + " --out-dir " + Q(out) +
                             " --format png --block 2 -j 4");
    // Only the first 2000 characters are shown, since a run that failed for every file could print
    // thousands of lines.
    ASSERT_EQ(o.exitCode, 0u) << o.err.substr(0, 2000);
    EXPECT_TRUE(Has(o.err, "2000 of 2000 files done")) << o.err.substr(0, 2000);
    // One result line a file, on stdout.
    std::size_t lines = 0;
    // Moving one character on after each match keeps find from returning the same arrow for ever.
    for (std::size_t at = 0; (at = o.out.find(" -> ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2000u);
    // The pixels are checked for the first two, one in the middle and the last two, which covers
    // both kinds of line ending. The counts above speak for the other files.
    for (int i : {0, 1, 999, 1998, 1999}) {
        const std::string result = out + "\\picture-with-a-long-name-" + std::to_string(i) + ".png";
        EXPECT_EQ(Colours(Load(result)), Mosaic(inputs[static_cast<std::size_t>(i)], 2, 2)) << result;
    }
}

TEST(ZqhostSafety, AFileListThatIsMissingOrNotTextIsAnError) {
    TempDir dir;
    // The first line is a valid name. The second holds 0xFF and 0xFE, bytes that never occur in
    // UTF-8, so the message reports the trouble after 1 name.
    zqtest::WriteFileBytes(dir.File("bad.txt"), {'a', '.', 'p', 'n', 'g', '\n', 0xFF, 0xFE, '\n'});
    struct Case {
        std::string list;
        std::string message;
    };
    const Case cases[] = {
        {dir.File("missing.txt"),
         "zqhost: --files-from: cannot open " + dir.File("missing.txt") + ": not found"},
        {dir.File("bad.txt"),
         "zqhost: --files-from " + dir.File("bad.txt") + ": a line after 1 names is not UTF-8"},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost("apply --files-from " + Q(c.list) + " --out-dir " + Q(dir.File("out")));
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_TRUE(Has(o.err, c.message)) << o.err;
    }
}

// One good and one bad file are run together to see which stream each line goes to. The single
// result is compared in full on stdout, so a stray note there would fail the test, and stderr may
// hold no arrow.
TEST(ZqhostSafety, ResultsGoToStdoutNotesAndErrorsToStderr) {
    TempDir dir;
    Save(dir.File("good.png"), RandomImage(6, 6, 3, 1));
    zqtest::WriteFileBytes(dir.File("bad.png"), {'n', 'o', 't'});
    const Outcome o = Zqhost("apply " + Q(dir.File("good.png")) + " " + Q(dir.File("bad.png")) +
                             " --out-dir " + Q(dir.File("out/")) + " --block 2 --format jpg");
    // One failed file is enough for status 2, even though the other was written.
    EXPECT_EQ(o.exitCode, 2u) << o.err;
    // As typed: the separator given with --out-dir, not one of zqhost's own.
    EXPECT_EQ(o.out, dir.File("good.png") + " -> " + dir.File("out/good.jpg") + " (6x6)\n");
    EXPECT_TRUE(Has(o.err, "zqhost: " + dir.File("bad.png") + ": ")) << o.err;
    EXPECT_FALSE(Has(o.err, " -> ")) << o.err;
    EXPECT_TRUE(Has(o.err, "1 of 2 files done, 1 failed")) << o.err;
}

} // namespace
