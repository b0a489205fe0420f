// The version resources of the module and the host tool, as Explorer's properties page reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_under_test.h"
#include "resource_ids.h"
#include "zq_version.h"

namespace {

// Compares the version resources of two built binaries, read from disk, with the version macros.
// The fixture runs each parameterized test once per table entry: SetUp loads the whole resource
// block into data_, and later queries return pointers into that buffer. A last test works on the
// loaded module instead and checks that its string, dialog and version resources each exist in a
// single language.
struct VersionedFile {
    const char* name;
    DWORD fileType;
};

const VersionedFile kVersionedFiles[] = {
    {"ZQ_MOS.dll", VFT_DLL},
    {"zqhost.exe", VFT_APP},
};

class VersionInfo : public ::testing::TestWithParam<VersionedFile> {
  protected:
    void SetUp() override {
        const std::string path = zqtest::BinDirectory() + GetParam().name;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // A fatal failure in SetUp makes gtest skip the test body, so no query runs on an empty
        // buffer.
        ASSERT_GT(size, 0u) << path << " has no version resource: " << GetLastError();
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data_.data()));
    }

    // Looks up one text under 040904B0, which is language 0409 and code page 04B0 hex, or 1200:
    // the pair TextsInUsEnglish expects in the translation table. The returned string is a copy,
    // independent of data_. A key that is not there gives "<missing>", which keeps it apart from a
    // text that is present but empty.
    std::string Text(const char* key) {
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
        char* value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueA(data_.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            value == nullptr)
            return "<missing>";
        return value;
    }

    // Query results point into this block, so it must not be resized while one is in use.
    std::vector<BYTE> data_;
};

TEST_P(VersionInfo, NumbersAreTheProjectVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&fixed), &bytes));
    ASSERT_GE(bytes, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so the major number lands in the high word. Version 2.5.1
    // would give 0x00020005 here and 0x00010000 below, where the patch is the high word and the
    // fourth number is 0.
    const DWORD high = MAKELONG(ZQ_VERSION_MINOR, ZQ_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, ZQ_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
    // Only the flag bits set in the mask are valid, so the others are left out of the check.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or patched flag";
}

TEST_P(VersionInfo, TextsInUsEnglish) {
    WORD* translation = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &bytes));
    // Four bytes are exactly one pair of language and code page.
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200); // UTF-16

    EXPECT_EQ(Text("FileVersion"), ZQ_VERSION);
    EXPECT_EQ(Text("ProductVersion"), ZQ_VERSION);
    EXPECT_EQ(Text("OriginalFilename"), GetParam().name);
    for (const char* key : {"FileDescription", "ProductName", "CompanyName", "LegalCopyright"}) {
        const std::string text = Text(key);
        EXPECT_NE(text, "<missing>") << key;
        EXPECT_FALSE(text.empty()) << key;
    }
    EXPECT_NE(Text("LegalCopyright").find("MIT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Release, VersionInfo, ::testing::ValuesIn(kVersionedFiles),
                         [](const ::testing::TestParamInfo<VersionedFile>& info) {
                             // The result becomes part of the test name, which gtest limits to
                             // letters, digits and underscores, so the file name with its dot
                             // would not do.
                             return std::string(info.param.fileType == VFT_DLL ? "Module" : "HostTool");
                         });

// Every resource of the module, the version included, is in the one language 0x0409 the host looks in.
TEST(ModuleResources, AllInLanguage0409) {
    struct Found {
        int count = 0;
        std::vector<WORD> otherLanguages;
    } found;
    const HMODULE module = zqtest::Mosaic().module;
    ASSERT_NE(module, nullptr);
    // The lambda captures nothing so that it converts to the plain callback pointer the API takes;
    // its state travels through the LONG_PTR. Returning TRUE continues the enumeration, so a
    // second language would be counted too.
    auto onLanguage = [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context) -> BOOL {
        auto* f = reinterpret_cast<Found*>(context);
        ++f->count;
        if (language != MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) f->otherLanguages.push_back(language);
        return TRUE;
    };
    struct Resource {
        LPCSTR type;
        LPCSTR name;
    };
    const Resource resources[] = {
        {RT_STRING, MAKEINTRESOURCEA(IDS_FILTER_TITLE / 16 + 1)}, // string tables come in blocks of 16
        {RT_DIALOG, IDD_MOSAIC},
        {RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO)},
    };
    for (const Resource& r : resources) {
        // The count runs on across all three resources, so each must add exactly one: no increase
        // means the resource is missing, and two means it exists in another language as well.
        const int before = found.count;
        EnumResourceLanguagesA(module, r.type, r.name, onLanguage, reinterpret_cast<LONG_PTR>(&found));
        EXPECT_EQ(found.count, before + 1)
            << "one copy of resource type " << reinterpret_cast<UINT_PTR>(r.type);
    }
    EXPECT_TRUE(found.otherLanguages.empty());
}

} // namespace
