// The batch pipeline with a fake filter: file order, one filter call at a time on the calling thread, failing
// and refused files, one worker, many files with bounded memory; output names and the exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <random>
#include <set>

#include "batch_pipeline.h"
#include "output_names.h"

namespace {

using zqhost::FileOutcome;
using zqhost::FileResult;

// Carries a file from decoding to encoding. The index lets the filter check that it got the right
// item, and the payload shows whether the filter ran on it exactly once.
struct Item {
    std::size_t index = 0;
    std::vector<int> payload;
};

// A run of `count` files: `failDecode`, `refuse`, `failEncode` and `throwDecode` name files that go wrong.
struct FakeRun {
    // Filled in before Run and only read by the steps, so the worker threads need no lock for
    // them.
    std::set<std::size_t> failDecode, refuse, failEncode, throwDecode;
    // Plain vectors, pushed to without a lock: they rely on the filter and finished steps running
    // on one thread, which the thread ids recorded below and the check in the finished step
    // confirm.
    std::vector<std::size_t> filtered, finished;
    std::vector<std::thread::id> filterThreads;
    // Atomic because decode and encode may run on several workers at once. The number alive goes
    // up as a decode starts and down when the file is turned away or reaches encode, so its
    // highest value shows how many items the pipeline held.
    std::atomic<int> filtering{0}, alive{0}, maxAlive{0}, encoded{0};
    std::atomic<bool> overlapped{false};

    std::vector<FileOutcome> Run(std::size_t count, unsigned workers) {
        // Seeded from the case itself, so a case gets the same delays in each run: 0 to 299
        // microseconds per file.
        std::mt19937 seed(static_cast<unsigned>(count * 31 + workers));
        std::vector<int> delays(count);
        for (int& d : delays)
            d = static_cast<int>(seed() % 300);
        zqhost::PipelineSteps<Item> steps;
        steps.decode = [&](std::size_t i, Item& item, FileOutcome& o) {
            const int now = ++alive;
            // Keeps the highest number seen. When the exchange fails, seen is reloaded, and the
            // loop ends if another thread has already stored as much.
            for (int seen = maxAlive; now > seen && !maxAlive.compare_exchange_weak(seen, now);) {
            }
            // Unequal delays let workers finish out of file order; with equal ones the order
            // checks would prove little.
            std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
            // Stands for running out of memory in a worker. The exception must end as that file's
            // outcome, with the text "out of memory", and not stop the batch.
            if (throwDecode.count(i)) throw std::bad_alloc();
            if (failDecode.count(i)) {
                --alive;
                o.error = "bad file " + std::to_string(i);
                return false;
            }
            item.index = i;
            item.payload.assign(1000, static_cast<int>(i));
            return true;
        };
        steps.filter = [&](std::size_t i, Item& item, FileOutcome& o) {
            // The increment yields the old value, so anything but zero means another filter call
            // is still inside. The flag stays set once raised.
            if (filtering++ != 0) overlapped = true;
            filterThreads.push_back(std::this_thread::get_id());
            filtered.push_back(i);
            EXPECT_EQ(item.index, i);
            // Reads the delays from the other end, so in a run of five files file 0 waits a third
            // of delays[4]. A slow decode is thus not tied to a slow filter call.
            std::this_thread::sleep_for(std::chrono::microseconds(delays[count - 1 - i] / 3));
            --filtering;
            if (refuse.count(i)) {
                // A refused item does not go on to encode, so it is counted down here.
                --alive;
                o.error = "refused";
                return FileResult::Refused;
            }
            // Decode filled the payload with i and encode expects i + 1, so a skipped or repeated
            // filter call shows as a wrong value.
            for (int& v : item.payload)
                v += 1;
            return FileResult::Done;
        };
        steps.encode = [&](std::size_t i, Item& item, FileOutcome& o) {
            std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
            // Comes before the failure check, so an item counts down whether or not its file can
            // be written.
            --alive;
            EXPECT_EQ(item.payload, std::vector<int>(1000, static_cast<int>(i) + 1));
            if (failEncode.count(i)) {
                o.error = "cannot write " + std::to_string(i);
                return false;
            }
            // Names the file, so the test can tell that the note ended up in the outcome of the
            // same index.
            o.notes.push_back("wrote " + std::to_string(i));
            ++encoded;
            return true;
        };
        steps.finished = [&](std::size_t i, const FileOutcome&) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            finished.push_back(i);
        };
        // The steps refer to this function's delays and count, so none of them may still run once
        // this call has returned.
        return zqhost::RunPipeline(count, workers, steps);
    }
    // Taken when the object is built, so build it on the thread that will call Run.
    std::thread::id caller = std::this_thread::get_id();
};

// The ascending list 0 to count - 1, less the given indexes: comparing with it checks the order
// and also that no file is missing or doubled.
std::vector<std::size_t> Indices(std::size_t count, const std::set<std::size_t>& without = {}) {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < count; ++i)
        if (!without.count(i)) v.push_back(i);
    return v;
}

TEST(BatchPipeline, FilesGoThroughInOrderOneFilterCallAtATimeOnTheCallingThread) {
    struct Case {
        std::size_t count;
        unsigned workers;
    };
    // Includes a single worker, more workers than files, far more files than workers, and no files
    // at all.
    for (const Case c :
         {Case{1, 1}, Case{5, 1}, Case{7, 3}, Case{40, 8}, Case{300, 4}, Case{3, 16}, Case{0, 2}}) {
        // Run does not reset the records and counters, so each case needs a new object.
        FakeRun run;
        const std::vector<FileOutcome> outcomes = run.Run(c.count, c.workers);
        ASSERT_EQ(outcomes.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(outcomes[i].result, FileResult::Done) << i;
            EXPECT_EQ(outcomes[i].notes, std::vector<std::string>{"wrote " + std::to_string(i)});
        }
        EXPECT_EQ(run.filtered, Indices(c.count)) << c.count << " files, -j " << c.workers;
        EXPECT_EQ(run.finished, Indices(c.count));
        EXPECT_FALSE(run.overlapped);
        for (std::thread::id id : run.filterThreads)
            EXPECT_EQ(id, run.caller);
        // With 300 files and 4 workers at most 6 items may be held at once, however long the batch
        // is.
        EXPECT_LE(run.maxAlive, static_cast<int>(c.workers) + 2) << "memory stays bounded";
        EXPECT_EQ(run.alive, 0);
    }
}

TEST(BatchPipeline, AFileThatFailsIsReportedAndTheOthersGoOn) {
    for (unsigned workers : {1u, 4u}) {
        FakeRun run;
        // One way to go wrong for each step, with the first file among them, so the pipeline has
        // to cope before anything has succeeded.
        run.failDecode = {0, 5};
        run.refuse = {2};
        run.failEncode = {7};
        run.throwDecode = {9};
        const std::vector<FileOutcome> outcomes = run.Run(12, workers);
        // File 2 is in the list, since it is the filter that refuses it, and so is 7, which fails
        // later. Those that fail in decode must not reach the filter.
        EXPECT_EQ(run.filtered, Indices(12, {0, 5, 9}));
        EXPECT_EQ(run.finished, Indices(12));
        // Five files are not written: four that failed and the one refused.
        EXPECT_EQ(run.encoded, 12 - 5);
        for (std::size_t i = 0; i < 12; ++i) {
            const FileResult expected = i == 2                                   ? FileResult::Refused
                                        : (i == 0 || i == 5 || i == 7 || i == 9) ? FileResult::Failed
                                                                                 : FileResult::Done;
            EXPECT_EQ(outcomes[i].result, expected) << i;
        }
        EXPECT_EQ(outcomes[5].error, "bad file 5");
        EXPECT_EQ(outcomes[7].error, "cannot write 7");
        EXPECT_EQ(outcomes[9].error, "out of memory");
        EXPECT_EQ(zqhost::BatchExitCode(outcomes), 2);
    }
}

TEST(BatchPipeline, ExitStatusSaysWhetherAnythingButRefusalsWentWrong) {
    // Sets the result alone, since the exit status is checked against nothing else here.
    auto with = [](std::initializer_list<FileResult> results) {
        std::vector<FileOutcome> v;
        for (FileResult r : results) {
            v.emplace_back();
            v.back().result = r;
        }
        return v;
    };
    EXPECT_EQ(zqhost::BatchExitCode(with({})), 0);
    EXPECT_EQ(zqhost::BatchExitCode(with({FileResult::Done, FileResult::Done})), 0);
    EXPECT_EQ(zqhost::BatchExitCode(with({FileResult::Done, FileResult::Refused})), 1);
    // One failure makes the status 2 even beside a refusal, which alone would give 1. An empty
    // batch counts as success.
    EXPECT_EQ(zqhost::BatchExitCode(with({FileResult::Refused, FileResult::Failed, FileResult::Done})), 2);
    EXPECT_EQ(zqhost::BatchExitCode(with({FileResult::Failed})), 2);
}

TEST(OutputNames, NamesKeptExtensionKeptUnlessAFormatIsGiven) {
    struct Case {
        const char* input;
        zqhost::Format format;
        bool ok;
        const char* output;
    };
    // Unknown means keep the input's extension, which then has to be a format that can be written;
    // a.gif has none. A given format replaces the last extension alone, so b.tar.bmp becomes
    // b.tar.jpg, and the leading dot of .hidden does not start an extension. A path that ends in a
    // separator has no file name to use.
    const Case cases[] = {
        {"photos/a.jpg", zqhost::Format::Unknown, true, "out\\a.jpg"},
        {"C:\\in\\Beach.JPEG", zqhost::Format::Unknown, true, "out\\Beach.JPEG"},
        {"C:pic.png", zqhost::Format::Unknown, true, "out\\pic.png"}, // not a stream of out\C
        {"D:x.tar.gif", zqhost::Format::Bmp, true, "out\\x.tar.bmp"},
        {"a.jpg", zqhost::Format::Png, true, "out\\a.png"},
        {"x/b.tar.bmp", zqhost::Format::Jpeg, true, "out\\b.tar.jpg"},
        {"noext", zqhost::Format::Tga, true, "out\\noext.tga"},
        {".hidden", zqhost::Format::Ppm, true, "out\\.hidden.ppm"},
        {"noext", zqhost::Format::Unknown, false, ""},
        {"a.gif", zqhost::Format::Unknown, false, ""},
        {"dir/", zqhost::Format::Png, false, ""},
    };
    for (const Case& c : cases) {
        std::string out, error;
        ASSERT_EQ(zqhost::OutputPathFor(c.input, "out", c.format, out, error), c.ok) << c.input;
        // For a refused name the first 19 characters of the message are compared, and the output
        // path is not looked at.
        EXPECT_EQ(c.ok ? out : error.substr(0, 19), c.ok ? c.output : "cannot tell the for") << c.input;
    }
    std::string out, error;
    // The folder already ends in a separator, so no second one may be added.
    ASSERT_TRUE(zqhost::OutputPathFor("a.png", "out/", zqhost::Format::Unknown, out, error));
    EXPECT_EQ(out, "out/a.png");
    // The separator the user typed in DIR, so that messages show paths as given.
    for (const auto& [dir, expected] : {std::pair<const char*, const char*>{"a/b", "a/b/x.png"},
                                        {"a\\b", "a\\b\\x.png"},
                                        {"a\\b/c", "a\\b/c\\x.png"}}) {
        // The last argument is the separator to fall back on, and a separator in the folder comes
        // before it. Where both kinds occur the first one counts: a\b/c is joined with a
        // backslash.
        ASSERT_TRUE(zqhost::OutputPathFor("x.png", dir, zqhost::Format::Unknown, out, error, nullptr, '/'));
        EXPECT_EQ(out, expected) << dir;
    }
    // A bare folder name takes the separator of the system the user types on.
    ASSERT_TRUE(zqhost::OutputPathFor("x.png", "o", zqhost::Format::Unknown, out, error, nullptr, '/'));
    EXPECT_EQ(out, "o/x.png");
    EXPECT_EQ(zqhost::ParseFormatName("JPG"), zqhost::Format::Jpeg);
    EXPECT_EQ(zqhost::ParseFormatName("gif"), zqhost::Format::Unknown);
    // A stand-in for zqhost's key (Windows folds every letter; tests/win checks that one).
    const auto key = [](const std::string& path) {
        // Folds both slashes and the case of letters, so o/A.PNG and o\a.png get one key. The cast
        // to unsigned char is needed because tolower is undefined for negative values other than
        // EOF.
        std::wstring k;
        for (const char c : path)
            k += c == '/' ? L'\\' : static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c)));
        return k;
    };
    EXPECT_EQ(zqhost::FindSameOutput({"o\\a.png", "o\\b.png"}, key), std::make_pair(-1, -1));
    // The result holds the indexes of the two outputs that clash, or -1 twice when all differ.
    EXPECT_EQ(zqhost::FindSameOutput({"o\\a.png", "o\\b.png", "o/A.PNG"}, key), std::make_pair(0, 2));
}

TEST(OutputNames, NamesWindowsCannotHoldAreNamedWithTheirReason) {
    struct Case {
        const char* name;
        const char* problem; // empty: a name Windows takes
    };
    // A device name counts in either case and with whatever follows the first dot, even after a
    // space, as in "nul .png". It must be the whole part before the dot, so console and COM10
    // pass. The last row has bytes above 0x7F, which must not be taken for control characters
    // where char is signed.
    const Case cases[] = {
        {"CON", "CON is the name of a device on Windows, not of a file"},
        {"con.png", "CON is the name of a device on Windows, not of a file"},
        {"Aux.tar.jpg", "AUX is the name of a device on Windows, not of a file"},
        {"nul .png", "NUL is the name of a device on Windows, not of a file"},
        {"COM1.bmp", "COM1 is the name of a device on Windows, not of a file"},
        {"lpt9.tga", "LPT9 is the name of a device on Windows, not of a file"},
        {"prn", "PRN is the name of a device on Windows, not of a file"},
        {"a:b.png", "':' is not allowed in a Windows file name"},
        {"what?.png", "'?' is not allowed in a Windows file name"},
        {"a|b.png", "'|' is not allowed in a Windows file name"},
        {"tab\t.png", "a control character is not allowed in a Windows file name"},
        {"x.png.", "Windows drops a file name's trailing dots and spaces"},
        {"x.png ", "Windows drops a file name's trailing dots and spaces"},
        {"COM0.png", ""},
        {"COM10.png", ""},
        {"console.png", ""},
        {"aux_photo.jpg", ""},
        {".hidden", ""},
        {"caf\xC3\xA9.png", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zqhost::WindowsNameProblem(c.name), c.problem) << c.name;
}

} // namespace
