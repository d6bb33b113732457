// The hand-off with the front end: how "src" is read and removed, how the
// result folder and the markers are made.
#include <gtest/gtest.h>

#include "query_handoff.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace testsupport;

class HandOffTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedCwd cwd{dir.path()};
};

struct HandOffCase {
    const char* name;
    std::string contents;
    std::string expectedPath;
};

class HandOffFormTest : public HandOffTest, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffFormTest, FirstLineIsThePathAndSrcIsDeleted) {
    writeFile("src", GetParam().contents);
    const HandOff handOff = readQueryPath();
    ASSERT_EQ(handOff.status, HandOffStatus::Read);
    EXPECT_EQ(handOff.QUERY_IMAGE, GetParam().expectedPath);
    EXPECT_FALSE(fs::exists("src"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HandOffFormTest,
    ::testing::Values(
        HandOffCase{"LineFeed", "/photos/a.png\n", "/photos/a.png"},
        HandOffCase{"CarriageReturnLineFeed", "/photos/a.png\r\n", "/photos/a.png"},
        HandOffCase{"NoLineFeed", "relative/b.jpg", "relative/b.jpg"},
        HandOffCase{"SeveralLines", "first.png\r\nsecond.png\nthird\n", "first.png"},
        HandOffCase{"BlanksKept", "  spaced name.png \t\n", "  spaced name.png \t"},
        HandOffCase{"LoneCarriageReturnKept", "a\rb.png\n", "a\rb.png"},
        HandOffCase{"OnlyTheCarriageReturnBeforeTheLineFeedGoes", "c.png\r\r\n", "c.png\r"},
        HandOffCase{"TrailingCarriageReturnWithoutLineFeedKept", "d.png\r", "d.png\r"},
        HandOffCase{"Empty", "", ""},
        HandOffCase{"EmptyFirstLine", "\nsecond.png\n", ""},
        HandOffCase{"NinetyNineCharacters", std::string(99, 'x') + "\n", std::string(99, 'x')},
        HandOffCase{"LongerThanNinetyNineHeldWhole", std::string(300, 'y') + ".png\n",
                    std::string(300, 'y') + ".png"},
        HandOffCase{"LineLongerThanOneReadChunk", std::string(10000, 'z') + "\nrest",
                    std::string(10000, 'z')}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(HandOffTest, MissingSrcIsNoRequestAndChangesNothing) {
    writeFile("other", "keep");
    const HandOff handOff = readQueryPath();
    EXPECT_EQ(handOff.status, HandOffStatus::Missing);
    EXPECT_EQ(listDir("."), std::vector<std::string>{"other"});
}

TEST_F(HandOffTest, SrcThatIsADirectoryIsUnreadableAndStays) {
    fs::create_directory("src");
    const HandOff handOff = readQueryPath();
    EXPECT_EQ(handOff.status, HandOffStatus::Unreadable);
    EXPECT_NE(handOff.error, 0);
    EXPECT_TRUE(fs::is_directory("src"));
}

TEST_F(HandOffTest, ResultFolderIsCreatedOnceAndKeepsWhatItHolds) {
    ASSERT_TRUE(makeResultFolder("Results"));
    writeFile("Results/old.bmp", "old");
    EXPECT_TRUE(makeResultFolder("Results"));
    EXPECT_EQ(readFile("Results/old.bmp"), "old");
}

TEST_F(HandOffTest, ResultFolderNameTakenByAFileIsAFailureAndTheFileStays) {
    writeFile("Results", "user data");
    EXPECT_FALSE(makeResultFolder("Results"));
    EXPECT_EQ(readFile("Results"), "user data");
}

TEST_F(HandOffTest, MarkerIsCreatedEmptyAndAnExistingOneIsEmptied) {
    ASSERT_TRUE(writePassMarker("pass1"));
    EXPECT_TRUE(fs::is_regular_file("pass1"));
    EXPECT_EQ(fs::file_size("pass1"), 0u);

    writeFile("pass2", "stale contents");
    ASSERT_TRUE(writePassMarker("pass2"));
    EXPECT_EQ(fs::file_size("pass2"), 0u);
}

TEST_F(HandOffTest, MarkerThatCannotBeCreatedIsReported) {
    EXPECT_FALSE(writePassMarker("no-such-folder/pass1"));
    fs::create_directory("pass3");
    EXPECT_FALSE(writePassMarker("pass3"));
}

TEST(ResultPath, JoinsWithSlashOnly) {
    const std::string path = resultPath("Result Contour detection 4 Levels Without Masque",
                                        "ContoursL4.bmp");
    EXPECT_EQ(path, "Result Contour detection 4 Levels Without Masque/ContoursL4.bmp");
    EXPECT_EQ(path.find('\\'), std::string::npos);
}

}  // namespace
