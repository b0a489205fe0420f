// Reading and stepping the numbers typed into the block-size fields. Portable: no Win32 here.
#pragma once

#include <cstdint>

namespace zq {

// Scans a decimal integer at the start of `text` as "%d" does: leading white space, an optional sign, then
// digits; anything after them is ignored. Values beyond the 32-bit range saturate. False when no digits
// follow (the value is then left alone).
bool ScanDecimal(const char* text, std::int32_t* value);

// The setting after the user typed `text` into a field that held `current`: an empty field gives 1, text
// without a leading number keeps `current`, a number is clamped into 1..100.
std::int32_t TypedSetting(const char* text, std::int32_t current);

// Arrow scroll codes of a vertical scroll bar.
constexpr int kArrowUp = 0;   // SB_LINEUP: the upper arrow adds 1
constexpr int kArrowDown = 1; // SB_LINEDOWN: the lower arrow subtracts 1

// The setting after an arrow click beside a field showing `text`: the field's number, or `current` when it
// holds none, stepped by the arrow (other codes leave it) and clamped into 1..100.
std::int32_t SteppedSetting(const char* text, std::int32_t current, int scrollCode);

} // namespace zq
