/*
 * Builds the decode, filter and encode steps for a list of pictures and lets the pipeline carry
 * one Photo per file through them. File access and the filter itself come from the hooks, so the
 * steps only turn bytes into pixels and back and cut out regions. A step that fails says so in its
 * return value and leaves the reason in outcome.error; remarks that do not stop the file go to
 * outcome.notes.
 */
#include "apply_files.h"

#include "photo.h"

namespace zqhost {

std::string RegionText(const Region& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

std::vector<FileOutcome> ApplyFiles(const ApplyJob& job, const ApplyHooks& hooks) {
    PipelineSteps<Photo> steps;
    steps.decode = [&](std::size_t i, Photo& photo, FileOutcome& outcome) {
        std::vector<std::uint8_t> bytes;
        if (!hooks.read(job.inputs[i], bytes, outcome.error)) return false;
        if (!DecodePhoto(bytes.data(), bytes.size(), photo, outcome.notes, outcome.error)) {
            outcome.error = job.inputs[i] + " is " + outcome.error;
            return false;
        }
        return true;
    };
    steps.filter = [&](std::size_t i, Photo& photo, FileOutcome& outcome) {
        if (hooks.filtering) hooks.filtering(i);
        // Without regions the filter works on the decoded picture itself, so there is nothing to
        // cut out or put back.
        if (job.regions.empty()) return hooks.filter(photo.image, outcome.error);
        // Each region is a picture of its own to the filter, as an editor hands over a selection: its grid
        // starts at the region's corner and ends at its edges. Later regions see what earlier ones did.
        for (const Region& region : job.regions) {
            Region clipped;
            if (!ClipRegion(region, photo.image.width, photo.image.height, clipped)) {
                outcome.notes.push_back("region " + RegionText(region) + " lies outside the picture (" +
                                        std::to_string(photo.image.width) + "x" +
                                        std::to_string(photo.image.height) + "): skipped");
                continue;
            }
            Image part = CropImage(photo.image, clipped);
            const FileResult result = hooks.filter(part, outcome.error);
            // Leaves before the paste, so what the filter did to this part is dropped and later
            // regions are not tried.
            if (result != FileResult::Done) return result;
            // Pasted by the clipped region, since part has that size and not the one asked for.
            PasteImage(photo.image, part, clipped);
        }
        return FileResult::Done;
    };
    steps.encode = [&](std::size_t i, Photo& photo, FileOutcome& outcome) {
        std::vector<std::uint8_t> bytes;
        const std::string& out = job.outputs[i];
        if (!EncodePhoto(photo, FormatOf(out), job.encode, bytes, outcome.notes, outcome.error)) {
            outcome.error = "cannot write " + out + ": " + outcome.error;
            return false;
        }
        return hooks.write(out, bytes, outcome.error);
    };
    steps.finished = hooks.finished;
    return RunPipeline(job.inputs.size(), job.workers, steps);
}

} // namespace zqhost
