/*
 * Holds the table that ties each image format to its names, abilities and functions, and the
 * lookups over it. The finders and ListFormats all go through Formats(), so a new row reaches them
 * without further changes. Row order matters, as it is the order in which lists are worded.
 */
#include "format_table.h"

#include <algorithm>
#include <cctype>

#include "codecs.h"

namespace zqhost {

using namespace formats;

// Built on the first call and constant afterwards, so the row pointers the finders return stay
// valid and are not the caller's to free. Rows are filled by position: a field added to FormatRow
// must be added at the same place here.
const std::vector<FormatRow>& Formats() {
    // clang-format off
    static const std::vector<FormatRow> rows = {
    //   id            display  names            sniff      truncated     alpha  exif   icc    colour grey
        {Format::Png,  "PNG",  {"png"},          SniffPng,  nullptr,      true,  true,  true,  true,  true,
         DecodePng, EncodePng, InsertPngMetadataInto},
        {Format::Bmp,  "BMP",  {"bmp"},          SniffBmp,  nullptr,      true,  false, false, false, false,
         DecodeBmp, EncodeBmp, nullptr},
        {Format::Jpeg, "JPEG", {"jpg", "jpeg"},  SniffJpeg, nullptr,      false, true,  true,  false, true,
         DecodeJpeg, EncodeJpeg, InsertJpegMetadataInto},
        {Format::Tga,  "TGA",  {"tga"},          nullptr,   nullptr,      true,  false, false, false, false,
         DecodeTga, EncodeTga, nullptr},
        {Format::Ppm,  "PPM",  {"ppm"},          SniffPpm,  nullptr,      false, false, false, false, false,
         DecodePpm, EncodePpm, nullptr},
        // The PPM row reads every kind of PNM file; these two only name what is written.
        {Format::Pgm,  "PGM",  {"pgm"},          nullptr,   nullptr,      false, false, false, false, true,
         nullptr,   EncodePgm, nullptr},
        {Format::Pnm,  "PNM",  {"pnm"},          nullptr,   nullptr,      false, false, false, false, true,
         nullptr,   EncodePnm, nullptr},
    };
    // clang-format on
    return rows;
}

const FormatRow* FindFormat(Format format) {
    for (const FormatRow& row : Formats())
        if (row.id == format) return &row;
    return nullptr;
}

const FormatRow* FindFormatNamed(const std::string& name) {
    std::string lower = name;
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept. "JPEG" becomes "jpeg" and matches the JPEG row's second name.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatRow& row : Formats())
        for (const char* n : row.names)
            if (lower == n) return &row;
    return nullptr;
}

// With ", " and " or ", the display names give "PNG, BMP, JPEG, TGA, PPM, PGM or PNM". The other
// two listings use a row's first name, so names must not be empty and "jpeg" is not listed.
std::string ListFormats(FormatListing what, const char* separator, const char* lastSeparator) {
    const std::vector<FormatRow>& rows = Formats();
    std::string list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) list += i + 1 == rows.size() ? lastSeparator : separator;
        switch (what) {
        case FormatListing::DisplayNames:
            list += rows[i].displayName;
            break;
        case FormatListing::OptionNames:
            list += rows[i].names.front();
            break;
        case FormatListing::Extensions:
            list += std::string(".") + rows[i].names.front();
            break;
        }
    }
    return list;
}

} // namespace zqhost
