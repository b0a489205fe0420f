// JPEG: libjpeg-turbo decodes and encodes (jpeg_codec.cpp). No alpha: it is dropped.
#include "codecs.h"
#include "image_metadata.h"
#include "jpeg_codec.h"

namespace zqhost {
namespace formats {

// A JPEG opens with the start-of-image marker FF D8, and the third byte is the FF that begins the
// next marker. The size test runs first, so shorter input is turned down unread.
bool SniffJpeg(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

DecodeStatus DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeContext& context,
                        Image& image, std::string& detail) {
    // Receives the decoder's findings when the caller passed no `info`, and is then dropped; the
    // codec call needs an object in either case. A null progress pointer likewise turns into an
    // empty function.
    DecodeInfo info;
    const bool ok = zqhost::DecodeJpeg(data, size, context.limits, image, context.info ? *context.info : info,
                                       detail, context.progress ? *context.progress : nullptr);
    return Answer(ok);
}

bool EncodeJpeg(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
                std::string& error) {
    return zqhost::EncodeJpeg(image, options.jpegQuality, options.jpegSampling, options.grey, out, error);
}

bool InsertJpegMetadataInto(std::vector<std::uint8_t>& jpeg, const ImageMetadata& metadata,
                            std::vector<std::string>& notes, std::string& error) {
    return InsertJpegMetadata(jpeg, metadata, notes, error);
}

} // namespace formats
} // namespace zqhost
