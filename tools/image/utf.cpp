/*
 * Converts text between UTF-8 and UTF-16 and tells whether bytes are well-formed UTF-8.
 * NextCodePoint does the strict decoding for both Utf8ToUtf16 and IsUtf8, so they agree on what is
 * malformed. The conversions don't fail: what can't be decoded becomes U+FFFD, so a caller who
 * must refuse bad input has to ask IsUtf8 first.
 */
#include "utf.h"

#include <cstdint>

namespace zqhost {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// The code point at `at` (advanced past it), or kReplacement with `ok` false for a malformed sequence, which
// then consumes one byte only.
char32_t NextCodePoint(const std::string& s, std::size_t& at, bool& ok) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(at);
    ok = true;
    if (lead < 0x80) return ++at, lead;
    std::size_t length = 0;
    char32_t cp = 0, min = 0;
    // Other lead bytes keep `length` 0 and are refused: stray continuation bytes, 0xC0 and 0xC1,
    // which could only start overlong forms, and 0xF5 upwards, beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, cp = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, cp = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, cp = lead & 0x07, min = 0x10000;
    // Tested before the loop, so a sequence cut off by the end of the string is never read past
    // it.
    bool good = length > 0 && at + length <= s.size();
    for (std::size_t i = 1; good && i < length; ++i) {
        good = (byte(at + i) & 0xC0) == 0x80;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // `min` refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are not valid
    // in UTF-8 either.
    good = good && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!good) {
        ok = false;
        // Stepping one byte lets a valid character inside the broken sequence survive: E2 82 41
        // yields two replacements, then "A".
        ++at;
        return kReplacement;
    }
    at += length;
    return cp;
}
} // namespace

std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    // Enough for any input, since no byte yields more than one UTF-16 unit.
    out.reserve(utf8.size());
    bool ok = true;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, at, ok);
        // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate directly followed by a low one forms a pair, and `++i` then
        // consumes the second unit. Any other surrogate is replaced by itself.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    bool ok = true;
    // Stops at the first malformed sequence; empty text counts as valid.
    for (std::size_t at = 0; at < text.size() && ok;)
        NextCodePoint(text, at, ok);
    return ok;
}

} // namespace zqhost
