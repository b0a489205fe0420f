#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_PSD
#define STBI_NO_GIF
#define STBI_NO_HDR
#define STBI_NO_PIC
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zqhost {

Format FormatOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "png") return Format::Png;
    if (ext == "bmp") return Format::Bmp;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "tga") return Format::Tga;
    if (ext == "ppm") return Format::Ppm;
    return Format::Unknown;
}

namespace {

#ifdef _WIN32
std::wstring WidePath(const std::string& path) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return _wfopen(WidePath(path).c_str(), mode);
}
#else
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return std::fopen(path.c_str(), mode[0] == L'r' ? "rb" : "wb");
}
#endif

std::string ErrnoReason(int error) {
    switch (error) {
    case ENOENT:
        return "not found";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
        return "disk full";
    case EISDIR:
        return "is a directory";
    case EROFS:
        return "the disk is write-protected";
    case ENOMEM:
        return "not enough memory";
    default:
        return std::strerror(error);
    }
}

// The format a file's first bytes announce (TGA has no signature: stb recognises it by its header).
const char* SignatureFormat(const std::uint8_t* b, std::size_t n) {
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "PNG";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    if (n >= 2 && b[0] == 'P' && (b[1] == '5' || b[1] == '6')) return "PPM";
    return nullptr;
}

// Whether a file of that format is cut short: a PNG without its closing chunk, a JPEG without its end
// marker, a BMP shorter than its header says.
bool LooksTruncated(const char* format, std::FILE* file, std::int64_t size, const std::uint8_t* head) {
    std::uint8_t tail[12] = {};
    if (size >= 12 && std::fseek(file, -12, SEEK_END) == 0) std::fread(tail, 1, sizeof tail, file);
    if (std::strcmp(format, "PNG") == 0) return size < 20 || std::memcmp(tail + 4, "IEND", 4) != 0;
    if (std::strcmp(format, "JPEG") == 0) {
        for (int i = 0; i + 1 < 12; ++i)
            if (tail[i] == 0xFF && tail[i + 1] == 0xD9) return false;
        return true;
    }
    if (std::strcmp(format, "BMP") == 0) {
        const std::uint32_t declared = head[2] | head[3] << 8 | head[4] << 16 | std::uint32_t{head[5]} << 24;
        return size < 54 || (declared != 0 && std::uint64_t(size) < declared);
    }
    return false;
}

// stb reads through these, so that the share of the file read so far can be shown.
struct Reader {
    std::FILE* file;
    std::int64_t size;
    std::int64_t done = 0;
    int lastPercent = -1;
    const std::function<void(int)>* progress;
    void Report() {
        if (*progress == nullptr || size <= 0) return;
        const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / size));
        if (percent != lastPercent) (*progress)(lastPercent = percent);
    }
};
int ReaderRead(void* user, char* data, int size) {
    auto* r = static_cast<Reader*>(user);
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), r->file);
    r->done += static_cast<std::int64_t>(got);
    r->Report();
    return static_cast<int>(got);
}
void ReaderSkip(void* user, int n) {
    auto* r = static_cast<Reader*>(user);
    std::fseek(r->file, n, SEEK_CUR);
    r->done += n;
}
int ReaderEof(void* user) {
    return std::feof(static_cast<Reader*>(user)->file);
}

} // namespace

bool ReadImage(const std::string& path, Image& image, std::string& error,
               const std::function<void(int)>& progress) {
#ifdef _WIN32
    // The C runtime says "permission denied" for a directory.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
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
    std::fseek(file, 0, SEEK_END);
    const std::int64_t size = _ftelli64(file);
    std::fseek(file, 0, SEEK_SET);
    std::uint8_t head[16] = {};
    const std::size_t headBytes = std::fread(head, 1, sizeof head, file);
    std::fseek(file, 0, SEEK_SET);
    Reader reader{file, size, 0, -1, &progress};
    const stbi_io_callbacks callbacks = {ReaderRead, ReaderSkip, ReaderEof};
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = size == 0 ? nullptr : stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 0);
    if (data == nullptr) {
        const char* format = SignatureFormat(head, headBytes);
        const std::string why = stbi_failure_reason() != nullptr ? stbi_failure_reason() : "";
        if (size == 0)
            error = path + ": an empty file, not an image";
        else if (format == nullptr && why == "unknown image type")
            error = path + ": not an image of a known format (PNG, BMP, JPEG, TGA, PPM)";
        else if (format != nullptr && LooksTruncated(format, file, size, head))
            error = path + ": a truncated " + format + " file (it ends early)";
        else if (why == "outofmem")
            error = path + ": not enough memory for an image of this size";
        else if (format != nullptr)
            error = path + ": a damaged or unsupported " + format + " file (" + why + ")";
        else
            error = path + ": not an image of a known format (PNG, BMP, JPEG, TGA, PPM)";
        std::fclose(file);
        return false;
    }
    std::fclose(file);
    const bool alpha = channels == 2 || channels == 4;
    image.width = w;
    image.height = h;
    image.channels = alpha ? 4 : 3;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    image.pixels.resize(count * image.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* in = data + i * channels;
        std::uint8_t* out = image.pixels.data() + i * image.channels;
        if (channels <= 2) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        if (alpha) out[3] = in[channels - 1];
    }
    stbi_image_free(data);
    return true;
}

namespace {
void AppendToFile(void* context, void* data, int size) {
    auto* file = static_cast<FILE*>(context);
    std::fwrite(data, 1, static_cast<std::size_t>(size), file);
}

std::vector<std::uint8_t> WithoutAlpha(const Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * image.channels], 3);
    return rgb;
}
} // namespace

bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error) {
    errno = 0;
    std::FILE* file = OpenFile(path, L"wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + ErrnoReason(errno);
        return false;
    }
    std::string reason;
    const bool written = WriteImage(file, format, image, reason);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path + ": " + (written ? ErrnoReason(errno) : reason);
        return false;
    }
    return true;
}

bool WriteImage(std::FILE* file, Format format, const Image& image, std::string& reason) {
    errno = 0;
    int ok = 0;
    const int w = image.width, h = image.height, c = image.channels;
    switch (format) {
    case Format::Png:
        ok = stbi_write_png_to_func(AppendToFile, file, w, h, c, image.pixels.data(), w * c);
        break;
    case Format::Bmp:
        ok = stbi_write_bmp_to_func(AppendToFile, file, w, h, c, image.pixels.data());
        break;
    case Format::Tga:
        ok = stbi_write_tga_to_func(AppendToFile, file, w, h, c, image.pixels.data());
        break;
    case Format::Jpeg: {
        const std::vector<std::uint8_t> rgb = c == 3 ? image.pixels : WithoutAlpha(image);
        ok = stbi_write_jpg_to_func(AppendToFile, file, w, h, 3, rgb.data(), 95);
        break;
    }
    case Format::Ppm: {
        const std::vector<std::uint8_t> rgb = c == 3 ? image.pixels : WithoutAlpha(image);
        ok = std::fprintf(file, "P6\n%d %d\n255\n", w, h) > 0 &&
             std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
        break;
    }
    case Format::Unknown:
        break;
    }
    if (std::fflush(file) != 0 || std::ferror(file)) {
        reason = ErrnoReason(errno != 0 ? errno : EIO);
        return false;
    }
    if (!ok) {
        reason = "the image could not be encoded (not enough memory?)";
        return false;
    }
    return true;
}

} // namespace zqhost
