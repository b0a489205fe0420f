// The per-format functions the format table points to (one file each: png.cpp, jpeg.cpp, ...) and what
// they share. Only the table and those files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format_table.h"

namespace zqhost {
namespace formats {

bool SniffPng(const std::uint8_t* data, std::size_t size);
DecodeStatus DecodePng(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail);
bool EncodePng(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

bool InsertPngMetadataInto(std::vector<std::uint8_t>& png, const ImageMetadata& metadata,
                           std::vector<std::string>& notes, std::string& error);

bool SniffBmp(const std::uint8_t* data, std::size_t size);
DecodeStatus DecodeBmp(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail);
bool EncodeBmp(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

bool SniffJpeg(const std::uint8_t* data, std::size_t size);
DecodeStatus DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeContext& context,
                        Image& image, std::string& detail);
bool EncodeJpeg(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
                std::string& error);

bool InsertJpegMetadataInto(std::vector<std::uint8_t>& jpeg, const ImageMetadata& metadata,
                            std::vector<std::string>& notes, std::string& error);

DecodeStatus DecodeTga(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail);
bool EncodeTga(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

bool SniffPpm(const std::uint8_t* data, std::size_t size);
DecodeStatus DecodePpm(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail);
bool EncodePpm(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);
// P5, for a picture whose pixels are all neutral; refused, in words, for one in colour.
bool EncodePgm(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);
// P5 for a grey source whose pixels are still neutral, else P6.
bool EncodePnm(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

// A decoder's answer as the table's rows give it: Decoded, or Refused with the decoder's reason.
DecodeStatus Answer(bool decoded);

// stb's writers' output callback: appends to the std::vector<std::uint8_t> `context`.
void AppendTo(void* context, void* data, int size);
// The RGB of an RGBA picture, for formats that hold no alpha.
std::vector<std::uint8_t> WithoutAlpha(const Image& image);

} // namespace formats
} // namespace zqhost
