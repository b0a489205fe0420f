/*
 * Carries out the apply command, from its options to the exit status. The file names become an
 * ApplyJob, which is checked before the output folder is made or a picture is read. The settings
 * directory is a saved one or, with --block, one made for this run. Hooks then tie the job to
 * Windows files, the plug-in and the console: reading and writing run on worker threads, filtering
 * and reporting on the calling thread. Flags under one mutex record which files are written and
 * which are reported, so that an interrupt can name those in between.
 */
#include "apply_command.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "apply_files.h"
#include "apply_steps.h"
#include "dib_image.h"
#include "file_identity.h"
#include "wine_unix.h"
#include "format_table.h"
#include "interrupt.h"
#include "output_file.h"
#include "output_names.h"
#include "progress.h"
#include "settings_folder.h"
#include "text.h"
#include "utf.h"

namespace zqhost {

namespace {

// WxH, W×H or N (N x N), each kMinBlock..kMaxBlock.
bool ParseBlock(const std::string& text, zq::MosaicSettings& block, std::string& error) {
    std::string t = text;
    // The first separator is the multiplication sign in UTF-8. Neither one occurs in its
    // replacement "x", so the inner loop ends.
    for (const char* sep : {"\xC3\x97", "X"})
        for (std::size_t at; (at = t.find(sep)) != std::string::npos;)
            t.replace(at, std::strlen(sep), "x");
    const std::size_t x = t.find('x');
    // Without an x, substr(0, npos) is the whole text, so "8" gives 8 for both sides. A second x
    // stays in h and fails the digit test: 8x8x8 leaves "8x8".
    const std::string w = t.substr(0, x), h = x == std::string::npos ? w : t.substr(x + 1);
    // Any whole numbers first, so that 0x8 and 200 hear about the range, not the form.
    int bw = 0, bh = 0;
    // The upper bound is the largest number ParseNumberOption can read, so what fails here fails
    // for its form or length.
    if (!ParseNumberOption(w, 0, 999999999, bw) || !ParseNumberOption(h, 0, 999999999, bh)) {
        error = "--block takes WxH or N, e.g. 8x8 or 8 (got '" + text + "')";
        return false;
    }
    if (bw < zq::kMinBlock || bw > zq::kMaxBlock || bh < zq::kMinBlock || bh > zq::kMaxBlock) {
        error = "--block " + text + ": width and height must each be " + Range(zq::kMinBlock, zq::kMaxBlock);
        return false;
    }
    block = {bw, bh};
    return true;
}

// More than any machine holds in memory (a terapixel is 3 TB): the limit's own ceiling.
constexpr std::uint64_t kMostMaxPixels = 1000000000000;

// Digits only, 1..kMostMaxPixels.
bool ParsePixelCount(const std::string& text, std::uint64_t& pixels) {
    // The ceiling has 13 digits. Stopping there keeps v below 10^13, so the sum cannot overflow 64
    // bits.
    if (text.empty() || text.size() > 13) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v < 1 || v > kMostMaxPixels) return false;
    pixels = v;
    return true;
}

// Checks the options of apply and fills the job; a usage error's text otherwise.
bool PlanApply(const ApplyOptions& o, const std::vector<std::string>& files, ApplyJob& job,
               std::string& error) {
    // --out-dir alone decides how names are read: with it they are all inputs, without it they are
    // IN and OUT.
    const bool many = !o.outDir.empty();
    if (!many && files.size() != 2) {
        error = "apply takes IN and OUT, or IN... --out-dir DIR";
        return false;
    }
    if (many && files.empty()) {
        error = "apply --out-dir DIR takes at least one IN";
        return false;
    }
    if (!many && !o.format.empty()) {
        error = "--format goes with --out-dir";
        return false;
    }
    if (!o.block.empty() && !o.settings.empty()) {
        error = "--block and --settings exclude each other";
        return false;
    }
    if (many) {
        Format format = Format::Unknown;
        // Without --format the format stays Unknown, which makes OutputPathFor keep each input's
        // own extension.
        if (!o.format.empty() && (format = ParseFormatName(o.format)) == Format::Unknown) {
            error = "--format takes " + ListFormats(FormatListing::OptionNames, ", ", " or ") + " (got '" +
                    o.format + "')";
            return false;
        }
        job.inputs = files;
        // By the files they reach, so that a link, a bind mount, `..` or another case is no way round.
        std::map<std::wstring, std::size_t> inputKeys;
        // The map must be complete before an output is checked, since a result can hit an input
        // further down the list: with x\a.png, y\a.png and --out-dir y, the first result would
        // replace the second input.
        for (std::size_t i = 0; i < job.inputs.size(); ++i)
            inputKeys.emplace(FileKey(job.inputs[i]), i);
        for (const std::string& in : job.inputs) {
            std::string out;
            Format written = Format::Unknown;
            if (!OutputPathFor(in, o.outDir, format, out, error, &written, UnderWineOnLinux() ? '/' : '\\'))
                return false;
            const auto replaced = inputKeys.find(FileKey(out));
            if (replaced != inputKeys.end()) {
                const std::string& victim = job.inputs[replaced->second];
                error =
                    (victim == in ? in + " would be replaced by its own result"
                                  : in + "'s result would replace the input " + victim) +
                    " (choose another --out-dir; to filter a file in place, apply IN IN, which replaces it "
                    "atomically)";
                return false;
            }
            job.outputs.push_back(out);
            job.formats.push_back(written);
        }
        // Inputs from different folders can share a name: a\x.png and b\x.png both become x.png in
        // DIR. Outputs were added in input order, so the indexes found here fit job.inputs too.
        const auto same = FindSameOutput(job.outputs, FileKey);
        if (same.first >= 0) {
            error = job.inputs[same.first] + " and " + job.inputs[same.second] +
                    " would both be written to " + job.outputs[same.second];
            return false;
        }
    } else {
        job.inputs = {files[0]};
        job.outputs = {files[1]};
        const DWORD attributes = GetFileAttributesW(Widen(job.outputs[0]).c_str());
        // An OUT that does not exist gives INVALID_FILE_ATTRIBUTES, which has all bits set and
        // would pass for a folder without the first test.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = job.outputs[0] + " is a folder (to write into a folder, use IN... --out-dir DIR)";
            return false;
        }
        const std::string problem = WindowsNameProblem(BaseName(job.outputs[0]));
        if (!problem.empty()) {
            error = "cannot write " + job.outputs[0] + ": " + problem;
            return false;
        }
        job.formats = {FormatOf(job.outputs[0])};
        if (job.formats[0] == Format::Unknown) {
            error = "cannot tell the format of " + job.outputs[0] + " (use " +
                    ListFormats(FormatListing::Extensions, ", ", " or ") + ")";
            return false;
        }
    }
    for (const std::string& text : o.regions) {
        Region region;
        // Only the text is checked here; whether a region meets a picture is known once that
        // picture is decoded.
        if (!ParseRegion(text, region, error)) return false;
        job.regions.push_back(region);
    }
    int n = 0;
    if (!o.jobs.empty() && !ParseNumberOption(o.jobs, 1, kMaxWorkers, n)) {
        error = "-j takes a number of threads, " + Range(1, kMaxWorkers) + " (got '" + o.jobs + "')";
        return false;
    }
    // n is still 0 when -j is absent, because a given value starts at 1. hardware_concurrency may
    // return 0, hence the max.
    job.workers = n > 0 ? static_cast<unsigned>(n) : std::max(1u, std::thread::hardware_concurrency());
    // There is at least one input by now, so at least one worker remains: -j 8 with 3 files gives
    // 3.
    job.workers =
        std::min<unsigned>(job.workers, static_cast<unsigned>(job.inputs.size())); // no idle threads
    // The number goes straight into the job, and an absent option leaves the default there. The
    // options below work the same way.
    if (!o.pngLevel.empty() &&
        !ParseNumberOption(o.pngLevel, kMinPngLevel, kMaxPngLevel, job.encode.pngLevel)) {
        error = "--png-level takes " + Range(kMinPngLevel, kMaxPngLevel) + " (got '" + o.pngLevel + "')";
        return false;
    }
    if (!o.jpegQuality.empty() &&
        !ParseNumberOption(o.jpegQuality, kMinJpegQuality, kMaxJpegQuality, job.encode.jpegQuality)) {
        error = "--jpeg-quality takes " + Range(kMinJpegQuality, kMaxJpegQuality) + " (got '" +
                o.jpegQuality + "')";
        return false;
    }
    if (!o.jpegSampling.empty() && !ParseJpegSampling(o.jpegSampling, job.encode.jpegSampling)) {
        error = "--jpeg-sampling takes 444, 422 or 420 (got '" + o.jpegSampling + "')";
        return false;
    }
    if (!o.maxPixels.empty() && !ParsePixelCount(o.maxPixels, job.decode.maxPixels)) {
        error = "--max-pixels takes a number of pixels, 1 to " + std::to_string(kMostMaxPixels) + " (got '" +
                o.maxPixels + "')";
        return false;
    }
    job.encode.metadata.strip = o.strip;
    job.encode.metadata.stripLocation = o.stripLocation;
    return true;
}

// The names in a --files-from list: one a line (UTF-8, a byte-order mark and CR LF allowed, empty lines
// skipped); "-" reads standard input.
bool ReadFileList(const std::string& list, std::vector<std::string>& files, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (list == "-") {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[65536];
        DWORD got = 0;
        // A pipe delivers its data in pieces, so this reads until nothing comes. Once the writer
        // has closed its end ReadFile returns false, which ends the list as 0 bytes would.
        while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
    } else if (!ReadFileBytes(list, bytes, error)) {
        error = "--files-from: " + error;
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // Left in, the mark would become part of the first name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The last line needs no line feed: end becomes the size, and at = end + 1 then ends the
        // loop.
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(at, end - at);
        if (!name.empty() && name.back() == '\r') name.pop_back();
        // A NUL is valid UTF-8 but would cut the name short wherever it is passed on as a C
        // string.
        if (!IsUtf8(name) || name.find('\0') != std::string::npos) {
            error = "--files-from " + list + ": a line after " + std::to_string(files.size()) +
                    " names is not UTF-8 text";
            return false;
        }
        if (!name.empty()) files.push_back(name);
        at = end + 1;
    }
    return true;
}

// DIR and the folders above it that are missing, as mkdir -p does.
bool CreateFolders(const std::string& dir, std::string& error) {
    const std::wstring wide = Widen(dir);
    // Stops at each separator and once more at the end, so out\a\b tries out, then out\a, then
    // out\a\b.
    for (std::size_t at = 0; at <= wide.size(); ++at) {
        if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
        const std::wstring part = wide.substr(0, at);
        // Nothing to create before a leading separator, for a drive such as C:, or between doubled
        // separators.
        if (part.empty() || part.back() == L':' || part.back() == L'\\' || part.back() == L'/') continue;
        if (CreateDirectoryW(part.c_str(), nullptr)) continue;
        // A folder that already exists fails to be created too, so the attributes decide whether
        // this is an error. The code is fetched first because GetFileAttributesW can overwrite it.
        const DWORD why = GetLastError();
        const DWORD attributes = GetFileAttributesW(part.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string shown = Narrow(part);
        error = attributes != INVALID_FILE_ATTRIBUTES
                    ? "--out-dir " + dir + ": " + shown + " is a file, not a directory"
                    : "cannot create the directory " + shown + ": " + DescribeError(why);
        return false;
    }
    return true;
}

// An input must be a file: a pipe or a device would read as whatever arrives, or as nothing.
bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string name = BaseName(path);
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        // Windows would open the name without them: another file than the one named, under Wine too.
        error = "cannot read " + path + ": Windows drops a file name's trailing dots and spaces";
        return false;
    }
    // Access 0 asks for neither reading nor writing, which is enough to learn the type.
    const HANDLE h =
        CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    // A failed open is not reported here: ReadFileBytes below tries the path again and its result
    // is what counts.
    if (h != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) {
            error = "cannot read " + path + ": a pipe or a device, not a file";
            return false;
        }
    }
    return ReadFileBytes(path, bytes, error);
}

} // namespace

// Goes from checks to changes: the options and any saved settings directory are tested before
// CreateFolders, so a mistyped option leaves no new output folder behind.
int ApplyCommand(const ApplyOptions& o, FilterPlugin& plugin) {
    ApplyJob job;
    std::string error;
    std::vector<std::string> files = o.files;
    // Names from the list follow those on the command line and count the same: without --out-dir,
    // a list of two is IN and OUT.
    if (!o.filesFrom.empty() && !ReadFileList(o.filesFrom, files, error)) return Fail(kExitUsage, error);
    if (!PlanApply(o, files, job, error)) return UsageError(error);
    zq::MosaicSettings block{};
    if (!o.block.empty() && !ParseBlock(o.block, block, error)) return UsageError(error);
    std::string directory;
    if (o.block.empty() &&
        !PluginDirectory(o.settings.empty() ? DefaultSettingsDirectory() : o.settings, directory, error))
        return Fail(kExitUsage, error);
    const bool many = !o.outDir.empty();
    if (many && !CreateFolders(o.outDir, error)) return Fail(kExitUsage, error);
    // Declared outside the if so that it lives through the filter runs that are given its
    // directory.
    RunSettingsFolder runSettings;
    if (!o.block.empty()) {
        if (!runSettings.Create(block, error) || !PluginDirectory(runSettings.path(), directory, error))
            return Fail(kExitUsage, error);
    }

    ProgressDisplay progress(!o.quiet && IsConsole(Stream::Err));
    const std::size_t count = job.inputs.size();
    // Notes, errors and the count on stderr; a line per file done on stdout, for a script to read.
    // A batch reports its files in order, so a finished file can wait behind a slower one before it: on an
    // interrupt those are named here, or the user would not know they are written.
    std::mutex reportMutex;
    // Workers set written and the calling thread sets reported, so both are touched only under
    // reportMutex once the job runs.
    std::vector<char> written(count), reported(count);
    // Declared after the locals it refers to, so it is destroyed before them.
    const ScopedInterruptNotice notice([&] {
        progress.Clear();
        if (!many) return;
        std::lock_guard<std::mutex> lock(reportMutex);
        for (std::size_t i = 0; i < count; ++i)
            if (written[i] && !reported[i])
                Write(Stream::Out,
                      job.inputs[i] + " -> " + job.outputs[i] + " (written before the interrupt)\n");
    });
    auto line = [&](const std::string& text) {
        progress.Clear();
        Write(Stream::Err, text + "\n");
    };
    auto result = [&](const std::string& text) {
        progress.Clear();
        Write(Stream::Out, text + "\n");
    };
    ApplyHooks hooks;
    hooks.read = ReadInput;
    hooks.write = [&](std::size_t i, const std::string& path, const ApplyHooks::Produce& produce,
                      std::string& why) {
        // Marked inside the rename's commit: an interrupt right after the rename still names the file.
        return WriteFileAtomically(path, produce, why, many, [&] {
            std::lock_guard<std::mutex> lock(reportMutex);
            written[i] = 1;
        });
    };
    hooks.pack = ToDib;
    hooks.unpack = FromDib;
    hooks.packedMemory = &GuardedMemory();
    // One runner serves all files, which works because the pipeline calls the filter on one
    // thread, one file at a time.
    FilterRunner runner([&progress](int percent) { progress.Percent(percent); });
    // For the test of what an exception nothing catches leaves behind: nothing, as after an interrupt.
    const bool terminateForTest = GetEnvironmentVariableW(L"ZQHOST_TEST_TERMINATE_IN_FILTER", nullptr, 0) > 0;
    hooks.filter = [&](std::size_t i, PackedBytes& dib, std::string& why) {
        if (terminateForTest) std::terminate();
        const int result = runner.Run(plugin, dib, directory, why);
        // A refusal gets its text here, while a negative result keeps the runner's reason behind
        // the file's name. So 1 is Done, 0 is Refused and -1 is Failed.
        if (result == 0) why = "the filter refused " + job.inputs[i];
        if (result < 0) why = job.inputs[i] + ": " + why;
        return result > 0 ? FileResult::Done : result == 0 ? FileResult::Refused : FileResult::Failed;
    };
    // The reading and writing hooks stay unset for a batch: several workers would report different
    // files to the one display at once.
    if (many) {
        hooks.filtering = [&](std::size_t i) {
            progress.Step("file " + std::to_string(i + 1) + " of " + std::to_string(count) + ": filtering " +
                              BaseName(job.inputs[i]),
                          true);
        };
    } else {
        // One file: its reading and writing are what the user waits for.
        hooks.reading = [&](std::size_t i, int percent) {
            // ApplyFiles sends -1 once before it decodes; the percentages follow.
            if (percent < 0)
                progress.Step("reading " + BaseName(job.inputs[i]));
            else
                progress.Percent(percent);
        };
        hooks.filtering = [&](std::size_t) { progress.Step("filtering", true); };
        hooks.writing = [&](std::size_t i) { progress.Step("writing " + BaseName(job.outputs[i])); };
    }
    std::size_t failed = 0;
    hooks.finished = [&](std::size_t i, const FileOutcome& outcome) {
        {
            std::lock_guard<std::mutex> lock(reportMutex);
            reported[i] = 1;
        }
        for (const std::string& note : outcome.notes)
            line("zqhost: " + job.inputs[i] + ": " + note);
        if (outcome.result != FileResult::Done) {
            // Refusals count as failed here too; only BatchExitCode tells them apart. No lock is
            // needed, as this runs on the calling thread.
            ++failed;
            line("zqhost: " + outcome.error);
        } else if (many && !o.quiet) {
            result(job.inputs[i] + " -> " + job.outputs[i] + " (" + outcome.detail + ")");
        }
    };
    const DWORD start = GetTickCount();
    const std::vector<FileOutcome> outcomes = ApplyFiles(job, hooks);
    // Unsigned subtraction stays right when the tick count wraps past 2^32: from 4294967000 to 704
    // is 1000 ms, so 1.0 s.
    const double seconds = (GetTickCount() - start) / 1000.0;
    progress.Clear();
    char text[200];
    if (!many && failed == 0 && !o.quiet) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        result("wrote " + job.outputs[0] + " (" + outcomes[0].detail + ", " + text + ")");
    }
    // With --quiet the count appears only if a file failed.
    if (many && (!o.quiet || failed > 0))
        line("zqhost: " + std::to_string(count - failed) + " of " + std::to_string(count) + " files done" +
             (failed > 0 ? ", " + std::to_string(failed) + " failed" : ""));
    if (o.times) {
        // Workers overlap, so these sums can exceed the time in all: four reads of 1 s on four
        // threads add up to 4 s but take about 1 s.
        double read = 0, filter = 0, write = 0;
        for (const FileOutcome& outcome : outcomes) {
            read += outcome.decodeSeconds;
            filter += outcome.filterSeconds;
            write += outcome.encodeSeconds;
        }
        std::snprintf(
            text, sizeof text,
            "zqhost: times: read %.2f s, filter %.2f s, write %.2f s (summed over files); %.2f s in all, "
            "%u worker threads",
            read, filter, write, seconds, job.workers);
        line(text);
    }
    return BatchExitCode(outcomes);
}

} // namespace zqhost
