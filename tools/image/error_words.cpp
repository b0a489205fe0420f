/*
 * Turns error numbers into short phrases by searching one table, through its errno column or its
 * Win32 column. The lookups stay separate because the same number can differ in meaning: 5 is
 * access denied in Win32 but EIO as an errno.
 */
#include "error_words.h"

#include <cerrno>

namespace zqhost {

namespace {
// Win32 codes by number: this file has no windows.h.
enum : std::uint32_t {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kAccessDenied = 5,
    kNotEnoughMemory = 8,
    kOutOfMemory = 14,
    kWriteProtect = 19,
    kSharingViolation = 32,
    kLockViolation = 33,
    kHandleDiskFull = 39,
    kDiskFull = 112,
    kInvalidName = 123,
    kModNotFound = 126,
    kBadPathname = 161,
    kBadExeFormat = 193,
    kFilenameTooLong = 206,
    kDirectory = 267,
};

// Codes that share a phrase sit in one row, and unused places hold 0. A further code needs a free
// place or a wider array.
struct Row {
    const char* words;
    int errnos[2];          // 0: none
    std::uint32_t win32[3]; // 0: none
};
const Row kRows[] = {
    {"not found", {ENOENT, 0}, {kFileNotFound, kPathNotFound, kModNotFound}},
    {"permission denied", {EACCES, EPERM}, {kAccessDenied, 0, 0}},
    {"in use by another program", {0, 0}, {kSharingViolation, kLockViolation, 0}},
    {"disk full", {ENOSPC, 0}, {kDiskFull, kHandleDiskFull, 0}},
    {"the disk is write-protected", {EROFS, 0}, {kWriteProtect, 0, 0}},
    {"is a directory", {EISDIR, 0}, {0, 0, 0}},
    {"not a valid file name", {0, 0}, {kInvalidName, kBadPathname, 0}},
    {"the name is too long", {0, 0}, {kFilenameTooLong, 0, 0}},
    {"not a directory", {0, 0}, {kDirectory, 0, 0}},
    {"not a 64-bit Windows DLL", {0, 0}, {kBadExeFormat, 0, 0}},
    {"not enough memory", {ENOMEM, 0}, {kNotEnoughMemory, kOutOfMemory, 0}},
};
} // namespace

// Skipping 0 matters: without that test, error 0 would match the first row's padding and come back
// as "not found".
std::string ErrnoWords(int error) {
    for (const Row& row : kRows)
        for (const int e : row.errnos)
            if (e != 0 && e == error) return row.words;
    return std::string();
}

// The first matching row wins, so a code should stand in one row only. Code 3, for instance,
// matches the second place of the first row and gives "not found".
std::string Win32ErrorWords(std::uint32_t error) {
    for (const Row& row : kRows)
        for (const std::uint32_t e : row.win32)
            if (e != 0 && e == error) return row.words;
    return std::string();
}

} // namespace zqhost
