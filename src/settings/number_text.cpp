/*
 * Turns field text into a setting within range. Both setting functions preload the result with the
 * current setting, which survives when ScanDecimal finds no digits, and clamp last.
 */
#include "settings/number_text.h"

#include "settings/settings_record.h"

namespace zq {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

bool ScanDecimal(const char* text, std::int32_t* value) {
    if (text == nullptr) return false;
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!IsDigit(*p)) return false;
    // The magnitude stops growing once it is past the 32-bit range, so it never overflows.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    // The largest magnitude still multiplied is 2147483648, giving at most 21474836489, which fits
    // 64 bits; later digits are skipped.
    for (; IsDigit(*p); ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative) {
        *value = magnitude >= kLimit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
    } else {
        *value = magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
    }
    return true;
}

std::int32_t TypedSetting(const char* text, std::int32_t current) {
    // Only a truly empty field gives the minimum; blanks alone fail the scan and keep `current`.
    if (text == nullptr || text[0] == '\0') return kSettingMin;
    std::int32_t value = current;
    ScanDecimal(text, &value);
    return ClampSetting(value);
}

std::int32_t SteppedSetting(const char* text, std::int32_t current, int scrollCode) {
    std::int32_t value = current;
    ScanDecimal(text, &value);
    // Widened because a saturated 2147483647 plus 1 would overflow 32 bits. Stepping precedes
    // clamping, so "250" with the down arrow gives 249, then 100.
    std::int64_t stepped = value;
    if (scrollCode == kArrowUp) stepped += 1;
    if (scrollCode == kArrowDown) stepped -= 1;
    return ClampSetting(stepped);
}

} // namespace zq
