/*
 * Moves a photograph between its file bytes and upright pixels with metadata. Decoding sniffs the
 * format, reads JPEG or PNG metadata, decodes the pixels, then applies the stored orientation and
 * resets it so that it cannot be applied twice. Encoding writes the pixels first, lets the
 * metadata policy choose what fits them, and hands the finished bytes to the format's own
 * insertMetadata where it has one. Two helpers convert between a plain ICC profile and the data of
 * a PNG iCCP chunk.
 */
#include "photo.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "metadata_policy.h"
#include "orientation.h"

namespace zqhost {

std::vector<std::uint8_t> IccpFromProfile(const std::vector<std::uint8_t>& icc) {
    static const char kName[] = "ICC profile"; // with its NUL, then compression method 0
    std::vector<std::uint8_t> iccp(kName, kName + sizeof kName);
    iccp.push_back(0);
    // compressBound gives room for the worst case; compress2 then sets `size` to the length really
    // written, and just that much is copied below. A zlib failure gives an empty vector.
    uLongf size = compressBound(static_cast<uLong>(icc.size()));
    std::vector<std::uint8_t> deflated(size);
    if (compress2(deflated.data(), &size, icc.data(), static_cast<uLong>(icc.size()), 9) != Z_OK) return {};
    iccp.insert(iccp.end(), deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(size));
    return iccp;
}

bool ProfileFromIccp(const std::vector<std::uint8_t>& iccp, std::vector<std::uint8_t>& icc) {
    icc.clear();
    const auto nul = std::find(iccp.begin(), iccp.end(), 0);
    // At least two bytes must remain from the NUL on, so that the method byte can be read. Method
    // 0 (deflate) is the one accepted.
    if (nul == iccp.end() || iccp.end() - nul < 2 || nul[1] != 0) return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(&*(nul + 2));
    stream.avail_in = static_cast<uInt>(iccp.end() - (nul + 2));
    std::uint8_t buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        // Appends what this round produced: with 100 bytes of the buffer unused, 16284 are added.
        // Testing the limit after each round keeps the overshoot within one buffer.
        icc.insert(icc.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        if (icc.size() > kMaxJpegProfileBytes) break;                               // refused, not allocated
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break; // stream ends early
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || icc.size() > kMaxJpegProfileBytes) {
        icc.clear();
        return false;
    }
    return true;
}

bool DecodePhoto(const std::uint8_t* data, std::size_t size, Photo& photo, std::vector<std::string>& notes,
                 std::string& error, const std::function<void(int)>& progress, const DecodeLimits& limits) {
    photo = Photo{};
    photo.source = SniffFormat(data, size);
    std::string why;
    PngHeader header;
    bool metadataRead = true;
    if (photo.source == Format::Jpeg) {
        metadataRead = ReadJpegMetadata(data, size, photo.metadata, why);
    } else if (photo.source == Format::Png) {
        metadataRead = ReadPngMetadata(data, size, photo.metadata, &header, why);
        // Grey alone loses nothing (it is written grey again where the output holds grey); 16 bits do.
        const bool grey = header.colourType == 0 || header.colourType == 4;
        if (metadataRead && header.bitDepth == 16)
            notes.push_back(std::string("16-bit ") + (grey ? "grey " : "") +
                            "PNG: filtered and written at 8 bits per channel");
    }
    DecodeInfo info;
    if (!DecodeImage(data, size, limits, photo.image, info, error, progress)) return false;
    photo.grey = info.grey;
    // Unreadable metadata does not fail the decode; the note is added once the pixels are known to
    // be good.
    if (!metadataRead) notes.push_back("metadata not kept: " + why);
    if (photo.metadata.orientation != 1) {
        // The pixels are turned while the orientation is still known; the EXIF tag and the field
        // are then both set to 1, or a viewer would turn the picture again.
        photo.image = Upright(photo.image, photo.metadata.orientation);
        SetExifOrientation(photo.metadata.exif, 1);
        photo.metadata.orientation = 1;
    }
    return true;
}

bool EncodePhoto(const Photo& photo, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::vector<std::string>& notes, std::string& error) {
    if (photo.image.channels == 4 && !HoldsAlpha(format))
        notes.push_back(std::string("alpha channel dropped: ") + FormatName(format) + " holds none");
    EncodeOptions encode = options;
    encode.grey = encode.grey || photo.grey;
    if (!EncodeImage(photo.image, format, encode, out, error)) return false;
    // A format that writes a grey source grey again (while its pixels are neutral) takes only a grey profile.
    const FormatRow* row = FindFormat(format);
    // The same condition under which EncodePng writes grey, so the profile kept matches the
    // samples in the file.
    const bool greyOut = encode.grey && row != nullptr && row->grey && IsNeutral(photo.image);
    const MetadataTarget target{format, photo.image.width, photo.image.height, greyOut ? "GRAY" : "RGB "};
    ImageMetadata metadata = KeptMetadata(photo.metadata, target, options.metadata, notes);
    if (row == nullptr || row->insertMetadata == nullptr) return true;
    return row->insertMetadata(out, metadata, notes, error);
}

} // namespace zqhost
