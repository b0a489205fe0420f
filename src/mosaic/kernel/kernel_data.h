// The plain data that crosses from the driver into the loops of each instruction set. Only structs, constants
// and functions with internal linkage live here: a header included by a file built with wider vector flags
// must not define anything the linker could share with the other files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mosaic/mosaic_kernel.h"

namespace zq {

// The work buffer's arrays for one run. The colour row spans the image row (3 * width bytes); the 16-bit
// arrays span one strip (KernelSteps::workLanes elements), element 0 standing for the strip's first byte.
// Each has slack past its end; the 16-bit ones have readable room before their start too, for the
// masked-off lanes of loads shifted left.
struct WorkRows {
    std::uint16_t* sums;       // per byte of the strip: the column's sum over the block row
    std::uint16_t* windowSums; // per byte: the sum of the block width's column sums starting there
    std::uint8_t* colors;      // one row of block colours, indexed by the byte's place in the row
};

constexpr std::size_t kWorkSlack = 64; // elements past the end of each array
constexpr std::size_t kWorkFront = 32; // 16-bit elements before each 16-bit array

// Widths up to this one take their block colours by shifted loads in 16-bit lanes; the lane masks repeat
// every lcm(3 * width, lanes) lanes: at most 9 vectors.
constexpr std::int32_t kNarrowMaxWidth = 3;
constexpr std::int32_t kNarrowMaxPeriod = 9;

// Widths kSmallMinWidth..kSmallMaxWidth take their colours by byte shuffles: per 32-byte vector of the
// period (lcm(3 * width, 32) bytes, at most 21 vectors), the in-lane indexes that pick each byte's block
// colour out of the means loaded at the vector, 16 and 32 bytes before it. Block rows up to
// kSmallRowMaxHeight high store those colours straight to their rows.
constexpr std::int32_t kSmallMinWidth = 4;
constexpr std::int32_t kSmallMaxWidth = 7;
constexpr std::int32_t kSmallMaxPeriod = 21;
constexpr std::int32_t kSmallShuffles = 3;
constexpr std::int32_t kSmallRowMaxHeight = 8;

// One-high blocks from kOneRowMinWidth on are painted in the row: up to kOneRowPiecesMaxWidth from up to
// three 16-byte pieces a block, wider ones from 32-byte pieces (at least 32 bytes a block).
constexpr std::int32_t kOneRowMinWidth = 2;
// One-high blocks 2 and 3 wide go in 8-bit lanes, two 32-byte vectors a step; their lane phases repeat every
// lcm(3 * width, 32) bytes, 288 at most.
constexpr std::int32_t kOneRowNarrowMaxWidth = 3;
constexpr std::int32_t kOneRowPhaseBytes = 288 + 32;
constexpr std::int32_t kOneRowPiecesMaxWidth = 15;
constexpr std::int32_t kOneRowWideMinWidth = kOneRowPiecesMaxWidth + 1;

// Two-high blocks kPairsNarrowMinWidth..kPairsNarrowMaxWidth wide are painted from three colour bytes a block
// by one shuffle a 32-byte vector; the shuffles repeat every lcm(3 * width, 32) bytes, at most 27 vectors.
constexpr std::int32_t kPairsNarrowMinWidth = 3;
constexpr std::int32_t kPairsNarrowMaxWidth = 10;
constexpr std::int32_t kPairsMaxPeriod = 27;

// The block shape of a run and what the loops precompute from it; filled once per run.
struct Shape {
    std::int32_t imageWidth;  // pixels
    std::int32_t blockWidth;  // pixels
    std::int32_t blockHeight; // rows
    std::uint32_t divisor;    // blockWidth * blockHeight
    std::uint64_t reciprocal; // multiplier of the exact 40-bit-shift division (Reciprocal)
    // The 16-bit division (Reciprocal16), where it is exact for every block sum.
    bool divide16;
    std::uint16_t multiplier16;
    std::int32_t shift16;
    // How far ahead in a row the column sums and the one-high blocks prefetch (the steps table's choice).
    std::size_t prefetchAhead;
    std::size_t oneRowPrefetchAhead;
    std::int32_t stripPixels; // the block-row steps that walk strips: columns a strip (KernelSteps')
    // Narrow blocks: lane masks, per offset t within a block, of the lanes whose pixel is at offset t; for
    // 8-lane (16-byte) and 16-lane (32-byte) vectors. The 32-byte ones are loaded unaligned: Win64 gives the
    // stack only 16-byte alignment.
    std::int32_t maskPeriod8;
    std::int32_t maskPeriod16;
    alignas(16) std::uint16_t masks8[kNarrowMaxWidth][kNarrowMaxPeriod][8];
    std::uint16_t masks16[kNarrowMaxWidth][kNarrowMaxPeriod][16];
    // Small widths: byteShuffles[kSmallShuffles * v + k] for vector v of the period and the means k * 16
    // bytes before it (0x80 where the byte comes from another load).
    std::int32_t byteMaskPeriod;
    std::uint8_t byteShuffles[kSmallMaxPeriod * kSmallShuffles][32];
    // One-high blocks kOneRowMinWidth..kOneRowPiecesMaxWidth, read in 16-byte pieces of five pixels:
    // the byte shuffles of a block's last piece that gather its blue bytes into bytes 0..4 and green into
    // 8..12, and its red into 0..4 (0x80 for bytes of no pixel or of a pixel past the block).
    alignas(16) std::uint8_t lastPieceBlueGreen[16];
    std::uint8_t lastPieceRed[16];
    // One-high blocks of at least kOneRowWideMinWidth, read in 32-byte pieces of ten pixels and the 32 bytes
    // that end at the block's end: per 16-byte lane, the byte shuffles that gather the lane's blue bytes of
    // the piece's pixels into bytes 0..7 and green into 8..15, and its red into 0..7 (0x80 elsewhere). The
    // block cut by the right edge has an end piece of its own where it is 32 bytes or more.
    // One-high blocks up to kOneRowNarrowMaxWidth: per byte of a row from 0 to a period and 32 past it, bit 7
    // set where the byte is of a block's first pixel and bit 6 where of its first or second.
    std::uint8_t oneRowPhases[kOneRowPhaseBytes];
    std::uint8_t wideBlueGreen[4][32]; // a whole piece, a whole block's end one, the cut block's, 16 bytes
    std::uint8_t wideRed[4][32];
    bool wideShortEnd; // a whole block's pixels past its whole pieces lie in its last 16 bytes
    // Two-high narrow blocks: per vector of the period, where the colours of the blocks it covers start
    // (three bytes a block, from the period's first block), and the indexes that pick each byte's colour
    // from those 16 bytes, in both lanes.
    std::int32_t pairPeriodVectors;
    std::int32_t pairPeriodBlocks;
    std::uint16_t pairSources[kPairsMaxPeriod];
    std::uint8_t pairShuffles[kPairsMaxPeriod][32];
};

// One block row: `rows` image rows from `y0`; `extra` block rows lie below the image and count the last image
// row again. Its rows are prefetched `ahead` bytes on (Shape::prefetchAhead): rows follow each other
// downwards in memory in a bottom-up image, so the hardware takes each row as a new stream and finds it late;
// prefetches that run past a row's end go to the start of the row that comes next. A prefetch outside the
// image is harmless.
struct BlockRow {
    const PixelView* image;
    std::int32_t y0;
    std::int32_t rows;
    std::int32_t extra;
    std::size_t ahead;
};

static inline std::uint8_t* ImageRow(const PixelView& image, std::int32_t y) {
    return image.top + static_cast<std::ptrdiff_t>(y) * image.pitch;
}

static inline const std::uint8_t* BlockRowLine(const BlockRow& br, std::int32_t r) {
    return ImageRow(*br.image, br.y0 + r);
}

// Where row r's prefetches for bytes up to b1 point, as a base for the byte index: br.ahead bytes on in the
// same row, or, once that reaches past the row's end, as far into row r of the next block row.
static inline const std::uint8_t* PrefetchBase(const BlockRow& br, std::int32_t r, std::size_t b1) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(br.image->width);
    const std::int64_t next = std::int64_t{br.y0} + br.rows + br.extra + r;
    if (b1 + br.ahead <= rowBytes || next >= br.image->height) return BlockRowLine(br, r) + br.ahead;
    return ImageRow(*br.image, static_cast<std::int32_t>(next)) + br.ahead - rowBytes;
}

static inline std::int32_t MinInt(std::int32_t a, std::int32_t b) {
    return a < b ? a : b;
}

// The last `bytes` of a row (a whole number of pixels) into a buffer `to`, then the row's last pixel again up
// to `end`, as the block cut by the right edge counts its last column again for its missing ones. For the
// few bytes at a row's end that the vector steps take through buffers; not vectorised.
[[gnu::noinline]] static inline void CopyRepeatingLastPixel(std::uint8_t* to, const std::uint8_t* from,
                                                            std::size_t bytes, std::uint8_t* end) {
    std::memcpy(to, from, bytes);
    for (std::uint8_t* p = to + bytes; p < end; ++p)
        *p = *(p - 3);
}

} // namespace zq
