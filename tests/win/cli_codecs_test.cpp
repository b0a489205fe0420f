// zqhost on files that broke its decoder and on the codec options, through its command line: hostile files
// and batches exit 2 with the reason and no OUT, --max-pixels holds, --jpeg-sampling and grey output reach
// the file, the PNM names write their kinds, --png-level 0 writes the smallest pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "image_codec.h"
#include "module_under_test.h"

namespace {

using zqtest::OtherFiles;
using zqtest::Outcome;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Zqhost;

using Bytes = std::vector<unsigned char>;

// A fixture from the sources (tests/fixtures/), copied into `dir` under its own name.
std::string CopyFixture(const TempDir& dir, const std::string& relative) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // missing fixture therefore fails the test but the copy still goes on with whatever bytes came
    // back.
    bool exists = false;
    const Bytes bytes = zqtest::ReadFileBytes(std::string(ZQ_FIXTURES_DIR) + relative, &exists);
    EXPECT_TRUE(exists) << relative;
    // Only the last component is kept: "hostile/uninit_tga.tga" becomes "uninit_tga.tga". Two
    // fixtures with the same last component would overwrite each other in one folder.
    const std::string name = relative.substr(relative.find_last_of('/') + 1);
    zqtest::WriteFileBytes(dir.File(name.c_str()), bytes);
    return name;
}

// A 16 x 8 grey ramp: a PGM is grey by its kind.
void WriteGreyPgm(const std::string& path) {
    // The single newline after 255 ends the header, and the pixels follow at once as raw bytes.
    // The samples run from 0 to 254 in steps of 2, so all 128 are different and none exceeds the
    // declared maximum. Those above 127 turn negative as char but keep their bits.
    std::string pgm = "P5 16 8 255\n";
    for (int i = 0; i < 16 * 8; ++i)
        pgm += static_cast<char>(i * 2);
    zqtest::WriteFileBytes(path, Bytes(pgm.begin(), pgm.end()));
}

// The loop variable is unsigned so that bytes from 0x80 up, as in a UTF-8 path, compare as large
// values and pass. A tab, carriage return or escape fails; of the control characters only the
// newline is let through.
bool Printable(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    return true;
}

TEST(ZqhostCodecs, HostileFilesExit2WithTheirReasonAndNoOutput) {
    struct Case {
        const char* file;
        const char* reason;
    };
    // Each reason is matched as the beginning of the message, so an entry that stops at "(" leaves
    // the words inside the brackets open, while a longer one also pins which table was at fault.
    const Case cases[] = {
        {"hostile/stb_undefined_huffman_table_crash.jpg",
         "a damaged or unsupported JPEG file (Huffman table"},
        {"hostile/stb_undefined_huffman_table_native_crash.jpg",
         "a damaged or unsupported JPEG file (Huffman"},
        {"hostile/stb_huff_decode_oob_fuzz.jpg", "a damaged or unsupported JPEG file ("},
        {"hostile/stb_dht_overflow_decodes.jpg", "a damaged or unsupported JPEG file (Bogus Huffman table"},
        {"hostile/stb_dht_overflow_fuzz.jpg", "a damaged or unsupported JPEG file (Bogus Huffman table"},
        {"hostile/stb_assert_uninit.jpg", "a damaged or unsupported JPEG file ("},
        {"hostile/uninit_jpeg.jpg", "a damaged or unsupported JPEG file (Quantization table"},
        {"hostile/uninit_header_only.ppm", "a truncated PPM file (it ends early)"},
        {"hostile/uninit_tga.tga", "a truncated TGA file (it ends early)"},
        {"hostile/uninit_pnm.pgm", "a truncated PGM file (it ends early)"},
    };
    TempDir dir;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const std::string name = CopyFixture(dir, c.file);
        names.push_back(name);
        const Outcome o = Zqhost("apply " + Quote(dir.File(name.c_str())) + " " + Quote(dir.File("out.png")));
        EXPECT_EQ(o.exitCode, 2u) << name << ": " << o.err;
        // rfind with position 0 can match only at index 0, so this is a test for a prefix. It
        // returns npos when the message begins differently, even if the reason comes later in it.
        EXPECT_EQ(o.err.rfind("zqhost: " + dir.File(name.c_str()) + ": " + c.reason, 0), 0u) << o.err;
        EXPECT_TRUE(Printable(o.err)) << name;
        EXPECT_EQ(o.out, "") << name;
        EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << name;
    }
    // One folder serves all the cases, so this also catches a temporary file that any of the runs
    // left behind. Comparing counts works because the fixtures have distinct names.
    std::vector<std::string> left = OtherFiles(dir, {});
    EXPECT_EQ(left.size(), names.size()) << "only the inputs";
}

// A picture, then a file whose pixels are missing: the second never gets the first's pixels, it is refused.
TEST(ZqhostCodecs, AShortFileAfterAPictureInABatchIsRefused) {
    const std::pair<const char*, const char*> batches[] = {
        {"hostile/batch-leak/a_secret.ppm", "hostile/batch-leak/b_leak.ppm"},
        {"hostile/batch-leak/tga_secret_17x11.ppm", "hostile/uninit_tga.tga"},
    };
    for (const auto& batch : batches) {
        TempDir dir;
        const std::string secret = CopyFixture(dir, batch.first), leak = CopyFixture(dir, batch.second);
        const Outcome o =
            Zqhost("apply " + Quote(dir.File(secret.c_str())) + " " + Quote(dir.File(leak.c_str())) +
                   " --out-dir " + Quote(dir.File("out")) + " --format png --block 1 -j 1 --quiet");
        // One refused file makes the whole batch exit 2, yet the good picture before it is still
        // written: the checks below want both outcomes from the same run.
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_NE(o.err.find(leak + ": a truncated"), std::string::npos) << o.err;
        // The stem ends at the first dot, so "a_secret.ppm" is looked for as out\a_secret.png, the
        // extension coming from --format. A fixture with a second dot in its name would need
        // another rule here.
        const std::string stem = secret.substr(0, secret.find('.')),
                          leakStem = leak.substr(0, leak.find('.'));
        EXPECT_TRUE(zqtest::FileExists(dir.File(("out\\" + stem + ".png").c_str()))) << o.err;
        EXPECT_FALSE(zqtest::FileExists(dir.File(("out\\" + leakStem + ".png").c_str()))) << o.err;
    }
}

// A PNG of `w` x `h` pixels whose header alone is written: the decoder must refuse it from the header.
Bytes PngDeclaring(std::uint32_t w, std::uint32_t h) {
    // A small valid PNG supplies everything but the size. Its pixel data stays that of a 4 x 4
    // picture, so the file is tiny however large the picture it declares.
    zqhost::Image small = zqtest::RandomImage(4, 4, 3, 5);
    std::vector<std::uint8_t> png;
    std::string error;
    zqhost::EncodeImage(small, zqhost::Format::Png, {}, png, error);
    // After the 8-byte signature and the chunk's length and type, IHDR's width is at 16 and its
    // height at 20, both most significant byte first. 20000 is 0x4E20, stored as 00 00 4E 20.
    for (int k = 0; k < 4; ++k) {
        png[16 + k] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
        png[20 + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
    }
    // The chunk's CRC, so that only the size is wrong.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the chunk's type and its 13 bytes of data, 12 to 28, but not its length. The
    // sum is taken after the size is patched in, and goes to 29, straight after the data.
    for (int i = 12; i < 29; ++i) {
        crc ^= png[i];
        // CRC-32 bit by bit, lowest bit first. 0 - (crc & 1) is all ones when the bit is set and
        // zero otherwise, so the polynomial is applied without a branch.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k)
        png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    return Bytes(png.begin(), png.end());
}

TEST(ZqhostCodecs, MaxPixelsRefusesLargerPicturesAndSaysTheLimit) {
    TempDir dir;
    zqtest::Save(dir.File("in.png"), zqtest::RandomImage(300, 200, 3, 9)); // 60000 pixels
    zqtest::WriteFileBytes(dir.File("huge.png"), PngDeclaring(20000, 20000));
    struct Case {
        std::string args;
        DWORD exitCode;
        std::string err; // the start of it, after "zqhost: "
    };
    const std::string in = Quote(dir.File("in.png")), out = Quote(dir.File("out.png"));
    // The limit is inclusive: 300 x 200 is exactly 60000 and passes, while 59999 refuses the same
    // file. The huge case gives no option and so meets the default of 200 megapixels. The last
    // three must fail as arguments, with no file named in the message.
    const Case cases[] = {
        {"apply " + in + " " + out + " --max-pixels 60000", 0, ""},
        {"apply " + in + " " + out + " --max-pixels 59999", 2,
         dir.File("in.png") + ": a 300x200 PNG (60000 pixels), more than --max-pixels allows (59999 pixels)"},
        {"apply " + Quote(dir.File("huge.png")) + " " + out, 2,
         dir.File("huge.png") + ": a 20000x20000 PNG (400 megapixels), more than --max-pixels allows (200 "
                                "megapixels)"},
        {"apply " + in + " " + out + " --max-pixels 0", 2, "--max-pixels takes a number of pixels"},
        {"apply " + in + " " + out + " --max-pixels 12x", 2, "--max-pixels takes a number of pixels"},
        {"apply " + in + " " + out + " --max-pixels -5", 2, "--max-pixels takes a number of pixels"},
    };
    for (const Case& c : cases) {
        DeleteFileA(dir.File("out.png").c_str()); // there only when this run writes it
        const Outcome o = Zqhost(c.args + " --quiet");
        EXPECT_EQ(o.exitCode, c.exitCode) << c.args << ": " << o.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(zqtest::FileExists(dir.File("out.png"))) << c.args;
        } else {
            EXPECT_EQ(o.err.rfind("zqhost: " + c.err, 0), 0u) << c.args << ": " << o.err;
            EXPECT_FALSE(zqtest::FileExists(dir.File("out.png"))) << c.args;
        }
    }
}

// The luma's sampling factors in a JPEG's frame header, "HxV"; the number of components after it.
std::string LumaSampling(const Bytes& jpeg, int& components) {
    components = 0;
    // Starts behind the two-byte start-of-image marker and steps from segment to segment. Reading
    // by segment keeps bytes inside a table from being taken for a marker, and the bound covers
    // the furthest byte read, i + 11.
    for (std::size_t i = 2; i + 12 < jpeg.size();) {
        const int marker = jpeg[i + 1], length = jpeg[i + 2] << 8 | jpeg[i + 3];
        // Baseline, extended and progressive frame headers share one layout: precision at i + 4,
        // height and width up to i + 8, the component count at i + 9, then three bytes per
        // component. The first component's factors are at i + 11, horizontal in the high half:
        // 0x21 gives "2x1".
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            components = jpeg[i + 9];
            return std::to_string(jpeg[i + 11] >> 4) + "x" + std::to_string(jpeg[i + 11] & 15);
        }
        // A segment's length counts its own two bytes but not the two of the marker, hence the
        // extra 2. Even a length of 0 moves on, so the loop ends on any input.
        i += 2 + static_cast<std::size_t>(length);
    }
    // No frame header found: the empty string and 0 components match no expected case, so the
    // caller's test fails.
    return "";
}

TEST(ZqhostCodecs, JpegSamplingAndGreyReachTheFile) {
    TempDir dir;
    zqtest::Save(dir.File("in.png"), zqtest::RandomImage(40, 24, 3, 3));
    WriteGreyPgm(dir.File("grey.pgm"));
    struct Case {
        const char* input;
        std::string options;
        const char* sampling; // the luma's factors
        int components;
    };
    const Case cases[] = {
        {"in.png", "", "1x1", 3},                    // quality 95: 4:4:4
        {"in.png", "--jpeg-quality 80", "2x2", 3},   // below 90: 4:2:0
        {"in.png", "--jpeg-quality 90", "1x1", 3},   // from 90 on: 4:4:4
        {"in.png", "--jpeg-sampling 422", "2x1", 3}, // asked for
        {"in.png", "--jpeg-sampling 420 --jpeg-quality 100", "2x2", 3},
        {"in.png", "--jpeg-sampling 444 --jpeg-quality 10", "1x1", 3},
        {"grey.pgm", "--jpeg-sampling 420", "1x1", 1}, // grey stays one channel
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost("apply " + Quote(dir.File(c.input)) + " " + Quote(dir.File("out.jpg")) +
                                 " --block 4x4 --quiet " + c.options);
        // ASSERT, because out.jpg is reused from case to case: after a failed run the checks below
        // could read the previous case's file.
        ASSERT_EQ(o.exitCode, 0u) << c.options << ": " << o.err;
        int components = 0;
        EXPECT_EQ(LumaSampling(zqtest::ReadFileBytes(dir.File("out.jpg")), components), c.sampling)
            << c.options;
        EXPECT_EQ(components, c.components) << c.options;
    }
    const Outcome grey = Zqhost("apply " + Quote(dir.File("grey.pgm")) + " " + Quote(dir.File("grey.png")) +
                                " --block 4x4 --quiet");
    ASSERT_EQ(grey.exitCode, 0u) << grey.err;
    // In IHDR the bit depth is at 24, after width and height, and the colour type follows it at
    // 25.
    EXPECT_EQ(zqtest::ReadFileBytes(dir.File("grey.png"))[25], 0) << "PNG colour type 0: grey";
    for (const char* bad : {"411", "4:2:0", ""}) {
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.png")) + " " + Quote(dir.File("bad.jpg")) +
                                 " --jpeg-sampling \"" + bad + "\"");
        EXPECT_EQ(o.exitCode, 2u) << bad;
        EXPECT_NE(o.err.find("--jpeg-sampling"), std::string::npos) << bad << ": " << o.err;
        EXPECT_FALSE(zqtest::FileExists(dir.File("bad.jpg")));
    }
}

TEST(ZqhostCodecs, PnmNamesPickTheirKindAndAPgmInColourIsRefused) {
    TempDir dir;
    zqtest::Save(dir.File("colour.png"), zqtest::RandomImage(20, 12, 3, 5));
    WriteGreyPgm(dir.File("grey.pgm"));
    struct Case {
        const char* input;
        const char* output;
        const char* kind; // the first two bytes written; null: exit 2, nothing written
    };
    // The .pnm name takes its kind from the picture, P5 for grey and P6 for colour. The .ppm name
    // forces P6 even on grey input, whereas .pgm cannot take colour, so that case is refused.
    const Case cases[] = {
        {"grey.pgm", "a.pgm", "P5"},   {"grey.pgm", "b.pnm", "P5"},      {"grey.pgm", "c.ppm", "P6"},
        {"colour.png", "d.pnm", "P6"}, {"colour.png", "e.pgm", nullptr},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost("apply " + Quote(dir.File(c.input)) + " " + Quote(dir.File(c.output)) +
                                 " --block 4x4 --quiet");
        if (c.kind == nullptr) {
            EXPECT_EQ(o.exitCode, 2u) << c.output << ": " << o.err;
            EXPECT_NE(o.err.find("a PGM file holds grey only"), std::string::npos) << o.err;
            EXPECT_FALSE(zqtest::FileExists(dir.File(c.output)));
            continue;
        }
        ASSERT_EQ(o.exitCode, 0u) << c.output << ": " << o.err;
        const Bytes written = zqtest::ReadFileBytes(dir.File(c.output));
        // The size is asserted first because the next line reads two bytes through iterators,
        // which nothing bounds.
        ASSERT_GE(written.size(), 2u) << c.output;
        EXPECT_EQ(std::string(written.begin(), written.begin() + 2), c.kind) << c.output;
    }
    // A batch keeps a grey file's name and kind.
    const Outcome batch = Zqhost("apply " + Quote(dir.File("grey.pgm")) + " --out-dir " +
                                 Quote(dir.File("out")) + " --block 4x4 --quiet");
    ASSERT_EQ(batch.exitCode, 0u) << batch.err;
    const Bytes kept = zqtest::ReadFileBytes(dir.File("out/grey.pgm"));
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + 2), "P5");
}

// With --block 1 the picture must come through unchanged, so the output can be compared with the
// input byte for byte. The widths 1 and 2 give rows of just 3 and 6 bytes of pixels.
TEST(ZqhostCodecs, PngLevelZeroWritesTheSmallestPictures) {
    for (std::int32_t w : {1, 2}) {
        TempDir dir;
        const zqhost::Image image = zqtest::RandomImage(w, 1, 3, static_cast<std::uint32_t>(w));
        zqtest::Save(dir.File("in.bmp"), image);
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(dir.File("out.png")) +
                                 " --block 1 --png-level 0 --quiet");
        ASSERT_EQ(o.exitCode, 0u) << w << "x1: " << o.err;
        EXPECT_EQ(zqtest::Load(dir.File("out.png")).pixels, image.pixels) << w << "x1";
    }
}

} // namespace
