// Files that once crashed the decoder, wrote past its tables or gave pixels from memory the file never filled
// (tests/fixtures/hostile/README.md): each is refused with a reason in words and leaves no picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "photo.h"

namespace {

std::vector<std::uint8_t> Fixture(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen((std::string(ZQ_FIXTURES_DIR) + name).c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return bytes;
}

TEST(HostileFiles, EachIsRefusedWithAReason) {
    struct Case {
        const char* file;
        const char* reason; // the start of it (libjpeg's own words in brackets)
    };
    const Case cases[] = {
        {"hostile/stb_undefined_huffman_table_crash.jpg",
         "a damaged or unsupported JPEG file (Huffman table 0x03 was not defined)"},
        {"hostile/stb_undefined_huffman_table_native_crash.jpg",
         "a damaged or unsupported JPEG file (Huffman table 0x03 was not defined)"},
        {"hostile/stb_huff_decode_oob_fuzz.jpg",
         "a damaged or unsupported JPEG file (Inconsistent progression"},
        {"hostile/stb_dht_overflow_decodes.jpg",
         "a damaged or unsupported JPEG file (Bogus Huffman table definition)"},
        {"hostile/stb_dht_overflow_fuzz.jpg",
         "a damaged or unsupported JPEG file (Bogus Huffman table definition)"},
        {"hostile/stb_assert_uninit.jpg", "a damaged or unsupported JPEG file (Inconsistent progression"},
        {"hostile/uninit_jpeg.jpg",
         "a damaged or unsupported JPEG file (Quantization table 0x01 was not defined)"},
        {"hostile/uninit_header_only.ppm", "a truncated PPM file (it ends early)"},
        {"hostile/uninit_tga.tga", "a truncated TGA file (it ends early)"},
        {"hostile/uninit_pnm.pgm", "a truncated PGM file (it ends early)"},
        {"hostile/batch-leak/b_leak.ppm", "a truncated PPM file (it ends early)"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = Fixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        zqhost::Photo photo;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_FALSE(zqhost::DecodePhoto(bytes.data(), bytes.size(), photo, notes, error)) << c.file;
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.file << ": " << error;
        for (char ch : error)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.file << ": " << error; // words, no bytes of the file
        EXPECT_TRUE(photo.image.pixels.empty()) << c.file;
        EXPECT_EQ(photo.image.width, 0) << c.file;
    }
    // The pictures the leaks showed are sound files and decode.
    for (const char* file : {"hostile/batch-leak/a_secret.ppm", "hostile/batch-leak/tga_secret_17x11.ppm"}) {
        const std::vector<std::uint8_t> bytes = Fixture(file);
        zqhost::Photo photo;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_TRUE(zqhost::DecodePhoto(bytes.data(), bytes.size(), photo, notes, error))
            << file << ": " << error;
    }
}

} // namespace
