/*
 * Converts between an image's unpadded RGB or RGBA rows and the packed BGR rows of a DIB. ToDib
 * builds the block a plug-in filters in place, and FromDib brings the result back into the same
 * image; both go through the same view, so row y means the same row in each.
 */
#include "dib_image.h"

#include <windows.h>

#include <cstring>

#include "mosaic/dib.h"

namespace zqhost {

void ToDib(const Image& image, PackedBytes& dib) {
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels take 16 bytes, not 15. The padding
    // keeps the block's zero fill.
    const std::int64_t stride = zq::DibStride(image.width);
    // A fresh block rather than assign(): a reused larger one would leave room between the rows and the
    // guard. Moving from an equal allocator keeps the block.
    dib = PackedBytes(zq::kDibHeaderBytes + static_cast<std::size_t>(stride * image.height), 0,
                      dib.get_allocator());
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = image.width;
    header.biHeight = image.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(stride * image.height);
    std::memcpy(dib.data(), &header, sizeof header);
    const zq::PixelView view = zq::BottomUpView(dib.data(), image.width, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = view.top + static_cast<std::ptrdiff_t>(y) * view.pitch;
        const std::uint8_t* in =
            image.pixels.data() + static_cast<std::size_t>(y) * image.width * image.channels;
        for (std::int32_t x = 0; x < image.width; ++x, in += image.channels) {
            row[3 * x] = in[2];
            row[3 * x + 1] = in[1];
            row[3 * x + 2] = in[0];
        }
    }
}

// The dimensions come from `image`, not from the DIB's header, so it must be the image the DIB was
// made from, its pixels still allocated.
void FromDib(const PackedBytes& dib, Image& image) {
    const zq::PixelView view =
        zq::BottomUpView(const_cast<std::uint8_t*>(dib.data()), image.width, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = view.top + static_cast<std::ptrdiff_t>(y) * view.pitch;
        std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * image.channels;
        for (std::int32_t x = 0; x < image.width; ++x, out += image.channels) {
            // With 4 channels out[3] is not written, which keeps the alpha.
            out[0] = row[3 * x + 2];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x];
        }
    }
}

} // namespace zqhost
