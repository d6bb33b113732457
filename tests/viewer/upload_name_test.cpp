// The name an upload had, as the viewer keeps and shows it: words only, never
// a path, whatever the page sends.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "upload_name.hpp"

namespace {

namespace fs = std::filesystem;
using contour::viewer::uploadDisplayName;

struct NameCase {
    const char* what;
    std::string raw;
    std::string shown;
};

class UploadDisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UploadDisplayName, KeepsWordsAndDropsWhatIsNoName) {
    EXPECT_EQ(uploadDisplayName(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UploadDisplayName,
    ::testing::Values(
        NameCase{"plain", "holiday.jpg", "holiday.jpg"},
        NameCase{"accents and spaces", "Été à Nîmes 2.png", "Été à Nîmes 2.png"},
        NameCase{"a path, Unix", "../../etc/passwd", "passwd"},
        NameCase{"a path, Windows", "C:\\Users\\a\\b.jpg", "b.jpg"},
        NameCase{"a trailing slash", "photos/", ""},
        NameCase{"line breaks and escapes", "a\nb\r\x1b[31mc\x7f.png", "ab[31mc.png"},
        NameCase{"C1 controls and line separators", "a\xc2\x85" "b\xe2\x80\xa8" "c", "abc"},
        NameCase{"bytes that are no UTF-8", "a\xff\xc0\xafz\xed\xa0\x80.png", "az.png"},
        NameCase{"a cut sequence at the end", "photo\xe2\x82", "photo"}));

TEST(UploadDisplayNameLength, IsCutAtAWholeCharacterWithinTheLimit) {
    EXPECT_EQ(uploadDisplayName(std::string(200, 'b')), std::string(200, 'b'));
    std::string accented(199, 'a');
    accented += "\xc3\xa9";  // é would end past the limit
    EXPECT_EQ(uploadDisplayName(accented), std::string(199, 'a'));
}

TEST(StoredUploadName, IsReadThroughTheCheckAndSanitisedAgain) {
    testsupport::TempDir dir;
    EXPECT_EQ(contour::viewer::storedUploadName(dir.path()), "") << "none yet";
    ASSERT_TRUE(contour::viewer::storeUploadName(dir.path(), "photo.jpg"));
    EXPECT_EQ(contour::viewer::storedUploadName(dir.path()), "photo.jpg");

    // Written by someone else: sanitised as an upload's name is, and bounded.
    const fs::path file = dir.path() / contour::viewer::kQueryNameFileName;
    testsupport::writeFile(file, "x/evil\nname" + std::string(100000, 'z'));
    EXPECT_EQ(contour::viewer::storedUploadName(dir.path()), "evilname" + std::string(192, 'z'));

    // A link or a FIFO under the name is not read.
    fs::remove(file);
    testsupport::writeFile(dir.path() / "secret", "secret");
    fs::create_symlink(dir.path() / "secret", file);
    EXPECT_EQ(contour::viewer::storedUploadName(dir.path()), "");
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(contour::viewer::storedUploadName(dir.path()), "");
}

}  // namespace
