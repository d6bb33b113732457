// The hand-off with the front end: how "src" is read and removed, how the
// result folder and the markers are made.
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "query_handoff.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace testsupport;

// The code under test works with names relative to the working directory, and readQueryPath()
// takes no path at all. Each test therefore runs inside a fresh directory, where "src", "Results"
// and the markers cannot clash with real files.
class HandOffTest : public ::testing::Test {
protected:
    TempDir dir;
    // Has to be declared after dir: members are initialised in declaration order and this one uses
    // dir.path(). Destruction runs in reverse, so cwd ends before dir does.
    ScopedCwd cwd{dir.path()};
};

struct HandOffCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::string contents;
    std::string expectedPath;
};

// Prints the name alone, because some contents are several times PATH_MAX bytes long and would
// flood the output.
void PrintTo(const HandOffCase& handOff, std::ostream* os) { *os << handOff.name; }

class HandOffFormTest : public HandOffTest, public ::testing::WithParamInterface<HandOffCase> {};

// An empty file or an empty first line still counts as a request: the status is Read, the path is
// empty and "src" is gone. Only a file that does not exist gives Missing.
TEST_P(HandOffFormTest, FirstLineIsThePathAndSrcIsDeleted) {
    writeFile("src", GetParam().contents);
    const HandOff handOff = readQueryPath();
    ASSERT_EQ(handOff.status, HandOffStatus::Read);
    EXPECT_EQ(handOff.QUERY_IMAGE, GetParam().expectedPath);
    EXPECT_FALSE(fs::exists("src"));
}

// The expected paths follow one rule: the text up to the first line feed, less one carriage return
// directly before it, then at most PATH_MAX bytes. "c.png\r\r\n" therefore keeps one carriage
// return, and a carriage return with no line feed after it stays in the name.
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
        // The longest path the system takes, its CR LF at the very end of
        // what is read before a line counts as too long.
        HandOffCase{"LongestPathWithCarriageReturnLineFeed",
                    std::string(PATH_MAX - 1, 'z') + "\r\nrest", std::string(PATH_MAX - 1, 'z')},
        // A longer line is held cut to PATH_MAX bytes, a name that no system
        // call takes, so that it still names no image.
        HandOffCase{"LineOfPathMaxBytesHeldAsItIs", std::string(PATH_MAX, 'y') + "\n",
                    std::string(PATH_MAX, 'y')},
        HandOffCase{"CarriageReturnAfterPathMaxBytesGoesWithTheLineEnd",
                    std::string(PATH_MAX, 'v') + "\r\n", std::string(PATH_MAX, 'v')},
        HandOffCase{"LongLineCutToPathMaxBytes", std::string(5 * PATH_MAX, 'w') + "\nrest",
                    std::string(PATH_MAX, 'w')},
        HandOffCase{"LongFileWithoutLineFeedCutToPathMaxBytes",
                    std::string(3 * PATH_MAX, 'x'), std::string(PATH_MAX, 'x')}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(HandOffTest, MissingSrcIsNoRequestAndChangesNothing) {
    writeFile("other", "keep");
    const HandOff handOff = readQueryPath();
    EXPECT_EQ(handOff.status, HandOffStatus::Missing);
    // The listing shows both that nothing was deleted and that nothing was created.
    EXPECT_EQ(listDir("."), std::vector<std::string>{"other"});
}

TEST_F(HandOffTest, SrcThatIsADirectoryIsUnreadableAndStays) {
    fs::create_directory("src");
    const HandOff handOff = readQueryPath();
    EXPECT_EQ(handOff.status, HandOffStatus::Unreadable);
    // The status comes with a non-zero error code, so the caller can tell why the read failed.
    EXPECT_NE(handOff.error, 0);
    EXPECT_TRUE(fs::is_directory("src"));
}

TEST_F(HandOffTest, ResultFolderIsCreatedOnceAndKeepsWhatItHolds) {
    ASSERT_TRUE(makeResultFolder("Results"));
    writeFile("Results/old.bmp", "old");
    // An existing folder counts as success, so a repeated run can write into the folder of an
    // earlier one.
    EXPECT_TRUE(makeResultFolder("Results"));
    EXPECT_EQ(readFile("Results/old.bmp"), "old");
}

TEST_F(HandOffTest, ResultFolderNameTakenByAFileIsAFailureAndTheFileStays) {
    writeFile("Results", "user data");
    // An existing name is good enough only if it is a directory; a regular file is neither
    // replaced nor emptied.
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

// Whatever holds a marker's name, short of a directory, goes: the marker is
// then created as a new empty file (a front end watching for its creation
// sees it), and nothing is written through a link.
struct InTheWay {
    const char* name;
    // Runs inside the test's directory after "outside.txt" and "outside" exist, which the hard
    // link needs: it cannot be made to a missing file.
    std::function<void()> arrange;  // puts something under "pass1"
};

void PrintTo(const InTheWay& thing, std::ostream* os) { *os << thing.name; }

class MarkerInTheWay : public HandOffTest, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(MarkerInTheWay, IsReplacedByANewEmptyMarkerAndWhatItLinksToStays) {
    const std::string kept = "the user's own data\n";
    writeFile("outside.txt", kept);
    fs::create_directory("outside");
    writeFile("outside/inside.txt", kept);
    // Done before the watch is set up, so the creation of the obstacle itself does not reach the
    // event queue.
    GetParam().arrange();

    // Non-blocking, so that a marker which is not newly created makes read() fail at once, and the
    // test with it, instead of hanging.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Only creations are reported. Emptying an existing "pass1" in place raises no such event, so
    // the test insists on a new directory entry.
    ASSERT_GE(::inotify_add_watch(watcher, ".", IN_CREATE), 0);
    ASSERT_TRUE(writePassMarker("pass1"));
    // The buffer is read as an inotify_event below, hence the alignment. It leaves ample room for
    // the event header and the name that follows it.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watcher, events, sizeof events);
    ::close(watcher);
    ASSERT_GT(got, 0) << "the marker was not created";
    // This is the first event in the queue, so a marker created under another name and then
    // renamed would fail as well.
    EXPECT_STREQ(reinterpret_cast<const inotify_event*>(events)->name, "pass1");

    // Asked separately because is_regular_file() follows links and would accept a link to a
    // regular file.
    EXPECT_FALSE(fs::is_symlink("pass1"));
    ASSERT_TRUE(fs::is_regular_file("pass1"));
    EXPECT_EQ(fs::file_size("pass1"), 0u);
    // Guards the symlink and the hard link cases: opening "pass1" for truncation would have
    // emptied this file through either link.
    EXPECT_EQ(readFile("outside.txt"), kept);
    EXPECT_EQ(readFile("outside/inside.txt"), kept);
    // Shows that no file was created inside the directory that "pass1" linked to.
    EXPECT_EQ(listDir("outside"), std::vector<std::string>{"inside.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Things, MarkerInTheWay,
    ::testing::Values(
        InTheWay{"StaleMarkerWithData", [] { writeFile("pass1", "stale contents"); }},
        InTheWay{"EmptyStaleMarker", [] { writeFile("pass1", ""); }},
        InTheWay{"SymlinkToAFile", [] { fs::create_symlink("outside.txt", "pass1"); }},
        InTheWay{"SymlinkToADirectory", [] { fs::create_directory_symlink("outside", "pass1"); }},
        InTheWay{"DanglingSymlink", [] { fs::create_symlink("nowhere/at/all", "pass1"); }},
        InTheWay{"HardLinkToAFile", [] { fs::create_hard_link("outside.txt", "pass1"); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(HandOffTest, MarkerThatCannotBeCreatedIsReported) {
    EXPECT_FALSE(writePassMarker("no-such-folder/pass1"));
    fs::create_directory("pass3");
    writeFile("pass3/kept", "kept");
    // Cleared so that the EISDIR checked below must come from this call and not from an earlier
    // failure.
    errno = 0;
    EXPECT_FALSE(writePassMarker("pass3"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(readFile("pass3/kept"), "kept");
}

// Needs no fixture, since only strings are compared. The blanks in the folder name have to come
// through without quoting or escaping.
TEST(ResultPath, JoinsWithSlashOnly) {
    const std::string path = resultPath("Result Contour detection 4 Levels Without Masque",
                                        "ContoursL4.bmp");
    EXPECT_EQ(path, "Result Contour detection 4 Levels Without Masque/ContoursL4.bmp");
    EXPECT_EQ(path.find('\\'), std::string::npos);
}

}  // namespace
