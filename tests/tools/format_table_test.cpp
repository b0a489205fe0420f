// The format table against the codecs it names: every row's names find it, what its encoder writes is
// recognised, decoded and judged whole by the same row, and its "holds alpha" is what the codec does.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "format_table.h"
#include "image_codec.h"
#include "photo_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::Format;
using zqhost::FormatRow;

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

} // namespace

TEST(FormatTable, EveryNameAndExtensionLeadsToItsRowAndNoOther) {
    std::set<std::string> names;
    std::set<Format> ids;
    for (const FormatRow& row : zqhost::Formats()) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.displayName << " has two rows";
        EXPECT_NE(row.id, Format::Unknown) << row.displayName;
        EXPECT_EQ(zqhost::FindFormat(row.id), &row) << row.displayName;
        EXPECT_STREQ(zqhost::FormatName(row.id), row.displayName);
        ASSERT_FALSE(row.names.empty()) << row.displayName;
        ASSERT_TRUE(row.encode != nullptr) << row.displayName;
        // A row that only writes has no signature of its own: its files are another row's to read.
        if (row.decode == nullptr) {
            EXPECT_EQ(row.sniff, nullptr) << row.displayName;
        }
        for (const char* name : row.names) {
            EXPECT_TRUE(names.insert(name).second) << name << " names two formats";
            EXPECT_EQ(zqhost::ParseFormatName(name), row.id) << name;
            EXPECT_EQ(zqhost::ParseFormatName(Upper(name)), row.id) << name;
            EXPECT_EQ(zqhost::FormatOf(std::string("dir.d/picture.") + Upper(name)), row.id) << name;
        }
    }
    EXPECT_EQ(zqhost::FindFormat(Format::Unknown), nullptr);
    EXPECT_EQ(zqhost::ParseFormatName("gif"), Format::Unknown);
    EXPECT_EQ(zqhost::FormatOf("picture.png/noextension"), Format::Unknown);
}

TEST(FormatTable, WhatEachEncoderWritesIsRecognisedDecodedAndWholeByItsOwnRow) {
    for (const FormatRow& row : zqhost::Formats()) {
        for (int channels : {3, 4}) {
            SCOPED_TRACE(std::string(row.displayName) + " from " + std::to_string(channels) + " channels");
            // A format that holds grey only is given a grey picture.
            zqhost::Image picture = zqtest::PositionImage(37, 23, channels);
            if (row.id == Format::Pgm)
                for (std::size_t i = 0; i < picture.pixels.size(); i += static_cast<std::size_t>(channels))
                    picture.pixels[i + 1] = picture.pixels[i + 2] = picture.pixels[i];
            Bytes bytes;
            std::string error;
            ASSERT_TRUE(zqhost::EncodeImage(picture, row.id, {}, bytes, error)) << error;
            // A format without a signature is found by being tried on what no signature matches; a row
            // that only writes leaves its files to the row whose signature they carry.
            const Format sniffed = zqhost::SniffFormat(bytes.data(), bytes.size());
            if (row.decode == nullptr) {
                EXPECT_NE(zqhost::FindFormat(sniffed), nullptr);
            } else {
                EXPECT_EQ(sniffed, row.sniff != nullptr ? row.id : Format::Unknown);
            }
            if (row.truncated != nullptr) {
                EXPECT_FALSE(row.truncated(bytes.data(), bytes.size()));
                EXPECT_TRUE(row.truncated(bytes.data(), bytes.size() / 2));
            }
            zqhost::Image back;
            ASSERT_TRUE(zqhost::DecodeImage(bytes.data(), bytes.size(), back, error)) << error;
            EXPECT_EQ(back.width, picture.width);
            EXPECT_EQ(back.height, picture.height);
            EXPECT_EQ(back.channels, channels == 4 && row.alpha ? 4 : 3);
            EXPECT_EQ(zqhost::HoldsAlpha(row.id), row.alpha);
        }
    }
}

TEST(FormatTable, MessagesListEveryFormatByNamesTheParserTakes) {
    const std::vector<FormatRow>& rows = zqhost::Formats();
    const std::vector<std::string> options =
        Split(ListFormats(zqhost::FormatListing::OptionNames, "|", "|"), '|');
    const std::vector<std::string> extensions =
        Split(ListFormats(zqhost::FormatListing::Extensions, ",", ","), ',');
    const std::vector<std::string> shown =
        Split(ListFormats(zqhost::FormatListing::DisplayNames, "/", "/"), '/');
    ASSERT_EQ(options.size(), rows.size());
    ASSERT_EQ(extensions.size(), rows.size());
    ASSERT_EQ(shown.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(zqhost::ParseFormatName(options[i]), rows[i].id) << options[i];
        EXPECT_EQ(zqhost::FormatOf("a" + extensions[i]), rows[i].id) << extensions[i];
        EXPECT_EQ(shown[i], rows[i].displayName);
    }
    const std::string sentence = ListFormats(zqhost::FormatListing::DisplayNames, ", ", " or ");
    EXPECT_EQ(sentence.rfind(" or "), sentence.size() - std::string(rows.back().displayName).size() - 4)
        << sentence;
}

// Which PNM kind each name writes: .ppm always colour, .pgm grey or a refusal in words, .pnm grey for a grey
// source whose pixels are still neutral; read back, every kind gives the picture (alpha dropped).
TEST(FormatTable, PnmNamesWriteTheirKind) {
    zqhost::Image colour = zqtest::PositionImage(5, 3, 4);
    zqhost::Image grey = colour;
    for (std::size_t i = 0; i < grey.pixels.size(); i += 4)
        grey.pixels[i + 1] = grey.pixels[i + 2] = grey.pixels[i];
    struct Case {
        const char* name;
        Format format;
        const zqhost::Image* picture;
        bool greySource;
        const char* kind; // the file's first two bytes; null: refused
    };
    const Case cases[] = {
        {"ppm, grey source", Format::Ppm, &grey, true, "P6"},
        {"pgm, neutral", Format::Pgm, &grey, false, "P5"},
        {"pgm, colour", Format::Pgm, &colour, true, nullptr},
        {"pnm, grey source", Format::Pnm, &grey, true, "P5"},
        {"pnm, colour source with neutral pixels", Format::Pnm, &grey, false, "P6"},
        {"pnm, grey source no longer neutral", Format::Pnm, &colour, true, "P6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqhost::EncodeOptions options;
        options.grey = c.greySource;
        Bytes bytes;
        std::string error;
        const bool written = zqhost::EncodeImage(*c.picture, c.format, options, bytes, error);
        if (c.kind == nullptr) {
            EXPECT_FALSE(written);
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(error,
                      "a PGM file holds grey only, and this picture has colour (write .ppm, .pnm or .png)");
            continue;
        }
        ASSERT_TRUE(written) << error;
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.kind);
        zqhost::Image back;
        ASSERT_TRUE(zqhost::DecodeImage(bytes.data(), bytes.size(), back, error)) << error;
        ASSERT_EQ(back.channels, 3);
        ASSERT_EQ(back.pixels.size(), 5u * 3u * 3u);
        for (std::size_t p = 0; p < 15; ++p)
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_EQ(back.pixels[3 * p + k], c.picture->pixels[4 * p + k]) << "pixel " << p;
    }
}
