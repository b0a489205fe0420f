#include "apply_files.h"

#include <optional>

#include "photo.h"

namespace zqhost {

std::string RegionText(const Region& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

namespace {
struct Work {
    Photo photo;
    std::optional<PackedBytes> packed; // the whole picture in the filter's form, when there are no regions
};
} // namespace

std::vector<FileOutcome> ApplyFiles(const ApplyJob& job, const ApplyHooks& hooks) {
    const bool whole = job.regions.empty();
    PipelineSteps<Work> steps;
    steps.decode = [&](std::size_t i, Work& work, FileOutcome& outcome) {
        std::vector<std::uint8_t> bytes;
        if (!hooks.read(job.inputs[i], bytes, outcome.error)) return false;
        Image& image = work.photo.image;
        std::function<void(int)> progress;
        if (hooks.reading) {
            hooks.reading(i, -1);
            progress = [&](int percent) { hooks.reading(i, percent); };
        }
        if (!DecodePhoto(bytes.data(), bytes.size(), work.photo, outcome.notes, outcome.error, progress,
                         job.decode)) {
            outcome.error = job.inputs[i] + ": " + outcome.error;
            return false;
        }
        if (whole) {
            hooks.pack(image, work.packed.emplace(hooks.packedMemory));
            // The colours live in the packed form until the filter is through; alpha stays here.
            if (image.channels == 3) std::vector<std::uint8_t>().swap(image.pixels);
        }
        return true;
    };
    steps.filter = [&](std::size_t i, Work& work, FileOutcome& outcome) {
        if (hooks.filtering) hooks.filtering(i);
        if (whole) return hooks.filter(i, *work.packed, outcome.error);
        Photo& photo = work.photo;
        // Each region is a picture of its own to the filter, as an editor hands over a selection: its grid
        // starts at the region's corner and ends at its edges. Later regions see what earlier ones did.
        for (const Region& region : job.regions) {
            Region clipped;
            // What the user meant to hide would stay in the clear: the file fails, it is not written.
            if (!ClipRegion(region, photo.image.width, photo.image.height, clipped)) {
                outcome.error = job.inputs[i] + ": region " + RegionText(region) +
                                " lies outside the picture (" + std::to_string(photo.image.width) + "x" +
                                std::to_string(photo.image.height) + "), so nothing of it was filtered";
                return FileResult::Failed;
            }
            if (clipped.x != region.x || clipped.y != region.y || clipped.width != region.width ||
                clipped.height != region.height)
                outcome.notes.push_back(
                    "region " + RegionText(region) + " lies partly outside the picture (" +
                    std::to_string(photo.image.width) + "x" + std::to_string(photo.image.height) +
                    "): filtered as " + RegionText(clipped));
            Image part = CropImage(photo.image, clipped);
            PackedBytes packed(hooks.packedMemory);
            hooks.pack(part, packed);
            const FileResult result = hooks.filter(i, packed, outcome.error);
            if (result != FileResult::Done) return result;
            hooks.unpack(packed, part);
            PasteImage(photo.image, part, clipped);
        }
        return FileResult::Done;
    };
    steps.encode = [&](std::size_t i, Work& work, FileOutcome& outcome) {
        Photo& photo = work.photo;
        if (hooks.writing) hooks.writing(i);
        if (whole) {
            Image& image = photo.image;
            image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * image.channels);
            hooks.unpack(*work.packed, image);
            work.packed.reset();
        }
        const std::string& out = job.outputs[i];
        const Format format = i < job.formats.size() ? job.formats[i] : Format::Unknown;
        outcome.detail = std::to_string(photo.image.width) + "x" + std::to_string(photo.image.height);
        return hooks.write(
            i, out,
            [&](std::vector<std::uint8_t>& bytes, std::string& reason) {
                return EncodePhoto(photo, format, job.encode, bytes, outcome.notes, reason);
            },
            outcome.error);
    };
    steps.finished = hooks.finished;
    return RunPipeline(job.inputs.size(), job.workers, steps);
}

} // namespace zqhost
