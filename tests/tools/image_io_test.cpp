// Reading a whole file: its bytes exactly, from a regular file or a pipe, and a file larger than the decoder
// takes refused before it is read, with the decoder's own reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image_codec.h"
#include "image_io.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "zq_image_io_" + std::to_string(getpid()) + "_" + name;
}

Bytes Pattern(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(FileReading, RegularFilesAndPipesComeBackByteForByte) {
    const Bytes data = Pattern(3 * 65536 + 1234); // more than one read step, not a multiple of it
    const std::string file = TempPath("file");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
    const std::string pipe = TempPath("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { // the pipe has no size to read up front
        std::FILE* p = std::fopen(pipe.c_str(), "wb");
        if (p == nullptr) return;
        std::fwrite(data.data(), 1, data.size(), p);
        std::fclose(p);
    });
    for (const std::string& path : {file, pipe}) {
        Bytes bytes = {1, 2, 3};
        std::string error;
        EXPECT_TRUE(zqhost::ReadFileBytes(path, bytes, error)) << path << ": " << error;
        EXPECT_EQ(bytes, data) << path;
    }
    writer.join();
    std::remove(file.c_str());
    std::remove(pipe.c_str());

    Bytes bytes;
    std::string error;
    EXPECT_FALSE(zqhost::ReadFileBytes(TempPath("missing"), bytes, error));
    EXPECT_EQ(error, "cannot open " + TempPath("missing") + ": not found");
}

TEST(FileReading, AFileOverTheDecodersLimitIsRefusedUnread) {
    const std::string path = TempPath("huge");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Sparse: no disk space, but reading it would fill 2 GiB of memory.
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(zqhost::kMaxDecodeBytes) + 1), 0);
    std::fclose(f);
    Bytes bytes;
    std::string error;
    EXPECT_FALSE(zqhost::ReadFileBytes(path, bytes, error));
    EXPECT_EQ(error, path + ": " + zqhost::kTooLargeToDecode);
    EXPECT_LT(bytes.capacity(), std::size_t{1} << 20) << "nothing was read or reserved";
    std::remove(path.c_str());
}

} // namespace
