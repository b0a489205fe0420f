/*
 * Moves images between files and memory: whole files are read or written as bytes, and the codec
 * turns those into pixels or back. Reading pays no heed to the extension, as the decoder gets only
 * the bytes, while the format for writing is the caller's choice.
 */
#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "image_codec.h"

namespace zqhost {

Format FormatOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: in "a.b/pic" the dot is at 1 and the
    // slash at 3, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "png") return Format::Png;
    if (ext == "bmp") return Format::Bmp;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "tga") return Format::Tga;
    if (ext == "ppm") return Format::Ppm;
    return Format::Unknown;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool ReadImage(const std::string& path, Image& image, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes, error)) return false;
    if (!DecodeImage(bytes.data(), bytes.size(), image, error)) {
        // DecodeImage's reasons start with "not a readable image", which completes this sentence.
        error = path + " is " + error;
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // when fwrite fell short.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // Encoding is finished before the file is opened, so an encoder failure leaves an existing
    // file untouched.
    if (!EncodeImage(image, format, EncodeOptions{}, bytes, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return WriteFileBytes(path, bytes, error);
}

} // namespace zqhost
