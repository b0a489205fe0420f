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
        ASSERT_TRUE(row.decode != nullptr && row.encode != nullptr) << row.displayName;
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
            const zqhost::Image picture = zqtest::PositionImage(37, 23, channels);
            Bytes bytes;
            std::string error;
            ASSERT_TRUE(zqhost::EncodeImage(picture, row.id, {}, bytes, error)) << error;
            // A format without a signature is found by being tried on what no signature matches.
            EXPECT_EQ(zqhost::SniffFormat(bytes.data(), bytes.size()),
                      row.sniff != nullptr ? row.id : Format::Unknown);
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
