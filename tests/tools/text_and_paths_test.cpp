// The host tool's one UTF-8/UTF-16 converter, its one table of error words and its one rule for path
// separators, natively. Expected values are written out as bytes and code units, not made by the converter.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "error_words.h"
#include "paths.h"
#include "utf.h"

namespace {

TEST(Utf, EveryLengthOfSequenceBothWays) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"a/b.png", u"a/b.png"},
        {"\xC3\xA9", {0x00E9}},                         // é, two bytes
        {"\xE5\x86\x99\xE7\x9C\x9F", {0x5199, 0x771F}}, // 写真, three bytes each
        {"\xF0\x9F\x93\xB7", {0xD83D, 0xDCF7}},         // 📷, four bytes, a surrogate pair
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}}, // U+10FFFF, the last code point
        {std::string("a\0b", 3), {u'a', 0, u'b'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqhost::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(zqhost::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
        EXPECT_TRUE(zqhost::IsUtf8(c.utf8)) << c.utf8;
    }
}

TEST(Utf, MalformedInputBecomesTheReplacementCharacter) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a stray continuation byte", "a\x80z", {u'a', 0xFFFD, u'z'}},
        {"a lead byte at the end", "a\xE5", {u'a', 0xFFFD}},
        {"a lead byte before ASCII", "\xE5z", {0xFFFD, u'z'}},
        {"an overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"an overlong three-byte form", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"an encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"0xFF", "\xFF", {0xFFFD}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqhost::Utf8ToUtf16(c.utf8), c.utf16) << c.what;
        EXPECT_FALSE(zqhost::IsUtf8(c.utf8)) << c.what;
    }
    // A lone surrogate in UTF-16, high or low, at the end or not.
    EXPECT_EQ(zqhost::Utf16ToUtf8({u'a', 0xD83D}), "a\xEF\xBF\xBD");
    EXPECT_EQ(zqhost::Utf16ToUtf8({0xDCF7, u'a'}), "\xEF\xBF\xBD"
                                                   "a");
    EXPECT_EQ(zqhost::Utf16ToUtf8({0xD83D, 0xD83D, 0xDCF7}), "\xEF\xBF\xBD\xF0\x9F\x93\xB7");
}

TEST(ErrorWords, ErrnoAndWin32SayTheSameOfTheSameFault) {
    struct Case {
        int errnoValue;      // 0: none
        std::uint32_t win32; // 0: none
        const char* words;
    };
    const Case cases[] = {
        {ENOENT, 2, "not found"},         // ERROR_FILE_NOT_FOUND
        {0, 3, "not found"},              // ERROR_PATH_NOT_FOUND
        {0, 126, "not found"},            // ERROR_MOD_NOT_FOUND
        {EACCES, 5, "permission denied"}, // ERROR_ACCESS_DENIED
        {EPERM, 0, "permission denied"},
        {ENOSPC, 112, "disk full"}, // ERROR_DISK_FULL
        {0, 39, "disk full"},       // ERROR_HANDLE_DISK_FULL
        {EROFS, 19, "the disk is write-protected"},
        {ENOMEM, 8, "not enough memory"},
        {EISDIR, 0, "is a directory"},
        {0, 32, "in use by another program"},
        {0, 193, "not a 64-bit Windows DLL"},
        {0, 206, "the name is too long"},
        {0, 267, "not a directory"},
    };
    for (const Case& c : cases) {
        if (c.errnoValue != 0) {
            EXPECT_EQ(zqhost::ErrnoWords(c.errnoValue), c.words) << c.errnoValue;
        }
        if (c.win32 != 0) {
            EXPECT_EQ(zqhost::Win32ErrorWords(c.win32), c.words) << c.win32;
        }
    }
    // Not in the table: the caller asks the system.
    EXPECT_EQ(zqhost::ErrnoWords(EINVAL), "");
    EXPECT_EQ(zqhost::ErrnoWords(0), "");
    EXPECT_EQ(zqhost::Win32ErrorWords(87), ""); // ERROR_INVALID_PARAMETER
    EXPECT_EQ(zqhost::Win32ErrorWords(0), "");
}

TEST(Paths, FolderAndNameByEitherSeparator) {
    struct Case {
        std::string path, folder, name;
    };
    const Case cases[] = {
        {"a/b/c.png", "a/b/", "c.png"},
        {"a\\b\\c.png", "a\\b\\", "c.png"},
        {"a\\b/c.png", "a\\b/", "c.png"},
        {"c.png", "", "c.png"},
        {"dir/", "dir/", ""},
        {"/", "/", ""},
        {"C:\\x.png", "C:\\", "x.png"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqhost::FolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(zqhost::NamePart(c.path), c.name) << c.path;
        EXPECT_EQ(zqhost::HasPathSeparator(c.path), !c.folder.empty()) << c.path;
        // Wide strings by the same rule.
        const std::wstring wide(c.path.begin(), c.path.end());
        EXPECT_EQ(zqhost::NamePart(wide), std::wstring(c.name.begin(), c.name.end())) << c.path;
    }
}

} // namespace
