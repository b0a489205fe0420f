/*
 * Turns encoded bytes into pixels and back by choosing a row of the format table and calling that
 * row's function. Decoding picks the row by signature; when none matches, the rows without a
 * signature are tried in table order until one gives an answer other than `Failed`. The status a
 * row returns decides the wording of `reason`, and a failed decode leaves `image` empty. Encoding
 * checks the picture's size and buffer first, then hands it to the row and clears the output if
 * that fails.
 */
#include "image_codec.h"

#include <climits>

namespace zqhost {

// The first matching row in table order wins. Rows without a `sniff` function are passed over, so
// their formats are never returned here.
Format SniffFormat(const std::uint8_t* data, std::size_t size) {
    for (const FormatRow& row : Formats())
        if (row.sniff != nullptr && row.sniff(data, size)) return row.id;
    return Format::Unknown;
}

bool HoldsAlpha(Format format) {
    const FormatRow* row = FindFormat(format);
    return row != nullptr && row->alpha;
}

const char* FormatName(Format format) {
    const FormatRow* row = FindFormat(format);
    return row != nullptr ? row->displayName : "this format";
}

const char kTooLargeToDecode[] = "a file over 2 GiB, more than the decoder takes";

bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason,
                 const std::function<void(int)>& progress) {
    DecodeInfo info;
    return DecodeImage(data, size, DecodeLimits{}, image, info, reason, progress);
}

bool DecodeImage(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                 DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress) {
    image = Image{};
    info = DecodeInfo{};
    if (size == 0) {
        reason = "an empty file, not an image";
        return false;
    }
    if (size > kMaxDecodeBytes) {
        reason = kTooLargeToDecode;
        return false;
    }
    // `&progress` is never null, though the function it points to may be empty; decoders have to
    // test for both.
    const DecodeContext context{&progress, limits, &info};
    std::string detail;
    const FormatRow* row = FindFormat(SniffFormat(data, size));
    DecodeStatus status = DecodeStatus::Failed;
    if (row != nullptr) {
        status = row->decode(data, size, context, image, detail);
    } else {
        // Bytes no signature matches: the formats without one may still take them.
        for (const FormatRow& candidate : Formats()) {
            if (candidate.sniff != nullptr || candidate.decode == nullptr) continue;
            status = candidate.decode(data, size, context, image, detail);
            // `Failed` means "not this format", so the next candidate gets its turn. `Refused` and
            // `OutOfMemory` stop the search, which keeps the reason given by the decoder that
            // recognised the bytes.
            if (status != DecodeStatus::Failed) break;
        }
    }
    if (status == DecodeStatus::Decoded) {
        // Sent on success only, whatever share the decoder itself last reported.
        if (progress) progress(100);
        return true;
    }
    image = Image{}; // never a part-filled picture
    if (status == DecodeStatus::Refused)
        reason = detail;
    else if (status == DecodeStatus::OutOfMemory)
        reason = "not enough memory for an image of this size";
    else if (row == nullptr)
        reason =
            "not an image of a known format (" + ListFormats(FormatListing::DisplayNames, ", ", ", ") + ")";
    else if (row->truncated != nullptr && row->truncated(data, size))
        reason = std::string("a truncated ") + row->displayName + " file (it ends early)";
    else
        reason = std::string("a damaged or unsupported ") + row->displayName + " file (" + detail + ")";
    return false;
}

bool EncodeImage(const Image& image, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    const int w = image.width, h = image.height, c = image.channels;
    // stb (BMP, TGA) counts bytes in int, at most (w * c + 1) * h; PPM output is held to the same.
    if (format != Format::Png && format != Format::Jpeg &&
        (static_cast<std::int64_t>(w) * c + 1) * h > INT_MAX) {
        // The sum is done in 64 bits so that it cannot wrap: 30000x30000 RGB gives 90001 * 30000 =
        // 2700030000, above INT_MAX, and is refused.
        error = "too large for the encoder (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    // The encoders trust width, height and channels when they walk `pixels`, so the buffer must
    // match their product exactly.
    if ((c != 3 && c != 4) || w <= 0 || h <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c)) {
        error = "no picture to encode (" + std::to_string(w) + "x" + std::to_string(h) + ", " +
                std::to_string(image.pixels.size()) + " bytes)";
        return false;
    }
    const FormatRow* row = FindFormat(format);
    if (row == nullptr) {
        error = "no format to write";
        return false;
    }
    // Emptied so that an encoder returning false without a message, as `EncodeTga` does, can be
    // told apart and given the general one below.
    error.clear();
    if (!row->encode(image, options, out, error)) {
        if (error.empty()) error = "the encoder failed (out of memory?)";
        out.clear();
        return false;
    }
    return true;
}

} // namespace zqhost
