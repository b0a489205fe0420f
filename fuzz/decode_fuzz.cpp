// Any bytes through the whole decode path (format by signature, pixels, metadata, orientation), then the
// picture encoded in every format and decoded again: a refusal carries a reason and leaves no picture, a
// decoded picture has exactly its pixels, and the lossless formats give them back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_limits.h"
#include "image_codec.h"
#include "photo.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Sound(const zqhost::Image& image) {
    return image.width > 0 && image.height > 0 && (image.channels == 3 || image.channels == 4) &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * image.channels;
}

// The colour planes alone, for formats that drop alpha.
std::vector<std::uint8_t> Colours(const zqhost::Image& image) {
    if (image.channels == 3) return image.pixels;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(image.pixels.size() / 4 * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
    return rgb;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small limit keeps each run short; the checks before allocating are the same at any limit.
    const zqhost::DecodeLimits limits{1 << 20};
    zqhost::Photo photo;
    std::vector<std::string> notes;
    std::string error;
    if (!zqhost::DecodePhoto(data, size, photo, notes, error, nullptr, limits)) {
        Check(!error.empty() && photo.image.pixels.empty());
        return 0;
    }
    Check(Sound(photo.image));
    Check(static_cast<std::uint64_t>(photo.image.width) * photo.image.height <= limits.maxPixels);

    // The byte a run picks the encoder settings from: levels, qualities and samplings all get their turn.
    const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
    zqhost::EncodeOptions options;
    options.pngLevel = pick % 10;
    options.jpegQuality = 1 + pick % 100;
    options.jpegSampling = static_cast<zqhost::JpegSampling>(pick % 4);
    using zqhost::Format;
    options.grey = photo.grey;
    for (Format format :
         {Format::Png, Format::Jpeg, Format::Bmp, Format::Tga, Format::Ppm, Format::Pgm, Format::Pnm}) {
        std::vector<std::uint8_t> out;
        // A PGM holds grey only: a picture in colour is refused with a reason.
        if (format == Format::Pgm && !zqhost::IsNeutral(photo.image)) {
            Check(!zqhost::EncodeImage(photo.image, format, options, out, error) && !error.empty() &&
                  out.empty());
            continue;
        }
        Check(zqhost::EncodeImage(photo.image, format, options, out, error));
        zqhost::Image back;
        zqhost::DecodeInfo info;
        Check(zqhost::DecodeImage(out.data(), out.size(), limits, back, info, error));
        Check(back.width == photo.image.width && back.height == photo.image.height);
        if (format == Format::Jpeg) continue; // lossy
        if (zqhost::HoldsAlpha(format))
            Check(back.pixels == photo.image.pixels);
        else
            Check(Colours(back) == Colours(photo.image));

        // With its metadata: refused with a reason, or bytes that decode to the same picture.
        std::vector<std::string> encodeNotes;
        std::vector<std::uint8_t> withMetadata;
        if (!zqhost::EncodePhoto(photo, format, options, withMetadata, encodeNotes, error)) {
            Check(!error.empty());
            continue;
        }
        zqhost::Photo again;
        Check(zqhost::DecodePhoto(withMetadata.data(), withMetadata.size(), again, notes, error, nullptr,
                                  limits));
        Check(Colours(again.image) == Colours(photo.image));
    }
    return 0;
}
