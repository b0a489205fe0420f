// UTF-8 inside, UTF-16 at the Win32 calls: the one converter of the host tool. Portable, so that the image
// layer's wide file names and zqhost's text take the same path. Malformed UTF-8 (a stray byte, an overlong
// form, a surrogate, past U+10FFFF) becomes U+FFFD, as the system's converter does; a lone surrogate in
// UTF-16 too.
#pragma once

#include <string>

namespace zqhost {

std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& utf16);

// Whether `text` is well-formed UTF-8 throughout.
bool IsUtf8(const std::string& text);

} // namespace zqhost
