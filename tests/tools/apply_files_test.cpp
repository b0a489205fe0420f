// The apply job over files in memory with a stand-in filter: formats, a corrupt file among good ones, a
// refusal, regions in order and clipped, orientation and metadata on the way through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory_resource>
#include <mutex>

#include "apply_files.h"
#include "photo.h"
#include "metadata_fixtures.h"
#include "photo_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::FileResult;
using zqhost::Format;
using zqhost::Image;
using zqhost::PackedBytes;

// The stand-in filter's form: the colours only, with the size in front.
void Pack(const Image& picture, PackedBytes& packed) {
    // Clearing first puts the two size bytes at indexes 0 and 1 whatever the buffer held before.
    // Unpack, Invert and the filters in the tests all count on that layout.
    packed.clear();
    // The reserve is an upper bound, since the fourth byte of a four-channel pixel is left out:
    // such a picture of 4x6 reserves 98 bytes and fills 74. Without it push_back would grow the
    // buffer and hold an old and a new block for a moment, which would upset the limit on living
    // blocks in the last test.
    packed.reserve(2 + picture.pixels.size()); // one block, as the host's DIB is
    // Each side is cut to one byte, so a picture must stay below 256 pixels each way for the size
    // to read back. The largest here is 40x30.
    packed.push_back(static_cast<std::uint8_t>(picture.width));
    packed.push_back(static_cast<std::uint8_t>(picture.height));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        if (picture.channels == 3 || i % 4 != 3) packed.push_back(picture.pixels[i]);
}
// Writes the colours back into a picture that already has its size and channel count. The index
// into the packed bytes moves on for colour bytes alone, mirroring the skip in Pack, so a fourth
// byte keeps the value it had.
void Unpack(const PackedBytes& packed, Image& picture) {
    // ASSERT_EQ leaves this function and not the test: on a wrong width the test is marked as
    // failed and goes on with the picture unfiltered.
    ASSERT_EQ(packed[0], static_cast<std::uint8_t>(picture.width));
    for (std::size_t i = 0, at = 2; i < picture.pixels.size(); ++i)
        if (picture.channels == 3 || i % 4 != 3) picture.pixels[i] = packed[at++];
}

// The stand-in filter: every colour byte inverted.
FileResult Invert(PackedBytes& packed, std::string&) {
    // Starts after the size bytes. Inverting twice restores a byte, 255 - (255 - v) = v, and the
    // test with overlapping regions builds on that.
    for (std::size_t i = 2; i < packed.size(); ++i)
        packed[i] = static_cast<std::uint8_t>(255 - packed[i]);
    return FileResult::Done;
}
Image Inverted(const Image& picture) {
    PackedBytes packed;
    Pack(picture, packed);
    std::string unused;
    Invert(packed, unused);
    // The copy supplies what the packed form does not carry: dimensions, channel count and any
    // fourth bytes.
    Image out = picture;
    Unpack(packed, out);
    return out;
}

// Files in memory, shared by the worker threads.
struct MemoryFiles {
    // Guards the map inside the read and write hooks. Decode and the test bodies use the map
    // without it, so they must do so before or after ApplyFiles, not while it runs.
    std::mutex mutex;
    std::map<std::string, Bytes> files;
    // The read and write hooks hold a pointer to this object, so it has to stay in place and
    // outlive them. The filter is left unset for each test to supply.
    zqhost::ApplyHooks Hooks() {
        zqhost::ApplyHooks h;
        h.pack = Pack;
        h.unpack = Unpack;
        h.read = [this](const std::string& path, Bytes& bytes, std::string& error) {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = files.find(path);
            if (it == files.end()) {
                error = "cannot open " + path;
                return false;
            }
            // Copied under the lock, so the caller works on bytes of its own even when two jobs
            // read the same path, as the first test does with a.png.
            bytes = it->second;
            return true;
        };
        h.write = [this](std::size_t, const std::string& path, const zqhost::ApplyHooks::Produce& produce,
                         std::string& error) {
            Bytes bytes;
            std::string reason;
            // The bytes are produced before the path is judged, so a failed encoding reports its
            // own reason, and "no room" is used when there is none. It also happens outside the
            // lock, so a worker that encodes does not hold up the others.
            if (!produce(bytes, reason) || path.find("unwritable") != std::string::npos) {
                error = "cannot write " + path + ": " + (reason.empty() ? "no room" : reason);
                return false;
            }
            // Reached on success alone: after a failure the map has no entry for the path, which
            // is what the count() checks in the tests look for.
            std::lock_guard<std::mutex> lock(mutex);
            files[path] = bytes;
            return true;
        };
        return h;
    }
    // Indexing the map adds an empty entry for a path that was not written, after which count()
    // gives 1 for it. Check for a missing output before decoding it.
    Image Decode(const std::string& path) {
        Image image;
        std::string error;
        EXPECT_TRUE(zqhost::DecodeImage(files[path].data(), files[path].size(), image, error))
            << path << error;
        return image;
    }
};

Bytes Encode(const Image& image, Format format) {
    Bytes bytes;
    std::string error;
    // EXPECT and not ASSERT, because googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(zqhost::EncodeImage(image, format, {}, bytes, error));
    return bytes;
}

TEST(ApplyFiles, GoodFilesAreFilteredAndABadOneIsReportedWithoutOutput) {
    MemoryFiles fs;
    const Image a = zqtest::PositionImage(9, 5), b = zqtest::PositionImage(4, 6, 4);
    fs.files["a.png"] = Encode(a, Format::Png);
    fs.files["b.bmp"] = Encode(b, Format::Bmp);
    // Begins like a PNG signature and then departs from it, so neither the name nor the first four
    // bytes may be enough for the file to pass.
    fs.files["c.png"] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    fs.files["d.tga"] = Encode(a, Format::Tga);
    zqhost::ApplyJob job;
    // Entry i of inputs, outputs and formats belongs together. Index 2 fails in decoding, 3 in
    // reading and 5 in writing, although 5 reads the same good file as 0; index 4 changes format
    // from TGA to PPM.
    job.inputs = {"a.png", "b.bmp", "c.png", "missing.ppm", "d.tga", "a.png"};
    job.outputs = {"o/a.png", "o/b.bmp", "o/c.png", "o/missing.ppm", "o/d.ppm", "o/unwritable.png"};
    job.formats = {Format::Png, Format::Bmp, Format::Png, Format::Ppm, Format::Ppm, Format::Png};
    job.workers = 3;
    zqhost::ApplyHooks hooks = fs.Hooks();
    hooks.filter = [](std::size_t, PackedBytes& packed, std::string& error) { return Invert(packed, error); };
    std::vector<std::size_t> order;
    // Pushed without a lock, so the test needs these calls to come one at a time. Failed files
    // must be reported too, in input order, though three workers may finish them in another.
    hooks.finished = [&](std::size_t i, const zqhost::FileOutcome&) { order.push_back(i); };
    const auto outcomes = zqhost::ApplyFiles(job, hooks);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    const Image invertedA = Inverted(a), invertedB = Inverted(b);
    EXPECT_EQ(fs.Decode("o/a.png").pixels, invertedA.pixels);
    EXPECT_EQ(fs.Decode("o/b.bmp").pixels, invertedB.pixels);
    EXPECT_EQ(fs.Decode("o/d.ppm").pixels, invertedA.pixels);
    EXPECT_EQ(fs.files.count("o/c.png"), 0u);
    EXPECT_EQ(fs.files.count("o/missing.ppm"), 0u);
    EXPECT_EQ(outcomes[2].result, FileResult::Failed);
    // find() returning 0 means that the message starts with this text; whatever detail follows is
    // left open.
    EXPECT_EQ(outcomes[2].error.find("c.png: not an image of a known format"), 0u) << outcomes[2].error;
    EXPECT_EQ(outcomes[3].error, "cannot open missing.ppm");
    EXPECT_EQ(outcomes[5].error, "cannot write o/unwritable.png: no room");
    EXPECT_EQ(zqhost::BatchExitCode(outcomes), 2);
}

TEST(ApplyFiles, ARefusalLeavesNoOutputAndGivesStatus1) {
    MemoryFiles fs;
    fs.files["a.png"] = Encode(zqtest::PositionImage(3, 3), Format::Png);
    zqhost::ApplyJob job;
    job.inputs = {"a.png"};
    job.outputs = {"o.png"};
    job.formats = {Format::Png};
    zqhost::ApplyHooks hooks = fs.Hooks();
    hooks.filter = [](std::size_t, PackedBytes&, std::string& error) {
        // The filter gives both an error text and Refused. Unlike a failure, which makes the batch
        // status 2, a refusal on its own makes it 1.
        error = "the filter refused the image";
        return FileResult::Refused;
    };
    const auto outcomes = zqhost::ApplyFiles(job, hooks);
    EXPECT_EQ(outcomes[0].result, FileResult::Refused);
    EXPECT_EQ(fs.files.count("o.png"), 0u);
    EXPECT_EQ(zqhost::BatchExitCode(outcomes), 1);
}

TEST(ApplyFiles, RegionsAreHandedOverClippedAndInOrderTheRestUntouched) {
    MemoryFiles fs;
    const Image picture = zqtest::PositionImage(20, 10);
    fs.files["p.png"] = Encode(picture, Format::Png);
    zqhost::ApplyJob job;
    job.inputs = {"p.png"};
    job.outputs = {"o.png"};
    job.formats = {Format::Png};
    // Each region is x, y, width, height. In a 20x10 picture the second is cut to 20 - 4 = 16 by
    // 10 - 3 = 7, and the third, which spans -3 to 0 on both axes, leaves the single pixel at 0,0.
    job.regions = {{2, 1, 5, 4}, {4, 3, 30, 30}, {-3, -3, 4, 4}};
    zqhost::ApplyHooks hooks = fs.Hooks();
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    hooks.filter = [&](std::size_t, PackedBytes& part, std::string& error) {
        // Pack's size bytes show what the filter was handed: one call per region, with the clipped
        // size, in the order given even where regions overlap.
        sizes.emplace_back(part[0], part[1]);
        return Invert(part, error);
    };
    const auto outcomes = zqhost::ApplyFiles(job, hooks);
    ASSERT_EQ(outcomes[0].result, FileResult::Done) << outcomes[0].error;
    EXPECT_EQ(sizes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 4}, {16, 7}, {1, 1}}));
    EXPECT_EQ(outcomes[0].notes,
              (std::vector<std::string>{
                  "region 4,3,30,30 lies partly outside the picture (20x10): filtered as 4,3,16,7",
                  "region -3,-3,4,4 lies partly outside the picture (20x10): filtered as 0,0,1,1"}));
    const Image out = fs.Decode("o.png");
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // Counts the regions that cover the pixel. Pixel 5,3 lies in the first two, so it is
            // inverted twice and must equal the original; 0,0 lies in the third alone and must be
            // inverted. This holds if each region is cut from the picture as the previous one left
            // it; cut from the original, 5,3 would come out inverted once.
            const int times = (x >= 2 && x < 7 && y >= 1 && y < 5) + (x >= 4 && y >= 3) + (x == 0 && y == 0);
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t v = picture.pixels[(y * 20 + x) * 3 + c];
                // ASSERT stops at the first wrong byte, where EXPECT could print up to 600
                // messages.
                ASSERT_EQ(out.pixels[(y * 20 + x) * 3 + c], times % 2 ? 255 - v : v) << x << "," << y;
            }
        }
}

// For redaction a region left in the clear must not look finished: the file fails and is not written, also
// when an earlier region was filtered, and the next file goes on.
TEST(ApplyFiles, ARegionThatMissesThePictureFailsThatFileOnly) {
    MemoryFiles fs;
    fs.files["small.png"] = Encode(zqtest::PositionImage(20, 10), Format::Png);
    fs.files["large.png"] = Encode(zqtest::PositionImage(40, 30), Format::Png);
    zqhost::ApplyJob job;
    job.inputs = {"small.png", "large.png"};
    job.outputs = {"o1.png", "o2.png"};
    job.formats = {Format::Png, Format::Png};
    // The second region starts at x = 25, beyond the small picture's 20 columns but inside the
    // large one's 40. The first fits both.
    job.regions = {{1, 1, 4, 4}, {25, 12, 5, 5}};
    zqhost::ApplyHooks hooks = fs.Hooks();
    int calls = 0;
    hooks.filter = [&](std::size_t, PackedBytes& part, std::string& error) {
        ++calls;
        return Invert(part, error);
    };
    const auto outcomes = zqhost::ApplyFiles(job, hooks);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, FileResult::Failed);
    EXPECT_EQ(outcomes[0].error,
              "small.png: region 25,12,5,5 lies outside the picture (20x10), so nothing of it was filtered");
    EXPECT_EQ(fs.files.count("o1.png"), 0u);
    EXPECT_EQ(outcomes[1].result, FileResult::Done) << outcomes[1].error;
    EXPECT_EQ(fs.files.count("o2.png"), 1u);
    // One call for the small picture, whose first region was filtered before the second was found
    // to miss, and two for the large one.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(zqhost::BatchExitCode(outcomes), 2);
}

TEST(ApplyFiles, AnUprightJpegKeepsItsMetadataWithOrientation1) {
    MemoryFiles fs;
    const Image upright = zqtest::PositionImage(6, 4);
    // Orientation 6 in EXIF means that a viewer turns the stored picture a quarter to show it, so
    // the upright 6x4 picture is stored as 4x6.
    Bytes jpeg = Encode(zqtest::StoredForOrientation(upright, 6), Format::Jpeg);
    zqhost::ImageMetadata m;
    m.exif = zqtest::MakeExif(6);
    m.icc = zqtest::MakeIccProfile("RGB ");
    std::string error;
    fs.files["in.jpg"] = zqtest::WithSegments(jpeg, {zqtest::ExifSegment(m.exif), zqtest::IccSegment(m.icc)});
    zqhost::ApplyJob job;
    job.inputs = {"in.jpg"};
    job.outputs = {"out.jpg"};
    job.formats = {Format::Jpeg};
    zqhost::ApplyHooks hooks = fs.Hooks();
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    // Changes nothing and records the size alone. The test compares no pixels, as JPEG does not
    // keep them exactly.
    hooks.filter = [&](std::size_t, PackedBytes& part, std::string&) {
        sizes.emplace_back(part[0], part[1]);
        return FileResult::Done;
    };
    ASSERT_EQ(zqhost::ApplyFiles(job, hooks)[0].result, FileResult::Done);
    EXPECT_EQ(sizes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{6, 4}}))
        << "upright before the filter";
    zqhost::ImageMetadata back;
    ASSERT_TRUE(
        zqhost::ReadJpegMetadata(fs.files["out.jpg"].data(), fs.files["out.jpg"].size(), back, error));
    // The pixels are upright by now, so a tag still saying 6 would make a viewer turn them again.
    // The EXIF block must otherwise match the one built for orientation 1 byte for byte, and the
    // colour profile must be the same as before.
    EXPECT_EQ(back.orientation, 1);
    EXPECT_EQ(back.exif, zqtest::MakeExif(1));
    EXPECT_EQ(back.icc, m.icc);
    EXPECT_EQ(fs.Decode("out.jpg").width, 6);
}

} // namespace

// The host gives its plug-in only memory it guards: every packed picture, whole or a region's, must come from
// the hooks' resource, and each must be given back whatever became of its file.
TEST(ApplyFiles, PackedPicturesComeFromTheHooksMemoryAndAreAllGivenBack) {
    // Passes each request on to the ordinary heap and counts: blocks living now, the highest
    // number that lived at once, and blocks made in total. The counters are atomic because worker
    // threads may allocate at the same time.
    class Counting : public std::pmr::memory_resource {
      public:
        std::atomic<int> alive{0}, most{0}, made{0};

      private:
        void* do_allocate(std::size_t bytes, std::size_t alignment) override {
            const int now = ++alive;
            ++made;
            // Raises the highest count to now if it is still lower. A failed exchange reloads
            // seen, so with now = 3 the loop ends as soon as another thread has stored 3 or more.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        }
        void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
            --alive;
            std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        }
        // Equal to itself alone, so a block from one instance is not taken as one that another
        // instance may free.
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
            return &other == this;
        }
    };
    for (const bool regions : {false, true}) {
        MemoryFiles fs;
        zqhost::ApplyJob job;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png";
            fs.files[name] = Encode(zqtest::PositionImage(6 + i, 5), Format::Png);
            job.inputs.push_back(name);
            job.outputs.push_back("o/" + name);
            job.formats.push_back(Format::Png);
        }
        if (regions) job.regions = {{0, 0, 2, 2}, {1, 1, 3, 3}};
        job.workers = 2;
        // A new one for each pass, so the counts start at zero, and declared before the hooks that
        // point to it.
        Counting memory;
        zqhost::ApplyHooks hooks = fs.Hooks();
        hooks.packedMemory = &memory;
        int foreign = 0;
        // Done, refused, failed and thrown, in turn.
        hooks.filter = [&](std::size_t i, PackedBytes& packed, std::string& error) {
            if (packed.get_allocator().resource() != &memory) ++foreign;
            if (i % 4 == 1) return FileResult::Refused;
            if (i % 4 == 2) return FileResult::Failed;
            if (i % 4 == 3) throw std::runtime_error("thrown");
            return Invert(packed, error);
        };
        const auto outcomes = zqhost::ApplyFiles(job, hooks);
        EXPECT_EQ(foreign, 0) << "regions " << regions;
        // Each of the eight files reaches the filter, whatever the filter then does, so each needs
        // at least one packed buffer.
        EXPECT_GE(memory.made.load(), 8) << "regions " << regions;
        EXPECT_EQ(memory.alive.load(), 0) << "regions " << regions << ": left allocated";
        // One per item the pipeline holds (workers + 2), a region's one at a time beside them.
        EXPECT_LE(memory.most.load(), regions ? 1 : 4) << "regions " << regions;
        EXPECT_EQ(outcomes[0].result, FileResult::Done) << outcomes[0].error;
        EXPECT_EQ(outcomes[3].result, FileResult::Failed);
    }
}
