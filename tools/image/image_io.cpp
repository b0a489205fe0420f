/*
 * Moves images between files and memory, leaving the pixel work to `DecodeImage` and
 * `EncodeImage`. Reading loads the whole file, up to the decoder's size limit, and then decodes
 * it; writing encodes first and opens the file only once the bytes are ready. Paths are UTF-8 and
 * are widened for the C runtime on Windows. Failures come back as false with a message made of the
 * path and a cause, usually taken from `errno`, which is therefore zeroed before the calls that
 * may set it.
 */
#include "image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "error_words.h"
#include "paths.h"
#include "image_codec.h"
#include "utf.h"

namespace zqhost {

Format ParseFormatName(const std::string& name) {
    const FormatRow* row = FindFormatNamed(name);
    return row != nullptr ? row->id : Format::Unknown;
}

Format FormatOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = LastPathSeparator(path);
    // A dot before the last separator belongs to a directory: "shots.png/photo" has no extension,
    // while "a.b/photo.JPG" gives "JPG".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    return ParseFormatName(path.substr(dot + 1));
}

namespace {

#ifdef _WIN32
// `wchar_t` is 16 bits on Windows, so each UTF-16 unit is copied across unchanged.
std::wstring WidePath(const std::string& path) {
    const std::u16string wide = Utf8ToUtf16(path);
    return std::wstring(wide.begin(), wide.end());
}
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return _wfopen(WidePath(path).c_str(), mode);
}
#else
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    // Only the mode's first letter is looked at: `r` opens for binary reading, anything else
    // truncates or creates for binary writing.
    return std::fopen(path.c_str(), mode[0] == L'r' ? "rb" : "wb");
}
#endif

// The tool's own wording comes first; an error it has no words for falls back to the system's
// text.
std::string ErrnoReason(int error) {
    const std::string words = ErrnoWords(error);
    return words.empty() ? std::strerror(error) : words;
}

} // namespace

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
#ifdef _WIN32
    // The C runtime's fopen says "permission denied" for a directory; its stat tells (no windows.h here).
    struct _stat64 folder;
    if (_wstat64(WidePath(path).c_str(), &folder) == 0 && (folder.st_mode & _S_IFDIR) != 0) {
        error = "cannot open " + path + ": is a directory";
        return false;
    }
#endif
    errno = 0;
    std::FILE* file = OpenFile(path, L"rb");
    if (file == nullptr) {
        error = "cannot open " + path + ": " + ErrnoReason(errno);
        return false;
    }
    bytes.clear();
    // The size first: one allocation, and a file the decoder would refuse is not read at all.
    std::uint64_t size = 0;
#ifdef _WIN32
    struct _stat64 status;
    const bool sized = _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
    struct stat status;
    // Only a regular file has a size worth trusting. For a pipe `size` stays 0 and the stepwise
    // loop below does all the reading.
    const bool sized = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
#endif
    if (sized) size = static_cast<std::uint64_t>(status.st_size);
    // Shared by the check before reading and the one in the loop. It closes the file, so the
    // caller must return at once.
    const auto tooLarge = [&] {
        std::fclose(file);
        bytes.clear();
        error = path + ": " + kTooLargeToDecode;
        return false;
    };
    if (size > kMaxDecodeBytes) return tooLarge();
    try {
        bytes.resize(static_cast<std::size_t>(size));
        // Shrinks to what was really read, in case the file became shorter after its size was
        // taken.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        // Whatever is left, from a pipe or a file that grew since: in steps, up to the decoder's limit.
        std::uint8_t buffer[1 << 16];
        std::size_t got;
        while (!std::ferror(file) && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            // Tested before the bytes are added, so `bytes` never grows beyond the limit.
            if (bytes.size() + got > kMaxDecodeBytes) return tooLarge();
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        bytes.clear();
        error = "cannot read " + path + ": not enough memory";
        return false;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before `fclose`, which may change `errno`.
    const int why = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path + ": " + ErrnoReason(why != 0 ? why : EIO);
        return false;
    }
    return true;
}

bool ReadImage(const std::string& path, Image& image, std::string& error,
               const std::function<void(int)>& progress) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes, error)) return false;
    std::string reason;
    if (!DecodeImage(bytes.data(), bytes.size(), image, reason, progress)) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

// Flushing here brings out errors such as a full disk while `errno` still tells the cause, rather
// than at some later close. EIO fills in when the library set none.
bool WriteBytes(std::FILE* file, const std::vector<std::uint8_t>& bytes, std::string& reason) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
        std::ferror(file)) {
        reason = ErrnoReason(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error) {
    std::vector<std::uint8_t> bytes;
    std::string reason;
    // Encoding comes before opening, because `wb` truncates: a picture that cannot be encoded
    // leaves an existing file untouched.
    if (!EncodeImage(image, format, EncodeOptions{}, bytes, reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    errno = 0;
    std::FILE* file = OpenFile(path, L"wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + ErrnoReason(errno);
        return false;
    }
    const bool written = WriteBytes(file, bytes, reason);
    // Closed even after a failed write, so the handle is not lost. A failing close counts as a
    // failed write, since data may not have reached the file.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path + ": " + (written ? ErrnoReason(errno) : reason);
        return false;
    }
    return true;
}

} // namespace zqhost
