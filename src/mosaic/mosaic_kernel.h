// Mosaic kernel: paints every block of a 24-bit image with the block's mean colour, in place.
// Portable C++ over a pointer + pitch view, shared by the Windows module and the native tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Rows of blue, green, red bytes. `top` is the first byte of the top row; `pitch` is the signed distance
// from a row to the one below it (negative for a bottom-up DIB). Rows may carry pad bytes past 3 * width.
struct PixelView {
    std::uint8_t* top;
    std::ptrdiff_t pitch;
    std::int32_t width;
    std::int32_t height;
};

// The range of a block side in pixels; the settings clamp to it as well.
constexpr std::int32_t kMinBlock = 1;
constexpr std::int32_t kMaxBlock = 100;

// Block width and height, each in kMinBlock..kMaxBlock.
struct BlockSize {
    std::int32_t width;
    std::int32_t height;
};

// Called before row y (counted from the top) is written, for every row y that is a multiple of `every`.
// At that moment rows 0..y-1 hold their final colours and rows y.. their original ones.
struct RowProgress {
    void (*notice)(void* context, std::int32_t y);
    void* context;
    std::int32_t every;
};

// The instruction sets the kernel has loops for, one row each, in ascending order (each one's loops may use
// the ones below): its id, its name, and whether this processor has it. Everything that lists the sets (the
// enum, IsaName, CpuHasIsa, the per-set tests, the fuzzer, the benchmark) is made from these rows. A row's
// check is read only in isa.cpp, where ZQ_X86_CPU_HAS is defined.
#define ZQ_KERNEL_ISAS(ROW)                                                                                  \
    ROW(Scalar, "scalar", true) /* the plain loops: the reference the others are tested against */           \
    ROW(Sse2, "sse2", ZQ_X86_CPU_HAS("sse2"))                                                                \
    ROW(Avx2, "avx2", ZQ_X86_CPU_HAS("avx2"))

#define ZQ_ISA_ENUMERATOR(id, name, check) id,
enum class Isa { ZQ_KERNEL_ISAS(ZQ_ISA_ENUMERATOR) };
#define ZQ_ISA_VALUE(id, name, check) Isa::id,
// Every instruction set, in the order of the rows.
inline constexpr Isa kAllIsas[] = {ZQ_KERNEL_ISAS(ZQ_ISA_VALUE)};
#undef ZQ_ISA_ENUMERATOR
#undef ZQ_ISA_VALUE
inline constexpr Isa kBestIsa = kAllIsas[sizeof kAllIsas / sizeof kAllIsas[0] - 1];

// Whether this processor (and this build) can run the loops of `isa`.
bool CpuHasIsa(Isa isa);
// The name in the table ("scalar", "sse2", ...); "?" for a value outside it.
const char* IsaName(Isa isa);
// The widest instruction set up to `ceiling` that this processor has: the one MosaicApply runs.
Isa UsableIsa(Isa ceiling);

// Bytes of working memory MosaicApply needs for an image `width` pixels wide in blocks of `block`, with any
// ceiling: one row of colours (3 * width bytes) and two 16-bit rows of one column strip, whose width the
// steps table takes from this processor's caches, plus a few hundred bytes of slack and alignment (0 for a
// negative width).
std::size_t MosaicWorkBytes(std::int32_t width, BlockSize block);

// Applies the mosaic. `work` must hold MosaicWorkBytes(image.width, block) bytes; its contents need not be
// initialised. The grid is anchored at the top-left; positions of a block right of the last column or below
// the last row count that row's last pixel or the last row again. Only the first 3 * width bytes of each
// row are written. A block size outside 1..100 or a negative width does nothing. The loops used are those
// of UsableIsa(ceiling); every choice gives the same bytes. Returns the instruction set whose loops ran.
Isa MosaicApply(const PixelView& image, BlockSize block, void* work, RowProgress progress,
                Isa ceiling = kBestIsa);

} // namespace zq
