#include "image_codec.h"

#include <climits>

namespace zqhost {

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
    if (size == 0) {
        reason = "an empty file, not an image";
        return false;
    }
    if (size > kMaxDecodeBytes) {
        reason = kTooLargeToDecode;
        return false;
    }
    const DecodeContext context{&progress};
    std::string detail;
    const FormatRow* row = FindFormat(SniffFormat(data, size));
    DecodeStatus status = DecodeStatus::Failed;
    if (row != nullptr) {
        status = row->decode(data, size, context, image, detail);
    } else {
        // Bytes no signature matches: the formats without one may still take them.
        for (const FormatRow& candidate : Formats()) {
            if (candidate.sniff != nullptr) continue;
            status = candidate.decode(data, size, context, image, detail);
            if (status != DecodeStatus::Failed) break;
        }
    }
    if (status == DecodeStatus::Decoded) return true;
    if (status == DecodeStatus::OutOfMemory)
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
    // stb counts bytes in int: a filtered PNG is (w * c + 1) * h bytes, the others at most w * h * 4.
    if ((static_cast<std::int64_t>(w) * c + 1) * h > INT_MAX) {
        error = "too large for the encoder (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    const FormatRow* row = FindFormat(format);
    if (row == nullptr) {
        error = "no format to write";
        return false;
    }
    if (!row->encode(image, options, out)) {
        error = "the encoder failed (out of memory?)";
        out.clear();
        return false;
    }
    return true;
}

} // namespace zqhost
