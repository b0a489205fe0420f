// `zqhost apply`: files read, turned upright, filtered whole or region by region, and written with their
// metadata, through the batch pipeline. Portable: the file access and the filter are the caller's, so the
// whole job is tested natively with files in memory and a stand-in filter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include "batch_pipeline.h"
#include "image_codec.h"
#include "region.h"

namespace zqhost {

// The most worker threads -j gives a job.
constexpr unsigned kMaxWorkers = 256;

struct ApplyJob {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs; // one per input
    std::vector<Format> formats;      // one per output, from its extension; Unknown ones fail to encode
    std::vector<Region> regions;      // in order; none: the whole picture
    EncodeOptions encode;
    DecodeLimits decode; // --max-pixels
    unsigned workers = 1;
};

// A picture in the filter's own form.
using PackedBytes = std::pmr::vector<std::uint8_t>;

struct ApplyHooks {
    // On worker threads: a whole file in; a whole file out (all or nothing), its bytes from `produce` (false
    // with the reason), `i` the file's place in the job. False with `error` naming the file.
    using Produce = std::function<bool(std::vector<std::uint8_t>& bytes, std::string& reason)>;
    std::function<bool(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)> read;
    std::function<bool(std::size_t i, const std::string& path, const Produce& produce, std::string& error)>
        write;
    // The picture in the filter's own form (a DIB for a plug-in) and back: only the colours come back. Done
    // on worker threads where the whole picture is filtered, so the calling thread only filters.
    // `packed` comes empty, made with `packedMemory`, and lives until the file is through (one per item the
    // pipeline holds; a region's only for its filtering).
    std::function<void(const Image& picture, PackedBytes& packed)> pack;
    std::function<void(const PackedBytes& packed, Image& picture)> unpack;
    std::pmr::memory_resource* packedMemory = std::pmr::new_delete_resource();
    // On the calling thread, one call at a time, for file `index`. Done, Refused, or Failed with `error`;
    // unless Done, `packed` is dropped.
    std::function<FileResult(std::size_t index, PackedBytes& packed, std::string& error)> filter;
    // Optional, on worker threads: file `index` is being read (with the percentage decoded) or written.
    std::function<void(std::size_t index, int percent)> reading;
    std::function<void(std::size_t index)> writing;
    // Optional, on the calling thread: file `index` is about to be filtered; then, in file order, it is
    // through.
    std::function<void(std::size_t index)> filtering;
    std::function<void(std::size_t index, const FileOutcome& outcome)> finished;
};

// Runs the job; one outcome per input, in order. A region that misses a picture fails that file.
std::vector<FileOutcome> ApplyFiles(const ApplyJob& job, const ApplyHooks& hooks);

// "X,Y,W,H" for messages.
std::string RegionText(const Region& region);

} // namespace zqhost
