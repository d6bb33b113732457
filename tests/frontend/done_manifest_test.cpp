// The done manifest on its own: a record counts only while everything it
// proves still holds, the image is hashed again only when its times differ,
// and a record of the earlier form is never trusted.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "content_hash.hpp"
#include "done_manifest.hpp"
#include "test_support.hpp"

namespace {

using contour::launch::DoneRecord;
using contour::launch::ImageHasher;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;
namespace launch = contour::launch;

class DoneManifest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(image, "the photograph's bytes, any will do\n");
        for (const auto& file : launch::keptFiles(record)) {
            fs::create_directories((workdir / file).parent_path());
            writeFile(workdir / file, "a kept result\n");
        }
        const auto source = launch::identifyImage(image);
        ASSERT_TRUE(source);
        ASSERT_TRUE(launch::writeDoneManifest(record, *source));
    }

    // Done, as --skip-done sees it; counts the hashes it asks for.
    bool done() {
        const ImageHasher counting = [this](const fs::path& file) {
            ++hashes;
            return contour::launch::hashRegularFile(file);
        };
        return launch::isAlreadyDone(record, counting);
    }

    fs::path manifest() const { return workdir / launch::doneManifestName(*record.program); }

    // Sets the image's modification time to `seconds`, which changes its
    // change time too.
    void setModified(time_t seconds) const {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
    }

    TempDir root;
    fs::path image = root.path() / "photo.png";
    fs::path workdir = root.path() / "work";
    DoneRecord record{&protocol::levelsProgram(), workdir, image, contour::launch::ResultFormat::Png,
                      {2, 4}, {}, {}};
    int hashes = 0;
};

// Unchanged: done, from the times alone.
TEST_F(DoneManifest, UnchangedIsDoneWithoutHashingTheImage) {
    EXPECT_TRUE(done());
    EXPECT_EQ(hashes, 0);
}

// Touched or copied back: other times, the same content.
TEST_F(DoneManifest, OtherTimesButTheSameContentIsDoneAfterOneHash) {
    setModified(1000000000);
    EXPECT_TRUE(done());
    EXPECT_EQ(hashes, 1);
}

// Replaced by another image of the same size, its modification time set
// back: the change time tells, and the content decides.
TEST_F(DoneManifest, AnotherImageOfTheSameSizeAndTimeIsNotDone) {
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0);
    writeFile(image, "THE PHOTOGRAPH'S BYTES, ANY WILL DO\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
    EXPECT_FALSE(done());
    EXPECT_EQ(hashes, 1);
}

// A result written anew (the programs and conversions rename a new file
// into place) is another file, whatever it holds.
TEST_F(DoneManifest, AResultRenamedIntoPlaceIsNotDone) {
    const fs::path kept = workdir / launch::keptFiles(record).back();
    writeFile(kept.string() + ".new", readFile(kept));
    fs::rename(kept.string() + ".new", kept);
    EXPECT_FALSE(done());
}

// A link standing for the record is not read.
TEST_F(DoneManifest, ARecordReachedThroughALinkIsNotDone) {
    fs::rename(manifest(), root.path() / "elsewhere.done");
    fs::create_symlink(root.path() / "elsewhere.done", manifest());
    EXPECT_FALSE(done());
}

// The record of the earlier form (no content hash, no identity of the
// results), even one that says exactly what it used to say.
TEST_F(DoneManifest, ARecordOfTheEarlierFormIsNotDone) {
    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    char modified[64];
    std::snprintf(modified, sizeof modified, "%lld.%09ld", static_cast<long long>(info.st_mtim.tv_sec),
                  info.st_mtim.tv_nsec);
    std::string old = "contour done 1\nprogram levels\nimage " + fs::canonical(image).string() +
                      "\nsize " + std::to_string(info.st_size) + "\nmodified " + modified +
                      "\nformat png\nonly 2,4\n";
    for (const auto& file : launch::keptFiles(record)) old += "file " + file + "\n";
    writeFile(manifest(), old);
    EXPECT_FALSE(done());
}

// A record cut short (a full disk under another writer, say) says less than
// it must.
TEST_F(DoneManifest, ARecordCutShortIsNotDone) {
    const std::string text = readFile(manifest());
    for (const std::size_t cut : {text.size() - 1, text.rfind("result ")}) {
        writeFile(manifest(), text.substr(0, cut));
        EXPECT_FALSE(done()) << cut;
    }
}

TEST_F(DoneManifest, AnImageChangedWhileItRanIsNotRecorded) {
    const auto source = launch::identifyImage(image);
    ASSERT_TRUE(source);
    writeFile(image, "another photograph\n");
    EXPECT_FALSE(launch::writeDoneManifest(record, *source));
}

// A reader that does not know the image (the viewer at start) reads what
// the record says was asked; that, checked, is a record that proves itself.
TEST_F(DoneManifest, ReadBackWithoutTheImageItSaysWhatWasAskedAndProvesItself) {
    const auto stored = launch::storedDoneRecord(workdir, *record.program);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->image, fs::canonical(image));
    EXPECT_EQ(stored->format, record.format);
    EXPECT_EQ(stored->only, record.only);
    EXPECT_TRUE(launch::isAlreadyDone(*stored));
    EXPECT_FALSE(launch::storedDoneRecord(workdir, protocol::patternsProgram())) << "another program's name";
}

// Settings lines that are not what a record holds give no record at all.
TEST_F(DoneManifest, ReadBackOfSettingsNotWellFormedGivesNothing) {
    const std::string text = readFile(manifest());
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"contour done 2\n", "contour done 1\n"},  {"program levels\n", "program patterns\n"},
        {"program levels\n", ""},                  {"format png\n", "format gif\n"},
        {"format png\n", "format\n"},              {"only 2,4\n", "only 2,,4\n"},
        {"only 2,4\n", "only \n"},                  {"only 2,4\n", "only two\n"},
        {"image ", "picture "},
    };
    for (const auto& [from, to] : edits) {
        std::string changed = text;
        const std::size_t at = changed.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        changed.replace(at, from.size(), to);
        writeFile(manifest(), changed);
        EXPECT_FALSE(launch::storedDoneRecord(workdir, *record.program)) << changed;
    }
}

// ---- every field of the record ---------------------------------------------------

// One word of a record's line replaced: word `word` (space separated, 0 the
// first) of the first line that starts with `line`, or with `rest`
// everything from that word to the line's end.
struct Edit {
    std::string line;
    std::size_t word;
    std::string value;
    bool rest = false;
};

struct FieldCase {
    std::string name;
    std::vector<Edit> edits;
    bool done;   // what --skip-done makes of the record then
    int hashes;  // how often it hashes the image
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::string edited(const std::string& text, const Edit& edit) {
    const std::size_t line =
        text.compare(0, edit.line.size(), edit.line) == 0 ? 0 : text.find("\n" + edit.line) + 1;
    std::size_t begin = line;
    for (std::size_t k = 0; k < edit.word; ++k) begin = text.find(' ', begin) + 1;
    const std::size_t lineEnd = text.find('\n', begin);
    const std::size_t space = text.find(' ', begin);
    const std::size_t end = edit.rest || space > lineEnd ? lineEnd : space;
    return text.substr(0, begin) + edit.value + text.substr(end);
}

class DoneManifestField : public DoneManifest, public ::testing::WithParamInterface<FieldCase> {};

// A record that differs from the truth in any one field is not done; only
// the image's times, which a copy or `touch` changes, leave the verdict to
// the content's hash, and with the times the same the hash is not taken.
TEST_P(DoneManifestField, DecidesAsTheFieldSays) {
    const std::string text = readFile(manifest());
    std::string changed = text;
    for (const Edit& edit : GetParam().edits) {
        ASSERT_TRUE(changed.compare(0, edit.line.size(), edit.line) == 0 ||
                    changed.find("\n" + edit.line) != std::string::npos)
            << text;
        changed = edited(changed, edit);
    }
    ASSERT_NE(changed, text);
    writeFile(manifest(), changed);
    EXPECT_EQ(done(), GetParam().done) << changed;
    EXPECT_EQ(hashes, GetParam().hashes);
}

const std::string kOtherTime = "1.000000000";

INSTANTIATE_TEST_SUITE_P(
    Fields, DoneManifestField,
    ::testing::Values(
        FieldCase{"Form", {{"contour done ", 2, "3"}}, false, 0},
        FieldCase{"Program", {{"program ", 1, "patterns"}}, false, 0},
        FieldCase{"Image", {{"image ", 1, "/elsewhere/photo.png", true}}, false, 0},
        FieldCase{"Format", {{"format ", 1, "tiff"}}, false, 0},
        FieldCase{"KeptResults", {{"only ", 1, "2"}}, false, 0},
        FieldCase{"ImageSize", {{"source ", 1, "1"}}, false, 0},
        FieldCase{"ImageModifiedSameContent", {{"source ", 2, kOtherTime}}, true, 1},
        FieldCase{"ImageChangedSameContent", {{"source ", 3, kOtherTime}}, true, 1},
        FieldCase{"ImageModifiedOtherContent",
                  {{"source ", 2, kOtherTime}, {"source ", 4, "0123456789abcdef"}}, false, 1},
        FieldCase{"ImageChangedOtherContent",
                  {{"source ", 3, kOtherTime}, {"source ", 4, "0123456789abcdef"}}, false, 1},
        FieldCase{"ImageHashWithTheSameTimes", {{"source ", 4, "0123456789abcdef"}}, true, 0},
        FieldCase{"ResultInode", {{"result ", 1, "1"}}, false, 0},
        FieldCase{"ResultSize", {{"result ", 2, "1"}}, false, 0},
        FieldCase{"ResultModified", {{"result ", 3, kOtherTime}}, false, 0},
        FieldCase{"ResultName", {{"result ", 4, "Result/ContoursL3.png", true}}, false, 0},
        FieldCase{"ResultLineEmpty", {{"result ", 0, "", true}}, false, 0}),
    [](const ::testing::TestParamInfo<FieldCase>& c) { return c.param.name; });

}  // namespace
